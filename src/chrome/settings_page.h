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
// The Descargas section, from the menu, the toolbar button and Ctrl+J.
void open_downloads_section(AppState& state);

// The settings tab's title while it shows `section`: the section's name as
// the page's navigation writes it.
std::string settings_section_title(std::string const& section);

// page, setrestore, sethome, section, and the lists' rows.
void register_settings_page_commands(CommandTable& table);

}  // namespace sorvel
