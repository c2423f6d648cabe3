// The tab strip's own commands (order, tab menu, sound) and what the strip
// is told about each tab (icon, sound), on the recording double.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "chrome/overlay.h"
#include "core/model.h"
#include "support/app_fixture.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

// Tabs a, b, c restored with b active: ids 1, 2, 3; only b has its view.
constexpr char const* SESSION = R"({"tabs":["https://a.test/","https://b.test/","https://c.test/"],"active":1})";

struct Strip : AppFixture {
    Strip()
    {
        // Written before start(), so that the browser finds the session when it restores its tabs.
        write_store("session.json", SESSION);
        start();
    }

    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (auto const& tab : state->tabs)
            out.push_back(tab.url);
        return out;
    }

    // A store that is not there reads as JSON null, so a check on it fails instead of the parser
    // throwing.
    json session() { return json::parse(read_store("session.json").value_or("null")); }
    // Reads what the strip was last told, not the model. An index past the last tab throws.
    json chrome_tab(std::size_t i) { return json::parse(chrome().last_state())["tabs"].at(i); }
};

// A PNG as the backend hands it over: the signature is all the model looks at.
std::string png_bytes(std::size_t size)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    // The larger of the two sizes keeps the signature whole: png_bytes(3) still gives its 8 bytes.
    png.resize(std::max(size, png.size()), 'x');
    return png;
}

}  // namespace

