// The list under the address field on the real program: a visited page found
// by two letters of its title, a host completed in the field, Escape and
// Shift+Supr, and a new tab that takes what is typed at once.

#include <gtest/gtest.h>

#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The pages are dark: the list, light, shows over them.
std::string dark_page(std::string const& title) { return test_page(title, "", "body{background:#203060}"); }

constexpr int LIST_X = 700, LIST_Y = 100;  // inside the list's first row

struct Suggesting {
    PageServer server;
    Program program;

    Suggesting()
    {
        server.add("/", dark_page("Raíz"));
        server.add("/inicio", dark_page("Inicio"));
        server.add("/montana", dark_page("Montaña Rusa"));
        server.add("/dos", dark_page("Dos"));
        program.write_store("settings.json", R"({"show_bookmarks_bar":false,"home":")" + server.url("/inicio") + "\"}");
        program.write_store("history.json", R"([{"url":")" + server.url("/montana") +
                                                R"(","title":"Montaña Rusa","ts":1700000000},
                                               {"url":"http://localhost:)" +
                                                port() + R"(/dos","title":"Dos","ts":1700000000}])");
    }
    std::string port() const
    {
        auto url = server.url("");
        return url.substr(url.rfind(':') + 1);
    }
    bool start() { return program.start() && program.wait_for_title("Inicio - Sorvel"); }

    bool list_shown(bool shown, std::string const& name)
    {
        auto const window = program.geometry();
        return program.wait_for_screen(screenshot_dir() / name, [&](auto const& png) {
            auto const p = Program::pixel(png, window.x + LIST_X, window.y + LIST_Y);
            bool const light = p.r > 200 && p.g > 200 && p.b > 200;
            return light == shown;
        });
    }
    void type_in_field(std::string const& text)
    {
        program.click(600, 400);  // the window has the keyboard, the page has it
        std::this_thread::sleep_for(300ms);
        program.key("ctrl+l");
        std::this_thread::sleep_for(300ms);
        program.type(text);
    }
};

}  // namespace

TEST(SuggestE2E, TwoLettersOfAVisitedTitleListItAndEnterOpensIt)
{
    REQUIRE_DISPLAY();
    Suggesting s;
    ASSERT_TRUE(s.start());
    s.type_in_field("ru");
    ASSERT_TRUE(s.list_shown(true, "suggest_list.png"));
    // The search row first, the visit below it: one Down reaches the visit,
    // since the search row is what Enter does with nothing chosen.
    s.program.key("Down");
    s.program.key("Return");
    EXPECT_TRUE(s.program.wait_for_title("Montaña Rusa - Sorvel"));
    EXPECT_TRUE(s.list_shown(false, "suggest_list_gone.png"));
}

TEST(SuggestE2E, AHostIsCompletedInTheField)
{
    REQUIRE_DISPLAY();
    Suggesting s;
    ASSERT_TRUE(s.start());
    s.type_in_field("loc");
    ASSERT_TRUE(s.list_shown(true, "suggest_completion.png"));
    // Enter takes the completed host, not the three letters typed.
    s.program.key("Return");
    EXPECT_TRUE(s.program.wait_for_title("Raíz - Sorvel"));
}

TEST(SuggestE2E, ShiftDeleteForgetsAVisitAndEscapeClosesTheList)
{
    REQUIRE_DISPLAY();
    Suggesting s;
    ASSERT_TRUE(s.start());
    s.type_in_field("ru");
    ASSERT_TRUE(s.list_shown(true, "suggest_before_delete.png"));
    s.program.key("Down");
    s.program.key("shift+Delete");
    EXPECT_TRUE(Program::wait_until([&] {
        auto history = s.program.read_store("history.json");
        return history && history->find("/montana") == std::string::npos;
    }));
    s.program.key("Escape");
    EXPECT_TRUE(s.list_shown(false, "suggest_escaped.png"));
    // The typed text stayed: the next key asks again.
    s.program.type("s");
    EXPECT_TRUE(s.list_shown(true, "suggest_again.png"));
}

TEST(SuggestE2E, CtrlTThenTypingAnAddressOpensIt)
{
    REQUIRE_DISPLAY();
    Suggesting s;
    ASSERT_TRUE(s.start());
    s.program.click(600, 400);  // the page has the keyboard
    std::this_thread::sleep_for(300ms);
    s.program.key("ctrl+t");
    s.program.type(s.server.url("/dos"));
    s.program.key("Return");
    EXPECT_TRUE(s.program.wait_for_title("Dos - Sorvel"));
}
