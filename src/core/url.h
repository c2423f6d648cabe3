#pragma once
// Absolute URLs, parsed by the WHATWG URL Standard's basic URL parser without a base URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username, password;
    std::string host;  // serialised host; empty when there is none
    std::optional<std::uint16_t> port;
    std::string path;  // serialised path
    std::optional<std::string> query, fragment;  // without "?" / "#"
    // "foo:///x" has an empty host and "foo:/x" none at all; only the serialisation tells
    // them apart, so the distinction is kept here rather than in `host`.
    bool has_host = false;

    std::string href() const;  // the full serialisation
};

// Fails on relative input: no base URL is ever applied.
std::optional<Url> parse_url(std::string_view input);

// The host of an address (WHATWG parse), without scheme and port; empty when there is
// none or it does not parse.
std::string host_key(std::string_view address);

// An address as the address field shows it: without the user name and
// password a link may carry before its host, which could pass for another
// site's name. Every other address as it is.
std::string display_address(std::string_view address);

// The byte serialisation of application/x-www-form-urlencoded: a search's
// words as they go after "q=".
std::string form_urlencode(std::string_view text);

}  // namespace sorvel