TEST(TabStrip, CommandsOnOneTab)
{
    std::string const home = DEFAULT_HOME;
    // Each case begins with ids 1, 2, 3 and tab 2 active. A tab opened later gets 4, even in the
    // place of a closed one, so the ids tell a reopened tab from one that stayed.
    struct Case {
        char const* name;
        std::vector<std::string> commands;
        std::vector<TabId> ids;
        std::vector<std::string> urls;
        TabId active;
    } const cases[] = {
        {"move the first tab to the end",
         {R"({"cmd":"movetab","id":1,"index":2})"},
         {2, 3, 1},
         {"https://b.test/", "https://c.test/", "https://a.test/"},
         2},
        {"move the last tab to the front",
         {R"({"cmd":"movetab","id":3,"index":0})"},
         {3, 1, 2},
         {"https://c.test/", "https://a.test/", "https://b.test/"},
         2},
        {"a place beyond the end is the last",
         {R"({"cmd":"movetab","id":1,"index":40})"},
         {2, 3, 1},
         {"https://b.test/", "https://c.test/", "https://a.test/"},
         2},
        {"no place, or a tab that is not there",
         {R"({"cmd":"movetab","id":1})", R"({"cmd":"movetab","id":9,"index":0})",
          R"({"cmd":"movetab","id":1,"index":-1})"},
         {1, 2, 3},
         {"https://a.test/", "https://b.test/", "https://c.test/"},
         2},
        {"a new tab right of the first",
         {R"({"cmd":"newright","id":1})"},
         {1, 4, 2, 3},
         {"https://a.test/", home, "https://b.test/", "https://c.test/"},
         4},
        {"a copy right of the first",
         {R"({"cmd":"duplicate","id":1})"},
         {1, 4, 2, 3},
         {"https://a.test/", "https://a.test/", "https://b.test/", "https://c.test/"},
         4},
        {"close the others", {R"({"cmd":"closeothers","id":2})"}, {2}, {"https://b.test/"}, 2},
        {"close those right of the first", {R"({"cmd":"closeright","id":1})"}, {1}, {"https://a.test/"}, 1},
        {"none right of the last",
         {R"({"cmd":"closeright","id":3})"},
         {1, 2, 3},
         {"https://a.test/", "https://b.test/", "https://c.test/"},
         2},
        {"the last closed comes back",
         {R"({"cmd":"closeright","id":2})", R"({"cmd":"reopen"})"},
         {1, 2, 4},
         {"https://a.test/", "https://b.test/", "https://c.test/"},
         4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        // The commands run in order on the same strip, as the reopening case needs: it closes tab
        // 3 before asking for it back.
        for (auto const& command : c.commands)
            s.command(command);
        EXPECT_EQ(s.tab_ids(), c.ids);
        EXPECT_EQ(s.urls(), c.urls);
        EXPECT_EQ(s.state->active, c.active);
        // The session keeps the strip's order and the active tab's place in it.
        auto session = s.session();
        EXPECT_EQ(session["tabs"], json(c.urls));
        // The session stores a place, not an id: with the strip at 2, 3, 1 and tab 2 active it
        // holds 0. The 99 matches no place, so an active tab missing from the strip fails the
        // check.
        EXPECT_EQ(session["active"], json(tab_position(*s.state, c.active).value_or(99)));
    }
}

// Closing several tabs from the menu asks each page as its close button
// would; a page that keeps its tab keeps it.
TEST(TabStrip, ClosingOthersAsksEachPage)
{
    Strip s;
    // Selecting a tab gives it a view, and without one there is no page to ask. Tab 2 comes last
    // so that it is active again.
    for (TabId id : {1, 3, 2})
        s.command(R"({"cmd":"select","id":)" + std::to_string(id) + "}");
    auto& first = s.view_of(1);
    auto& third = s.view_of(3);
    // Set before the command, since the page's answer decides whether its tab goes.
    third.close_answer = platform::CloseAnswer::Stayed;
    s.command(R"({"cmd":"closeothers","id":2})");
    // One request each, so no page is asked twice.
    EXPECT_EQ(first.close_requests, std::vector<bool>{true});
    EXPECT_EQ(third.close_requests, std::vector<bool>{true});
    EXPECT_TRUE(s.view_of(2).close_requests.empty());
    // Tab 1 let itself be closed, while tab 3 stays beside the one that was named.
    EXPECT_EQ(s.tab_ids(), (std::vector<TabId>{2, 3}));
}

TEST(TabStrip, ReloadAndMuteActOnTheNamedTab)
{
    Strip s;
    s.command(R"({"cmd":"reloadtab","id":2})");
    EXPECT_EQ(s.view_of(2).reloads, 1);
    // A tab never shown gets its view, and loads in it.
    s.command(R"({"cmd":"reloadtab","id":3})");
    // The tab had no view to reload, so the command made one, and making it loads the address.
    ASSERT_NE(s.tab_at(2).view, nullptr);
    EXPECT_EQ(s.view_of(3).options.url, "https://c.test/");
    EXPECT_EQ(s.state->active, 2u);

    s.command(R"({"cmd":"mute","id":2})");
    // The double holds an optional, so the false after the second command shows that the view was
    // told, not that it was left alone.
    EXPECT_EQ(s.view_of(2).muted, std::optional<bool>(true));
    EXPECT_EQ(s.chrome_tab(1)["muted"], true);
    s.command(R"({"cmd":"mute","id":2})");
    EXPECT_EQ(s.view_of(2).muted, std::optional<bool>(false));
    EXPECT_EQ(s.chrome_tab(1)["muted"], false);
    // A muted tab's view made later starts muted.
    s.command(R"({"cmd":"mute","id":1})");
    // Muting makes no view. The setting waits in the tab until select creates one.
    EXPECT_EQ(s.tab_at(0).view, nullptr);
    s.command(R"({"cmd":"select","id":1})");
    EXPECT_EQ(s.view_of(1).muted, std::optional<bool>(true));
}

TEST(TabStrip, IconAndSoundReachTheStrip)
{
    struct Case {
        char const* name;
        std::string png;
        bool shown;
    } const cases[] = {
        {"a small PNG", png_bytes(200), true},
        {"no icon", "", false},
        {"not a PNG", "<svg onload=alert(1)>", false},
        {"too big to carry in every push", png_bytes(64 * 1024), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        s.raise(TabIconChanged{2, c.png});
        auto icon = s.chrome_tab(1)["icon"].get<std::string>();
        EXPECT_EQ(icon.starts_with("data:image/png;base64,"), c.shown) << icon;
        // The icon travels as part of a data address, so past the prefix just base64 characters
        // may appear. For an empty icon the search starts beyond the end and gives npos, so the
        // rejected cases pass here too.
        EXPECT_EQ(icon.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                                         std::string_view("data:image/png;base64,").size()),
                  std::string::npos);
    }
    Strip s;
    // Six bytes make eight characters, and the two left over make three and one "=", twelve in
    // all.
    s.raise(TabIconChanged{2, png_bytes(3)});  // 8 bytes: "iVBORw0KGgo="
    EXPECT_EQ(s.chrome_tab(1)["icon"], "data:image/png;base64,iVBORw0KGgo=");
    s.raise(TabAudioChanged{2, true});
    EXPECT_EQ(s.chrome_tab(1)["audio"], true);
    s.raise(TabAudioChanged{2, false});
    EXPECT_EQ(s.chrome_tab(1)["audio"], false);
}

TEST(TabStrip, TabMenuOpensForItsTab)
{
    Strip s;
    s.command(R"({"cmd":"tabmenu","id":3,"x":400,"y":30})");
    ASSERT_TRUE(s.state->overlay.has_value());
    EXPECT_EQ(s.state->overlay->mode, OverlayMode::TabMenu);
    EXPECT_EQ(s.state->overlay->tab, 3u);
    auto doc = json::parse(overlay_state_document(*s.state, OverlayMode::TabMenu, 3));
    EXPECT_EQ(doc["mode"], "tab");
    // Tab 3 is the last, so there is nothing to its right, but it has others beside it. Nothing
    // has been closed yet, so there is nothing to reopen.
    EXPECT_EQ(
        doc["tab"],
        json({{"id", 3}, {"muted", false}, {"others", true}, {"right", false}, {"copy", true}, {"closed", false}}));
    // At the pointer.
    auto const scale = s.window().scale_factor();
    // The command gives page coordinates and the panel's bounds are scaled by the window's factor.
    // The cast cuts off any fraction.
    EXPECT_EQ(s.state->overlay->bounds.x, static_cast<std::int32_t>(400 * scale));
    EXPECT_EQ(s.state->overlay->bounds.y, static_cast<std::int32_t>(30 * scale));

    // The first menu has to be closed, or it would still be there when the check for tab 9, which
    // does not exist, expects none.
    s.command(R"({"cmd":"closeoverlay"})");
    s.command(R"({"cmd":"tabmenu","id":9})");
    EXPECT_FALSE(s.state->overlay.has_value());
}
