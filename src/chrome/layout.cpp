/*
 * Computes the rectangles of the chrome view, the tab views and the full-screen edge strip, and
 * moves the window in and out of full screen. layout() derives them afresh from the window's sizes
 * and the flags in AppState, so it can be repeated. A touch on the edge strip only posts an event;
 * revealing the toolbar sets flags and marks the layout, and settling clears the toolbar flag once
 * nothing holds it. apply_fullscreen resets that flag too, so it has to run before the layout of
 * the same change.
 */
#include "chrome/layout.h"

#include <cmath>

#include "core/data_dir.h"
#include "core/json_text.h"
#include "core/model.h"
#include "edges.h"
#include "site/permissions.h"

namespace sorvel {

namespace {

// Keeps view sizes within 1 to INT32_MAX: 0 and -5 both become 1, and a larger value is capped
// before the narrowing cast.
std::int32_t at_least_one(std::int64_t value)
{
    if (value <= 0)
        return 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}

constexpr char EXIT_FULLSCREEN_SCRIPT[] = "document.exitFullscreen&&document.exitFullscreen()";

}  // namespace

std::uint32_t chrome_height(double scale, bool show_bookmarks_bar)
{
    // At scale 1.25 this gives 100, or 135 with the bookmarks bar.
    double height = std::round((show_bookmarks_bar ? 108.0 : 80.0) * scale);
    // Negated so that NaN, which fails every comparison, also ends here instead of reaching the
    // cast.
    if (!(height > 0))
        return 0;
    if (height >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(height);
}

LayoutRects layout_rects(bool fullscreen, platform::Size client, std::optional<platform::Size> monitor, double scale,
                         bool show_bookmarks_bar, bool toolbar_revealed)
{
    if (fullscreen) {
        // An unreadable monitor size gives a 1x1 page rather than no rectangle.
        auto m = monitor.value_or(platform::Size{1, 1});
        platform::Rect page{0, 0, at_least_one(m.width), at_least_one(m.height)};
        if (!toolbar_revealed)
            return {std::nullopt, page};
        return {platform::Rect{0, 0, page.width, at_least_one(chrome_height(scale, show_bookmarks_bar))}, page};
    }
    std::int64_t c = chrome_height(scale, show_bookmarks_bar);
    std::int64_t w = client.width;
    // Signed 64-bit, so a client shorter than the chrome goes negative and is clamped instead of
    // wrapping. At scale 1 without the bar, an 800x600 client leaves 520 below y 80; one 50 high
    // leaves 0, which becomes a content height of 1.
    std::int64_t rest = std::max<std::int64_t>(0, std::int64_t(client.height) - c);
    return {platform::Rect{0, 0, at_least_one(w), at_least_one(c)},
            platform::Rect{0, static_cast<std::int32_t>(std::min<std::int64_t>(c, INT32_MAX)), at_least_one(w),
                           at_least_one(rest)}};
}

platform::Rect fullscreen_edge_rect(std::optional<platform::Size> monitor, double scale)
{
    auto m = monitor.value_or(platform::Size{1, 1});
    // Halves round away from zero, so scale 1.25 gives 3 pixels; a scale of 0 still gives 1.
    return {0, 0, at_least_one(m.width), at_least_one(std::llround(2 * scale))};
}

platform::Rgba background_colour(platform::Theme theme)
{
    if (theme == platform::Theme::Dark)
        return {16, 18, 20, 255};
    return {207, 212, 218, 255};
}

namespace {

// Above the page along the top of the screen while the toolbar is away in
// full screen; nowhere otherwise.
void place_fullscreen_edge(AppState& state, std::optional<platform::Size> monitor, double scale)
{
    bool const wanted = state.fullscreen && !state.fullscreen_toolbar;
    if (!wanted) {
        // Hidden, not destroyed: the next full screen reuses the same strip.
        if (state.fullscreen_edge)
            state.fullscreen_edge->hide();
        return;
    }
    // The failure flag stops each later layout from trying, and logging, the creation again.
    if (!state.fullscreen_edge && !state.fullscreen_edge_failed && state.toolkit) {
        // The callback holds its own copy of the proxy and no reference to the state; the touch
        // arrives as a posted event.
        auto proxy = state.proxy;
        auto strip =
            state.toolkit->create_pointer_strip(*state.window, [proxy] { post(proxy, FullscreenEdgeTouched{}); });
        if (strip)
            state.fullscreen_edge = std::move(*strip);
        else {
            debug_log("sin borde superior en pantalla completa: " + strip.error());
            state.fullscreen_edge_failed = true;
        }
    }
    if (state.fullscreen_edge)
        state.fullscreen_edge->place(fullscreen_edge_rect(monitor, scale));
}

bool toolbar_kept(AppState const& state)
{
    return state.pointer_in_chrome || state.address_focused || state.overlay.has_value();
}

}  // namespace

void reveal_fullscreen_toolbar(AppState& state)
{
    if (!state.fullscreen || state.fullscreen_toolbar)
        return;
    state.fullscreen_toolbar = true;
    // Until the chrome page says so, the pointer is on it: it came from the
    // edge it covers now.
    state.pointer_in_chrome = true;
    mark_layout(state);
}

void handle_chrome_pointer(AppState& state, bool inside) { state.pointer_in_chrome = inside; }

bool settle_fullscreen_toolbar(AppState& state)
{
    // Outside full screen the flag is cleared even if the pointer, the address field or a panel
    // would keep the toolbar.
    if (!state.fullscreen_toolbar || (state.fullscreen && toolbar_kept(state)))
        return false;
    state.fullscreen_toolbar = false;
    return true;
}

void layout(AppState& state)
{
    if (!state.window)
        return;
    auto& window = *state.window;
    auto client = window.client_size();
    // The permission bar and the edge strip use this scale alone, while the chrome height also
    // takes the text scale: 1.5 with text at 1.2 gives round(80 * 1.8) = 144.
    double scale = window.scale_factor();
    std::optional<platform::Size> monitor;
    if (state.fullscreen) {
        monitor = window.monitor_size();
        auto m = monitor.value_or(platform::Size{0, 0});
        debug_log("layout pantalla completa: ventana=" + std::to_string(client.width) + "x" +
                  std::to_string(client.height) + " monitor=" + std::to_string(m.width) + "x" +
                  std::to_string(m.height) + " escala=" + shortest_number(scale));
    }
    // Larger text makes the chrome page's rows taller: its height grows with them.
    auto rects = layout_rects(state.fullscreen, client, monitor, scale * window.text_scale_factor(),
                              state.settings.show_bookmarks_bar, state.fullscreen_toolbar);
    if (state.chrome_view) {
        if (rects.chrome) {
            state.chrome_view->set_visible(true);
            state.chrome_view->set_bounds(*rects.chrome);
        } else {
            state.chrome_view->set_visible(false);
        }
    }
    // Background tabs get their bounds too, so they already fit when they become active; only the
    // active one is shown.
    for (auto& tab : state.tabs) {
        if (!tab.view)
            continue;
        // The tab's permission bar takes the top of its area, above the page.
        auto area = permission_bar_rects(rects.content, tab.permission_bar, scale);
        tab.view->set_bounds(area.page);
        tab.view->place_permission_bar(area.bar);
        tab.view->set_visible(tab.id == state.active);
    }
    if (state.fullscreen)
        hide_edge_windows(state);
    else
        place_edge_windows(state);
    place_fullscreen_edge(state, monitor, scale);
}

void apply_fullscreen(AppState& state)
{
    bool const on = state.fullscreen;
    // Repeated calls stop here; otherwise a second entry would read is_maximized() after the first
    // had cleared it and lose the state to restore.
    if (on == state.window_fullscreen)
        return;
    state.window_fullscreen = on;
    // Each full screen starts with the toolbar away.
    state.fullscreen_toolbar = false;
    if (state.window) {
        auto& window = *state.window;
        if (on) {
            window.set_shadow(false);
            // Read before the window is un-maximised below, since the way out depends on it.
            state.restore_maximized = window.is_maximized();
            if (state.restore_maximized)
                window.set_maximized(false);
            window.set_fullscreen(true);
        } else {
            window.set_shadow(true);
            window.set_fullscreen(false);
            // Maximised again only after full screen is off, and the flag is spent so that it
            // serves one exit.
            if (state.restore_maximized) {
                state.restore_maximized = false;
                window.set_maximized(true);
            }
        }
    }
    focus_active_tab(state);
}

void toggle_fullscreen(AppState& state)
{
    if (state.fullscreen) {
        // The page is asked to drop its own full-screen element as well, since set_fullscreen here
        // changes the browser's side.
        if (auto* tab = active_tab(state); tab && tab->view)
            tab->view->evaluate_script(EXIT_FULLSCREEN_SCRIPT);
        set_fullscreen(state, false);
        return;
    }
    set_fullscreen(state, true);
    // Set after the call, so the flag ends true whatever set_fullscreen stores in it.
    state.fullscreen_by_f11 = true;
}

}  // namespace sorvel
