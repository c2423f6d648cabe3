#pragma once
// A tab's web view, the bridge script injected into its pages, and the
// handling of what the view reports.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"

namespace sorvel {

// Injected at document start into the top document of every normal and
// private tab, in the bridge's own script world. It only ever posts "__click".
extern char const PAGE_BRIDGE[];

std::expected<std::unique_ptr<platform::WebView>, std::string>
build_tab_view(AppState& state, TabId id, std::string const& address, std::optional<std::string> const& page_text,
               bool is_private, bool defer_content = false);

// A bridge text from a normal or private tab's page, as the event it stands
// for; nullopt for every other text.
std::optional<AppEvent> bridge_event(TabId id, std::string const& text);

void handle_tab_title_changed(AppState& state, TabTitleChanged const& event);
void handle_tab_url_changed(AppState& state, TabUrlChanged const& event);
void handle_page_fullscreen(AppState& state, PageFullscreen const& event);
void handle_tab_security_changed(AppState& state, TabSecurityChanged const& event);
void handle_tab_question_waiting(AppState& state, TabQuestionWaiting const& event);
// The icon is kept only when it is a small PNG, as a data: address.
void handle_tab_icon_changed(AppState& state, TabIconChanged const& event);
void handle_tab_audio_changed(AppState& state, TabAudioChanged const& event);

// What the line at the bottom of a tab's page says for the link under the
// pointer: the address as the address field writes it (without the
// credentials it may hold), cut after LINK_STATUS_LIMIT bytes; empty for no link.
inline constexpr std::size_t LINK_STATUS_LIMIT = 2048;
std::string link_status_text(std::string const& uri);
// Private tabs show it too: it names only what their own page holds.
void handle_tab_link_hovered(AppState& state, TabLinkHovered const& event);

}  // namespace sorvel
