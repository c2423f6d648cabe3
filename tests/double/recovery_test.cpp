// Pages whose engine process ends: a tab's page gives way to the crash page,
// the interface pages are made again from the model, and none of them loops.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chrome/overlay.h"
#include "chrome/pages.h"
#include "core/model.h"
#include "support/app_fixture.h"
#include "tabs/load_failure.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

struct Browser : AppFixture {
    Browser() { start(); }

    // Finds the panel by its layer among the views still alive, so a destroyed one is not
    // returned. Null means no panel is open.
    FakeWebView* overlay()
    {
        FakeWebView* found = nullptr;
        for (auto* view : toolkit.live_views())
            if (view->options.layer == 2)
                found = view;
        return found;
    }

    // What the engine reports when the process under `view` ends.
    void process_ends(FakeWebView& view)
    {
        // A failed ASSERT here leaves only this helper, and the calling test goes on. The callback
        // posts an event, so its effects are there only after drain(), by which time the view may
        // have been replaced.
        ASSERT_TRUE(view.options.on_process_ended);
        view.options.on_process_ended();
        drain();
    }

    // A log that does not exist reads as empty text, since the stream then has nothing to give.
    std::string debug_log_text() const
    {
        std::ifstream in(data_dir() / "debug.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}  // namespace

TEST(ProcessEnded, ATabShowsTheCrashPageAndItsButtonLoadsTheAddressAgain)
{
    Browser b;
    auto id = b.state->active;
    // The address carries markup on purpose: it must reach the engine unchanged as the page's
    // address, yet appear escaped inside the HTML.
    b.raise(TabUrlChanged{id, "https://a.test/x?y=<b>", LoadingState::Finished});
    auto& view = b.view_of(id);
    b.process_ends(view);

    ASSERT_EQ(view.error_pages.size(), 1u);
    auto const& [html, uri] = view.error_pages.back();
    EXPECT_EQ(uri, "https://a.test/x?y=<b>");
    EXPECT_NE(html.find("Esta página ha dejado de funcionar"), std::string::npos);
    EXPECT_NE(html.find(">Volver a cargar<"), std::string::npos);
    EXPECT_NE(html.find("https://a.test/x?y=&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_FALSE(b.tab_at(0).loading);

    b.raise(PageRetry{id});
    // The retry goes to the tab's own address. It is the only navigation, because the crash page
    // is shown as an error page and not navigated to.
    EXPECT_EQ(view.navigations, std::vector<std::string>{"https://a.test/x?y=<b>"});
}

TEST(ProcessEnded, TheChromePageComesBackWithTheWholeState)
{
    Browser b;
    b.command(R"({"cmd":"new"})");
    b.process_ends(b.chrome());
    EXPECT_EQ(b.chrome().reloads, 1);
    // The reloaded page announces itself and gets every tab.
    auto before = b.chrome().states().size();
    // A reload alone brings no tabs back; the state is pushed in answer to this command. The tab
    // opened above has id 2, which the pushed text must contain.
    b.command(R"({"cmd":"ready"})");
    ASSERT_GT(b.chrome().states().size(), before);
    EXPECT_NE(b.chrome().last_state().find(R"("id":2)"), std::string::npos);
    EXPECT_EQ(b.state->tabs.size(), 2u);
}

TEST(ProcessEnded, TheOpenPanelIsMadeAgainInItsPlaceFromTheModelAsItIsNow)
{
    Browser b;
    b.command(R"({"cmd":"menu"})");
    auto* first = b.overlay();
    ASSERT_TRUE(first);
    // Changes the model while the panel is open, from 1 to 1.5, so a panel rebuilt from its old
    // HTML would differ from the expected page.
    b.command(R"({"cmd":"zoom","delta":0.5})");

    b.process_ends(*first);
    auto* again = b.overlay();
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    EXPECT_FALSE(first->alive);
    EXPECT_EQ(again->bounds, first->bounds);
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Menu);
    EXPECT_EQ(again->options.html,
              render_overlay_page(interface_page("overlay.html"), overlay_state_document(*b.state, OverlayMode::Menu)));
    EXPECT_NE(overlay_state_document(*b.state, OverlayMode::Menu).find(R"("zoom":1.5)"), std::string::npos);

    // A panel closed meanwhile stays closed.
    b.command(R"({"cmd":"closeoverlay"})");
    // The lost process belongs to a view that is already closed, so the late report must not open
    // a panel again.
    b.process_ends(*again);
    EXPECT_FALSE(b.overlay());
}

TEST(ProcessEnded, TheSettingsPageIsLoadedAgain)
{
    Browser b;
    b.command(R"({"cmd":"page","section":"history"})");
    auto id = b.state->active;
    auto& view = b.view_of(id);
    b.process_ends(view);
    // Unlike a tab with a web page, this one is reloaded in place and gets no crash page.
    EXPECT_EQ(view.reloads, 1);
    EXPECT_TRUE(view.error_pages.empty());
    EXPECT_TRUE(b.tab_at(1).settings_page);
}

// Three losses within 30 seconds and the page is given up, with a line in
// the debug log; the chrome page, the panel and the settings page alike.
TEST(ProcessEnded, AnInterfacePageThatKeepsLosingItsProcessIsGivenUp)
{
    Browser b;
    ScopedEnv debug{"SORVEL_DEBUG", std::string()};
    // The first two losses each reload the page, the third gives it up and the fourth changes
    // nothing, so two reloads remain.
    for (int i = 0; i < 4; ++i)
        b.process_ends(b.chrome());
    EXPECT_EQ(b.chrome().reloads, 2);
    EXPECT_NE(b.debug_log_text().find("la página de la barra ha perdido su proceso tres veces en 30 s"),
              std::string::npos)
        << b.debug_log_text();

    b.command(R"({"cmd":"menu"})");
    // The panel has a count of its own, unaffected by the chrome page's. Each loss replaces its
    // view, so overlay() is asked again every time, and the count has to outlast the views.
    for (int i = 0; i < 2; ++i)
        b.process_ends(*b.overlay());
    ASSERT_TRUE(b.overlay());
    b.process_ends(*b.overlay());
    EXPECT_FALSE(b.overlay());
    EXPECT_FALSE(b.state->overlay);

    b.command(R"({"cmd":"page"})");
    auto& settings = b.view_of(b.state->active);
    for (int i = 0; i < 5; ++i)
        b.process_ends(settings);
    EXPECT_EQ(settings.reloads, 2);
}

TEST(RebuildLimit, OnlyLossesWithinThirtySecondsCount)
{
    using clock = std::chrono::steady_clock;
    auto const t = clock::time_point{} + 1000s;
    // Losses are measured back from the latest one. With 0, 20 and 31 s the first is 31 s old and
    // drops out, leaving two; with 0, 29 and 29 s all three count, equal times included.
    struct Case {
        std::vector<clock::duration> losses;  // after t, in order
        bool last_allowed;
    } const cases[] = {
        {{0s}, true},
        {{0s, 1s}, true},
        {{0s, 1s, 2s}, false},
        {{0s, 20s, 31s}, true},
        {{0s, 29s, 29s}, false},
        {{0s, 30s, 31s, 61s}, true},
        {{0s, 1s, 2s, 100s}, false},  // given up for good
    };
    for (auto const& c : cases) {
        // Each case needs a fresh limit, because one that has refused stays refused: the loss at
        // 100 s is turned down although the others are long past.
        RebuildLimit limit;
        bool allowed = false;
        for (auto at : c.losses)
            allowed = rebuild_allowed(limit, t + at, "de prueba");
        EXPECT_EQ(allowed, c.last_allowed) << c.losses.size() << " losses, the last after "
                                           << std::chrono::duration_cast<std::chrono::seconds>(c.losses.back()).count();
    }
}
