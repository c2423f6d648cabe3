// The list under the address field on the model: it opens without taking the
// keyboard, follows the typing in place, opens what is chosen, forgets a
// visit on Shift+Supr; and a new tab leaves the keyboard in the field.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model.h"
#include "library/suggest.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

struct Browser : AppFixture {
    Browser()
    {
        write_store("history.json", R"([{"url":"https://rio.example/","title":"Río Grande","ts":1700000000},
                                        {"url":"https://otro.example/rio","title":"Otro río","ts":1700000000}])");
        start();
        command(R"({"cmd":"addrfocus","value":true})");
    }
    FakeWebView* list()
    {
        FakeWebView* found = nullptr;
        for (auto* view : toolkit.live_views())
            if (view->options.layer == 2)
                found = view;
        return found;
    }
    void type(std::string const& text)
    {
        command(json{{"cmd", "suggest"}, {"text", text}, {"x", 100}, {"y", 78}, {"w", 500}}.dump());
    }
};

TEST(SuggestList, OpensWithoutTheKeyboardAndFollowsTheTyping)
{
    Browser b;
    auto const chrome_focus = b.chrome().focus_count;
    b.type("ri");
    auto* list = b.list();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->options.takes_focus);
    EXPECT_EQ(list->focus_count, 0);
    EXPECT_EQ(b.chrome().focus_count, chrome_focus);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Suggest);
    // The page starts with its rows; the chrome page learns them and the completion.
    EXPECT_NE(list->options.html->find("Río Grande"), std::string::npos);
    EXPECT_NE(b.chrome().scripts.back().find("rio.example"), std::string::npos);
    EXPECT_EQ(list->options.bounds, (platform::Rect{100, 78, 500, 14 + 34 * 3}));

    // The next key refills the same view.
    b.type("rio g");
    ASSERT_EQ(b.list(), list);
    EXPECT_EQ(list->bounds, (platform::Rect{100, 78, 500, 14 + 34 * 2}));
    EXPECT_NE(list->scripts.back().find("window.__rows"), std::string::npos);

    // Only the search row is left for nothing, and an empty field has no list.
    b.type("");
    EXPECT_EQ(b.list(), nullptr);
    // The field losing the keyboard takes the list along.
    b.type("ri");
    ASSERT_NE(b.list(), nullptr);
    b.command(R"({"cmd":"addrfocus","value":false})");
    EXPECT_EQ(b.list(), nullptr);
}

TEST(SuggestList, OpensTheChosenRowTheCompletionOrTheText)
{
    struct Case {
        std::string command;
        std::string navigated;
    };
    Case const cases[] = {
        {R"({"cmd":"suggestopen","index":1,"text":"ri"})", "https://www.google.com/search?q=ri"},
        {R"({"cmd":"suggestopen","index":2,"text":"ri"})", "https://otro.example/rio"},
        {R"({"cmd":"suggestopen","completion":true,"text":"ri"})", "https://rio.example/"},
        // Rows made for other text are not the ones the user saw.
        {R"({"cmd":"suggestopen","index":2,"text":"r"})", "https://www.google.com/search?q=r"},
        {R"({"cmd":"suggestopen","index":99,"text":"ri"})", "https://www.google.com/search?q=ri"},
    };
    for (auto const& c : cases) {
        Browser b;
        b.type("ri");
        b.command(c.command);
        EXPECT_EQ(b.list(), nullptr) << c.command;
        ASSERT_FALSE(b.view_of(b.state->active).navigations.empty()) << c.command;
        EXPECT_EQ(b.view_of(b.state->active).navigations.back(), c.navigated) << c.command;
        EXPECT_FALSE(b.state->address_focused);
    }
}

TEST(SuggestList, ShiftDeleteForgetsAVisitedRow)
{
    Browser b;
    b.type("rio");
    ASSERT_EQ(last_suggestions(*b.state)->rows.at(2).url, "https://otro.example/rio");
    // The search row is no visit: nothing happens.
    b.command(R"({"cmd":"suggestdel","index":1,"text":"rio"})");
    EXPECT_EQ(b.state->history.size(), 2u);
    b.command(R"({"cmd":"suggestdel","index":2,"text":"rio"})");
    ASSERT_EQ(b.state->history.size(), 1u);
    EXPECT_EQ(b.state->history[0].url, "https://rio.example/");
    EXPECT_EQ(b.read_store("history.json")->find("otro.example"), std::string::npos);
    // The list stays open without that row.
    ASSERT_NE(b.list(), nullptr);
    EXPECT_EQ(b.list()->scripts.back().find("otro.example"), std::string::npos);
}

TEST(NewTab, LeavesTheKeyboardInTheAddressField)
{
    for (char const* how : {R"({"cmd":"new"})", "ctrl+t"}) {
        Browser b;
        b.command(R"({"cmd":"addrfocus","value":false})");
        auto const focus_before = b.chrome().focus_count;
        if (std::string(how) == "ctrl+t")
            b.raise(ShortcutPressed{ShortcutAction::NewTab, 0});
        else
            b.command(how);
        EXPECT_EQ(b.state->tabs.size(), 2u) << how;
        EXPECT_TRUE(b.state->address_focused) << how;
        EXPECT_EQ(b.chrome().focus_count, focus_before + 1) << how;
        EXPECT_EQ(b.chrome().scripts.back(), "window.__addr&&window.__addr(true)") << how;
        EXPECT_EQ(b.view_of(b.state->active).focus_count, 0) << how;
    }
}

}  // namespace
