// What the user types into the address field. The first line of the input is the fallback
// (the home page), the rest the typed text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tabs/address.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    std::string_view fallback;
    if (auto const nl = text.find('\n'); nl != std::string_view::npos) {
        fallback = text.substr(0, nl);
        text.remove_prefix(nl + 1);
    }
    auto const address = sorvel::resolve_address(text, fallback);
    // Only blank text falls back; anything else goes somewhere.
    if (address.empty() && !fallback.empty())
        std::abort();
    return 0;
}
