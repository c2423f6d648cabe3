#pragma once
// Tracking prevention of the engine's profiles, and wiping their browsing data.

#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/commands.h"
#include "platform/platform.h"

namespace sorvel {

// "off" and "strict" are their own levels; any other text is balanced.
platform::TrackingLevel tracking_level(std::string_view setting);
// The text the setting stores for a chosen value: "off", "strict" or "balanced".
std::string normalise_tracking(std::string_view value);

// Sets the stored level on the profile `view` belongs to.
void apply_tracking_level(AppState& state, platform::WebView& view);

// The `settracking` command.
void set_tracking(AppState& state, std::string const& value);
// The `clearsite` command: everything the engine keeps for the active tab's profile.
void clear_site_data(AppState& state);

// settracking, clearsite.
void register_tracking_commands(CommandTable& table);

}  // namespace sorvel
