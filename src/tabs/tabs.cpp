#include "tabs/tabs.h"

#include <algorithm>

#include "chrome/layout.h"
#include "chrome/snapshot.h"
#include "site/overlay.h"
#include "site/tracking.h"
#include "tabs/tab_view.h"

namespace sorvel {

Tab* find_tab(AppState& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    return it == state.tabs.end() ? nullptr : &*it;
}

Tab* active_tab(AppState& state) { return find_tab(state, state.active); }

Tab const* active_tab(AppState const& state)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [&](Tab const& t) { return t.id == state.active; });
    return it == state.tabs.end() ? nullptr : &*it;
}

void create_tab(AppState& state, std::string const& address, std::optional<std::string> const& page_text,
                bool is_private)
{
    close_overlay(state);
    TabId id = state.next_tab_id++;
    auto view = build_tab_view(state, id, address, page_text, is_private);
    if (!view) {
        save_and_push(state, "No se pudo crear la pestaña: " + view.error());
        return;
    }
    apply_tracking_level(state, **view);

    Tab tab;
    tab.view = std::move(*view);
    tab.title = page_text ? "Configuración" : "";
    tab.url = address;
    tab.id = id;
    tab.loading = !page_text;
    tab.settings_page = page_text.has_value();
    tab.is_private = is_private;
    state.tabs.push_back(std::move(tab));
    state.active = id;
    layout(state);
    save_and_push(state);
}

void open_tab(AppState& state, std::string const& address) { create_tab(state, address, std::nullopt, false); }

void select_tab(AppState& state, TabId id)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->evaluate_script("document.exitFullscreen&&document.exitFullscreen()");
    close_overlay(state);
    set_fullscreen(state, false);
    state.active = id;
    layout(state);
    save_and_push(state);
    state.address_focused = false;
    focus_active_tab(state);
}

void close_tab(AppState& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    if (it == state.tabs.end())
        return;
    auto position = static_cast<std::size_t>(it - state.tabs.begin());
    close_overlay(state);
    state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(position));
    set_fullscreen(state, false);
    if (state.tabs.empty()) {
        open_tab(state, state.settings.home);
        return;
    }
    if (id == state.active)
        state.active = state.tabs[std::min(position, state.tabs.size() - 1)].id;
    layout(state);
    save_and_push(state);
}

void open_first_tabs(AppState& state)
{
    auto const& session = state.loaded_session;
    if (!state.settings.restore_session || session.tabs.empty()) {
        open_tab(state, state.settings.home);
        return;
    }
    auto addresses = session.tabs;
    for (auto const& address : addresses)
        open_tab(state, address);
    if (session.active < state.tabs.size())
        state.active = state.tabs[session.active].id;
    layout(state);
    save_and_push(state);
}

}  // namespace sorvel
