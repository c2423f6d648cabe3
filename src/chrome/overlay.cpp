#include "chrome/overlay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "chrome/pages.h"
#include "chrome/snapshot.h"
#include "core/json_text.h"
#include "core/record_fields.h"
#include "core/url.h"
#include "library/history.h"
#include "library/suggest.h"
#include "site/certificate.h"
#include "tabs/tabs.h"
#include "core/model.h"

namespace sorvel {

namespace {

// A compact object written member by member; the caller gives the keys in
// ascending byte order, as every document of the pages has them.
class ObjectText {
public:
    explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
    ~ObjectText() { out_.push_back('}'); }
    ObjectText(ObjectText const&) = delete;
    ObjectText& operator=(ObjectText const&) = delete;

    std::string& key(std::string_view name)
    {
        if (!first_)
            out_.push_back(',');
        first_ = false;
        append_json_string(out_, name);
        out_.push_back(':');
        return out_;
    }
    void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
    void flag(std::string_view name, bool value) { key(name).append(value ? "true" : "false"); }
    void whole(std::string_view name, std::int64_t value) { key(name).append(std::to_string(value)); }

private:
    std::string& out_;
    bool first_ = true;
};

// A double as the pages have always had it: the shortest form that reads
// back, with ".0" after a whole number, and null for what is no number.
void append_double(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    auto text = shortest_number(value);
    out.append(text);
    if (text.find_first_of(".e") == std::string::npos)
        out.append(".0");
}

// The bar's hidden bookmarks go by title and address only.
constexpr std::array<PageMember<Bookmark>, 1> OVERFLOW_BOOKMARK{{{"folder", nullptr}}};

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
    } else if (mode == OverlayMode::TabMenu) {
        // At the pointer, every row in view.
        width = 300;
        max_height = 344;
    } else if (mode == OverlayMode::Bookmark) {
        // Below the star, at the right of the toolbar, wherever the key was pressed.
        max_height = 230;
        x = window_width - width * t - 8;
        y = 80 * t;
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

std::string overlay_state_document(AppState const& state, OverlayMode mode, TabId menu_tab)
{
    auto const* tab = active_tab(state);
    std::string url = tab ? display_address(tab->url) : std::string();
    auto site = site_of(url);
    // An https address whose certificate the engine did not verify is no
    // safer than plain http, nor is one whose document has not come yet.
    if (site.secure == "https" && !(tab && tab->secure && !tab->pending))
        site.secure = "http";

    std::optional<std::map<std::string, std::string>> perms;
    if (state.permissions) {
        std::lock_guard lock(state.permissions->mutex);
        auto const& map = state.permissions->map;
        if (auto it = map.find(site.host); it != map.end())
            perms = it->second;
    }

    std::string out;
    {
        ObjectText document(out);
        if (mode == OverlayMode::Bookmark)
            document.flag("added", state.bookmark_just_added);
        document.flag("bar", state.settings.show_bookmarks_bar);
        auto const& bookmarks = state.bookmarks;
        if (mode == OverlayMode::Bookmark) {
            auto it = std::find_if(bookmarks.begin(), bookmarks.end(),
                                   [&](Bookmark const& b) { return b.url == state.edited_bookmark; });
            if (it != bookmarks.end())
                append_bookmark(document.key("bookmark"), *it);
        }
        // The find bar starts with the text searched last.
        if (mode == OverlayMode::Find)
            document.text("find", state.find.text);
        if (mode == OverlayMode::Bookmark) {
            std::vector<std::string_view> folders;
            for (auto const& b : bookmarks)
                if (!b.folder.empty() && std::find(folders.begin(), folders.end(), b.folder) == folders.end()
                    && folders.size() < 200)
                    folders.push_back(b.folder);
            auto& list = document.key("folders");
            list.push_back('[');
            for (std::size_t i = 0; i < folders.size(); ++i) {
                if (i)
                    list.push_back(',');
                append_json_string(list, folders[i]);
            }
            list.push_back(']');
        }
        document.text("host", site.host);
        if (mode == OverlayMode::BackList || mode == OverlayMode::ForwardList) {
            bool const back = mode == OverlayMode::BackList;
            auto& items = document.key("items");
            items.push_back('[');
            if (tab && tab->view) {
                int offset = 0;
                for (auto const& item : tab->view->history_items(back)) {
                    offset += back ? -1 : 1;
                    if (offset != (back ? -1 : 1))
                        items.push_back(',');
                    ObjectText row(items);
                    row.whole("offset", offset);
                    row.text("title", item.title);
                    row.text("url", display_address(item.uri));
                }
            }
            items.push_back(']');
        }
        if (mode == OverlayMode::BarOverflow) {
            constexpr std::size_t limit = 500;
            auto& items = document.key("items");
            items.push_back('[');
            for (std::size_t i = state.bar_overflow_from, n = 0; i < bookmarks.size() && n < limit; ++i, ++n) {
                if (n)
                    items.push_back(',');
                append_page_record<BOOKMARK_FIELDS, OVERFLOW_BOOKMARK>(items, bookmarks[i], bookmarks[i]);
            }
            items.push_back(']');
        }
        document.text("mode", overlay_mode_name(mode));
        auto& kinds = document.key("perms");
        if (!perms) {
            kinds.append("null");
        } else {
            ObjectText decisions(kinds);
            for (auto const& [kind, decision] : *perms)
                decisions.text(kind, decision);
        }
        document.text("secure", site.secure);
        // The list under the address field starts with the rows made last.
        if (mode == OverlayMode::Suggest)
            if (auto const* rows = last_suggestions(state))
                document.key("suggest").append(suggestions_json(*rows));
        // The tab menu says which tab it acts on and what its rows can do there.
        if (mode == OverlayMode::TabMenu) {
            auto const* menu = find_tab(state, menu_tab);
            auto const position = static_cast<std::size_t>(
                std::find_if(state.tabs.begin(), state.tabs.end(), [&](Tab const& t) { return t.id == menu_tab; })
                - state.tabs.begin());
            ObjectText row(document.key("tab"));
            row.flag("closed", !state.closed_tabs.empty());
            row.flag("copy", menu && !menu->settings_page);
            row.whole("id", menu_tab);
            row.flag("muted", menu && menu->muted);
            row.flag("others", state.tabs.size() > 1);
            row.flag("right", position + 1 < state.tabs.size());
        }
        document.text("tracking", state.settings.tracking);
        document.text("url", url);
        append_double(document.key("zoom"), tab ? tab->zoom : 1.0);
    }
    return out;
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
                                                                                 platform::Rect bounds, TabId tab)
{
    platform::WebViewOptions options;
    options.bounds = bounds;
    options.html = render_overlay_page(interface_page("overlay.html"), overlay_state_document(state, mode, tab));
    // The panel's page can command the browser: no other document may take its place.
    options.pin_content = true;
    options.interface_page = true;
    options.layer = 2;
    // The keyboard stays in the address field while the list is clicked.
    options.takes_focus = mode != OverlayMode::Suggest;
    auto proxy = state.proxy;
    options.on_message = [proxy](std::string const& text) { post(proxy, ChromeCommand{text, std::nullopt}); };
    options.on_process_ended = [proxy] { post(proxy, InterfacePageEnded{InterfacePage::Overlay}); };
    return state.toolkit->create_web_view(*state.window, std::move(options));
}

}  // namespace

void open_overlay(AppState& state, OverlayMode mode, double x, double y, TabId tab)
{
    bool same_mode = state.overlay && state.overlay->mode == mode;
    close_overlay(state);
    if (same_mode || state.fullscreen)
        return;
    if (!state.toolkit || !state.window)
        return;

    auto bounds = overlay_placement(mode, x, y, state.window->client_size(), state.window->scale_factor(),
                                    state.window->text_scale_factor());
    auto view = make_overlay_view(state, mode, bounds, tab);
    if (!view)
        return;
    state.overlay = OverlayPanel{std::move(*view), mode, bounds, tab};
    // Escape closes the panel only once the panel has the keyboard.
    state.overlay->view->focus();
}

void rebuild_overlay(AppState& state)
{
    if (!state.overlay || !state.toolkit || !state.window)
        return;
    auto view = make_overlay_view(state, state.overlay->mode, state.overlay->bounds, state.overlay->tab);
    if (!view) {
        close_overlay(state);
        return;
    }
    // The dead view goes only once the model holds the new one.
    auto dead = std::exchange(state.overlay->view, std::move(*view));
    dead.reset();
    if (state.overlay->mode != OverlayMode::Suggest)
        state.overlay->view->focus();
}

void push_zoom(AppState& state)
{
    auto const* tab = active_tab(state);
    if (tab && state.overlay && state.overlay->view)
        state.overlay->view->evaluate_script("window.__zoom(" + shortest_number(tab->zoom) + ")");
}

void deliver_certificate(AppState& state, std::string const& result_json)
{
    if (state.overlay && state.overlay->view)
        state.overlay->view->evaluate_script(certificate_script(result_json));
}

void register_overlay_commands(CommandTable& table)
{
    table.add("menu", [](AppState& state, CommandArgs const&) { open_overlay(state, OverlayMode::Menu, 0, 0); });
    table.add("siteinfo", [](AppState& state, CommandArgs const& args) {
        open_overlay(state, OverlayMode::Site, args.number("x", 0), args.number("y", 80));
    });
    table.add("shield", [](AppState& state, CommandArgs const& args) {
        open_overlay(state, OverlayMode::Shield, args.number("x", 0), args.number("y", 80));
    });
    table.add("tabmenu", [](AppState& state, CommandArgs const& args) {
        auto id = args.id();
        if (id && find_tab(state, *id))
            open_overlay(state, OverlayMode::TabMenu, args.number("x", 0), args.number("y", 36), *id);
    });
    table.add("closeoverlay", [](AppState& state, CommandArgs const&) { close_overlay(state); });
    table.add("navlist", [](AppState& state, CommandArgs const& args) {
        auto const mode =
            args.string("dir").value_or("") == "forward" ? OverlayMode::ForwardList : OverlayMode::BackList;
        auto const* tab = active_tab(state);
        if (!tab || !tab->view ||
            (mode == OverlayMode::BackList ? !tab->view->can_go_back() : !tab->view->can_go_forward()))
            return;
        open_overlay(state, mode, args.number("x", 0), args.number("y", 80));
    });
    table.add("bmmore", [](AppState& state, CommandArgs const& args) {
        double const from = args.number("from", 0);
        if (!(from >= 0) || from >= static_cast<double>(state.bookmarks.size()))
            return;
        state.bar_overflow_from = static_cast<std::size_t>(from);
        open_overlay(state, OverlayMode::BarOverflow, args.number("x", 0), args.number("y", 108));
    });
}

// The suggestion list under the address field.

namespace {

constexpr double SUGGEST_ROW_HEIGHT = 34;
constexpr double SUGGEST_PADDING = 14;  // 6 above and below the rows, and the border

bool suggest_open(AppState const& state) { return state.overlay && state.overlay->mode == OverlayMode::Suggest; }

std::uint64_t seconds_now()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Tells the chrome page which rows its keys choose among; none closes its list.
void tell_chrome(AppState& state, Suggestions const& rows)
{
    if (!state.chrome_view)
        return;
    std::string script = "window.__suggest&&window.__suggest(";
    append_json_string(script, suggestions_json(rows));
    script += ")";
    state.chrome_view->evaluate_script(script);
}

// Where the field said its box is, for `rows` rows.
struct FieldBox {
    double x = 0, y = 80, width = 400;
};

void show_suggestions(AppState& state, FieldBox const& box, Suggestions const& rows)
{
    tell_chrome(state, rows);
    if (rows.rows.empty() || state.fullscreen || !state.window) {
        if (suggest_open(state))
            close_overlay(state);
        return;
    }
    auto const bounds = suggest_placement(box.x, box.y, box.width, rows.rows.size(), state.window->client_size(),
                                          state.window->scale_factor());
    if (!suggest_open(state)) {
        close_overlay(state);
        if (!state.toolkit)
            return;
        auto view = make_overlay_view(state, OverlayMode::Suggest, bounds, 0);
        if (view)
            state.overlay = OverlayPanel{std::move(*view), OverlayMode::Suggest, bounds};
        return;
    }
    if (state.overlay->bounds != bounds) {
        state.overlay->bounds = bounds;
        state.overlay->view->set_bounds(bounds);
    }
    std::string script = "window.__rows&&window.__rows(";
    append_json_string(script, suggestions_json(rows));
    script += ")";
    state.overlay->view->evaluate_script(script);
}

FieldBox field_box(CommandArgs const& args)
{
    return FieldBox{args.number("x", 0), args.number("y", 80), args.number("w", 400)};
}

// The row the page chose, when the rows it chose among are still the ones made last.
Suggestion const* chosen_row(AppState const& state, CommandArgs const& args)
{
    auto const* rows = last_suggestions(state);
    double const index = args.number("index", -1);
    if (!rows || args.string("text") != rows->text || !(index >= 0) || index >= static_cast<double>(rows->rows.size()))
        return nullptr;
    return &rows->rows[static_cast<std::size_t>(index)];
}

void open_row(AppState& state, CommandArgs const& args)
{
    auto const* rows = last_suggestions(state);
    std::string address;
    TabId tab = 0;
    if (auto const* row = chosen_row(state, args)) {
        address = row->url;
        tab = row->kind == SuggestionKind::Tab ? row->tab : 0;
    } else if (rows && args.boolean("completion", false) && args.string("text") == rows->text) {
        address = rows->completion_url;
    } else {
        address = args.string("text").value_or("");
    }
    close_overlay(state);
    if (tab != 0 && find_tab(state, tab)) {
        select_tab(state, tab);
        return;
    }
    go(state, address);
    hand_focus_to_page(state);
}

}  // namespace

platform::Rect suggest_placement(double x, double y, double width, std::size_t rows, platform::Size client,
                                 double scale)
{
    double const window_width = client.width / scale;
    double const window_height = client.height / scale;
    x = std::fmax(std::fmin(x, window_width - 120 - 4), 0);
    width = std::fmax(std::fmin(width, window_width - x - 4), 120);
    double height = SUGGEST_PADDING + SUGGEST_ROW_HEIGHT * static_cast<double>(rows);
    height = std::fmin(height, std::fmax(window_height - y - 8, SUGGEST_PADDING + SUGGEST_ROW_HEIGHT));
    return platform::Rect{
        to_physical(x * scale, std::numeric_limits<std::int32_t>::min()),
        to_physical(y * scale, std::numeric_limits<std::int32_t>::min()),
        to_physical(width * scale, 0),
        to_physical(height * scale, 0),
    };
}

std::string suggestions_json(Suggestions const& rows)
{
    std::string out;
    {
        ObjectText document(out);
        document.text("complete", rows.completion);
        auto& list = document.key("rows");
        list.push_back('[');
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            if (i)
                list.push_back(',');
            auto const& row = rows.rows[i];
            ObjectText item(list);
            item.text("kind", suggestion_kind_name(row.kind));
            item.text("title", row.title);
            item.text("url", display_address(row.url));
        }
        list.push_back(']');
        document.text("text", rows.text);
    }
    return out;
}

