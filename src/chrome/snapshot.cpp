#include "chrome/snapshot.h"

#include <algorithm>

#include "core/downloads.h"
#include "core/json_text.h"
#include "core/record_fields.h"
#include "core/model.h"
#include "core/url.h"
#include "chrome/settings_lists.h"
#include "library/bookmarks.h"

namespace sorvel {

namespace {

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_toast(std::string& out, Toast const& toast)
{
    out += "\"toast\":";
    if (toast)
        append_json_string(out, *toast);
    else
        out += "null";
}

// The keys are sorted: active, bookmarks, browsers, dl, downloads, lists,
// maximized, nav, section, section_seq, settings, starred, tabs, toast; the
// chrome variant has no browsers, downloads, lists or section, the settings
// variant no bookmarks, nav or starred.
}  // namespace

void append_bookmark(std::string& out, Bookmark const& b)
{
    append_page_record<BOOKMARK_FIELDS, AS_STORED<Bookmark>>(out, b, b);
}

namespace {

void append_bookmarks(std::string& out, std::vector<Bookmark> const& bookmarks, std::size_t limit)
{
    out += "\"bookmarks\":[";
    auto n = std::min(bookmarks.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out.push_back(',');
        append_bookmark(out, bookmarks[i]);
    }
    out += "],";
}

// The toolbar's button: how many downloads run and how far they are.
void append_download_progress(std::string& out, AppState const& state)
{
    auto progress = download_progress(state);
    out += "\"dl\":{\"percent\":";
    out += std::to_string(progress.percent);
    out += ",\"running\":";
    out += std::to_string(progress.running);
    out += "},";
}

// What the Descargas section shows of a download besides its record: the
// model's number, whether it came from a private tab and the time left; the
// saved file's path and the start time stay with the program.
constexpr std::array<PageMember<Download>, 5> DOWNLOAD_PAGE{{
    {"id", [](std::string& out, Download const& d) { append_json_unsigned(out, d.id); }},
    {"path", nullptr},
    {"private", [](std::string& out, Download const& d) { append_bool(out, d.is_private); }},
    {"remaining", [](std::string& out, Download const& d) { out += std::to_string(d.remaining_seconds); }},
    {"ts", nullptr},
}};

// The Descargas section: the whole list, newest first.
void append_downloads(std::string& out, AppState const& state)
{
    out += "\"downloads\":[";
    for (std::size_t i = 0; i < state.downloads.size(); ++i) {
        auto const& d = state.downloads[i];
        if (i)
            out.push_back(',');
        append_page_record<DOWNLOAD_FIELDS, DOWNLOAD_PAGE>(out, d, d.record);
    }
    out += "],";
}

void append_active(std::string& out, AppState const& state)
{
    out += "{\"active\":";
    out += std::to_string(state.active);
    out.push_back(',');
}

void append_settings(std::string& out, AppState const& state)
{
    out += "\"settings\":";
    append_page_record<SETTINGS_FIELDS, AS_STORED<Settings>>(out, state.settings, state.settings);
    out.push_back(',');
}

void append_tabs(std::string& out, AppState const& state)
{
    out += "\"tabs\":[";
    bool first = true;
    for (auto const& t : state.tabs) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"audio\":";
        append_bool(out, t.playing_audio);
        // A data: address of a PNG the program encoded itself, or empty.
        out += ",\"icon\":";
        append_json_string(out, t.icon);
        out += ",\"id\":";
        out += std::to_string(t.id);
        out += ",\"loading\":";
        append_bool(out, t.loading);
        out += ",\"muted\":";
        append_bool(out, t.muted);
        out += ",\"pending\":";
        append_bool(out, t.pending);
        out += ",\"private\":";
        append_bool(out, t.is_private);
        out += ",\"question\":";
        append_bool(out, t.question_waiting);
        out += ",\"secure\":";
        append_bool(out, t.secure && !t.pending);
        out += ",\"title\":";
        append_json_string(out, t.title);
        out += ",\"url\":";
        append_json_string(out, display_address(t.url));
        out.push_back('}');
    }
    out += "],";
}

void append_browsers(std::string& out, AppState const& state)
{
    out += "\"browsers\":[";
    for (std::size_t i = 0; i < state.browsers.size(); ++i) {
        if (i)
            out.push_back(',');
        append_json_string(out, state.browsers[i]);
    }
    out += "],";
}

void append_section(std::string& out, AppState const& state)
{
    out += "\"section\":";
    append_json_string(out, state.settings_section);
    out += ",\"section_seq\":";
    out += std::to_string(state.settings_section_seq);
    out.push_back(',');
}

// The chrome page shows the bar's first bookmarks and the star: it gets those,
// never the whole list.
void append_chrome_snapshot(std::string& out, AppState const& state, bool maximized, Toast const& toast)
{
    append_active(out, state);
    append_bookmarks(out, state.bookmarks, BOOKMARKS_BAR_LIMIT);
    append_download_progress(out, state);
    out += "\"maximized\":";
    append_bool(out, maximized);
    out.push_back(',');
    auto const* tab = active_tab(state);
    // Whether the active tab has pages behind and ahead, for the look of back and forward.
    bool const has_view = tab && tab->view;
    out += "\"nav\":{\"back\":";
    append_bool(out, has_view && tab->view->can_go_back());
    out += ",\"forward\":";
    append_bool(out, has_view && tab->view->can_go_forward());
    out += "},";
    append_settings(out, state);
    out += "\"starred\":";
    append_bool(out, tab && is_bookmarked(state, tab->url));
    out.push_back(',');
    append_tabs(out, state);
    append_toast(out, toast);
    out.push_back('}');
}

// The long lists go by their heads only: the page asks for the rows it shows
// (settings_lists.h), so a push costs the same with ten bookmarks or 100 000.
void append_settings_snapshot(std::string& out, AppState const& state, bool maximized, Toast const& toast)
{
    append_active(out, state);
    append_browsers(out, state);
    append_download_progress(out, state);
    append_downloads(out, state);
    append_list_heads(out, state);
    out += "\"maximized\":";
    append_bool(out, maximized);
    out.push_back(',');
    append_section(out, state);
    append_settings(out, state);
    append_tabs(out, state);
    append_toast(out, toast);
    out.push_back('}');
}

}  // namespace

