// libFuzzer target: the query splitter against the pattern it stands in for,
// "([\w+%]+)=([^&]*)" searched again from the end of each match, in the C
// locale. Inputs above 512 bytes are skipped: the pattern's own search grows
// with the square of the input, which is why the splitter replaced it.
#include "tests/support/QueryPattern.h"
#include "web/WebRequestHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>

namespace {
constexpr std::size_t cMaxInput = 512;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    std::locale::global(std::locale::classic());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > cMaxInput) {
        return 0;
    }
    const std::string query(reinterpret_cast<const char*>(data), size);
    if (WebRequestHandler::ParseQueryString(query) != SplitQueryByPattern(query)) {
        std::fprintf(stderr, "splitter and pattern differ\n");
        std::abort();
    }
    return 0;
}
