#pragma once
// window.json: the main window's size, place and maximised state, kept from
// one run to the next.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sorvel {

inline constexpr char WINDOW_STORE[] = "window.json";

// Physical pixels; the place is that of the client area on the screen.
struct WindowGeometry {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;
    // False where the window system never tells a window its place (Wayland):
    // x and y are then 0 and mean nothing, and the window is left where the
    // system puts it.
    bool placed = true;
    friend bool operator==(WindowGeometry const&, WindowGeometry const&) = default;
};

// {"x":..,"y":..,"width":..,"height":..,"maximized":..}, all five required,
// read as strictly as the other stores; nullopt for anything else, and for a
// size of 0. An unplaced geometry adds "placed": false, which a reader that
// does not know the key skips.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string serialise_window_geometry(WindowGeometry const& geometry);

// Fitted onto a monitor of `monitor` size: no larger than it, no smaller
// than `minimum`, and wholly on it.
WindowGeometry clamp_window_geometry(WindowGeometry geometry, platform::Size monitor, platform::Size minimum);
// The same on the monitor among `monitors` (screen rectangles) that holds
// most of the window, or the first one when it is on none of them. An
// unplaced geometry keeps its size clamped to the first.
WindowGeometry clamp_window_geometry(WindowGeometry geometry, std::vector<platform::Rect> const& monitors,
                                     platform::Size minimum);

std::optional<WindowGeometry> load_window_geometry(std::filesystem::path const& dir);
void save_window_geometry(std::filesystem::path const& dir, WindowGeometry const& geometry);

}  // namespace sorvel
