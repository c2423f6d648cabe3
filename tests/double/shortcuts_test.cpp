// The browser's keys: one table from key to shortcut, taken by the window's
// key filter wherever the focus is, and what each one does to the model; the
// links a page hands over and the find bar, on the recording double.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "chrome/find.h"
#include "chrome/overlay.h"
#include "chrome/shortcuts.h"
#include "core/model.h"
#include "support/app_fixture.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using platform::KeyPress;
using Action = ShortcutAction;
using json = nlohmann::json;

namespace {

// The browser is already started when a test gets it, with a single tab, id 1, that is still
// loading.
struct Browser : AppFixture {
    Browser() { start(); }

    // A real key press as the toolkit hands it over; true when the browser took it.
    bool press(KeyPress const& key)
    {
        // The answer to the key comes back at once, while its effect waits in the queue. Without
        // drain() the test would look at the model before the shortcut had been handled.
        bool taken = toolkit.press_key(key);
        drain();
        return taken;
    }
    // The flags keep the order of KeyPress: press("Left", false, false, true) is Alt+Left.
    bool press(std::string key, bool ctrl = false, bool shift = false, bool alt = false)
    {
        return press(KeyPress{std::move(key), ctrl, shift, alt});
    }

    // Repeats the address the tab already has, so the load ends without a navigation. The id must
    // be that of an existing tab, as the result of find_tab is used unchecked.
    void finish_load(TabId id) { raise(TabUrlChanged{id, find_tab(*state, id)->url, LoadingState::Finished}); }