std::string build_chrome_snapshot(AppState const& state, bool maximized, Toast const& toast)
{
    std::string out;
    append_chrome_snapshot(out, state, maximized, toast);
    return out;
}

std::string build_settings_snapshot(AppState const& state, bool maximized, Toast const& toast)
{
    std::string out;
    append_settings_snapshot(out, state, maximized, toast);
    return out;
}

std::string const& state_script(std::string& buffer, std::string_view document)
{
    // As a string the page parses: evaluated as an object literal, a key
    // "__proto__" (a host in the permissions) would set the object's prototype
    // instead of being one of its entries.
    buffer.assign("window.__state(");
    append_json_string(buffer, document);
    buffer.push_back(')');
    return buffer;
}

std::string window_caption(AppState const& state)
{
    auto const* tab = active_tab(state);
    if (!tab || tab->title.empty())
        return "Sorvel";
    return tab->title + " - Sorvel";
}

void push_state(AppState& state, Toast const& toast)
{
    // Pushes come at every navigation event and the documents run to many
    // kilobytes: the script is built in place, in buffers that keep their
    // capacity from one push to the next.
    static std::string chrome_script;
    static std::string settings_script;
    static std::string document;
    auto script = [](std::string& buffer, auto&& append_document) -> std::string const& {
        document.clear();
        append_document(document);
        return state_script(buffer, document);
    };

    bool maximized = state.window && state.window->is_maximized();
    if (state.window)
        state.window->set_title(window_caption(state));

    auto const* active = active_tab(state);
    bool settings_active = active && active->settings_page;
    if (state.chrome_view) {
        Toast const& chrome_toast = settings_active ? std::nullopt : toast;
        state.chrome_view->evaluate_script(script(chrome_script, [&](std::string& out) {
            append_chrome_snapshot(out, state, maximized, chrome_toast);
        }));
    }

    // The same document serves every settings page but the one that shows the toast.
    bool built = false;
    for (auto& tab : state.tabs) {
        if (!tab.settings_page || !tab.view)
            continue;
        if (tab.id == state.active && toast) {
            tab.view->evaluate_script(script(chrome_script, [&](std::string& out) {
                append_settings_snapshot(out, state, maximized, toast);
            }));
            continue;
        }
        if (!built)
            script(settings_script, [&](std::string& out) {
                append_settings_snapshot(out, state, maximized, std::nullopt);
            });
        built = true;
        tab.view->evaluate_script(settings_script);
    }
}

}  // namespace sorvel
