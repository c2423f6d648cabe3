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
// In full screen the toolbar, when slid in, lies over the top of the page,
// which keeps the whole screen.
LayoutRects layout_rects(bool fullscreen, platform::Size client, std::optional<platform::Size> monitor, double scale,
                         bool show_bookmarks_bar, bool toolbar_revealed = false);
// The strip along the top of the screen that brings the toolbar in full screen.
platform::Rect fullscreen_edge_rect(std::optional<platform::Size> monitor, double scale);

platform::Rgba background_colour(platform::Theme theme);

// Places the chrome view, the tab views and the edge strips for the window's
// size and the model's full screen.
void layout(AppState& state);
// Brings the window to the model's full screen (state.fullscreen) when it
// was last asked otherwise: the shadow, and the maximised state kept across
// it. The commit calls it before it lays out.
void apply_fullscreen(AppState& state);

void toggle_fullscreen(AppState& state);

// In full screen, the toolbar slides in while the pointer touches the top
// edge of the screen, and goes once the pointer leaves it downwards; the
// address field with the keyboard, or a panel open from it, keeps it there.
void reveal_fullscreen_toolbar(AppState& state);
void handle_chrome_pointer(AppState& state, bool inside);
// Takes the toolbar away when nothing keeps it any more (the commit asks
// after each turn); true when it did.
bool settle_fullscreen_toolbar(AppState& state);

}  // namespace sorvel
