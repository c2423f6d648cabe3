/*
 * Drives real pointer input through xdotool to check how web views and edge strips stack in one
 * window, which of them gets a press, and how a press becomes a system resize or move. Each page
 * reports "down" into its own log when pressed, so the log that grows names the view that was hit,
 * while a strip counts presses through its callback. xdotool works in screen coordinates and the
 * tests use them as window coordinates, so the window has to stand at the screen's origin until a
 * test moves it.
 */
#include "engine/harness.h"

#include <algorithm>

using namespace sorvel;
using namespace sorvel::test;
using platform::Rect;

namespace {

// The body fills the viewport, so a press anywhere in the view is reported. It listens for
// mousedown and not click, because the move test needs the report while the button is still held.
std::string const recorder_page =
    "<body style='margin:0;height:100vh'"
    " onmousedown=\"report('down')\"></body>";

void click(int x, int y)
{
    run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

class EdgeTest : public GtkTestAtOrigin {
protected:
    // The load is waited for first because the width is read by script in the page. Both waits are
    // EXPECTs, since ASSERT cannot be used in a function that returns a value, so the caller gets
    // the view even after a failure.
    std::unique_ptr<platform::WebView> recorder(std::shared_ptr<ViewLog> const& log, Rect bounds, int layer)
    {
        auto options = options_for(log);
        options.html = recorder_page;
        options.bounds = bounds;
        options.layer = layer;
        auto view = make_view(std::move(options));
        EXPECT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        // The first frame must be laid out before clicks can land on it.
        EXPECT_TRUE(wait_until([&] { return eval(*view, "innerWidth") == std::to_string(bounds.width); }));
        return view;
    }

    // Clicks at a point and tells which of the logs got the press.
    int clicked(int x, int y, std::vector<std::shared_ptr<ViewLog>> const& logs)
    {
        // The logs keep the messages of earlier clicks, so a hit is growth since this point and
        // not a log that has something in it.
        std::vector<std::size_t> before;
        for (auto const& log : logs)
            before.push_back(log->messages.size());
        click(x, y);
        int hit = -1;
        // The result of the wait is not checked: no report at all is a valid answer, returned as
        // -1, and the strip test expects it.
        wait_until([&] {
            for (std::size_t i = 0; i < logs.size(); ++i)
                if (logs[i]->messages.size() > before[i])
                    hit = static_cast<int>(i);
            return hit >= 0;
        }, 3);
        // A second view may report the same press a little later; without this pause the count
        // below could miss it.
        settle(0.2);
        int hits = 0;
        for (std::size_t i = 0; i < logs.size(); ++i)
            hits += logs[i]->messages.size() > before[i];
        EXPECT_LE(hits, 1) << "one press reached several views";
        return hit;
    }
};

TEST_F(EdgeTest, ViewsStackByLayerAndInputGoesToTheTopmostVisibleOne)
{
    auto chrome_log = std::make_shared<ViewLog>();
    auto tab_log = std::make_shared<ViewLog>();
    auto overlay_log = std::make_shared<ViewLog>();
    // Created in the program's order: the chrome first, tabs and panels later.
    auto chrome = recorder(chrome_log, Rect{0, 0, 900, 100}, 1);
    auto tab = recorder(tab_log, Rect{0, 0, 900, 700}, 0);
    auto overlay = recorder(overlay_log, Rect{600, 50, 200, 300}, 2);
    // The order here gives the indices the cases use: 0 the chrome, 1 the tab, 2 the overlay. It
    // is not the layer order.
    std::vector logs{chrome_log, tab_log, overlay_log};

    struct ClickCase {
        int x, y;
        int view;   // index into logs
    };
    // (50,50) is in the chrome and the tab, and layer 1 beats 0. (650,80) is in all three and
    // (650,200) is below the chrome's 100 pixels, so the overlay gets both. (300,400) is in the
    // tab alone.
    for (ClickCase c : {ClickCase{50, 50, 0}, ClickCase{650, 80, 2}, ClickCase{650, 200, 2}, ClickCase{300, 400, 1}})
        EXPECT_EQ(clicked(c.x, c.y, logs), c.view) << c.x << "," << c.y;

    // With the chrome hidden, the point it won before must fall through to the tab under it.
    chrome->set_visible(false);
    settle(0.3);
    EXPECT_EQ(clicked(50, 50, logs), 1);

    // Children are listed from the topmost down, by layer and not by creation. The hidden chrome
    // keeps its place and its rectangle in the list.
    auto children = window->children();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].screen_rect, (Rect{600, 50, 200, 300}));
    EXPECT_EQ(children[1].screen_rect, (Rect{0, 0, 900, 100}));
    EXPECT_EQ(children[2].screen_rect, (Rect{0, 0, 900, 700}));
    EXPECT_TRUE(children[0].visible);
    EXPECT_FALSE(children[1].visible);
    EXPECT_TRUE(children[2].visible);
    for (auto const& child : children)
        EXPECT_EQ(child.class_name, "WebKitWebView");

