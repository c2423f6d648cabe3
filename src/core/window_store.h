#pragma once
// window.json: the main window's size, place and maximised state, kept from
// one run to the next.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
    friend bool operator==(WindowGeometry const&, WindowGeometry const&) = default;
};

// {"x":..,"y":..,"width":..,"height":..,"maximized":..}, all five required,
// read as strictly as the other stores; nullopt for anything else, and for a
// size of 0.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string serialise_window_geometry(WindowGeometry const& geometry);

// Fitted onto a monitor of `monitor` size: no larger than it, no smaller
// than `minimum`, and wholly on it.
WindowGeometry clamp_window_geometry(WindowGeometry geometry, platform::Size monitor, platform::Size minimum);

std::optional<WindowGeometry> load_window_geometry(std::filesystem::path const& dir);
void save_window_geometry(std::filesystem::path const& dir, WindowGeometry const& geometry);

}  // namespace sorvel
