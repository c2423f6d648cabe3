#include "chrome/snapshot.h"

#include <algorithm>

#include "core/downloads.h"
#include "core/json_text.h"
#include "core/model.h"
#include "core/url.h"
#include "library/bookmarks.h"

namespace sorvel {

namespace {

constexpr std::size_t SNAPSHOT_HISTORY_LIMIT = 500;

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_toast(std::string& out, Toast const& toast)
{
    out += "\"toast\":";
    if (toast)
        append_json_string(out, *toast);
    else
        out += "null";
}

// The keys are sorted (but for dl and downloads, which follow history in the
// settings variant): active, bookmarks, browsers, dl, history, maximized,
// perms, section, section_seq, settings, starred, tabs, toast; the chrome
// variant has no browsers, downloads, history, perms or section, the settings
// variant no starred.
void append_bookmarks(std::string& out, std::vector<Bookmark> const& bookmarks, std::size_t limit)
{
    out += "\"bookmarks\":[";
    auto n = std::min(bookmarks.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        auto const& b = bookmarks[i];
        if (i)
            out.push_back(',');
        out += "{\"folder\":";
        append_json_string(out, b.folder);
        out += ",\"title\":";
        append_json_string(out, b.title);
        out += ",\"url\":";
        append_json_string(out, b.url);
        out.push_back('}');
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

// The Descargas section: the whole list, newest first.
void append_downloads(std::string& out, AppState const& state)
{
    out += "\"downloads\":[";
    for (std::size_t i = 0; i < state.downloads.size(); ++i) {
        auto const& d = state.downloads[i];
        if (i)
            out.push_back(',');
        out += "{\"error\":";
        append_json_string(out, d.record.error);
        out += ",\"id\":";
        out += std::to_string(d.id);
        out += ",\"name\":";
        append_json_string(out, d.record.name);
        out += ",\"private\":";
        append_bool(out, d.is_private);
        out += ",\"received\":";
        out += std::to_string(d.record.received);
        out += ",\"remaining\":";
        out += std::to_string(d.remaining_seconds);
        out += ",\"state\":";
        append_json_string(out, d.record.state);
        out += ",\"total\":";
        out += std::to_string(d.record.total);
        out += ",\"url\":";
        append_json_string(out, d.record.url);
        out.push_back('}');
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
    auto const& s = state.settings;
    out += "\"settings\":{\"home\":";
    append_json_string(out, s.home);
    out += ",\"restore_session\":";
    append_bool(out, s.restore_session);
    out += ",\"show_bookmarks_bar\":";
    append_bool(out, s.show_bookmarks_bar);
    out += ",\"tracking\":";
    append_json_string(out, s.tracking);
    out += "},";
}

void append_tabs(std::string& out, AppState const& state)
{
    out += "\"tabs\":[";
    bool first = true;
    for (auto const& t : state.tabs) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"id\":";
        out += std::to_string(t.id);
        out += ",\"loading\":";
        append_bool(out, t.loading);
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

void append_settings_extra(std::string& out, AppState const& state)
{
    out += "\"browsers\":[";
    for (std::size_t i = 0; i < state.browsers.size(); ++i) {
        if (i)
            out.push_back(',');
        append_json_string(out, state.browsers[i]);
    }
    out += "],\"history\":[";
    auto n = std::min(state.history.size(), SNAPSHOT_HISTORY_LIMIT);
    for (std::size_t i = 0; i < n; ++i) {
        auto const& h = state.history[i];
        if (i)
            out.push_back(',');
        out += "{\"title\":";
        append_json_string(out, h.title);
        out += ",\"ts\":";
        out += std::to_string(h.ts);
        out += ",\"url\":";
        append_json_string(out, h.url);
        out.push_back('}');
    }
    out += "],";
}

void append_perms_and_section(std::string& out, AppState const& state)
{
    out += "\"perms\":{";
    {
        std::lock_guard lock(state.permissions->mutex);
        bool first_host = true;
        for (auto const& [host, kinds] : state.permissions->map) {
            if (!first_host)
                out.push_back(',');
            first_host = false;
            append_json_string(out, host);
            out += ":{";
            bool first_kind = true;
            for (auto const& [kind, value] : kinds) {
                if (!first_kind)
                    out.push_back(',');
                first_kind = false;
                append_json_string(out, kind);
                out.push_back(':');
                append_json_string(out, value);
            }
            out.push_back('}');
        }
    }
    out += "},\"section\":";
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
    append_settings(out, state);
    auto const* tab = active_tab(state);
    out += "\"starred\":";
    append_bool(out, tab && is_bookmarked(state, tab->url));
    out.push_back(',');
    append_tabs(out, state);
    append_toast(out, toast);
    out.push_back('}');
}

// Without `with_bookmarks` the document has no "bookmarks" key, and the page
// keeps the list it was last given.
void append_settings_snapshot(std::string& out, AppState const& state, bool maximized, Toast const& toast,
                              bool with_bookmarks)
{
    append_active(out, state);
    if (with_bookmarks)
        append_bookmarks(out, state.bookmarks, state.bookmarks.size());
    append_settings_extra(out, state);
    append_download_progress(out, state);
    append_downloads(out, state);
    out += "\"maximized\":";
    append_bool(out, maximized);
    out.push_back(',');
    append_perms_and_section(out, state);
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
    append_settings_snapshot(out, state, maximized, toast, true);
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

namespace chrome {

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

    // Settings pages get the bookmark list only when it changed since their
    // last push; the same document serves every page that needs the same one.
    std::optional<bool> built_with_bookmarks;
    for (auto& tab : state.tabs) {
        if (!tab.settings_page || !tab.view)
            continue;
        bool const with_bookmarks = tab.pushed_bookmarks_version != state.bookmarks_version;
        tab.pushed_bookmarks_version = state.bookmarks_version;
        if (tab.id == state.active && toast) {
            tab.view->evaluate_script(script(chrome_script, [&](std::string& out) {
                append_settings_snapshot(out, state, maximized, toast, with_bookmarks);
            }));
            continue;
        }
        if (built_with_bookmarks != with_bookmarks)
            script(settings_script, [&](std::string& out) {
                append_settings_snapshot(out, state, maximized, std::nullopt, with_bookmarks);
            });
        built_with_bookmarks = with_bookmarks;
        tab.view->evaluate_script(settings_script);
    }
}

}  // namespace chrome

}  // namespace sorvel