    // Destroying a view takes it away at once.
    overlay.reset();
    EXPECT_EQ(window->children().size(), 2u);
}

TEST_F(EdgeTest, AStripTakesThePressAboveThePageAndReportsIt)
{
    auto page_log = std::make_shared<ViewLog>();
    auto page = recorder(page_log, Rect{0, 0, 900, 700}, 0);
    int presses = 0;
    auto strip = toolkit->create_edge_strip(*window, platform::Cursor::SizeWE, [&] { ++presses; });
    ASSERT_TRUE(strip.has_value()) << strip.error();

    auto children = window->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].class_name, "SorvelEdge");
    EXPECT_FALSE(children[0].visible) << "strips are hidden until placed";
    EXPECT_EQ(window->class_at(897, 300), "WebKitWebView");

    (*strip)->place(Rect{895, 9, 5, 682});
    settle(0.3);
    // A view made after the strip still stays below it.
    auto later_log = std::make_shared<ViewLog>();
    // This view has the highest layer used here and covers x 800 to 899, the strip's columns
    // included, so only the strip's own precedence keeps it on top.
    auto later = recorder(later_log, Rect{800, 0, 100, 700}, 2);
    children = window->children();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].class_name, "SorvelEdge");
    EXPECT_TRUE(children[0].visible);
    EXPECT_EQ(children[0].screen_rect, (Rect{895, 9, 5, 682}));

    struct ProbeCase {
        int x, y;
        char const* class_name;
    };
    // The strip covers x 895 to 899 and y 9 to 690. 850 is left of it and y 3 is above it, so
    // those points must still find a web view.
    for (ProbeCase c : {ProbeCase{897, 300, "SorvelEdge"}, ProbeCase{850, 300, "WebKitWebView"},
                        ProbeCase{450, 350, "WebKitWebView"}, ProbeCase{897, 3, "WebKitWebView"}})
        EXPECT_EQ(window->class_at(c.x, c.y), c.class_name) << c.x << "," << c.y;

    EXPECT_EQ(clicked(897, 300, {page_log, later_log}), -1) << "the press went through the strip";
    EXPECT_EQ(presses, 1);

    (*strip)->hide();
    settle(0.2);
    EXPECT_EQ(window->class_at(897, 300), "WebKitWebView");
    // Index 1 is the later view: it lies above the page on layer 2, and with the strip hidden the
    // same point reaches it. The strip's count stays at 1.
    EXPECT_EQ(clicked(897, 300, {page_log, later_log}), 1);
    EXPECT_EQ(presses, 1);
}

TEST_F(EdgeTest, APressOnAStripCanStartTheSystemResize)
{
    auto page_log = std::make_shared<ViewLog>();
    auto page = recorder(page_log, Rect{0, 0, 900, 700}, 0);
    bool pressed = false;
    auto strip = std::move(toolkit->create_edge_strip(*window, platform::Cursor::SizeWE, [&] { pressed = true; }).value());
    strip->place(Rect{895, 9, 5, 682});
    settle(0.3);
    // The button is pressed and left down; the system resize started below needs it held, and the
    // mouseup comes only with the last motion.
    run_command({"xdotool", "mousemove", "897", "300", "mousedown", "1"});
    ASSERT_TRUE(wait_until([&] { return pressed; }));
    // As the program does it: later, from the loop, not inside the press.
    settle(0.1);
    window->drag_resize(platform::HitTest::HTRIGHT);
    settle(0.3);
    run_command({"xdotool", "mousemove", "950", "320"});
    settle(0.1);
    run_command({"xdotool", "mousemove", "1000", "320", "mouseup", "1"});
    // The pointer goes from 897 to 1000, so a window 900 wide grows by about 103. The check asks
    // for 990 to leave some slack. The pointer also moves down 20, but a right-edge resize must
    // leave the height at 700.
    EXPECT_TRUE(wait_until([&] { return window->client_size().width >= 990; }, 10)) << window->client_size().width;
    EXPECT_EQ(window->client_size().height, 700u);
}

