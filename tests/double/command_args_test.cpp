// A command whose argument is missing or of another type does nothing: the
// handler sees no argument rather than a converted one.

#include <gtest/gtest.h>

#include <string>

#include "support/app_fixture.h"

namespace sorvel::test {
namespace {

struct Started : AppFixture {
    Started() { start(); }
};

TEST(CommandArgsDispatch, AMistypedArgumentLeavesTheTabsAsTheyWere)
{
    char const* const refused[] = {
        R"({"cmd":"close","id":"{}"})",
        R"({"cmd":"close","id":{}.0})",
        R"({"cmd":"close","id":-{}})",
        R"({"cmd":"close","id":[{}]})",
        R"({"cmd":"close"})",
        R"({"cmd":"open","url":{}})",
        R"({"cmd":"open","url":["https://a.test/{}"]})",
        R"({"cmd":"open","url":"https://a.test/{}",})",  // not JSON at all
    };
    for (auto const* pattern : refused) {
        Started b;
        b.command(R"({"cmd":"new"})");
        auto const before = b.tab_ids();
        ASSERT_EQ(before.size(), 2u);
        std::string text = pattern;
        auto const at = text.find("{}");
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(before.back()));
        b.command(text);
        EXPECT_EQ(b.tab_ids(), before) << text;
    }
    // The same commands with their arguments as the pages send them do act.
    Started b;
    b.command(R"({"cmd":"new"})");
    auto ids = b.tab_ids();
    b.command(R"({"cmd":"close","id":)" + std::to_string(ids.back()) + "}");
    EXPECT_EQ(b.tab_ids().size(), 1u);
    b.command(R"({"cmd":"open","url":"https://a.test/"})");
    EXPECT_EQ(b.tab_ids().size(), 2u);
}

}  // namespace
}  // namespace sorvel::test
