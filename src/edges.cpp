/*
 * Lets a frameless window be resized through five strips laid around its client area, and can log
 * which window class lies under the mouse there. A press on a strip is posted through a shared
 * proxy and handled later on the event loop, where the table that created the strips also gives
 * the resize direction. Strips must be created before placing or hiding has any effect, and they
 * are matched to their rectangles by index. The probe may finish at once or in a later call, with
 * `edge_probe_waiting` linking the two.
 */
#include "edges.h"

#include <cmath>
#include <mutex>

#include "core/data_dir.h"
#include "core/model.h"

namespace sorvel {

namespace {

// The strips cannot reach the model; a press posts through this proxy.
std::mutex edge_event_mutex;
// Read and written only under `edge_event_mutex`: creation fills it and each press reads it.
Proxy edge_event_slot;

struct EdgeKind {
    EdgeCode code;
    platform::Cursor cursor;
    platform::HitTest direction;
};

// The order must match the list returned by `edge_rects`, because placement pairs strip i with
// rectangle i.
constexpr EdgeKind EDGE_KINDS[] = {
    {EdgeCode::Left, platform::Cursor::SizeWE, platform::HitTest::HTLEFT},
    {EdgeCode::Right, platform::Cursor::SizeWE, platform::HitTest::HTRIGHT},
    {EdgeCode::Bottom, platform::Cursor::SizeNS, platform::HitTest::HTBOTTOM},
    {EdgeCode::BottomLeft, platform::Cursor::SizeNESW, platform::HitTest::HTBOTTOMLEFT},
    {EdgeCode::BottomRight, platform::Cursor::SizeNWSE, platform::HitTest::HTBOTTOMRIGHT},
};

std::int32_t thickness(double scale)
{
    // Five pixels at scale 1, and 8 at scale 1.5, as 7.5 rounds away from zero. NaN and results
    // outside 32 bits are dealt with before the cast, which would be undefined for them.
    double t = std::round(5.0 * scale);
    if (std::isnan(t))
        return 0;
    if (t >= 2147483647.0)
        return INT32_MAX;
    if (t <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(t);
}

// A strip side below 2 pixels becomes 1.
std::int32_t strip_side(std::int64_t v) { return v < 2 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX)); }

// Keeps the low 32 bits: 2147483647 + 4 becomes -2147483645.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

std::vector<EdgePlacement> edge_rects(std::int32_t width, std::int32_t height, double scale)
{
    // Signed 32-bit arithmetic, as a wrapping machine would do it.
    std::int32_t t = thickness(scale);
    // Corners are 4 pixels larger than the strips are thick, which makes them easier to hit.
    std::int32_t u = wrap(std::int64_t(t) + 4);
    std::int32_t W = width, H = height;
    // The side strips leave `u` free at both ends, so they meet the corners without overlap. For
    // 800 x 600 at scale 1, t is 5, u is 9 and side is 582: the left strip runs from y 9 to 591,
    // where the 9 x 9 corner starts.
    std::int32_t side = wrap(std::int64_t(H) - 2 * std::int64_t(t) - 8);
    std::int32_t bottom = wrap(std::int64_t(W) - 2 * std::int64_t(t) - 8);
    return {
        {EdgeCode::Left, {0, u, strip_side(t), strip_side(side)}},
        {EdgeCode::Right, {wrap(std::int64_t(W) - t), u, strip_side(t), strip_side(side)}},
        {EdgeCode::Bottom, {u, wrap(std::int64_t(H) - t), strip_side(bottom), strip_side(t)}},
        {EdgeCode::BottomLeft, {0, wrap(std::int64_t(H) - u), strip_side(u), strip_side(u)}},
        {EdgeCode::BottomRight, {wrap(std::int64_t(W) - u), wrap(std::int64_t(H) - u), strip_side(u), strip_side(u)}},
    };
}

bool create_edge_windows(AppState& state)
{
    {
        std::lock_guard lock(edge_event_mutex);
        edge_event_slot = state.proxy;
    }
    if (!state.toolkit || !state.window)
        return false;
    // Strips gather in a local vector and reach the state only when all have been made, so a
    // failure halfway leaves `edge_windows` untouched.
    std::vector<EdgeWindow> strips;
    for (auto const& kind : EDGE_KINDS) {
        EdgeCode code = kind.code;
        auto strip = state.toolkit->create_edge_strip(*state.window, kind.cursor, [code] {
            std::lock_guard lock(edge_event_mutex);
            if (edge_event_slot)
                post(edge_event_slot, EdgePressed{code});
        });
        if (!strip) {
            debug_log("edges: CreateWindowEx: " + strip.error());
            return false;
        }
        strips.push_back({std::move(*strip), code});
    }
    state.edge_windows = std::move(strips);
    return true;
}

void place_edge_windows(AppState& state)
{
    if (!state.edge_windows || !state.window)
        return;
    if (state.window->is_maximized()) {
        hide_edge_windows(state);
        return;
    }
    auto client = state.window->client_size();
    auto rects = edge_rects(static_cast<std::int32_t>(client.width), static_cast<std::int32_t>(client.height),
                            state.window->scale_factor());
    for (std::size_t i = 0; i < rects.size() && i < state.edge_windows->size(); ++i)
        (*state.edge_windows)[i].strip->place(rects[i].rect);
}

void hide_edge_windows(AppState& state)
{
    if (!state.edge_windows)
        return;
    for (auto& edge : *state.edge_windows)
        edge.strip->hide();
}

void handle_edge_pressed(AppState& state, EdgePressed const& event)
{
    debug_log("redimensionar: código " + std::to_string(static_cast<int>(event.code)));
    // The press was posted, so the window may have changed since; its state is checked now, not
    // when the strip was hit.
    if (!state.window || state.window->is_maximized() || state.fullscreen)
        return;
    for (auto const& kind : EDGE_KINDS)
        if (kind.code == event.code)
            state.window->drag_resize(kind.direction);
}

bool run_edge_probe(AppState& state)
{
    if (!state.window)
        return false;
    auto& window = *state.window;
    if (window.is_maximized())
        window.set_maximized(false);
    window.move_to(EDGE_PROBE_ORIGIN.first, EDGE_PROBE_ORIGIN.second);
    window.redraw();
    // Must be set before the check below, because `finish_edge_probe` returns at once when no
    // probe is waiting.
    state.edge_probe_waiting = true;
    // A window already in place gets no Moved event.
    if (!window.is_maximized() && window.client_origin() == EDGE_PROBE_ORIGIN) {
        finish_edge_probe(state);
        return false;
    }
    return true;
}

void edge_probe_window_moved(AppState& state)
{
    // A move that ends anywhere else leaves the probe waiting for the next event or for the end of
    // the caller's wait.
    if (state.edge_probe_waiting && state.window && !state.window->is_maximized() &&
        state.window->client_origin() == EDGE_PROBE_ORIGIN)
        finish_edge_probe(state);
}

void finish_edge_probe(AppState& state)
{
    if (!state.edge_probe_waiting)
        return;
    // Cleared before the work, so the probe reports once even if both the Moved event and the end
    // of the wait arrive.
    state.edge_probe_waiting = false;
    if (!state.window)
        return;
    // A window that was maximised reports its new place before its new size
    // has been laid out: the strips would still sit at the maximised borders.
    place_edge_windows(state);
    mark_layout(state);
    auto& window = *state.window;
    auto origin = window.client_origin();
    if (!origin)
        return;
    auto [ox, oy] = *origin;
    auto size = window.client_size();
    std::int32_t W = static_cast<std::int32_t>(size.width), H = static_cast<std::int32_t>(size.height);
    debug_log("[borde medidas] cliente=(" + std::to_string(ox) + "," + std::to_string(oy) + ") " +
              std::to_string(W) + "x" + std::to_string(H));
    auto children = window.children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto const& child = children[i];
        auto const& r = child.screen_rect;
        // The rectangle is logged as left, top, right, bottom, not as a size: x 20 with width 5
        // gives 20 and 25.
        debug_log("[borde hijo " + std::to_string(i) + "] " + child.class_name.substr(0, 64) +
                  " visible=" + (child.visible ? "true" : "false") + " rect=(" + std::to_string(r.x) + "," +
                  std::to_string(r.y) + "," + std::to_string(r.x + r.width) + "," + std::to_string(r.y + r.height) +
                  ")");
    }
    struct Point {
        char const* name;
        std::int32_t x, y;
    };
    // Border points lie two pixels inside the edge, within a strip 5 pixels thick. With ox 20 and
    // W 800 the right one is x 817, and the strip covers 815 to 819. The centre serves as a
    // comparison, away from the strips.
    Point const points[] = {
        {"izquierda", ox + 2, oy + H / 2},
        {"derecha", ox + W - 3, oy + H / 2},
        {"abajo", ox + W / 2, oy + H - 3},
        {"esquina inf. izq.", ox + 2, oy + H - 3},
        {"esquina inf. der.", ox + W - 3, oy + H - 3},
        {"centro de la página", ox + W / 2, oy + H / 2},
    };
    for (auto const& p : points)
        debug_log(std::string("[borde ") + p.name + "] clase=" + window.class_at(p.x, p.y));
}

}  // namespace sorvel
