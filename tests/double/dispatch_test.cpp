// The bounds on a page's command text, on the recording double: a text just within each bound is
// still a command, one just beyond it is ignored before it is parsed.

#include <gtest/gtest.h>

#include <string>

#include "chrome/dispatch.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

struct Browser : AppFixture {
    Browser() { start(); }
    // Whether the text acted as the command "new" it carries: one tab more.
    bool opens_a_tab(std::string const& text)
    {
        auto const before = state->tabs.size();
        command(text);
        return state->tabs.size() == before + 1;
    }
};

// {"cmd":"new","pad":"xx..."} exactly `length` bytes long.
std::string padded_new(std::size_t length)
{
    std::string const head = R"({"cmd":"new","pad":")", tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// {"cmd":"new","x":[[...]]}: the command object and `arrays` levels inside it.
std::string nested_new(std::size_t arrays)
{
    return R"({"cmd":"new","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

}  // namespace

TEST(CommandBounds, ATextLongerThanTheLimitIsIgnored)
{
    Browser b;
    EXPECT_TRUE(b.opens_a_tab(padded_new(MAX_COMMAND_LENGTH)));
    EXPECT_FALSE(b.opens_a_tab(padded_new(MAX_COMMAND_LENGTH + 1)));
}

TEST(CommandBounds, NestingDeeperThanTheLimitIsIgnored)
{
    Browser b;
    EXPECT_TRUE(b.opens_a_tab(nested_new(MAX_COMMAND_NESTING - 1)));
    EXPECT_FALSE(b.opens_a_tab(nested_new(MAX_COMMAND_NESTING)));
    EXPECT_FALSE(b.opens_a_tab(R"({"cmd":"new","x":)" + std::string(100000, '[')));
}

TEST(CommandBounds, BracketsInsideStringsAreNotNesting)
{
    Browser b;
    std::string const brackets(100, '[');
    EXPECT_TRUE(b.opens_a_tab(R"({"cmd":"new","x":")" + brackets + R"("})"));
    // An escaped quote does not end the string.
    EXPECT_TRUE(b.opens_a_tab(R"({"cmd":"new","x":"\")" + brackets + R"(\\"})"));
}

TEST(CommandBounds, ALongTypedAddressStillNavigates)
{
    // The longest address the field takes, every character one that the page escapes.
    Browser b;
    std::string const text = "https://a.example/?q=" + std::string(2 * 1024 * 1024 - 21, '"');
    std::string escaped;
    for (char c : text) {
        if (c == '"')
            escaped += '\\';
        escaped += c;
    }
    b.command(R"({"cmd":"go","text":")" + escaped + R"("})");
    EXPECT_EQ(b.state->tabs.at(0).url, text);
}
