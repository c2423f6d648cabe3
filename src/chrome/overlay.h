#pragma once
// The floating panel above the page: main menu, site information, tracking protection.
// It lives only while a panel is shown; every opening builds a fresh view.

#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/commands.h"
#include "platform/platform.h"

namespace sorvel {

// Where a panel of `mode` goes, in physical pixels, for a client area of
// `client` physical pixels at `scale`. `x` and `y` are logical pixels; the
// menu ignores them and sits at the right, below the chrome.
// `text_scale`, the desktop's factor for larger text, grows the panel and the
// chrome it opens below with the rows in them.
platform::Rect overlay_placement(OverlayMode mode, double x, double y, platform::Size client, double scale,
                                 double text_scale = 1.0);

// The document the overlay page receives in place of /*STATE*/null: what the
// panels show about the active tab and the settings, as compact JSON.
// The tab menu's document names `menu_tab`.
std::string overlay_state_document(AppState const& state, OverlayMode mode, TabId menu_tab = 0);

// `page` with every /*STATE*/null replaced by `document` as a script string
// (the page parses it), written so that no text inside it can close the page's
// script element or keep it from closing.
std::string render_overlay_page(std::string_view page, std::string_view document);

// Toggles: the mode already open closes, any other replaces it. Nothing opens
// in full screen.
void open_overlay(AppState& state, OverlayMode mode, double x, double y, TabId tab = 0);
// The open panel made again in its place, from the model as it is now (its
// page lost its document).
void rebuild_overlay(AppState& state);

// Tells the open panel the active tab's zoom.
void push_zoom(AppState& state);
// Hands the site panel the certificate it asked for: `result_json` is the
// certificate object (or its error object) as JSON text.
void deliver_certificate(AppState& state, std::string const& result_json);

// menu, siteinfo, shield, tabmenu, closeoverlay, navlist, bmmore.
void register_overlay_commands(CommandTable& table);

struct Suggestions;
// The suggestion list's place below the address field's box (x, y, width in
// logical pixels) for `rows` rows, in physical pixels: inside the window,
// cut short above its bottom edge.
platform::Rect suggest_placement(double x, double y, double width, std::size_t rows, platform::Size client,
                                 double scale);
// The rows as the chrome page and the list's page read them: text, complete, rows.
std::string suggestions_json(Suggestions const& rows);
// suggest (text, complete, x, y, w: the field's box), suggestsel (index),
// suggestopen (index or completion, text), suggestdel (index, text).
void register_suggest_commands(CommandTable& table);

}  // namespace sorvel
