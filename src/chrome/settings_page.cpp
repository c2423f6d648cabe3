#include "chrome/settings_page.h"

#include <algorithm>

#include "chrome/pages.h"
#include "core/interface.h"
#include "core/model.h"
#include "core/stores.h"
#include "tabs/address.h"
#include "tabs/tabs.h"

namespace sorvel {

void open_settings(AppState& state, std::string const& section)
{
    state.settings_section = section;
    ++state.settings_section_seq;
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [](Tab const& t) { return t.settings_page; });
    if (it != state.tabs.end()) {
        activate_tab(state, it->id);
        layout(state);
        save_and_push(state);
        return;
    }
    create_tab(state, SETTINGS_ADDRESS, interface_page("settings.html"), false);
}

void open_downloads_section(AppState& state)
{
    close_overlay(state);
    open_settings(state, "downloads");
    hand_focus_to_page(state);
}

void register_settings_page_commands(CommandTable& table)
{
    table.add("page", [](AppState& state, CommandArgs const& args) {
        close_overlay(state);
        open_settings(state, args.string("section").value_or("general"));
        hand_focus_to_page(state);
    });
    table.add("setrestore", [](AppState& state, CommandArgs const& args) {
        state.settings.restore_session = args.boolean("value", true);
        save_settings(state);
        save_and_push(state);
    });
    table.add("sethome", [](AppState& state, CommandArgs const& args) {
        state.settings.home = resolve_address(args.string("value").value_or(""), DEFAULT_HOME);
        save_settings(state);
        save_and_push(state, "Página de inicio guardada");
    });
}

}  // namespace sorvel
