/*
 * Turns key presses in the main window into browser actions. The installed filter looks a key up
 * with shortcut_for and posts the result, and run_shortcut later carries it out on the model. The
 * filter has no access to the model: whether Escape has work here is left for it by
 * update_key_gate in a shared flag. That function and escape must agree on the cases, since one
 * decides if the key is taken and the other what it then does.
 */
#include "chrome/shortcuts.h"

#include <algorithm>
#include <string_view>

#include "chrome/find.h"
#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "chrome/settings_page.h"
#include "core/model.h"
#include "library/bookmarks.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

using Action = ShortcutAction;

// One row of the key table. All three modifiers must match exactly, so a key that works with and
// without Shift needs two rows.
struct Shortcut {
    std::string_view key;
    bool ctrl, shift, alt;
    Action action;
    // Zero-based place in the strip, used only by SelectTab: Ctrl+1 carries 0 and Ctrl+8 carries
    // 7.
    std::uint8_t position = 0;
};

// Key names as the toolkit reports them, letters in lower case. Zoom has the
// names of every layout's plus and of the keypad; the plus of a layout that
// shifts it comes with Shift, and Ctrl+Shift+Tab as the left tab.
// clang-format off
constexpr Shortcut SHORTCUTS[] = {
    {"l", true, false, false, Action::FocusAddress},
    {"t", true, false, false, Action::NewTab},
    {"w", true, false, false, Action::CloseTab},
    {"t", true, true, false, Action::ReopenTab},
    {"Tab", true, false, false, Action::NextTab},
    {"ISO_Left_Tab", true, true, false, Action::PreviousTab},
    {"Tab", true, true, false, Action::PreviousTab},
    {"1", true, false, false, Action::SelectTab, 0},
    {"2", true, false, false, Action::SelectTab, 1},
    {"3", true, false, false, Action::SelectTab, 2},
    {"4", true, false, false, Action::SelectTab, 3},
    {"5", true, false, false, Action::SelectTab, 4},
    {"6", true, false, false, Action::SelectTab, 5},
    {"7", true, false, false, Action::SelectTab, 6},
    {"8", true, false, false, Action::SelectTab, 7},
    {"9", true, false, false, Action::LastTab},
    {"r", true, false, false, Action::Reload},
    {"F5", false, false, false, Action::Reload},
    {"Left", false, false, true, Action::Back},
    {"Right", false, false, true, Action::Forward},
    {"plus", true, false, false, Action::ZoomIn},
    {"plus", true, true, false, Action::ZoomIn},
    {"equal", true, false, false, Action::ZoomIn},
    {"KP_Add", true, false, false, Action::ZoomIn},
    {"minus", true, false, false, Action::ZoomOut},
    {"KP_Subtract", true, false, false, Action::ZoomOut},
    {"0", true, false, false, Action::ZoomReset},
    {"KP_0", true, false, false, Action::ZoomReset},
    {"p", true, false, false, Action::Print},
    {"f", true, false, false, Action::Find},
    {"j", true, false, false, Action::Downloads},
    {"Escape", false, false, false, Action::Escape},
    {"F11", false, false, false, Action::Fullscreen},
    {"d", true, false, false, Action::BookmarkPage},
    {"h", true, false, false, Action::History},
    {"Delete", true, true, false, Action::ClearData},
    {"n", true, true, false, Action::NewPrivateTab},
};
// clang-format on

void select_position(AppState& state, std::size_t position)
{
    // A place past the end is ignored, so Ctrl+5 with three tabs does nothing; so is the tab
    // already active.
    if (position < state.tabs.size() && state.tabs[position].id != state.active)
        select_tab(state, state.tabs[position].id);
}

// The neighbour of the active tab, wrapping round the strip.
void select_next(AppState& state, bool forward)
{
    if (state.tabs.empty())
        return;
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [&](Tab const& t) { return t.id == state.active; });
    // With no active tab in the strip there is no neighbour to find, so either direction goes to
    // the first tab.
    if (it == state.tabs.end()) {
        select_tab(state, state.tabs.front().id);
        return;
    }
    auto const n = state.tabs.size();
    auto const i = static_cast<std::size_t>(it - state.tabs.begin());
    // Adding `n` before taking 1 away keeps the unsigned index from going below zero. With 4 tabs,
    // back from 0 gives (0 + 4 - 1) % 4 = 3, and forward from 3 gives 0.
    select_position(state, forward ? (i + 1) % n : (i + n - 1) % n);
}

}  // namespace

