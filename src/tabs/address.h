#pragma once
// Turning what the user typed into the address field into the address a tab is sent to.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// A full address, a bare host name, a local name with a port, an "about:" address or words
// to search for. Works on the text alone: nothing is parsed or validated. Empty (or blank)
// text gives `fallback` unchanged.
// Text given the "https://" prefix gets "http://" instead when its host is
// "localhost", a loopback, private or link-local IPv4 address.
std::string resolve_address(std::string_view text, std::string_view fallback);

// Whether the host at the start of `text` (before any port, path, query or
// fragment) is one of those that resolve_address sends to "http://".
bool is_local_host_text(std::string_view text);

// When `resolved` is the "https://" guess resolve_address made for `text`,
// the "http://" address to try once if that guess cannot connect or fails
// its handshake; nullopt for anything the user wrote out or searched for.
std::optional<std::string> insecure_retry_address(std::string_view text, std::string_view resolved);

}  // namespace sorvel
