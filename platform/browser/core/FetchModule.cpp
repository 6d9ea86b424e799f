/*
 * Finds the HTTP module on disk and hands out fetchers made by its factory. The factory pointer
 * sits in a static behind a mutex, so threads that ask together load it once; a failed search is
 * not remembered and runs again at the next call.
 */
#include "FetchModule.h"

#include <QFile>

#include <mutex>

#include <dlfcn.h>

namespace FetchModule {

std::unique_ptr<HttpFetcher> create(const QString& programFolder, QString* why)
{
    // Loaded once and kept for the life of the process: code of it may
    // still run in objects made from it.
    static HttpFetcherFactory factory = nullptr;
    static std::mutex loading;
    const std::lock_guard lock(loading);
    if (!factory) {
        const QString name = QStringLiteral(BROWSER_FETCH_MODULE_NAME);
        for (const QString& path : {programFolder + QStringLiteral("/" BROWSER_FETCH_MODULE_DIR "/") + name,
                                    programFolder + QLatin1Char('/') + name}) {
            if (!QFile::exists(path))
                continue;
            // RTLD_NOW resolves the module's symbols here, so a missing one fails the load instead
            // of a later call.
            void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                *why = QString::fromLocal8Bit(::dlerror());
                continue;
            }
            factory = reinterpret_cast<HttpFetcherFactory>(::dlsym(module, HTTP_FETCHER_FACTORY_SYMBOL));
            if (factory)
                break;
        }
    }
    if (!factory) {
        // A message from dlerror() says more than this text, so it is kept; *why has to come in
        // empty.
        if (why->isEmpty())
            *why = QStringLiteral("%1 not found beside %2").arg(QStringLiteral(BROWSER_FETCH_MODULE_NAME), programFolder);
        return nullptr;
    }
    return std::unique_ptr<HttpFetcher>(factory());
}

} // namespace FetchModule
