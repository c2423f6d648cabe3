#pragma once
// The settings page sorvel://configuracion, shown in a tab of its own.

#include <string>

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

inline constexpr char SETTINGS_ADDRESS[] = "sorvel://configuracion";

// Asks the page for `section` and brings the settings-page tab to front, or
// opens one when there is none.
void open_settings(AppState& state, std::string const& section);
// A section chosen by the user (the menu, a toolbar button, a key): the panel
// closes and the keyboard goes to the settings page.
void open_section(AppState& state, std::string const& section);

// The settings tab's title while it shows `section`: the section's name as
// the page's navigation writes it.
std::string settings_section_title(std::string const& section);

// page, setrestore, sethome, section, and the lists' rows.
void register_settings_page_commands(CommandTable& table);

}  // namespace sorvel
