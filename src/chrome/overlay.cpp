#include "chrome/overlay.h"

#include <cmath>
#include <expected>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "chrome/pages.h"
#include "core/json_text.h"
#include "core/url.h"
#include "site/certificate.h"
#include "core/model.h"

namespace sorvel {

namespace {

using nlohmann::json;

constexpr std::string_view STATE_MARKER = "/*STATE*/null";

// Rounds halves away from zero, then saturates; NaN becomes 0.
std::int32_t to_physical(double value, double low)
{
    double rounded = std::round(value);
    if (std::isnan(rounded))
        return 0;
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::fmin(std::fmax(rounded, low), high));
}

struct SiteOfTab {
    std::string host;
    std::string secure = "other";
};

SiteOfTab site_of(std::string const& address)
{
    auto url = parse_url(address);
    if (!url)
        return {};
    SiteOfTab site;
    site.host = url->host;
    if (url->scheme == "https")
        site.secure = "https";
    else if (url->scheme == "http")
        site.secure = "http";
    return site;
}

}  // namespace

platform::Rect overlay_placement(OverlayMode mode, double x, double y, platform::Size client, double scale,
                                 double text_scale)
{
    double const t = text_scale > 0 ? text_scale : 1.0;
    double const window_width = client.width / scale;
    double const window_height = client.height / scale;

    double width = 350;
    double max_height = 300;
    if (mode == OverlayMode::Menu) {
        width = 320 * t;
        // Room for every row, "Buscar en la página…" among them, without a scroll bar.
        max_height = 476 * t;
        // Right-aligned just below the 80-pixel chrome, wherever the button was.
        x = window_width - width - 8;
        y = 80 * t;
    } else if (mode == OverlayMode::Site) {
        width *= t;
        max_height = 510 * t;
    } else if (mode == OverlayMode::Find) {
        // A bar of one row, right-aligned like the menu, at the height asked.
        width = 380 * t;
        x = window_width - width - 8;
        return platform::Rect{
            to_physical(std::fmax(x, 0) * scale, std::numeric_limits<std::int32_t>::min()),
            to_physical(y * scale, std::numeric_limits<std::int32_t>::min()),
            to_physical(width * scale, 0),
            to_physical(48 * t * scale, 0),
        };
    }

    // fmin/fmax keep the other operand when one is NaN (a window of scale 0),
    // so the panel still gets a position instead of poisoning every number.
    if (mode != OverlayMode::Menu && mode != OverlayMode::Site) {
        width *= t;
        max_height *= t;
    }
    x = std::fmax(std::fmin(x, window_width - width - 4), 0);
    double height = std::fmin(max_height, std::fmax(window_height - y - 8, 120));

    return platform::Rect{
        to_physical(x * scale, std::numeric_limits<std::int32_t>::min()),
        to_physical(y * scale, std::numeric_limits<std::int32_t>::min()),
        to_physical(width * scale, 0),
        to_physical(height * scale, 0),
    };
}

std::string overlay_state_document(AppState const& state, OverlayMode mode)
{
    auto const* tab = active_tab(state);
    std::string url = tab ? display_address(tab->url) : std::string();
    auto site = site_of(url);
    // An https address whose certificate the engine did not verify is no
    // safer than plain http, nor is one whose document has not come yet.
    if (site.secure == "https" && !(tab && tab->secure && !tab->pending))
        site.secure = "http";

    json perms = nullptr;
    if (state.permissions) {
        std::lock_guard lock(state.permissions->mutex);
        auto const& map = state.permissions->map;
        if (auto it = map.find(site.host); it != map.end())
            perms = it->second;
    }

    json document = {
        {"bar", state.settings.show_bookmarks_bar},
        {"host", site.host},
        {"mode", overlay_mode_name(mode)},
        {"perms", std::move(perms)},
        {"secure", site.secure},
        {"tracking", state.settings.tracking},
        {"url", url},
        {"zoom", tab ? tab->zoom : 1.0},
    };
    // The find bar starts with the text searched last.
    if (mode == OverlayMode::Find)
        document["find"] = state.find.text;
    // An address is whatever the engine reported; it must not stop the panel.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string render_overlay_page(std::string_view page, std::string_view document)
{
    // The document goes in as a string the page parses, never as an object
    // literal: a literal key "__proto__" would set a prototype.
    //
    // "</" could end the script element. "<!--" followed by "<script" would
    // make the parser swallow the page's own closing tag and everything after
    // it; "\u003c" is the same character to the script and to JSON. Inside the
    // string every backslash begins an escape, so the ones added here are read
    // as escapes of their own.
    std::string literal;
    append_json_string(literal, document);
    std::string escaped;
    escaped.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (std::string_view(literal).substr(i, 4) == "<!--") {
            escaped.append("\\u003c");
            continue;
        }
        escaped.push_back(literal[i]);
        if (literal[i] == '<' && i + 1 < literal.size() && literal[i + 1] == '/')
            escaped.push_back('\\');
    }

    std::string out;
    out.reserve(page.size() + escaped.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = page.find(STATE_MARKER, pos)) != std::string_view::npos;
         pos = hit + STATE_MARKER.size()) {
        out.append(page, pos, hit - pos);
        out.append(escaped);
    }
    out.append(page, pos);
    return out;
}