void focus_address(AppState& state, bool drop_typed)
{
    // Full screen and the open panel are given up even when there is no chrome view to take the
    // focus.
    if (state.fullscreen)
        set_fullscreen(state, false);
    close_overlay(state);
    if (!state.chrome_view)
        return;
    // The model knows at once: a load that finishes before the page reports
    // the field's focus must not hand the keyboard back to the page.
    state.address_focused = true;
    state.chrome_view->focus();
    // The guard skips the call while the page has not defined `__addr` yet, instead of raising a
    // script error.
    state.chrome_view->evaluate_script(drop_typed ? "window.__addr&&window.__addr(true)"
                                                  : "window.__addr&&window.__addr()");
}

namespace {

void bookmark_page(AppState& state)
{
    // The panel opens only when bookmark_active_page returns true.
    if (!bookmark_active_page(state))
        return;
    // A panel of the same kind already open would only close again.
    if (state.overlay && state.overlay->mode == OverlayMode::Bookmark)
        close_overlay(state);
    open_overlay(state, OverlayMode::Bookmark, 0, 0);
}

// Looks at the state again, because the key was posted and the load may have finished since. The
// find bar comes first: with a load running behind it, one press closes the bar and a second one
// stops the load.
void escape(AppState& state)
{
    if (state.overlay && state.overlay->mode == OverlayMode::Find) {
        close_overlay(state);
        return;
    }
    if (auto* tab = active_tab(state); tab && tab->loading && tab->view)
        tab->view->stop();
}

}  // namespace

std::optional<ShortcutPressed> shortcut_for(platform::KeyPress const& key, bool escape_taken)
{
    // The first row that matches wins. Ctrl+Shift+T passes over the Ctrl+T row, whose `shift`
    // differs, and ends at ReopenTab.
    for (auto const& s : SHORTCUTS) {
        if (s.key != key.key || s.ctrl != key.ctrl || s.shift != key.shift || s.alt != key.alt)
            continue;
        if (s.action == Action::Escape && !escape_taken)
            return std::nullopt;
        return ShortcutPressed{s.action, s.position};
    }
    return std::nullopt;
}

void install_shortcuts(platform::Toolkit& toolkit, Proxy proxy, platform::WindowId main_window,
                       std::shared_ptr<KeyGate const> gate)
{
    // The filter shares ownership of the gate, so the flag it reads lives as long as the filter
    // does.
    toolkit.set_key_filter([proxy = std::move(proxy), main_window,
                            gate = std::move(gate)](platform::WindowId window, platform::KeyPress const& key) {
        if (window != main_window)
            return false;
        // Without a gate, Escape counts as not taken and stays with the focused view.
        auto shortcut = shortcut_for(key, gate && gate->escape_taken.load());
        if (!shortcut)
            return false;
        post(proxy, *shortcut);
        return true;
    });
}

void update_key_gate(AppState const& state)
{
    // Worked out afresh at each call, so Escape is released as soon as the load ends or the bar
    // closes. An open panel decides alone: with the menu over a loading tab this stays false,
    // though the tab could be stopped.
    bool taken = false;
    if (state.overlay)
        taken = state.overlay->mode == OverlayMode::Find;
    // Escape in the address field belongs to the field: it gives up what
    // was typed there.
    else if (!state.fullscreen && !state.address_focused)
        if (auto const* tab = active_tab(state))
            taken = tab->loading && tab->view;
    state.keys->escape_taken = taken;
}

void run_shortcut(AppState& state, ShortcutPressed const& shortcut)
{
    switch (shortcut.action) {
    case Action::FocusAddress: focus_address(state, false); break;
    case Action::NewTab: new_tab(state); break;
    case Action::CloseTab: request_tab_close(state, state.active); break;  // the page may ask first
    case Action::ReopenTab: reopen_closed_tab(state); break;
    case Action::NextTab: select_next(state, true); break;
    case Action::PreviousTab: select_next(state, false); break;
    case Action::SelectTab: select_position(state, shortcut.position); break;
    case Action::LastTab:
        // With no tabs, `size() - 1` would wrap to the largest index.
        if (!state.tabs.empty())
            select_position(state, state.tabs.size() - 1);
        break;
    case Action::Reload: reload(state); break;
    case Action::Back: go_back(state); break;
    case Action::Forward: go_forward(state); break;
    case Action::ZoomIn: zoom(state, 0.1); break;
    case Action::ZoomOut: zoom(state, -0.1); break;
    case Action::ZoomReset: zoom(state, 0); break;
    case Action::Print: print(state); break;
    case Action::Find: open_find_bar(state); break;
    case Action::Escape: escape(state); break;
    case Action::Fullscreen: toggle_fullscreen(state); break;
    case Action::BookmarkPage: bookmark_page(state); break;
    case Action::History: open_section(state, "history"); break;
    // The key only opens the privacy section; it clears nothing by itself.
    case Action::ClearData: open_section(state, "privacy"); break;
    case Action::NewPrivateTab: new_private_tab(state); break;
    case Action::Downloads: open_section(state, "downloads"); break;
    }
}

}  // namespace sorvel
