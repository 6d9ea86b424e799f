// Linked only into the benchmark's copy of the program: the benchmark serves
// the picture on a free port and names its address in the environment
// variable TALLOVEX_BENCH_PICTURE_URL, read once before main() starts.
#include "PictureUrl.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Longer than any address on 127.0.0.1; a longer text is ignored.
constexpr std::size_t MaximumLength = 2048;

[[maybe_unused]] const bool pointedAtTheBenchmark = [] {
    static std::u16string address;
    const char* given = std::getenv("TALLOVEX_BENCH_PICTURE_URL");
    if (!given)
        return false;
    const std::string_view text(given);
    if (text.empty() || text.size() > MaximumLength)
        return false;
    address.assign(text.begin(), text.end());
    PictureUrl = address.c_str();
    return true;
}();

} // namespace
