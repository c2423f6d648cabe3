// Where the views go, full screen, and the edge strips.

#include <gtest/gtest.h>

#include <cmath>

#include "chrome/layout.h"
#include "edges.h"
#include "support/app_fixture.h"
#include "core/model.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using platform::Rect;
using platform::Size;

// Checks the layout arithmetic first on its own, with tables of sizes and scales, and then through
// a started application whose window, views and edge strips are recording doubles. The later tests
// change what the fake window reports, send an event or command, and read back the bounds and
// flags the application set. Changing a field of the fake window does nothing alone: the matching
// event has to be posted and drained before the results are read. The last tests cover full
// screen, the resize strips, the diagnostic probe and the toolbar that slides in.
TEST(Layout, ChromeHeight)
{
    struct Case {
        double scale;
        bool bar;
        std::uint32_t height;
    } const cases[] = {
        {1, true, 108}, {1, false, 80}, {2, true, 216}, {2, false, 160},
        {1.5, true, 162}, {1.5, false, 120}, {1.25, true, 135}, {1.75, false, 140},
        {0, true, 0}, {-1, true, 0}, {1e12, true, 4294967295u},
    };
    // At scale 1 the height is 80, or 108 with the bar, and it is multiplied by the scale: 108 *
    // 1.25 = 135. Zero and negative scales give 0, and a product too large for 32 bits stops at
    // 4294967295 instead of wrapping.
    for (auto const& c : cases)
        EXPECT_EQ(chrome_height(c.scale, c.bar), c.height) << c.scale << " " << c.bar;
}

TEST(Layout, Rectangles)
{
    struct Case {
        bool fullscreen;
        Size client;
        std::optional<Size> monitor;
        double scale;
        bool bar;
        std::optional<Rect> chrome;
        Rect content;
    } const cases[] = {
        {false, {1200, 800}, {}, 1, true, Rect{0, 0, 1200, 108}, {0, 108, 1200, 692}},
        {false, {1200, 800}, {}, 1, false, Rect{0, 0, 1200, 80}, {0, 80, 1200, 720}},
        {false, {2400, 1600}, {}, 2, true, Rect{0, 0, 2400, 216}, {0, 216, 2400, 1384}},
        {false, {0, 0}, {}, 1, true, Rect{0, 0, 1, 108}, {0, 108, 1, 1}},
        {false, {500, 50}, {}, 1, true, Rect{0, 0, 500, 108}, {0, 108, 500, 1}},
        {true, {1200, 800}, Size{1920, 1080}, 1, true, std::nullopt, {0, 0, 1920, 1080}},
        {true, {1200, 800}, std::nullopt, 1, true, std::nullopt, {0, 0, 1, 1}},
        {true, {1200, 800}, Size{0, 0}, 1, true, std::nullopt, {0, 0, 1, 1}},
    };
    // Outside full screen the content takes what the chrome leaves: 800 - 108 = 692. No side drops
    // below 1, so a client 50 high, where 50 - 108 is negative, still gets a content height of 1.
    // In full screen only the monitor's size counts, and a missing or zero one gives 1x1 rather
    // than the client's size.
    for (auto const& c : cases) {
        auto r = layout_rects(c.fullscreen, c.client, c.monitor, c.scale, c.bar);
        EXPECT_EQ(r.chrome, c.chrome);
        EXPECT_EQ(r.content, c.content);
    }
    // The toolbar slid in over a full-screen page: the page keeps the whole
    // screen; outside full screen nothing changes.
    struct Revealed {
        bool fullscreen;
        double scale;
        bool bar;
        std::optional<Rect> chrome;
        Rect content;
    } const revealed[] = {
        {true, 1, true, Rect{0, 0, 1920, 108}, {0, 0, 1920, 1080}},
        {true, 1.5, false, Rect{0, 0, 1920, 120}, {0, 0, 1920, 1080}},
        {false, 1, true, Rect{0, 0, 1200, 108}, {0, 108, 1200, 692}},
    };
    for (auto const& c : revealed) {
        // The last argument reveals the toolbar. In full screen its width comes from the monitor,
        // 1920, and its height still follows scale and bar: 80 * 1.5 = 120. The content does not
        // move down, so the two rectangles overlap.
        auto r = layout_rects(c.fullscreen, {1200, 800}, Size{1920, 1080}, c.scale, c.bar, true);
        EXPECT_EQ(r.chrome, c.chrome);
        EXPECT_EQ(r.content, c.content);
    }
}

