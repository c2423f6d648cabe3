/*
 * Holds the operations on the shared application state: looking up tabs, moving the keyboard
 * focus, closing the overlay, switching full screen and limiting how often a lost page is rebuilt.
 * The marking functions only set flags in the state's pending changes and neither write a store
 * nor update a page themselves. Focus calls reach the active tab's view directly.
 */
#include "core/model.h"

#include <algorithm>

#include "core/data_dir.h"

namespace sorvel {

char const* overlay_mode_name(OverlayMode mode)
{
    switch (mode) {
    case OverlayMode::Menu: return "menu";
    case OverlayMode::Site: return "site";
    case OverlayMode::Shield: return "shield";
    case OverlayMode::Find: return "find";
    case OverlayMode::TabMenu: return "tab";
    case OverlayMode::Suggest: return "suggest";
    case OverlayMode::BackList: return "back";
    case OverlayMode::ForwardList: return "forward";
    case OverlayMode::Bookmark: return "bookmark";
    case OverlayMode::BarOverflow: return "bookmarks";
    }
    return "menu";
}

// The pointer leads into state.tabs and is good only while that element stays in place. Null when
// no tab has the id.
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
    // Cleared first, because focus_active_tab does nothing while the address field has the
    // keyboard.
    state.address_focused = false;
    focus_active_tab(state);
}

void mark_store(AppState& state, StoreId store)
{
    state.changes.stores[static_cast<std::size_t>(store)] = true;
    // A changed store also marks the pages, so callers need no separate mark_pages.
    state.changes.pages = true;
}

void mark_pages(AppState& state) { state.changes.pages = true; }

void mark_layout(AppState& state) { state.changes.layout = true; }

void mark_zoom(AppState& state) { state.changes.zoom = true; }

void give_keyboard_to_address(AppState& state)
{
    state.address_focused = true;
    state.changes.address_keyboard = true;
}

void tell(AppState& state, std::string const& text)
{
    auto& toast = state.changes.toast;
    // Messages waiting together are joined, so "A" and then "B" become "A. B" and neither is lost.
    toast = toast ? *toast + ". " + text : text;
    state.changes.pages = true;
}

void set_fullscreen(AppState& state, bool on)
{
    close_overlay(state);
    // Done before the early return, so the flag is cleared even when full screen is already off.
    if (!on)
        state.fullscreen_by_f11 = false;
    if (on == state.fullscreen)
        return;
    state.fullscreen = on;
    mark_layout(state);
}

void close_overlay(AppState& state)
{
    if (!state.overlay)
        return;
    // Out of the model first: whatever the view's destruction sets off must
    // already find no overlay.
    auto view = std::move(state.overlay->view);
    // Read now, since the overlay is gone after the reset.
    bool const was_find = state.overlay->mode == OverlayMode::Find;
    state.overlay.reset();
    // The last match stays selected, without the highlights of the others.
    if (was_find) {
        state.find.pending.clear();
        if (auto* tab = active_tab(state); tab && tab->view)
            tab->view->find_finish();
    }
    bool had_view = view != nullptr;
    view.reset();
    // An overlay without a view leaves the focus where it is.
    if (had_view)
        focus_active_tab(state);
}

bool rebuild_allowed(RebuildLimit& limit, std::chrono::steady_clock::time_point now, std::string const& page)
{
    constexpr auto window = std::chrono::seconds(30);
    constexpr std::size_t losses = 3;
    if (limit.given_up)
        return false;
    // Losses at 0, 10 and 29 s reach the limit, and the third is refused. At 0, 10 and 31 s the
    // first has expired, two remain, and the page may be rebuilt. Once given_up is set, each later
    // call is refused at the top.
    std::erase_if(limit.ends, [&](auto const& end) { return now - end >= window; });
    limit.ends.push_back(now);
    if (limit.ends.size() < losses)
        return true;
    limit.given_up = true;
    debug_log("la página " + page + " ha perdido su proceso tres veces en 30 s: no se vuelve a crear");
    return false;
}

}  // namespace sorvel
