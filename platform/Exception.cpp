/*
 * Records where an error was raised and makes its class name readable.
 */
#include "Exception.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

// Subtracting the load base makes the result independent of where the module was loaded; 0 means
// unknown.
quintptr moduleOffset(const void* address)
{
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fbase)
        return reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
    return 0;
}

} // namespace

// Level 0 is the direct caller, so for Abort it is Abort's own constructor.
Exception::Exception(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_raisedAtOffset(moduleOffset(__builtin_extract_return_addr(__builtin_return_address(0))))
{
}

Abort::Abort()
    : Exception(QString())
{
}

QString errorClassName(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}