TEST(Layout, EdgeStrips)
{
    // At scale 1 a strip is 5 thick and a corner 9 square. The sides stop short of both corners,
    // 700 - 2 * 9 = 682, and the right one starts at 1000 - 5 = 995. No strip lies along the top.
    auto at_1 = edge_rects(1000, 700, 1);
    std::vector<EdgePlacement> expected = {
        {EdgeCode{1}, {0, 9, 5, 682}}, {EdgeCode{2}, {995, 9, 5, 682}}, {EdgeCode{6}, {9, 695, 982, 5}}, {EdgeCode{7}, {0, 691, 9, 9}}, {EdgeCode{8}, {991, 691, 9, 9}},
    };
    // The loop indexes five entries, so a wrong count has to stop the test before it.
    ASSERT_EQ(at_1.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(at_1[i].code, expected[i].code);
        EXPECT_EQ(at_1[i].rect, expected[i].rect) << i;
    }
    auto at_15 = edge_rects(1000, 700, 1.5);  // t = 8, u = 12
    EXPECT_EQ(at_15[0].rect, (Rect{0, 12, 8, 676}));
    EXPECT_EQ(at_15[4].rect, (Rect{988, 688, 12, 12}));
    auto tiny = edge_rects(0, 0, 1);  // sizes below 2 become 1
    EXPECT_EQ(tiny[0].rect, (Rect{0, 9, 5, 1}));
    // Only sizes are held at 1; positions are not, so a client height of 0 puts the bottom strip
    // at 0 - 5 = -5.
    EXPECT_EQ(tiny[2].rect, (Rect{9, -5, 1, 5}));
    // A scale that is not a number still gives a usable strip: one pixel wide, with corners of 4,
    // so 100 - 2 * 4 = 92 high.
    EXPECT_EQ(edge_rects(100, 100, std::nan(""))[0].rect, (Rect{0, 4, 1, 92}));
}

namespace {

struct Window : AppFixture {
    Window() { start(); }
    // Call this after changing the fake window's size, scale, text scale or maximised flag; the
    // new layout can be checked once drain() has returned.
    void resized()
    {
        proxy->post(LoopEvent(platform::WindowEvent{this->window().id(), platform::WindowEvent::Kind::Resized}));
        drain();
    }
};

}  // namespace

TEST(Layout, ViewsFollowTheWindowAndTheBar)
{
    Window w;
    w.command(R"({"cmd":"new"})");
    EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1200, 108}));
    // Hidden views are laid out too, so switching tabs shows a view that already has the right
    // size.
    for (auto& tab : w.state->tabs)
        EXPECT_EQ(w.view_of(tab.id).bounds, (Rect{0, 108, 1200, 692}));
    EXPECT_FALSE(w.view_of(1).visible);
    EXPECT_TRUE(w.view_of(2).visible);
    w.command(R"({"cmd":"menu"})");
    w.window().client = {900, 600};
    w.window().scale = 2;
    w.resized();
    EXPECT_FALSE(w.state->overlay);  // a resize closes an open panel
    EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 900, 216}));
    EXPECT_EQ(w.view_of(1).bounds, (Rect{0, 216, 900, 384}));
    // At scale 2 the bottom strip is 10 thick and the corners are 14: y = 600 - 10 = 590 and width
    // = 900 - 2 * 14 = 872.
    EXPECT_EQ(w.toolkit.strips[2]->placed, (Rect{14, 590, 872, 10}));
    // A resize pushes the state but does not write the session.
    std::filesystem::remove(w.data_dir() / "session.json");
    w.window().maximized = true;
    w.resized();
    // The file was deleted just before the resize, so its absence now shows that the resize did
    // not write it.
    EXPECT_FALSE(w.read_store("session.json"));
    for (auto* strip : w.toolkit.strips)
        EXPECT_FALSE(strip->placed);
    EXPECT_TRUE(w.chrome().last_state().find("\"maximized\":true") != std::string::npos);
}