    // Three tabs at a.test, b.test, c.test, loaded, the last one active.
    void three_tabs()
    {
        // The first address goes into the tab the browser started with, which is why two more
        // calls make three tabs and not four.
        command(R"({"cmd":"go","text":"https://a.test/"})");
        open_tab(*state, "https://b.test/");
        open_tab(*state, "https://c.test/");
        // A tab left loading would change what Escape does, so all three loads are brought to
        // their end.
        for (auto id : tab_ids())
            finish_load(id);
    }

    // The reference stays with the view that was active at the call; after a tab switch it has to
    // be asked for again.
    FakeWebView& active_view() { return view_of(state->active); }
};

}  // namespace

TEST(Shortcuts, TheTableNamesEachBrowserKey)
{
    // The position counts from zero and matters for SelectTab: Ctrl+1 gives 0 and Ctrl+8 gives 7.
    // Ctrl+9 is no ninth position but an action of its own, the last tab.
    struct Case {
        KeyPress key;
        std::optional<Action> action;
        std::uint8_t position = 0;
    };
    // The flags after each key name are ctrl, shift and alt. Shift can change the name itself:
    // Shift+Tab arrives as ISO_Left_Tab. Plus is listed with and without Shift because keyboard
    // layouts differ in whether it needs one.
    Case const cases[] = {
        {{"l", true}, Action::FocusAddress},
        {{"t", true}, Action::NewTab},
        {{"t", true, true}, Action::ReopenTab},
        {{"w", true}, Action::CloseTab},
        {{"Tab", true}, Action::NextTab},
        {{"ISO_Left_Tab", true, true}, Action::PreviousTab},
        {{"1", true}, Action::SelectTab, 0},
        {{"8", true}, Action::SelectTab, 7},
        {{"9", true}, Action::LastTab},
        {{"r", true}, Action::Reload},
        {{"F5"}, Action::Reload},
        {{"Left", false, false, true}, Action::Back},
        {{"Right", false, false, true}, Action::Forward},
        {{"plus", true, true}, Action::ZoomIn},
        {{"plus", true}, Action::ZoomIn},
        {{"KP_Add", true}, Action::ZoomIn},
        {{"minus", true}, Action::ZoomOut},
        {{"0", true}, Action::ZoomReset},
        {{"p", true}, Action::Print},
        {{"f", true}, Action::Find},
        {{"F11"}, Action::Fullscreen},
        {{"d", true}, Action::BookmarkPage},
        {{"h", true}, Action::History},
        {{"Delete", true, true}, Action::ClearData},
        {{"n", true, true}, Action::NewPrivateTab},
        // Everything else is the page's: letters, other modifiers, Ctrl+Alt.
        {{"t"}, std::nullopt},
        {{"l", true, false, true}, std::nullopt},
        {{"Left"}, std::nullopt},
        {{"Left", true}, std::nullopt},
        {{"a", true}, std::nullopt},
        {{"c", true}, std::nullopt},
        {{"F11", false, true}, std::nullopt},
        {{"0", true, true}, std::nullopt},
        {{"Delete", true}, std::nullopt},
        {{"Delete"}, std::nullopt},
        {{"n", true}, std::nullopt},
        {{"d", true, true}, std::nullopt},
    };
    for (auto const& c : cases) {
        auto shortcut = shortcut_for(c.key, false);
        SCOPED_TRACE(c.key.key + (c.key.ctrl ? "+ctrl" : "") + (c.key.shift ? "+shift" : "") +
                     (c.key.alt ? "+alt" : ""));
        // Stops the test when only one side has a value; going on would read an empty optional
        // below.
        ASSERT_EQ(shortcut.has_value(), c.action.has_value());
        if (shortcut) {
            EXPECT_EQ(shortcut->action, *c.action);
            EXPECT_EQ(shortcut->position, c.position);
        }
    }
    // Escape is the browser's only while it has something to do with it.
    EXPECT_FALSE(shortcut_for({"Escape"}, false));
    EXPECT_EQ(shortcut_for({"Escape"}, true)->action, Action::Escape);
}

TEST(Shortcuts, TabKeysOpenCloseSwitchAndReopen)
{
    Browser b;
    b.three_tabs();
    auto const ids = b.tab_ids();
    ASSERT_EQ(ids.size(), 3u);

    EXPECT_TRUE(b.press("Tab", true));  // from the last round to the first
    EXPECT_EQ(b.state->active, ids[0]);
    // The same round the other way, from the first tab to the last.
    EXPECT_TRUE(b.press("ISO_Left_Tab", true, true));
    EXPECT_EQ(b.state->active, ids[2]);
    // Key 2 is position 1, the middle tab.
    b.press("2", true);
    EXPECT_EQ(b.state->active, ids[1]);
    b.press("7", true);  // no seventh tab: nothing changes
    EXPECT_EQ(b.state->active, ids[1]);
    b.press("9", true);
    EXPECT_EQ(b.state->active, ids[2]);

    // Closed tabs come back newest first; private ones never.
    b.press("1", true);
    // Closes a.test. With the private tab and then c.test closed as well, the list to reopen from
    // holds a.test and c.test, in that order.
    b.press("w", true);
    b.command(R"({"cmd":"newprivate"})");
    b.press("w", true);
    b.press("w", true);  // c.test, the private tab's left neighbour
    ASSERT_EQ(b.state->tabs.size(), 1u);
    EXPECT_EQ(b.tab_at(0).url, "https://b.test/");
    // The newest goes first, so c.test returns and then a.test, each at the right end: b, c, a.
    b.press("t", true, true);
    b.press("t", true, true);
    ASSERT_EQ(b.state->tabs.size(), 3u);
    EXPECT_EQ(b.tab_at(1).url, "https://c.test/");
    EXPECT_EQ(b.tab_at(2).url, "https://a.test/");
    EXPECT_FALSE(b.tab_at(2).is_private);
    EXPECT_EQ(b.state->active, b.tab_at(2).id);
    auto const count = b.state->tabs.size();
    // Reopening took both addresses off the list, so a third press finds it empty.
    b.press("t", true, true);  // nothing left to reopen
    EXPECT_EQ(b.state->tabs.size(), count);

    b.press("t", true);
    EXPECT_EQ(b.state->tabs.size(), count + 1);
    EXPECT_EQ(b.state->tabs.back().url, b.state->settings.home);
}

TEST(Shortcuts, OnlyTheLast25ClosedTabsAreKept)
{
    Browser b;
    // With the tab from the start this makes 31, so 30 closings still leave one open.
    for (int i = 0; i < 30; ++i)
        open_tab(*b.state, "https://t" + std::to_string(i) + ".test/");
    for (int i = 0; i < 30; ++i)
        b.press("w", true);
    // The closings run from t29 down to t0. The first five, t29 to t25, have dropped off the
    // front, which leaves t24 as the oldest.
    ASSERT_EQ(b.state->closed_tabs.size(), 25u);
    EXPECT_EQ(b.state->closed_tabs.back(), "https://t0.test/");  // closed last: from the right end leftwards
    EXPECT_EQ(b.state->closed_tabs.front(), "https://t24.test/");
}

TEST(Shortcuts, PageKeysReachTheActiveTab)
{
    Browser b;
    b.three_tabs();
    auto& view = b.active_view();
    b.press("r", true);
    b.press("F5");
    EXPECT_EQ(view.reloads, 2);
    b.press("Left", false, false, true);
    b.press("Right", false, false, true);
    EXPECT_EQ(view.backs, 1);
    EXPECT_EQ(view.forwards, 1);
    b.press("plus", true, true);
    // The key that carries the plus sign on many layouts also zooms in when pressed without Shift.
    b.press("equal", true);
    // Two steps of 0.1 up from 1.0. Sums of tenths are not exact in binary, hence the comparison
    // with a tolerance.
    EXPECT_DOUBLE_EQ(view.zoom, 1.2);
    b.press("minus", true);
    EXPECT_DOUBLE_EQ(view.zoom, 1.1);
    b.press("0", true);
    EXPECT_DOUBLE_EQ(view.zoom, 1.0);
    b.press("p", true);
    EXPECT_EQ(view.prints, 1);
    b.press("F11");
    EXPECT_TRUE(b.state->fullscreen);
    b.press("F11");
    EXPECT_FALSE(b.state->fullscreen);
}

TEST(Shortcuts, CtrlLGivesTheChromePageTheKeyboardAndTheField)
{
    Browser b;
    // An open panel has to give way to the address field, so the test starts with one.
    b.command(R"({"cmd":"menu"})");
    ASSERT_TRUE(b.state->overlay);
    auto const focus_before = b.chrome().focus_count;
    EXPECT_TRUE(b.press("l", true));
    EXPECT_FALSE(b.state->overlay);
    EXPECT_EQ(b.chrome().focus_count, focus_before + 1);
    // The guard before the call makes the script do nothing in a page that has not defined the
    // function yet.
    EXPECT_EQ(b.chrome().scripts.back(), "window.__addr&&window.__addr()");
}

// The chrome page's script may run after the first keys: the field it did
// not have yet takes the keyboard once the page is ready, and only then.
TEST(Shortcuts, CtrlLBeforeTheChromePageIsReadyReachesTheFieldOnceItIs)
{
    Browser b;
    // Takes the keyboard away from the field first; otherwise the page becoming ready could claim
    // it without any key.
    b.command(R"({"cmd":"focuspage"})");
    ASSERT_FALSE(b.state->address_focused);
    // Marks where the new scripts begin, so that those sent during the start are not searched.
    auto const scripts_before = b.chrome().scripts.size();
    b.command(R"({"cmd":"ready"})");
    for (auto i = scripts_before; i < b.chrome().scripts.size(); ++i)
        EXPECT_EQ(b.chrome().scripts[i].find("__addr"), std::string::npos) << "the page keeps the keyboard";

    EXPECT_TRUE(b.press("l", true));
    // Read after the key press, so the one extra focus below comes from the page being ready and
    // not from Ctrl+L itself.
    auto const focus_before = b.chrome().focus_count;
    // Ready is sent a second time to play the page that finishes its start after the key. Now the
    // field is wanted, and the script goes out with true.
    b.command(R"({"cmd":"ready"})");
    EXPECT_TRUE(b.state->address_focused);
    EXPECT_EQ(b.chrome().focus_count, focus_before + 1);
    EXPECT_EQ(b.chrome().scripts.back(), "window.__addr&&window.__addr(true)");
}

TEST(Shortcuts, EscapeStopsALoadOrClosesTheFindBarAndIsOtherwiseThePages)
{
    Browser b;
    auto& view = b.active_view();
    // The starting tab has not had its load finished, which gives Escape something to stop.
    ASSERT_TRUE(b.tab_at(0).loading);
    EXPECT_TRUE(b.press("Escape"));
    EXPECT_EQ(view.stops, 1);

    b.finish_load(1);
    EXPECT_FALSE(b.press("Escape"));  // the page's own
    EXPECT_EQ(view.stops, 1);

    b.press("f", true);
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Find);
    EXPECT_TRUE(b.press("Escape"));
    EXPECT_FALSE(b.state->overlay);
    // Closing the bar also tells the page's view to end its search.
    EXPECT_EQ(view.find_finishes, 1);

