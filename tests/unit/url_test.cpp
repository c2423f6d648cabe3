#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using sorvel::host_key;
using sorvel::parse_url;

struct UrlCase {
    std::string input;
    bool parses;
    std::string host;  // also the host key
    std::optional<std::string> href;
};

// Cases from the WHATWG URL Standard's examples and rules.
UrlCase const URL_CASES[] = {
    // Domains: lower case, IDNA, percent-decoding.
    {"https://EXAMPLE.com", true, "example.com", "https://example.com/"},
    {"https://bücher.de", true, "xn--bcher-kva.de", "https://xn--bcher-kva.de/"},
    {"https://B\xC3\x9C" "CHER.DE/", true, "xn--bcher-kva.de", std::nullopt},
    {"https://xn--bcher-kva.de", true, "xn--bcher-kva.de", std::nullopt},
    {"https://faß.de/", true, "xn--fa-hia.de", std::nullopt},
    {"https://xn--a/", false, "", std::nullopt},
    {"https://-a-.b--c/", true, "-a-.b--c", std::nullopt},
    {"https://a..b/", true, "a..b", std::nullopt},
    {"http://ex%41mple.com/", true, "example.com", std::nullopt},
    {"http://%62%C3%BCcher.de/", true, "xn--bcher-kva.de", std::nullopt},
    {"http://ex%2Fmple.com/", false, "", std::nullopt},
    {"http://%zz/", false, "", std::nullopt},
    {"http://\xEF\xBC\xA1.com/", true, "a.com", std::nullopt},
    {"http://\xEF\xBC\x8F" "a/", false, "", std::nullopt},
    {"http://a\xFF" "b/", false, "", std::nullopt},
    // IPv4 in every number form.
    {"http://0x7f.1/", true, "127.0.0.1", "http://127.0.0.1/"},
    {"http://2130706433/", true, "127.0.0.1", std::nullopt},
    {"http://0300.0250.0.1", true, "192.168.0.1", std::nullopt},
    {"http://192.168.0.257/", false, "", std::nullopt},
    {"http://1.2.3.4.5", false, "", std::nullopt},
    {"http://999999999999", false, "", std::nullopt},
    {"http://4294967296/", false, "", std::nullopt},
    {"http://0xffffffff/", true, "255.255.255.255", std::nullopt},
    {"http://1.2.3.4./", true, "1.2.3.4", std::nullopt},
    {"http://0x/", true, "0.0.0.0", std::nullopt},
    {"http://09.1/", false, "", std::nullopt},
    {"http://1.2.3.09x/", true, "1.2.3.09x", std::nullopt},
    {"http://foo.0x4/", false, "", std::nullopt},
    // IPv6: compression, lower case, embedded IPv4, brackets kept.
    {"http://[0:0:0:0:0:0:0:1]/", true, "[::1]", "http://[::1]/"},
    {"http://[1:0:0:2::3:0]/", true, "[1::2:0:0:3:0]", std::nullopt},
    {"http://[2001:DB8::A]:8080/", true, "[2001:db8::a]", "http://[2001:db8::a]:8080/"},
    {"http://[::ffff:192.168.0.1]/", true, "[::ffff:c0a8:1]", std::nullopt},
    {"http://[1:2:3:4:5:6:7:8]/", true, "[1:2:3:4:5:6:7:8]", std::nullopt},
    {"http://[1::]/", true, "[1::]", std::nullopt},
    {"http://[::1", false, "", std::nullopt},
    {"http://[1:::2]/", false, "", std::nullopt},
    {"http://[1:2:3:4:5:6:7:8:9]/", false, "", std::nullopt},
    {"http://[::1.2.3]/", false, "", std::nullopt},
    {"http://[::01.2.3.4]/", false, "", std::nullopt},
    // Credentials, ports, slashes, white space inside and around.
    {"https://user:pa ss@example.com:443/", true, "example.com",
     "https://user:pa%20ss@example.com/"},
    {"http://a@b@c/", true, "c", "http://a%40b@c/"},
    {"http://:@host/", true, "host", "http://host/"},
    {"http://user@/", false, "", std::nullopt},
    {"http://example.com:8080/", true, "example.com", "http://example.com:8080/"},
    {"http://example.com:00080/", true, "example.com", "http://example.com/"},
    {"http://example.com:65536/", false, "", std::nullopt},
    {"http://example.com:8a/", false, "", std::nullopt},
    {"http:\\\\example.com\\a\\b", true, "example.com", "http://example.com/a/b"},
    {"HTTP:/example.com", true, "example.com", "http://example.com/"},
    {"  \t https://exa\tm\npl\re.com/p\tq \x01 ", true, "example.com",
     "https://example.com/pq"},
    // Paths, queries and fragments.
    {"http://h/a/./b/../c/%2e%2E/d", true, "h", "http://h/a/d"},
    {"http://h/a/..", true, "h", "http://h/"},
    {"http://h/ a\"<>`{}^?x y'\"#f g`", true, "h",
     "http://h/%20a%22%3C%3E%60%7B%7D%5E?x%20y%27%22#f%20g%60"},
    {"foo://h/?x'y", true, "h", "foo://h/?x'y"},
    {"http://h/é?é#é", true, "h", "http://h/%C3%A9?%C3%A9#%C3%A9"},
    // file: URLs and Windows drive letters.
    {"file:///C:/x.html", true, "", "file:///C:/x.html"},
    {"file:C|/x/../..", true, "", "file:///C:/"},
    {"file://C:/x", true, "", "file:///C:/x"},
    {"file://localhost/etc", true, "", "file:///etc"},
    {"file://server/share", true, "server", "file://server/share"},
    {"file:\\\\server\\share", true, "server", "file://server/share"},
    // Non-special schemes.
    {"foo://ex%41mple/", true, "ex%41mple", "foo://ex%41mple/"},
    {"foo://EXAMPLE", true, "EXAMPLE", "foo://EXAMPLE"},
    {"foo://[::1]:99/x", true, "[::1]", "foo://[::1]:99/x"},
    {"mailto:x@y", true, "", "mailto:x@y"},
    {"sorvel://configuracion", true, "configuracion", "sorvel://configuracion"},
    {"about:blank", true, "", "about:blank"},
    {"data:text/plain,a b", true, "", "data:text/plain,a b"},
    {"web+demo:/.//p", true, "", "web+demo:/.//p"},
    {"foo:///x", true, "", "foo:///x"},
    {"foo://a b/", false, "", std::nullopt},
    // Failures.
    {"http://", false, "", std::nullopt},
    {"https://exa mple.com", false, "", std::nullopt},
    {"relative/path", false, "", std::nullopt},
    {"//example.com/", false, "", std::nullopt},
    {"1http://example.com/", false, "", std::nullopt},
    {"http://a<b", false, "", std::nullopt},
    {"http://a%25b/", false, "", std::nullopt},
    {"", false, "", std::nullopt},
};