namespace {

// The panel's view of `mode` at `bounds`, its page made from the model as it is now.
std::expected<std::unique_ptr<platform::WebView>, std::string> make_overlay_view(AppState& state, OverlayMode mode,
                                                                                 platform::Rect bounds)
{
    platform::WebViewOptions options;
    options.bounds = bounds;
    options.html = render_overlay_page(interface_page("overlay.html"), overlay_state_document(state, mode));
    // The panel's page can command the browser: no other document may take its place.
    options.pin_content = true;
    options.interface_page = true;
    options.layer = 2;
    auto proxy = state.proxy;
    options.on_message = [proxy](std::string const& text) { post(proxy, ChromeCommand{text, std::nullopt}); };
    options.on_process_ended = [proxy] { post(proxy, InterfacePageEnded{InterfacePage::Overlay}); };
    return state.toolkit->create_web_view(*state.window, std::move(options));
}

}  // namespace

void open_overlay(AppState& state, OverlayMode mode, double x, double y)
{
    bool same_mode = state.overlay && state.overlay->mode == mode;
    close_overlay(state);
    if (same_mode || state.fullscreen)
        return;
    if (!state.toolkit || !state.window)
        return;

    auto bounds = overlay_placement(mode, x, y, state.window->client_size(), state.window->scale_factor(),
                                    state.window->text_scale_factor());
    auto view = make_overlay_view(state, mode, bounds);
    if (!view)
        return;
    state.overlay = OverlayPanel{std::move(*view), mode, bounds};
    // Escape closes the panel only once the panel has the keyboard.
    state.overlay->view->focus();
}

void rebuild_overlay(AppState& state)
{
    if (!state.overlay || !state.toolkit || !state.window)
        return;
    auto view = make_overlay_view(state, state.overlay->mode, state.overlay->bounds);
    if (!view) {
        close_overlay(state);
        return;
    }
    // The dead view goes only once the model holds the new one.
    auto dead = std::exchange(state.overlay->view, std::move(*view));
    dead.reset();
    state.overlay->view->focus();
}

namespace chrome {

void close_overlay(AppState& state)
{
    if (!state.overlay)
        return;
    // Out of the model first: whatever the view's destruction sets off must
    // already find no overlay.
    auto view = std::move(state.overlay->view);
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
    if (had_view)
        focus_active_tab(state);
}

void push_zoom(AppState& state, double zoom)
{
    if (state.overlay && state.overlay->view)
        state.overlay->view->evaluate_script("window.__zoom(" + shortest_number(zoom) + ")");
}

void deliver_certificate(AppState& state, std::string const& result_json)
{
    if (state.overlay && state.overlay->view)
        state.overlay->view->evaluate_script(certificate_script(result_json));
}

}  // namespace chrome

void register_overlay_commands(CommandTable& table)
{
    table.add("menu", [](AppState& state, CommandArgs const&) { open_overlay(state, OverlayMode::Menu, 0, 0); });
    table.add("siteinfo", [](AppState& state, CommandArgs const& args) {
        open_overlay(state, OverlayMode::Site, args.number("x", 0), args.number("y", 80));
    });
    table.add("shield", [](AppState& state, CommandArgs const& args) {
        open_overlay(state, OverlayMode::Shield, args.number("x", 0), args.number("y", 80));
    });
    table.add("closeoverlay", [](AppState& state, CommandArgs const&) { close_overlay(state); });
}

}  // namespace sorvel
