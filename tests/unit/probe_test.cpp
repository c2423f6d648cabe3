// The lines a test writes to the program's probe, and what becomes of them.

#include "diagnostics/probe.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

TEST(Probe, QueryLines)
{
    struct Case {
        std::string line;
        std::optional<ProbeRequest> expected;
    };
    std::string const long_selector(1025, 'a');
    std::vector<Case> const cases = {
        {"7 chrome #tablist .tab", ProbeRequest{7, "chrome", "#tablist .tab"}},
        {"12 overlay body\r", ProbeRequest{12, "overlay", "body"}},
        {"1 settings input[type=checkbox]", ProbeRequest{1, "settings", "input[type=checkbox]"}},
        {"3 chrome " + std::string(1024, 'a'), ProbeRequest{3, "chrome", std::string(1024, 'a')}},
        {"3 chrome " + long_selector, std::nullopt},
        {"3 tab body", std::nullopt},  // web pages are never read
        {"3 chrome ", std::nullopt},
        {"chrome body", std::nullopt},
        {"x1 chrome body", std::nullopt},
        {"1234567890 chrome body", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& k : cases) {
        auto got = parse_probe_request(k.line);
        ASSERT_EQ(got.has_value(), k.expected.has_value()) << k.line;
        if (!got)
            continue;
        EXPECT_EQ(got->id, k.expected->id) << k.line;
        EXPECT_EQ(got->page, k.expected->page) << k.line;
        EXPECT_EQ(got->selector, k.expected->selector) << k.line;
    }
}

// Whatever the selector holds, it reaches the page as one string argument of
// the fixed expression, never as code of its own.
TEST(Probe, TheSelectorStaysAString)
{
    auto script = probe_expression(R"(a"); document.body.remove(); (")");
    EXPECT_TRUE(script.ends_with(R"(("a\"); document.body.remove(); (\""))")) << script;
    EXPECT_TRUE(probe_expression("</script>\n").ends_with(R"(("</script>\n"))"));
}

}  // namespace
}  // namespace sorvel
