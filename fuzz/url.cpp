// The URL parser and host_key. A URL that parses serialises to text that parses to the same URL
// and the same text again: the Standard's idempotence of parse and serialise, which holds for
// every URL this parser can produce (no base URL, no setters; the "/." prefix keeps a path that
// starts with an empty segment from reading back as an authority).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.h"

namespace {

bool same(sorvel::Url const& a, sorvel::Url const& b)
{
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
           a.has_host == b.has_host;
}

[[noreturn]] void fail(char const* what, std::string const& href)
{
    std::fprintf(stderr, "%s: %s\n", what, href.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const url = parse_url(input);
    auto const key = host_key(input);
    if (!url) {
        if (!key.empty())
            fail("a host key for text that does not parse", key);
        return 0;
    }
    if (key != url->host)
        fail("the host key is not the parsed host", key);
    auto const href = url->href();
    auto const again = parse_url(href);
    if (!again)
        fail("the serialisation does not parse", href);
    if (!same(*again, *url))
        fail("the serialisation parses to another URL", href);
    if (again->href() != href)
        fail("the serialisation is not stable", href);
    if (host_key(href) != url->host)
        fail("the serialisation has another host key", href);
    return 0;
}
