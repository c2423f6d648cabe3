#pragma once
// Popups: the separate windows that pages open with window.open, a target of
// their own or a form posting into a new window. They are no tabs: never in
// the strip, the session or the history, and they outlive their opener.

#include <cstdint>
#include <optional>

#include "core/app_state.h"

namespace sorvel {

// The inner size of a popup window in logical pixels: what the page asked
// for, or 520 x 720 for each side it left open.
platform::Size popup_inner_size(std::optional<std::int32_t> width, std::optional<std::int32_t> height);

// Builds the popup window and its view and answers the request with the view,
// or refuses it when either cannot be made.
void handle_popup_requested(AppState& state, PopupRequested& event);
void handle_popup_close_requested(AppState& state, PopupCloseRequested const& event);
void handle_popup_title_changed(AppState& state, PopupTitleChanged const& event);
void handle_popup_ready(AppState& state, PopupReady const& event);
// A popup's page needs its permission bar, or no longer does.
void handle_popup_permission_bar(AppState& state, PopupPermissionBar const& event);
// Resized and close requests of popup windows; every other window event of
// theirs, and every event of a window that is no popup, is ignored.
// A popup's page that cannot be loaded shows the browser's error page.
void handle_popup_load_failed(AppState& state, PopupLoadFailed const& event);
void handle_popup_window_event(AppState& state, platform::WindowEvent const& event);

}  // namespace sorvel
