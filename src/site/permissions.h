#pragma once
// Per-site decisions on what pages may use: camera, microphone, location,
// notifications, motion sensors and clipboard reading.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/commands.h"
#include "platform/platform.h"

namespace sorvel {

// The capabilities the browser decides per site, numbered as the engine's
// permission kinds; every other kind is left to the engine.
enum class PermissionKind { Microphone = 1, Camera = 2, Geolocation = 3, Notifications = 4, Sensors = 5, Clipboard = 6 };

std::optional<PermissionKind> permission_kind(int engine_kind);
// The name permissions.json stores for a kind.
std::string_view permission_kind_name(PermissionKind kind);
// The stored name of an engine permission kind; nullopt for every kind the
// browser leaves to the engine.
std::optional<std::string_view> permission_kind_name(int kind);

// Answers a request from the decisions remembered for the requesting
// document's host. A request for several kinds (camera and microphone
// together) is allowed only when every kind is allowed, and denied when any
// is blocked; everything else is left to the user's prompt.
platform::PermissionAnswer decide_permission(SitePermissions& permissions, platform::PermissionRequest const& request);

// The handler every page web view is created with. It shares the map, never
// the model.
std::function<platform::PermissionAnswer(platform::PermissionRequest const&)> permission_handler(AppState& state);

// Where a view's prompt sends an answer the user asked to keep: to the loop,
// which remembers it (remember_permission).
std::function<void(platform::PermissionRequest const&, bool)> permission_memory(Proxy proxy);

// The `setperm` command: "allow" or "block" is remembered, anything else
// forgets the decision. Writes permissions.json and pushes the state.
void set_permission(AppState& state, std::string const& host, std::string const& kind, std::string const& value);

// The user's answer to a page's prompt, kept as setperm keeps a choice of the
// site panel: every kind of the request, for the host of its origin. One
// write and one push.
void remember_permission(AppState& state, PermissionRemembered const& answer);

// The permission bar: the strip at the top of a page's area that asks the
// user, outside the page, so the page can neither draw over it nor click
// it. The page keeps the rest of the area.
inline constexpr double PERMISSION_BAR_HEIGHT = 48;  // logical pixels
struct PermissionBarRects {
    platform::Rect bar;   // where the bar goes (also while none is shown)
    platform::Rect page;  // the page: below the bar when one is shown
};
PermissionBarRects permission_bar_rects(platform::Rect area, bool shown, double scale);

// A tab's page needs its bar, or no longer does: the layout makes room.
void handle_tab_permission_bar(AppState& state, TabPermissionBar const& event);

// setperm.
void register_permission_commands(CommandTable& table);

}  // namespace sorvel
