#include "chrome/commit.h"

#include <utility>

#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "chrome/shortcuts.h"
#include "chrome/snapshot.h"
#include "core/stores.h"

namespace sorvel {

namespace {

void save_marked_stores(AppState& state, Changes const& changes)
{
    auto marked = [&](StoreId id) { return changes.stores[static_cast<std::size_t>(id)]; };
    if (marked(StoreId::settings))
        save_settings(state);
    if (marked(StoreId::session)) {
        save_session(state);
        save_tab_history(state);
    }
    if (marked(StoreId::history))
        save_history(state);
    if (marked(StoreId::bookmarks))
        save_bookmarks(state);
    if (marked(StoreId::permissions))
        save_permissions(state);
    if (marked(StoreId::downloads))
        save_downloads(state);
    commit_store_writes(state);
}

// What the stores have to tell goes ahead of the turn's own message, which
// it may qualify (a setting "saved" that could not be written).
Toast with_store_reports(AppState& state, Toast toast)
{
    Toast told = take_store_reports(state);
    if (told && toast)
        return *told + ". " + *toast;
    return told ? told : toast;
}

}  // namespace

void commit(AppState& state)
{
    // Whatever the steps below set off belongs to the next turn.
    auto changes = std::exchange(state.changes, Changes{});
    save_marked_stores(state, changes);

    bool const fullscreen_moves = state.fullscreen != state.window_fullscreen;
    apply_fullscreen(state);
    state.closed_views.clear();
    bool const toolbar_goes = settle_fullscreen_toolbar(state);

    if (changes.layout || fullscreen_moves || toolbar_goes)
        layout(state);

    Toast toast = with_store_reports(state, std::move(changes.toast));
    if (changes.pages || toast)
        push_state(state, toast);
    if (changes.zoom)
        push_zoom(state);
    // After the push, which gave the field the new tab's address.
    if (changes.address_keyboard)
        focus_address(state, true);
}

}  // namespace sorvel
