#pragma once
// The thin strips along the left, right and bottom borders that let the
// frameless window be resized.

#include <cstdint>
#include <optional>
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
void run_edge_probe(AppState& state);

}  // namespace sorvel