void register_suggest_commands(CommandTable& table)
{
    // Sent at most once a frame while the user types; the settings page has no field.
    table.add("suggest", [](AppState& state, CommandArgs const& args) {
        if (args.settings_tab() || !state.address_focused)
            return;
        auto const text = args.string("text").value_or("");
        show_suggestions(state, field_box(args), suggest(state, text, args.boolean("complete", true), seconds_now()));
    });
    table.add("suggestsel", [](AppState& state, CommandArgs const& args) {
        if (suggest_open(state))
            state.overlay->view->evaluate_script("window.__sel&&window.__sel(" +
                                                 shortest_number(args.number("index", -1)) + ")");
    });
    table.add("suggestopen", [](AppState& state, CommandArgs const& args) {
        if (!args.settings_tab())
            open_row(state, args);
    });
    // Shift+Supr on a visited page's row: gone from the history, and from the list.
    table.add("suggestdel", [](AppState& state, CommandArgs const& args) {
        auto const* row = chosen_row(state, args);
        if (args.settings_tab() || !row || row->kind != SuggestionKind::History || !state.overlay)
            return;
        std::string const url = row->url;
        std::string const text = last_suggestions(state)->text;
        delete_history(state, url);
        FieldBox box;
        if (state.window) {
            double const scale = state.window->scale_factor();
            box = FieldBox{state.overlay->bounds.x / scale, state.overlay->bounds.y / scale,
                           state.overlay->bounds.width / scale};
        }
        show_suggestions(state, box, suggest(state, text, false, seconds_now()));
    });
}

}  // namespace sorvel