// A click already released when the loop gets to it starts no resize: the
// window would otherwise follow the pointer with no button held.
TEST_F(EdgeTest, AReleasedPressStartsNoResize)
{
    auto page_log = std::make_shared<ViewLog>();
    auto page = recorder(page_log, Rect{0, 0, 900, 700}, 0);
    bool pressed = false;
    auto strip = std::move(toolkit->create_edge_strip(*window, platform::Cursor::SizeNS, [&] { pressed = true; }).value());
    strip->place(Rect{9, 695, 882, 5});
    settle(0.3);
    run_command({"xdotool", "mousemove", "300", "697", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return pressed; }));
    settle(0.1);
    window->drag_resize(platform::HitTest::HTBOTTOM);
    settle(0.3);
    // The pointer goes 63 pixels below the press. Had a resize begun, the height would have
    // followed it past 700.
    run_command({"xdotool", "mousemove", "300", "760"});
    settle(0.5);
    EXPECT_EQ(window->client_size().height, 700u);
}

TEST_F(EdgeTest, APressOnThePageCanStartTheSystemMove)
{
    auto chrome_log = std::make_shared<ViewLog>();
    auto chrome = recorder(chrome_log, Rect{0, 0, 900, 100}, 1);
    run_command({"xdotool", "mousemove", "300", "50", "mousedown", "1"});
    ASSERT_TRUE(wait_until([&] { return chrome_log->has_message("down"); }));
    settle(0.1);
    window->drag();
    settle(0.3);
    // The move starts at the press's first motion and follows the pointer
    // from the press on, while the button is still held.
    for (int step = 1; step <= 8; ++step) {
        // The last step ends at x 300 + 200 = 500 and y 50 + 96 + 4 = 150. The integer half of the
        // step supplies the 4 pixels that 12 * 8 lacks to make 100, so the pointer ends exactly
        // (200,100) from the press, which is the origin expected below.
        run_command({"xdotool", "mousemove", std::to_string(300 + 25 * step), std::to_string(50 + 12 * step + step / 2)});
        settle(0.1);
    }
    run_command({"xdotool", "mouseup", "1"});
    auto moved = std::pair<std::int32_t, std::int32_t>{200, 100};
    EXPECT_TRUE(wait_until([&] { return window->client_origin() == moved; }, 10))
        << window->client_origin().value_or(std::pair<std::int32_t, std::int32_t>{-1, -1}).first << "," << window->client_origin().value_or(std::pair<std::int32_t, std::int32_t>{-1, -1}).second;
}

TEST_F(EdgeTest, TheProbeMovesTheWindowAndFindsItWhereNoChildIs)
{
    auto const moved = std::pair<std::int32_t, std::int32_t>{20, 10};
    // Counts only this window's Moved events. The count is taken before the move so that an
    // earlier placement is not mistaken for it.
    auto const moves = [&] {
        return std::count_if(events.begin(), events.end(), [&](platform::WindowEvent const& e) {
            return e.window == window->id() && e.kind == platform::WindowEvent::Kind::Moved;
        });
    };
    auto const before = moves();
    window->move_to(20, 10);
    // The origin is read again once the window system has placed the window (the window
    // manager's own first placement may still be reported before that).
    ASSERT_TRUE(wait_until([&] { return moves() > before && window->client_origin() == moved; }))
        << window->client_origin().value_or(std::pair<std::int32_t, std::int32_t>{-1, -1}).first;
    // The probe takes screen coordinates, so the window's origin (20,10) is added to a point in
    // its middle. No view exists in this test, and GTK's own window answers.
    EXPECT_EQ(window->class_at(20 + 450, 10 + 350), "GtkWindow");
    EXPECT_TRUE(window->children().empty());
    // Points beside the window belong to no window of ours.
    for (auto [x, y] : {std::pair{19, 300}, std::pair{20 + 900, 300}, std::pair{300, 9}, std::pair{300, 10 + 700}})
        EXPECT_EQ(window->class_at(x, y), "") << x << "," << y;
    // Equal sizes mean that no frame surrounds the client area.
    EXPECT_EQ(window->outer_size(), window->client_size());
}

}  // namespace