TEST(UrlParse, TableOfCases)
{
    for (auto const& c : URL_CASES) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_EQ(url.has_value(), c.parses);
        EXPECT_EQ(host_key(c.input), c.host);
        if (!url)
            continue;
        EXPECT_EQ(url->host, c.host);
        if (c.href) {
            EXPECT_EQ(url->href(), *c.href);
        }
    }
}

TEST(UrlParse, Components)
{
    auto const url = parse_url("HTTPS://u:p@Example.COM:8443/a/b?q=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "frag");

    auto const bare = parse_url("https://example.com");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->port);
    EXPECT_EQ(bare->path, "/");
    EXPECT_FALSE(bare->query);
    EXPECT_FALSE(bare->fragment);

    auto const empty_parts = parse_url("https://example.com/?#");
    ASSERT_TRUE(empty_parts);
    EXPECT_EQ(empty_parts->query, "");
    EXPECT_EQ(empty_parts->fragment, "");
}

// The parser reads at most 2 MiB of input; longer text is no URL and has no host key.
TEST(UrlParse, InputJustOverTheLimitIsRefused)
{
    std::size_t const limit = std::size_t{2} * 1024 * 1024;
    std::string const prefix = "https://a.example/";
    std::string const at_limit = prefix + std::string(limit - prefix.size(), 'p');
    auto const url = parse_url(at_limit);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), at_limit);
    EXPECT_EQ(host_key(at_limit), "a.example");
    EXPECT_FALSE(parse_url(at_limit + "p"));
    EXPECT_EQ(host_key(at_limit + "p"), "");
    // White space around the text counts too: the limit is on what arrives.
    EXPECT_FALSE(parse_url(" " + at_limit));
}

}  // namespace


// The address field never shows what stands before an "@": it could pass for
// the name of the site, which is the host after it.
TEST(DisplayAddress, NeverShowsAUserNameOrPassword)
{
    struct Case {
        std::string address, shown;
    } const cases[] = {
        {"http://www.banco.example:443%3Bparticulares%3Bacceso@127.0.0.1/", "http://127.0.0.1/"},
        {"https://www.banco.example@evil.test/entrar?x=1#y", "https://evil.test/entrar?x=1#y"},
        {"https://usuario:clave@a.test:8443/", "https://a.test:8443/"},
        {"https://:clave@a.test/", "https://a.test/"},
        {"ftp://yo@a.test/f", "ftp://a.test/f"},
        // Everything else stays as the engine named it.
        {"https://a.test/ruta@no-es-host", "https://a.test/ruta@no-es-host"},
        {"https://a.test/?correo=yo@b.test", "https://a.test/?correo=yo@b.test"},
        {"about:blank", "about:blank"},
        {"sorvel://configuracion", "sorvel://configuracion"},
        {"", ""},
        {"no es una dirección", "no es una dirección"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(sorvel::display_address(c.address), c.shown) << c.address;
}