// Larger text (GDK_DPI_SCALE=1.5, a text scaling factor) makes the chrome
// page's rows taller: the chrome and the menu grow with them, also when the
// factor changes while running.
TEST(Layout, TheChromeAndTheMenuGrowWithLargerText)
{
    Window w;
    w.window().text_scale = 1.5;
    w.resized();
    // The text factor multiplies the height just as the scale does: 108 * 1.5 = 162, which leaves
    // 800 - 162 = 638 for the page.
    EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1200, 162}));
    EXPECT_EQ(w.view_of(1).bounds, (Rect{0, 162, 1200, 638}));
    w.command(R"({"cmd":"togglebar"})");
    EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1200, 120}));
    w.command(R"({"cmd":"menu"})");
    ASSERT_TRUE(w.state->overlay);
    // The menu starts right under the chrome, at 120, and ends 8 short of the window's right and
    // bottom edges: 712 + 480 = 1192 and 120 + 672 = 792.
    EXPECT_EQ(w.state->overlay->bounds, (Rect{712, 120, 480, 672}));
    w.window().text_scale = 1.0;
    w.resized();
    // The bar is still off, so going back to a factor of 1 gives 80, not 108.
    EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1200, 80}));
}

TEST(Fullscreen, F11RestoresTheMaximisedWindow)
{
    Window w;
    w.window().maximized = true;
    w.command(R"({"cmd":"f11"})");
    // The maximised state is remembered apart from the window's own flag, which full screen
    // clears, so that leaving can put it back.
    EXPECT_TRUE(w.state->fullscreen && w.state->fullscreen_by_f11 && w.state->restore_maximized);
    EXPECT_TRUE(w.window().fullscreen);
    EXPECT_FALSE(w.window().maximized);
    EXPECT_FALSE(w.window().shadow);
    EXPECT_FALSE(w.chrome().visible);
    EXPECT_EQ(w.view_of(1).bounds, (Rect{0, 0, 1920, 1080}));
    for (auto* strip : w.toolkit.strips)
        EXPECT_FALSE(strip->placed);
    // A page leaving its element's full screen does not leave the window's.
    w.raise(PageFullscreen{1, false});
    EXPECT_TRUE(w.state->fullscreen);
    w.raise(PageF11{});
    EXPECT_FALSE(w.state->fullscreen || w.state->fullscreen_by_f11 || w.window().fullscreen);
    EXPECT_TRUE(w.window().maximized);
    EXPECT_TRUE(w.window().shadow);
    EXPECT_TRUE(w.chrome().visible);
    // The page is told to leave its element's full screen as well, or it could stay in that mode
    // inside a normal window. The first half of the script guards against pages where the function
    // does not exist.
    EXPECT_EQ(w.view_of(1).scripts.back(), "document.exitFullscreen&&document.exitFullscreen()");
}

