/*
 * Checks how text typed as an address becomes a URL, and when an https URL may be tried again over
 * http. Trimmed text turns into the fallback, a web address or a search, depending on its form.
 * The retry tests pass both the typed text and the resolved URL, because the URL alone does not
 * tell whether https was typed or guessed.
 */
#include "tabs/address.h"

#include "core/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string const FALLBACK = "https://fallback.example/";

std::string search(std::string const& query)
{
    // `query` must already be percent-encoded, with "+" for a space; nothing is encoded here.
    return std::string(sorvel::SEARCH_ORIGIN) + "/search?q=" + query;
}

struct AddressCase {
    std::string text;
    std::string expected;
};

TEST(ResolveAddress, TableOfCases)
{
    AddressCase const cases[] = {
        {"", FALLBACK},
        {"   ", FALLBACK},
        {"\t\n\r\v\f \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         FALLBACK},
        {"abc.def", "https://abc.def"},
        {"  abc.def/x?y=1  ", "https://abc.def/x?y=1"},
        {"\xC2\xA0" "abc.def\xC2\xA0", "https://abc.def"},
        {"\xE3\x80\x80" "abc.def\xE3\x80\x80", "https://abc.def"},
        {"\xE3\x80\x80\xC2\xA0 hola \xC2\xA0\xE3\x80\x80", search("hola")},
        {"abc.def.", search("abc.def.")},
        {"abc.def ghi", search("abc.def+ghi")},
        {"hola", search("hola")},
        {"hola mundo", search("hola+mundo")},
        {"café", search("caf%C3%A9")},
        {"a&b=c", search("a%26b%3Dc")},
        {"50%", search("50%25")},
        {"a+b", search("a%2Bb")},
        {"A-z_0.9*~", "https://A-z_0.9*~"},
        {"A-z_0 9*~", search("A-z_0+9*%7E")},
        // Local servers speak plain http.
        {"localhost", "http://localhost"},
        {"localhost:3000", "http://localhost:3000"},
        {"localhost:8080", "http://localhost:8080"},
        {"localhost/x", "http://localhost/x"},
        {"localhost.example.com", "https://localhost.example.com"},
        {"127.0.0.1:8000/a", "http://127.0.0.1:8000/a"},
        {"10.1.2.3", "http://10.1.2.3"},
        {"172.16.0.1", "http://172.16.0.1"},
        {"172.32.0.1", "https://172.32.0.1"},
        {"169.254.1.1", "http://169.254.1.1"},
        {"192.169.0.1", "https://192.169.0.1"},
        {"127.0.0.256", "https://127.0.0.256"},
        {"127.0.0", "https://127.0.0"},
        {"mylocalhost", search("mylocalhost")},
        {"LOCALHOST", search("LOCALHOST")},
        {"192.168.0.1:8080", "http://192.168.0.1:8080"},
        {"About:blank", search("About%3Ablank")},
        {"about:blank", "about:blank"},
        {"HTTP://ABC.DEF", "HTTP://ABC.DEF"},
        {"http://abc.def", "http://abc.def"},
        {"file:///C:/x.html", "file:///C:/x.html"},
        {"sorvel://configuracion", "sorvel://configuracion"},
        {"data:text/plain,hola", search("data%3Atext%2Fplain%2Chola")},
        {"C:\\docs\\a.html", "https://C:\\docs\\a.html"},
        {"B\xC3\xBC" "cher.de", "https://B\xC3\xBC" "cher.de"},
        {"a\tb.c", "https://a\tb.c"},
        {"a\xC2\xA0" "b.c", "https://a\xC2\xA0" "b.c"},
        // Bytes that are not UTF-8 are kept and never taken for white space.
        {"\xC2" "abc.def\xA0", "https://\xC2" "abc.def\xA0"},
        {"\xFF", search("%FF")},
        {"\xE3\x80", search("%E3%80")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorvel::resolve_address(c.text, FALLBACK), c.expected);
    }
}

// Typed text is read up to 2 MiB after trimming; past that it gives the fallback, like blank text.
TEST(ResolveAddress, TextJustOverTheLimitGivesTheFallback)
{
    // "a." and limit - 2 letters make exactly 2 MiB, the longest text that still resolves.
    std::size_t const limit = std::size_t{2} * 1024 * 1024;
    std::string const at_limit = "a." + std::string(limit - 2, 'b');
    EXPECT_EQ(sorvel::resolve_address(at_limit, FALLBACK), "https://" + at_limit);
    // Three bytes of white space push the raw text over the limit, yet it resolves, because the
    // length is measured after trimming.
    EXPECT_EQ(sorvel::resolve_address("  " + at_limit + "\n", FALLBACK), "https://" + at_limit);
    EXPECT_EQ(sorvel::resolve_address(at_limit + "b", FALLBACK), FALLBACK);
    // Text without a dot would be a search, so this shows that the limit covers that path too.
    EXPECT_EQ(sorvel::resolve_address(std::string(limit + 1, 'q'), FALLBACK), FALLBACK);
}

}  // namespace

TEST(InsecureRetry, OnlyForTheHttpsGuess)
{
    struct Case {
        char const* text;
        char const* resolved;
        std::optional<std::string> retry;
    };
    // The first and third rows share one resolved URL, and just the row where the user left out
    // the scheme gets a retry. Addresses already on http and searches get none.
    Case const cases[] = {
        {"abc.def", "https://abc.def", "http://abc.def"},
        {"  abc.def/x  ", "https://abc.def/x", "http://abc.def/x"},
        {"https://abc.def", "https://abc.def", std::nullopt},
        {"localhost:8000", "http://localhost:8000", std::nullopt},
        {"hola", "https://www.example/search?q=hola", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorvel::insecure_retry_address(c.text, c.resolved), c.retry);
    }
}
