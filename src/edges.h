#pragma once
// The thin strips along the left, right and bottom borders that let the
// frameless window be resized.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_state.h"

namespace sorvel {

struct EdgePlacement {
    EdgeCode code = EdgeCode::Left;
    platform::Rect rect;
};

// The five strips for a client of W x H at scale s, in creation order 1, 2, 6, 7, 8.
std::vector<EdgePlacement> edge_rects(std::int32_t width, std::int32_t height, double scale);

// Creates the five strips; false (and no strips for the whole run) when any fails.
bool create_edge_windows(AppState& state);
void place_edge_windows(AppState& state);
void hide_edge_windows(AppState& state);
void handle_edge_pressed(AppState& state, EdgePressed const& event);

// The edge probe writes what receives the mouse at the borders, with the
// window at EDGE_PROBE_ORIGIN. The window system moves windows when it gets
// to it, so the probe first restores and moves the window and asks for a
// redraw, and looks only once the window has arrived (a Moved event) or the
// caller's wait is over. Returns whether it waits.
inline constexpr std::pair<std::int32_t, std::int32_t> EDGE_PROBE_ORIGIN{20, 10};
bool run_edge_probe(AppState& state);
// A Moved event of the main window: the probe looks if the window is now where it waits for it.
void edge_probe_window_moved(AppState& state);
// The wait is over: the probe looks with the window wherever it is. Nothing when no probe waits.
void finish_edge_probe(AppState& state);

}  // namespace sorvel