TEST(Fullscreen, PageRequestsOnlyFromTheActiveTab)
{
    Window w;
    w.command(R"({"cmd":"new"})");
    // The new tab, 2, is the active one, so a request from tab 1 is ignored.
    w.raise(PageFullscreen{1, true});
    EXPECT_FALSE(w.state->fullscreen);
    w.raise(PageFullscreen{2, true});
    EXPECT_TRUE(w.state->fullscreen);
    EXPECT_FALSE(w.state->fullscreen_by_f11);
    w.raise(PageFullscreen{2, false});
    EXPECT_FALSE(w.state->fullscreen);
    // Selecting or closing a tab leaves full screen.
    w.raise(PageFullscreen{2, true});
    w.command(R"({"cmd":"select","id":1})");
    EXPECT_FALSE(w.state->fullscreen);
    // The script goes to the tab being left, not to the one selected.
    EXPECT_EQ(w.view_of(2).scripts.back(), "document.exitFullscreen&&document.exitFullscreen()");
    w.command(R"({"cmd":"f11"})");
    // Tab 1 is active by now, so this closes a background tab, and full screen ends even though
    // F11 started it.
    w.command(R"({"cmd":"close","id":2})");
    EXPECT_FALSE(w.state->fullscreen);
}

TEST(Fullscreen, AClosedTabLeavesFullScreenBeforeItsViewGoes)
{
    // The page's own request and F11; the close command and Ctrl+W, which
    // asks the page first.
    struct Case {
        char const* name;
        AppEvent enter;
        AppEvent close;
    } const cases[] = {
        {"página, close", PageFullscreen{2, true}, ChromeCommand{R"({"cmd":"close","id":2})", std::nullopt}},
        {"página, Ctrl+W", PageFullscreen{2, true}, ShortcutPressed{ShortcutAction::CloseTab, 0}},
        {"F11, Ctrl+W", PageF11{}, ShortcutPressed{ShortcutAction::CloseTab, 0}},
    };
    for (auto const& c : cases) {
        Window w;
        w.command(R"({"cmd":"new"})");
        w.raise(c.enter);
        ASSERT_TRUE(w.window().fullscreen) << c.name;
        // Taken before the close and read after it: the double keeps its record of a view once
        // that view has ended.
        auto& view = w.view_of(2);
        w.raise(c.close);
        EXPECT_FALSE(view.alive) << c.name;
        // The view noted the window's mode at its own end; false means full screen was left first.
        // Checking the window afterwards could not tell the two orders apart.
        EXPECT_EQ(view.window_fullscreen_at_end, false) << c.name;
        EXPECT_FALSE(w.state->fullscreen || w.window().fullscreen) << c.name;
        EXPECT_TRUE(w.view_of(1).visible) << c.name;
    }
}

TEST(Window, ThemeChangeSetsTheBackground)
{
    Window w;
    EXPECT_EQ(w.window().background, (platform::Rgba{207, 212, 218, 255}));
    w.window().current_theme = platform::Theme::Dark;
    // Setting the theme only changes what the window reports; the background follows when this
    // event is handled.
    w.proxy->post(LoopEvent(platform::WindowEvent{w.window().id(), platform::WindowEvent::Kind::ThemeChanged}));
    w.drain();
    EXPECT_EQ(w.window().background, (platform::Rgba{16, 18, 20, 255}));
}

TEST(Edges, PressStartsTheResizeOnlyInNormalMode)
{
    Window w;
    ScopedEnv debug("SORVEL_DEBUG", "");
    ASSERT_EQ(w.toolkit.strips.size(), 5u);
    EXPECT_EQ(w.toolkit.strips[3]->cursor, platform::Cursor::SizeNESW);
    // Strips keep the order of edge_rects: index 3 is the bottom left corner and index 4, code 8,
    // the bottom right one.
    w.toolkit.strips[4]->on_press();
    w.drain();
    EXPECT_EQ(w.window().resizes, (std::vector<platform::HitTest>{platform::HitTest::HTBOTTOMRIGHT}));
    w.command(R"({"cmd":"f11"})");
    w.toolkit.strips[0]->on_press();
    w.drain();
    // No strip carries code 3, so the event is raised directly.
    w.raise(EdgePressed{EdgeCode{3}});
    // Still the one resize from before full screen: neither later press started another. The log
    // below does show code 3, so a press is logged even when it is refused.
    EXPECT_EQ(w.window().resizes.size(), 1u);
    auto log = read_file(w.data_dir() / "debug.log").value_or("");
    EXPECT_NE(log.find("redimensionar: código 8\n"), std::string::npos);
    EXPECT_NE(log.find("redimensionar: código 3\n"), std::string::npos);
    EXPECT_NE(log.find("layout pantalla completa: ventana=1200x800 monitor=1920x1080 escala=1\n"), std::string::npos);
}

