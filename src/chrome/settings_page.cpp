#include "chrome/settings_page.h"

#include <algorithm>

#include "chrome/pages.h"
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
        mark_layout(state);
        mark_store(state, StoreId::session);
        return;
    }
    create_tab(state, SETTINGS_ADDRESS, interface_page("settings.html"), false);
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
        mark_store(state, StoreId::settings);
        mark_store(state, StoreId::session);
    });
    table.add("sethome", [](AppState& state, CommandArgs const& args) {
        state.settings.home = resolve_address(args.string("value").value_or(""), DEFAULT_HOME);
        mark_store(state, StoreId::settings);
        tell(state, "Página de inicio guardada");
    });
}

}  // namespace sorvel
