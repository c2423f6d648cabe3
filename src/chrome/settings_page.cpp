/*
 * Opens the settings tab, keeps its title in step with the section shown and stores two of its
 * settings. A section chosen by the user goes through open_section, which closes the panel, lets
 * open_settings reuse or create the tab and then moves the focus. The wanted section reaches the
 * page through the state document; the page reports the section it shows with the `section`
 * command, which retitles the tab.
 */
#include "chrome/settings_page.h"

#include <algorithm>

#include "chrome/pages.h"
#include "chrome/settings_lists.h"
#include "core/model.h"
#include "core/stores.h"
#include "tabs/address.h"
#include "tabs/tabs.h"

namespace sorvel {

std::string settings_section_title(std::string const& section)
{
    static constexpr std::pair<char const*, char const*> names[] = {
        {"general", "General"},         {"bookmarks", "Marcadores"}, {"history", "Historial"},
        {"permissions", "Permisos"},    {"privacy", "Privacidad"},   {"downloads", "Descargas"},
    };
    for (auto const& [id, name] : names)
        if (section == id)
            return name;
    return "General";  // the page shows General for any other section
}

void open_settings(AppState& state, std::string const& section)
{
    state.settings_section = section;
    // Rises even when the section is the same, so a repeated request still changes the state
    // document.
    ++state.settings_section_seq;
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [](Tab const& t) { return t.settings_page; });
    if (it != state.tabs.end()) {
        it->title = settings_section_title(section);
        activate_tab(state, it->id);
        mark_layout(state);
        mark_store(state, StoreId::session);
        return;
    }
    // The section was stored before the tab is made, so any state document built for the new page
    // already names it.
    create_tab(state, SETTINGS_ADDRESS, interface_page("settings.html"), false);
}

void open_section(AppState& state, std::string const& section)
{
    close_overlay(state);
    open_settings(state, section);
    hand_focus_to_page(state);
}

void register_settings_page_commands(CommandTable& table)
{
    register_settings_list_commands(table);
    // The page names the section it shows, also one chosen in its own
    // navigation: the tab is titled after it. The title comes from the
    // program's own names, never from the page.
    table.add("section", [](AppState& state, CommandArgs const& args) {
        auto id = args.settings_tab();
        auto* tab = id ? find_tab(state, *id) : nullptr;
        if (!tab)
            return;
        auto title = settings_section_title(args.string("section").value_or(""));
        // A report of the section already in the title stops here and marks nothing.
        if (tab->title == title)
            return;
        tab->title = std::move(title);
        mark_pages(state);
    });
    table.add("page", [](AppState& state, CommandArgs const& args) {
        open_section(state, args.string("section").value_or("general"));
    });
    table.add("setrestore", [](AppState& state, CommandArgs const& args) {
        // A message without `value` turns the setting on.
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