    // Another panel and a page in full screen keep their Escape, loading or not.
    b.raise(TabUrlChanged{1, "https://x.test/", LoadingState::Started});
    // The load is started again on purpose. On an idle tab Escape would be declined anyway, and
    // the refusal would say nothing about the panel.
    b.command(R"({"cmd":"menu"})");
    EXPECT_FALSE(b.press("Escape"));
    // The menu must be gone before the page goes full screen, or it could be the reason for the
    // next refusal.
    b.command(R"({"cmd":"closeoverlay"})");
    b.raise(PageFullscreen{1, true});
    EXPECT_FALSE(b.press("Escape"));
    // Still the single stop from the first press, although the tab has been loading again.
    EXPECT_EQ(view.stops, 1);
}

TEST(Shortcuts, CtrlDStarsThePageOnceAndOpensItsBookmarkToEdit)
{
    Browser b;
    b.command(R"({"cmd":"go","text":"https://a.test/"})");
    // The title has to arrive before the key, since the bookmark takes the one the tab has at that
    // moment.
    b.raise(TabTitleChanged{1, "Página A"});
    b.finish_load(1);

    EXPECT_TRUE(b.press("d", true));
    ASSERT_EQ(b.state->bookmarks.size(), 1u);
    EXPECT_EQ(b.state->bookmarks[0].title, "Página A");
    // The store is read back to show that the bookmark was written and is not just held in the
    // model.
    EXPECT_NE(b.read_store("bookmarks.json").value_or("").find("https://a.test/"), std::string::npos);
    EXPECT_TRUE(json::parse(b.chrome().last_state())["starred"]);
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Bookmark);
    auto panel = json::parse(overlay_state_document(*b.state, OverlayMode::Bookmark));
    EXPECT_EQ(panel["bookmark"], (json{{"folder", ""}, {"title", "Página A"}, {"url", "https://a.test/"}}));
    EXPECT_TRUE(panel["added"]);

    // The panel's answer names and files it.
    b.command(R"({"cmd":"editbm","url":"https://a.test/","title":"A, renombrada","folder":"Trabajo"})");
    EXPECT_EQ(b.state->bookmarks[0].title, "A, renombrada");
    EXPECT_EQ(b.state->bookmarks[0].folder, "Trabajo");
    EXPECT_NE(b.read_store("bookmarks.json").value_or("").find("Trabajo"), std::string::npos);

    // Pressed again on a starred page it adds nothing: the panel edits the one there is.
    b.command(R"({"cmd":"closeoverlay"})");
    EXPECT_TRUE(b.press("d", true));
    EXPECT_EQ(b.state->bookmarks.size(), 1u);
    panel = json::parse(overlay_state_document(*b.state, OverlayMode::Bookmark));
    EXPECT_FALSE(panel["added"]);
    // The folder comes from the bookmark edited above, so the panel can offer it again.
    EXPECT_EQ(panel["folders"], json({"Trabajo"}));

    // A page that cannot be a bookmark gets neither a bookmark nor a panel.
    b.command(R"({"cmd":"closeoverlay"})");
    b.command(R"({"cmd":"go","text":"about:blank"})");
    // The key still counts as taken although nothing follows from it; the one bookmark left is
    // that of a.test.
    EXPECT_TRUE(b.press("d", true));
    EXPECT_EQ(b.state->bookmarks.size(), 1u);
    EXPECT_FALSE(b.state->overlay);
}

TEST(Shortcuts, KeysForTheHistoryTheDataClearingAndAPrivateTab)
{
    Browser b;
    // Set to something other than DEFAULT_HOME, so that the last check can tell which of the two a
    // private tab opens.
    b.state->settings.home = "https://casa.test/";
    struct Case {
        KeyPress key;
        char const* section;
    } const cases[] = {
        {{"h", true}, "history"},
        {{"Delete", true, true}, "privacy"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_TRUE(b.press(c.key));
        auto const* tab = active_tab(*b.state);
        ASSERT_TRUE(tab);
        EXPECT_TRUE(tab->settings_page);
        EXPECT_EQ(b.state->settings_section, c.section);
    }
    // The second key reuses the page the first one opened and just changes its section.
    EXPECT_EQ(std::count_if(b.state->tabs.begin(), b.state->tabs.end(), [](Tab const& t) { return t.settings_page; }),
              1);

    EXPECT_TRUE(b.press("n", true, true));
    auto const* tab = active_tab(*b.state);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->is_private);
    EXPECT_EQ(tab->url, DEFAULT_HOME);
}

TEST(Shortcuts, OnlyTheMainWindowsKeysAreTaken)
{
    Browser b;
    ASSERT_TRUE(b.toolkit.key_filter);
    // Calls the filter directly with an id that is not the main window's. Ctrl+T taken by mistake
    // would show as a second tab.
    EXPECT_FALSE(b.toolkit.key_filter(b.window().window_id + 1, KeyPress{"t", true}));
    b.drain();
    EXPECT_EQ(b.state->tabs.size(), 1u);
}

TEST(Links, OpenNextToTheirPageInTheBackgroundUnlessAsked)
{
    Browser b;
    b.three_tabs();
    // Goes to the leftmost tab, so that next to the page and at the end of the strip are different
    // places.
    b.press("1", true);
    TabId const a = b.state->active;
    auto& page = b.view_of(a);
    ASSERT_TRUE(page.options.on_open_link);
    // Plays the toolkit's part by calling the view's own callback. The tabs appear once the queue
    // is drained.
    page.options.on_open_link("https://uno.test/", platform::LinkTarget::BackgroundTab);
    page.options.on_open_link("https://dos.test/", platform::LinkTarget::BackgroundTab);
    b.drain();
    ASSERT_EQ(b.state->tabs.size(), 5u);
    EXPECT_EQ(b.state->active, a);
    // The second link goes after the first and not straight beside the page: a, uno, dos, b, c.
    EXPECT_EQ(b.tab_at(1).url, "https://uno.test/");  // in the order they were opened
    EXPECT_EQ(b.tab_at(2).url, "https://dos.test/");
    EXPECT_EQ(b.tab_at(3).url, "https://b.test/");
    EXPECT_FALSE(b.view_of(b.tab_at(1).id).visible);

    page.options.on_open_link("https://tres.test/", platform::LinkTarget::ForegroundTab);
    b.drain();
    // A link in the foreground joins the same row after dos, at index 3, and becomes active.
    EXPECT_EQ(b.tab_at(3).url, "https://tres.test/");
    EXPECT_EQ(b.state->active, b.tab_at(3).id);

    page.options.on_open_link("https://privada.test/", platform::LinkTarget::PrivateTab);
    b.drain();
    auto const& priv = *active_tab(*b.state);
    EXPECT_EQ(priv.url, "https://privada.test/");
    EXPECT_TRUE(priv.is_private);
    // The view itself must be made private; the flag on the tab alone would not show that.
    EXPECT_TRUE(b.view_of(priv.id).options.private_mode);
}

TEST(Links, APageHandsOverOnlyWhatItCouldOpenItself)
{
    Browser b;
    b.three_tabs();
    auto& page = b.active_view();
    // Each of these is handed over as a foreground link, and the count must stay at three.
    for (auto link :
         {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "sorvel://configuracion", "about:blank"})
        page.options.on_open_link(link, platform::LinkTarget::ForegroundTab);
    b.drain();
    EXPECT_EQ(b.state->tabs.size(), 3u);
    // A private page's links stay private.
    b.command(R"({"cmd":"newprivate"})");
    // The scheme is in capitals to show that its case does not matter. The new private tab is the
    // fourth, so this link makes five.
    b.active_view().options.on_open_link("HTTP://b.test/", platform::LinkTarget::BackgroundTab);
    b.drain();
    ASSERT_EQ(b.state->tabs.size(), 5u);
    EXPECT_TRUE(b.state->tabs.back().is_private);
}

TEST(Find, PositionSteps)
{
    struct Case {
        std::uint32_t current, matches;
        int step;
        std::uint32_t expected;
    };
    // Step 0 begins at 1 wherever the search stood. The steps go round at both ends: 12 of 12
    // forward gives 1, and 1 of 12 back gives 12. No matches give 0, and a position past the
    // count, 9 of 3, returns to 1.
    Case const cases[] = {
        {0, 12, 0, 1},  {5, 12, 0, 1}, {1, 12, 1, 2}, {12, 12, 1, 1}, {1, 12, -1, 12},
        {3, 12, -1, 2}, {3, 0, 1, 0},  {0, 3, 1, 1},  {9, 3, 1, 1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(find_position(c.current, c.matches, c.step), c.expected)
            << c.current << " of " << c.matches << " step " << c.step;
}

TEST(Find, TheBarSearchesAsTypedAndStepsThroughTheCount)
{
    Browser b;
    b.finish_load(1);
    auto& page = b.active_view();
    b.press("f", true);
    ASSERT_TRUE(b.state->overlay);
    auto& bar = fake(*b.state->overlay->view);
    // The right edge is 812 + 380 = 1192, which leaves 8 of the window's width of 1200.
    EXPECT_EQ(bar.bounds, (platform::Rect{812, 112, 380, 48}));
    EXPECT_NE(bar.options.html->find(R"(\"find\":\"\")"), std::string::npos);

    // Plays the page's answer with a count and returns the last script the bar got, which carries
    // the position and the count.
    auto answer = [&](std::uint32_t matches) {
        page.options.on_find(matches);
        b.drain();
        return bar.scripts.back();
    };
    b.command(R"({"cmd":"find","text":"a","dir":0})");
    EXPECT_EQ(answer(12), "window.__find&&window.__find(1,12)");
    b.command(R"({"cmd":"find","text":"a","dir":1})");
    // Two steps go out before any count has come back. Neither may be lost: 1 becomes 2 and then
    // 3.
    b.command(R"({"cmd":"find","text":"a","dir":1})");
    answer(12);
    EXPECT_EQ(answer(12), "window.__find&&window.__find(3,12)");
    b.command(R"({"cmd":"find","text":"a","dir":-1})");
    EXPECT_EQ(answer(12), "window.__find&&window.__find(2,12)");
    // The direction is forward, yet the page is asked with step 0, as the list below shows,
    // because the old position means nothing for another text.
    b.command(R"({"cmd":"find","text":"ax","dir":1})");  // a new text starts over
    EXPECT_EQ(answer(0), "window.__find&&window.__find(0,0)");
    std::vector<std::pair<std::string, int>> const asked{{"a", 0}, {"a", 1}, {"a", 1}, {"a", -1}, {"ax", 0}};
    EXPECT_EQ(page.finds, asked);

    // Ctrl+F again keeps the bar and selects its text; closed and opened
    // again, it searches the last text at once.
    b.press("f", true);
    // Compares addresses: the same view has to stay, not a new one with the same text.
    EXPECT_EQ(&fake(*b.state->overlay->view), &bar);
    EXPECT_EQ(bar.scripts.back(), "window.__findfocus&&window.__findfocus()");
    b.command(R"({"cmd":"closeoverlay"})");
    b.command(R"({"cmd":"findbar"})");
    ASSERT_TRUE(b.state->overlay);
    EXPECT_NE(fake(*b.state->overlay->view).options.html->find(R"(\"find\":\"ax\")"), std::string::npos);
    EXPECT_EQ(page.finds.back(), (std::pair<std::string, int>{"ax", 0}));

    // A count from a tab that is no longer the active one changes nothing.
    auto& again = fake(*b.state->overlay->view);
    auto const scripts = again.scripts.size();
    // There is no tab 99. A count accepted from it would send one more script to the bar.
    b.raise(FindResult{99, 4});
    EXPECT_EQ(again.scripts.size(), scripts);
}
