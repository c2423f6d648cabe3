#pragma once
// Turning what the user typed into the address field into the address a tab is sent to.

#include <string>
#include <string_view>

namespace sorvel {

// A full address, a bare host name, a local name with a port, an "about:" address or words
// to search for. Works on the text alone: nothing is parsed or validated. Empty (or blank)
// text gives `fallback` unchanged.
std::string resolve_address(std::string_view text, std::string_view fallback);

}  // namespace sorvel