TEST(Edges, AFailedStripLeavesTheWindowWithoutStrips)
{
    // The plain fixture is used because Window starts the application in its constructor, too
    // early to set the failure or the log variable.
    AppFixture f;
    ScopedEnv debug("SORVEL_DEBUG", "");
    f.toolkit.fail_edge_strip_at = 2;
    f.start();
    EXPECT_FALSE(f.state->edge_windows);
    auto log = read_file(f.data_dir() / "debug.log").value_or("");
    EXPECT_NE(log.find("edges: CreateWindowEx: "), std::string::npos);
    EXPECT_NE(log.find("tiras de borde creadas: false\n"), std::string::npos);
    // Strips created before the failure may still exist, but none of them is placed over the
    // window.
    for (auto* strip : f.toolkit.strips)
        EXPECT_FALSE(strip->placed);
}

TEST(Edges, Probe)
{
    Window w;
    ScopedEnv debug("SORVEL_DEBUG", "");
    w.window().maximized = true;
    // Child rectangles are given as x, y, width and height in screen coordinates, so a strip at
    // (0, 9) in a client at (20, 10) is at (20, 19). The log prints right and bottom instead of
    // the size: 20 + 1200 = 1220 and 10 + 108 = 118.
    w.window().child_list = {{"WebKitWebView", true, {20, 10, 1200, 108}}, {"SorvelEdge", false, {20, 19, 5, 682}}};
    w.raise(DiagnosticStep{105});
    EXPECT_FALSE(w.window().maximized);
    EXPECT_EQ(w.window().position, (std::pair<std::int32_t, std::int32_t>{20, 10}));
    EXPECT_EQ(w.window().redraws, 1);
    auto log = read_file(w.data_dir() / "debug.log").value_or("");
    for (auto line : {"[borde medidas] cliente=(20,10) 1200x800\n",
                      "[borde hijo 0] WebKitWebView visible=true rect=(20,10,1220,118)\n",
                      "[borde hijo 1] SorvelEdge visible=false rect=(20,19,25,701)\n",
                      "[borde izquierda] clase=SorvelEdge\n", "[borde centro de la página] clase=SorvelEdge\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The window system moves the window later: the probe looks once the window
// is there, or when its wait runs out, and only once.
TEST(Edges, ProbeWaitsForTheMove)
{
    struct Case {
        bool arrives;
        char const* measures;
    } const cases[] = {{true, "[borde medidas] cliente=(20,10) 1200x800\n"},
                       {false, "[borde medidas] cliente=(300,200) 1200x800\n"}};
    for (auto const& c : cases) {
        Window w;
        ScopedEnv debug("SORVEL_DEBUG", "");
        auto const log = [&] { return read_file(w.data_dir() / "debug.log").value_or(""); };
        auto const moved = [&] {
            w.proxy->post(LoopEvent(platform::WindowEvent{w.window().id(), platform::WindowEvent::Kind::Moved}));
            w.drain();
        };
        // The window now only notes the requested position, and the test decides when, or whether,
        // the move takes place.
        w.window().moves_at_once = false;
        w.window().position = {{300, 200}};
        w.raise(DiagnosticStep{105});
        EXPECT_EQ(w.window().requested, (std::pair<std::int32_t, std::int32_t>{20, 10}));
        EXPECT_EQ(w.window().redraws, 1);
        // A move elsewhere, the user's for instance, is not the one awaited.
        w.window().position = {{40, 40}};
        moved();
        EXPECT_EQ(log().find("[borde"), std::string::npos) << c.arrives;
        // Back to the start, so that in the second case the measurement shows (300,200): the probe
        // reports where the window really is, not where it was asked to go.
        w.window().position = {{300, 200}};
        if (c.arrives) {
            w.window().position = {{20, 10}};
            moved();
        } else {
            // Step 106 stands for the wait running out.
            w.raise(DiagnosticStep{106});
        }
        EXPECT_NE(log().find(c.measures), std::string::npos) << log();
        auto const looked = log();
        // Both triggers are repeated, whichever one ended the wait, and the log must not grow.
        moved();
        w.raise(DiagnosticStep{106});
        EXPECT_EQ(log(), looked) << "a probe looks once";
    }
}

// In full screen the pointer at the top edge of the screen slides the
// toolbar in over the page, and it goes once the pointer leaves it; the
// address field with the keyboard keeps it.
TEST(Fullscreen, TheToolbarSlidesInFromTheTopEdge)
{
    struct Case {
        char const* name;
        AppEvent enter;
    } const cases[] = {
        {"F11", PageF11{}},
        {"página", PageFullscreen{1, true}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.raise(c.enter);
        ASSERT_TRUE(w.state->fullscreen);
        ASSERT_EQ(w.toolkit.pointer_strips.size(), 1u);
        auto* edge = w.toolkit.pointer_strips.front();
        EXPECT_EQ(edge->placed, (Rect{0, 0, 1920, 2}));
        EXPECT_FALSE(w.chrome().visible);

        // The strip's callback stands for the pointer reaching the top edge; its effect shows once
        // the loop has been drained.
        edge->on_press();
        w.drain();
        EXPECT_TRUE(w.chrome().visible);
        EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1920, 108}));
        EXPECT_EQ(w.view_of(1).bounds, (Rect{0, 0, 1920, 1080}));
        // The strip is withdrawn while the toolbar is out, and comes back when the toolbar goes.
        EXPECT_FALSE(edge->placed);
        // Its top strips resize nothing in full screen.
        w.command(R"({"cmd":"resize","dir":"North"})");
        EXPECT_TRUE(w.window().resizes.empty());

        // Over it and out again, downwards.
        w.raise(ChromePointer{true});
        EXPECT_TRUE(w.chrome().visible);
        w.raise(ChromePointer{false});
        EXPECT_FALSE(w.chrome().visible);
        EXPECT_EQ(edge->placed, (Rect{0, 0, 1920, 2}));

        // Typing in the address field keeps it until the field lets go.
        edge->on_press();
        w.drain();
        w.command(R"({"cmd":"addrfocus","value":true})");
        w.raise(ChromePointer{false});
        EXPECT_TRUE(w.chrome().visible);
        // The pointer left while the field had the keyboard, so releasing the field is enough to
        // hide the toolbar; no second pointer event is needed.
        w.command(R"({"cmd":"addrfocus","value":false})");
        EXPECT_FALSE(w.chrome().visible);

        // Out of full screen the chrome is where it always is, and the next
        // full screen starts without the toolbar.
        edge->on_press();
        w.drain();
        // F11 leaves full screen in both cases, also when the page asked for it.
        w.raise(PageF11{});
        EXPECT_FALSE(w.state->fullscreen);
        EXPECT_TRUE(w.chrome().visible);
        EXPECT_EQ(w.chrome().bounds, (Rect{0, 0, 1200, 108}));
        EXPECT_FALSE(edge->placed);
        // Outside full screen the pointer leaving the chrome must not hide it.
        w.raise(ChromePointer{false});
        EXPECT_TRUE(w.chrome().visible);
        w.raise(PageF11{});
        EXPECT_FALSE(w.chrome().visible);
    }
}
