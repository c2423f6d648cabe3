#pragma once
// Where the web views sit in the main window, and full screen.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "platform/platform.h"

namespace sorvel {

// Rounds halves away from zero and clamps to 0 ... 4294967295.
std::uint32_t chrome_height(double scale, bool show_bookmarks_bar);

struct LayoutRects {
    std::optional<platform::Rect> chrome;  // nullopt: the chrome view is hidden
    platform::Rect content;                // every tab view gets this
};

// Normal mode works from the client size, full screen from the monitor size
// (nullopt when it cannot be read).
LayoutRects layout_rects(bool fullscreen, platform::Size client, std::optional<platform::Size> monitor,
                         double scale, bool show_bookmarks_bar);

platform::Rgba background_colour(platform::Theme theme);

namespace chrome {
// The interface's side of layout and set_fullscreen.
void layout(AppState& state);
void set_fullscreen(AppState& state, bool on);
}  // namespace chrome

void toggle_fullscreen(AppState& state);

}  // namespace sorvel
