#include "core/model.h"

#include <algorithm>

namespace sorvel {

char const* overlay_mode_name(OverlayMode mode)
{
    switch (mode) {
    case OverlayMode::Menu: return "menu";
    case OverlayMode::Site: return "site";
    case OverlayMode::Shield: return "shield";
    case OverlayMode::Find: return "find";
    }
    return "menu";
}

Tab* find_tab(AppState& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    return it == state.tabs.end() ? nullptr : &*it;
}

Tab const* find_tab(AppState const& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    return it == state.tabs.end() ? nullptr : &*it;
}

Tab* active_tab(AppState& state) { return find_tab(state, state.active); }

Tab const* active_tab(AppState const& state) { return find_tab(state, state.active); }

void focus_active_tab(AppState& state)
{
    if (state.address_focused || state.overlay)
        return;
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->focus();
}

void hand_focus_to_page(AppState& state)
{
    state.address_focused = false;
    focus_active_tab(state);
}

}  // namespace sorvel
