// The toolbar's feedback: what the chrome page learns of the active tab's
// history, the stop button, the back and forward lists and the bar's "»"
// list, on the recording double.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chrome/overlay.h"
#include "core/model.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
using json = nlohmann::json;

namespace {

// Drives the started program the way the chrome page does, with JSON commands, and plays the
// engine's part by filling the double's history lists or raising a load event. Results are read
// from three places: the last state sent to the chrome page, the shared state's overlay, and the
// calls the double recorded. An overlay's contents come from overlay_state_document, which the
// tests call directly with the list they want.
struct Browser : AppFixture {
    Browser() { start(); }

    FakeWebView& active_view() { return view_of(state->active); }
    json last_chrome_state() { return json::parse(chrome().last_state()); }
    // Reports the tab's own address again, so only the loading state changes. The id must belong
    // to an open tab, since the lookup is dereferenced unchecked.
    void finish_load(TabId id) { raise(TabUrlChanged{id, find_tab(*state, id)->url, LoadingState::Finished}); }
};

using Item = platform::WebView::HistoryItem;

}  // namespace

TEST(Toolbar, BackAndForwardFollowTheActiveTabsHistory)
{
    Browser b;
    auto& first = b.active_view();
    struct Case {
        std::vector<Item> back, forward;
        json nav;
    } const cases[] = {
        {{}, {}, {{"back", false}, {"forward", false}}},
        {{{"A", "https://a.test/"}}, {}, {{"back", true}, {"forward", false}}},
        {{}, {{"C", "https://c.test/"}}, {{"back", false}, {"forward", true}}},
        {{{"A", "https://a.test/"}}, {{"C", "https://c.test/"}}, {{"back", true}, {"forward", true}}},
    };
    for (auto const& c : cases) {
        first.back_items = c.back;
        first.forward_items = c.forward;
        b.finish_load(b.state->active);
        EXPECT_EQ(b.last_chrome_state()["nav"], c.nav);
    }
    // Another tab has its own history.
    b.command(R"({"cmd":"new"})");
    // The last case left the first tab with both directions true, so two falses here can only come
    // from the new tab.
    EXPECT_EQ(b.last_chrome_state()["nav"], (json{{"back", false}, {"forward", false}}));
}

TEST(Toolbar, StopEndsOnlyALoadUnderWay)
{
    Browser b;
    auto& view = b.active_view();
    ASSERT_TRUE(b.tab_at(0).loading);
    b.command(R"({"cmd":"stop"})");
    EXPECT_EQ(view.stops, 1);
    b.finish_load(b.state->active);
    b.command(R"({"cmd":"stop"})");
    // Still 1: once the load has finished, the command no longer reaches the view.
    EXPECT_EQ(view.stops, 1);
}

TEST(Toolbar, TheBackAndForwardListsJumpToThePagePicked)
{
    Browser b;
    auto& view = b.active_view();
    b.finish_load(b.state->active);

    // Nowhere to go: no list.
    b.command(R"({"cmd":"navlist","dir":"back","x":8,"y":84})");
    EXPECT_FALSE(b.state->overlay);

    // Nearest page first: index 0 becomes offset -1 and index 1 becomes -2. The empty title is
    // passed on as it is.
    view.back_items = {{"B", "https://b.test/"}, {"", "https://a.test/"}};
    view.forward_items = {{"D", "https://d.test/"}};
    b.command(R"({"cmd":"navlist","dir":"back","x":8,"y":84})");
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::BackList);
    auto panel = json::parse(overlay_state_document(*b.state, OverlayMode::BackList));
    EXPECT_EQ(panel["mode"], "back");
    EXPECT_EQ(panel["items"], json::parse(R"([{"offset":-1,"title":"B","url":"https://b.test/"},
                                              {"offset":-2,"title":"","url":"https://a.test/"}])"));
    // The back list is still the open overlay; the mode argument alone picks which list is built.
    panel = json::parse(overlay_state_document(*b.state, OverlayMode::ForwardList));
    EXPECT_EQ(panel["items"], json::parse(R"([{"offset":1,"title":"D","url":"https://d.test/"}])"));

    // The offset goes to the view unchanged, so -2 lands on a.test, and picking closes the list.
    b.command(R"({"cmd":"navgo","offset":-2})");
    EXPECT_EQ(view.history_jumps, std::vector<int>{-2});
    EXPECT_FALSE(b.state->overlay);
    b.command(R"({"cmd":"navlist","dir":"forward","x":40,"y":84})");
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::ForwardList);
}

TEST(Toolbar, TheBarsOverflowListHoldsTheBookmarksFromTheFirstHiddenOne)
{
    Browser b;
    for (int i = 0; i < 5; ++i)
        b.state->bookmarks.push_back({"M" + std::to_string(i), "https://m" + std::to_string(i) + ".test/", ""});
    // Counted from zero: with M0 to M4 stored, 3 leaves M3 and M4.
    b.command(R"({"cmd":"bmmore","from":3,"x":700,"y":112})");
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::BarOverflow);
    auto panel = json::parse(overlay_state_document(*b.state, OverlayMode::BarOverflow));
    EXPECT_EQ(panel["items"], json::parse(R"([{"title":"M3","url":"https://m3.test/"},
                                              {"title":"M4","url":"https://m4.test/"}])"));
    // A place past the list opens nothing.
    b.command(R"({"cmd":"closeoverlay"})");
    // The list was closed first, so an overlay seen here would come from the bad command. 5 equals
    // the size, one past the last index; -1 lies before the first.
    for (char const* bad : {R"({"cmd":"bmmore","from":5})", R"({"cmd":"bmmore","from":-1})"}) {
        b.command(bad);
        EXPECT_FALSE(b.state->overlay) << bad;
    }
}
