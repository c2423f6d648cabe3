#include "chrome/dispatch.h"

#include <utility>

#include "chrome/find.h"
#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "core/commands.h"
#include "core/data_dir.h"
#include "core/downloads.h"
#include "core/model.h"
#include "chrome/settings_page.h"
#include "import/import.h"
#include "library/bookmarks.h"
#include "library/history.h"
#include "library/suggest.h"
#include "site/certificate.h"
#include "site/permissions.h"
#include "site/tracking.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

void resize(AppState& state, std::string const& dir)
{
    // The toolbar slid in over a full-screen page keeps its top strips, which
    // have nothing to resize there.
    if (!state.window || state.window->is_maximized() || state.fullscreen)
        return;
    if (dir == "North")
        state.window->drag_resize(platform::HitTest::HTTOP);
    else if (dir == "NorthWest")
        state.window->drag_resize(platform::HitTest::HTTOPLEFT);
    else if (dir == "NorthEast")
        state.window->drag_resize(platform::HitTest::HTTOPRIGHT);
}

// The commands of the window and of the chrome page itself.
void register_window_commands(CommandTable& table)
{
    table.add("ready", [](AppState& state, CommandArgs const& args) {
        // What start-up had to tell goes with the chrome page's first state.
        Toast toast;
        if (!args.settings_tab())
            toast = std::exchange(state.pending_toast, std::nullopt);
        mark_pages(state);
        if (toast)
            tell(state, *toast);
        // A Ctrl+L or a new tab that came before the page's script found no
        // field to focus: the field takes the keyboard the model gave it now.
        if (!args.settings_tab() && state.address_focused)
            give_keyboard_to_address(state);
    });
    table.add("addrfocus", [](AppState& state, CommandArgs const& args) {
        // The engine blurs the field when the whole window loses the
        // keyboard; the field still holds the focus the window gives back.
        bool const value = args.boolean("value", false);
        if (value || state.window_active)
            state.address_focused = value;
        // Typing follows: the lists' changes are folded now, not at the first key.
        if (value)
            prepare_suggestions(state);
        // The list under the field goes with the field's keyboard.
        if (!value && state.window_active && state.overlay && state.overlay->mode == OverlayMode::Suggest)
            close_overlay(state);
    });
    // Escape in the address field: the field has given up the keyboard.
    table.add("focuspage", [](AppState& state, CommandArgs const&) { hand_focus_to_page(state); });
    table.add("f11", [](AppState& state, CommandArgs const&) { toggle_fullscreen(state); });
    // The list of downloads, rather than a file manager that may not be there.
    table.add("downloads", [](AppState& state, CommandArgs const&) { open_section(state, "downloads"); });
    table.add("drag", [](AppState& state, CommandArgs const&) {
        if (state.window)
            state.window->drag();
    });
    table.add("minimize", [](AppState& state, CommandArgs const&) {
        if (state.window)
            state.window->set_minimized(true);
    });
    table.add("maximize", [](AppState& state, CommandArgs const&) {
        if (state.window)
            state.window->set_maximized(!state.window->is_maximized());
    });
    table.add("winclose", [](AppState& state, CommandArgs const&) { request_window_close(state); });
    table.add("resize", [](AppState& state, CommandArgs const& args) {
        if (auto dir = args.string("dir"))
            resize(state, *dir);
    });
}

CommandTable build_command_table()
{
    CommandTable table;
    register_window_commands(table);
    register_overlay_commands(table);
    register_find_commands(table);
    register_suggest_commands(table);
    register_tab_commands(table);
    register_history_commands(table);
    register_bookmark_commands(table);
    register_settings_page_commands(table);
    register_import_commands(table);
    register_permission_commands(table);
    register_download_commands(table);
    register_tracking_commands(table);
    register_certificate_commands(table);
    return table;
}

// Whether the objects and arrays of `text` nest deeper than `bound`, brackets inside strings not
// counting. One pass that stops at the first level too deep; the text need not be valid JSON
// (the parser judges that), only the depth it could reach is measured.
bool nests_deeper_than(std::string_view text, std::size_t bound)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > bound)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

void dispatch_command(AppState& state, std::string_view text, std::optional<TabId> settings_tab)
{
    static CommandTable const table = build_command_table();

    // Bounded before any parsing: a page's text costs at most one pass over MAX_COMMAND_LENGTH
    // bytes and a tree MAX_COMMAND_NESTING deep.
    if (text.size() > MAX_COMMAND_LENGTH || nests_deeper_than(text, MAX_COMMAND_NESTING)) {
        debug_log("comando rechazado: " + std::to_string(text.size()) + " bytes o anidamiento de más de "
                  + std::to_string(MAX_COMMAND_NESTING) + " niveles");
        return;
    }
    auto args = CommandArgs::parse(text, settings_tab);
    if (!args)
        return;
    auto name = args->string("cmd").value_or("");
    auto handler = table.find(name);
    if (!handler) {
        debug_log("comando desconocido: " + name);
        return;
    }
    handler(state, *args);
}

}  // namespace sorvel
