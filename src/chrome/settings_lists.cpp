/*
 * Answers the settings page's requests for slices of its long lists, as JSON written by hand. The
 * `rows` command finds the settings tab, build_rows_answer caps the count and picks the list's
 * writer, and the result returns to that tab's view as a script. Each writer clamps the range to
 * its list and puts the rows between a shared start and end. The version it sends is the one
 * append_list_heads puts in a state push, so the page can tell whether its rows are still current.
 * Permissions are read under their mutex, and history searches go through one cached result.
 */
#include "chrome/settings_lists.h"


#include <algorithm>
#include <optional>
#include <vector>

#include "chrome/snapshot.h"
#include "core/json_text.h"
#include "core/record_fields.h"
#include "core/model.h"
#include "core/utf8.h"
#include "library/history.h"
#include "library/search_text.h"

namespace sorvel {

namespace {

// Counts pairs of host and kind, not hosts: two hosts with 3 and 1 kinds give 4, one for each row
// permission_rows can write. It takes no lock itself, so the caller must hold the permissions'
// mutex.
std::size_t permission_count(SitePermissions const& permissions)
{
    std::size_t n = 0;
    for (auto const& [host, kinds] : permissions.map)
        n += kinds.size();
    return n;
}

void append_head(std::string& out, char const* name, std::size_t count, std::uint64_t version)
{
    append_json_string(out, name);
    out += ":{\"count\":";
    out += std::to_string(count);
    out += ",\"version\":";
    out += std::to_string(version);
    out.push_back('}');
}

// The first `limit` characters of `text`, never half a character.
std::string_view cut_characters(std::string_view text, std::size_t limit)
{
    std::size_t i = 0;
    // Moves one whole sequence at a time. A length of 0 is taken as one byte, so broken text still
    // moves the loop on. With a limit of 2, "añb" stops at byte 3 and gives "añ".
    for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
        auto len = utf8_sequence_length(text, i);
        i += len ? len : 1;
    }
    return text.substr(0, i);
}

// The matches of the last history search: the page asks again at every
// scroll step, and a search over every visit costs far more than a slice.
struct HistorySearch {
    std::uint64_t version = 0;
    std::string query;
    std::vector<std::size_t> matches;
};

// Keeps only the latest search, keyed by the history's version and the query as typed. The
// reference points into that cache: a later call with another version or query replaces what it
// refers to.
std::vector<std::size_t> const& history_matches(AppState const& state, std::string const& query)
{
    static HistorySearch last;
    if (last.version != state.history_version || last.query != query) {
        // The key is stored after the search, so a search that throws leaves the earlier matches
        // with their own key.
        last.matches = search_history(state, fold_for_search(query));
        last.version = state.history_version;
        last.query = query;
    }
    return last.matches;
}

// Leaves the object and its `rows` array open; append_answer_end must follow to close both.
// `count` is the length of the whole list or of all the matches, not the number of rows in this
// answer.
void append_answer_start(std::string& out, std::size_t count, std::size_t first, std::string_view list,
                         std::string const& query)
{
    out += "{\"count\":";
    out += std::to_string(count);
    out += ",\"first\":";
    out += std::to_string(first);
    out += ",\"list\":";
    append_json_string(out, list);
    out += ",\"q\":";
    append_json_string(out, query);
    out += ",\"rows\":[";
}

void append_answer_end(std::string& out, std::uint64_t version)
{
    out += "],\"version\":";
    out += std::to_string(version);
    out.push_back('}');
}

std::string bookmark_rows(AppState const& state, std::size_t first, std::size_t count)
{
    std::string out;
    auto const& list = state.bookmarks;
    // Clamping `first` before adding keeps `first + count` from wrapping and makes a start past
    // the end an empty answer. With 10 bookmarks, first 8 and count 400 give rows 8 and 9; first
    // 50 becomes 10 and gives none.
    first = std::min(first, list.size());
    auto end = std::min(list.size(), first + count);
    append_answer_start(out, list.size(), first, "bookmarks", "");
    for (auto i = first; i < end; ++i) {
        if (i != first)
            out.push_back(',');
        append_bookmark(out, list[i]);
    }
    append_answer_end(out, state.bookmarks_version);
    return out;
}

// The history section shows titles cut short: a page's title can run to
// megabytes, and the row shows one line of it.
constexpr std::array<PageMember<HistoryEntry>, 1> HISTORY_PAGE{{
    {"title",
     [](std::string& out, HistoryEntry const& h) { append_json_string(out, cut_characters(h.title, HISTORY_TITLE_SENT)); }},
}};

std::string history_rows(AppState const& state, std::size_t first, std::size_t count, std::string const& query)
{
    std::string out;
    // A null pointer means no filter, and then positions are used directly as history indices. An
    // empty query therefore never reaches the search or its cache.
    std::vector<std::size_t> const* matches = query.empty() ? nullptr : &history_matches(state, query);
    auto const total = matches ? matches->size() : state.history.size();
    first = std::min(first, total);
    auto end = std::min(total, first + count);
    append_answer_start(out, total, first, "history", query);
    for (auto i = first; i < end; ++i) {
        // Matches are indices into `state.history`, so any change to the history must also raise
        // `history_version`; otherwise cached indices could point at other entries or past the
        // end.
        auto const& h = state.history[matches ? (*matches)[i] : i];
        if (i != first)
            out.push_back(',');
        append_page_record<HISTORY_FIELDS, HISTORY_PAGE>(out, h, h);
    }
    append_answer_end(out, state.history_version);
    return out;
}

std::string permission_rows(AppState const& state, std::size_t first, std::size_t count)
{
    std::string out;
    // Held until the answer is finished, so the total, the rows and the version all describe the
    // same map.
    std::lock_guard lock(state.permissions->mutex);
    auto const total = permission_count(*state.permissions);
    first = std::min(first, total);
    auto end = std::min(total, first + count);
    append_answer_start(out, total, first, "perms", "");
    std::size_t i = 0;
    for (auto const& [host, kinds] : state.permissions->map) {
        // Passes over a host whose rows all lie before `first`. With hosts of 3, 2 and 4 kinds and
        // first 4, the first host is skipped (3 <= 4), the second is entered (5 > 4), its row 3 is
        // only counted and its row 4 is the first one written.
        if (i + kinds.size() <= first) {
            i += kinds.size();
            continue;
        }
        for (auto const& [kind, value] : kinds) {
            if (i >= end)
                break;
            if (i >= first) {
                if (i != first)
                    out.push_back(',');
                out += "{\"host\":";
                append_json_string(out, host);
                out += ",\"kind\":";
                append_json_string(out, kind);
                out += ",\"value\":";
                append_json_string(out, value);
                out.push_back('}');
            }
            ++i;
        }
        // The break above leaves only the loop over kinds; this one ends the walk over hosts.
        if (i >= end)
            break;
    }
    append_answer_end(out, state.permissions->version);
    return out;
}

}  // namespace

// Writes one member with its trailing comma, so the caller must write another member after it.
void append_list_heads(std::string& out, AppState const& state)
{
    out += "\"lists\":{";
    append_head(out, "bookmarks", state.bookmarks.size(), state.bookmarks_version);
    out.push_back(',');
    append_head(out, "history", state.history.size(), state.history_version);
    out.push_back(',');
    {
        // Count and version are read under one lock, so the page never gets a new version with an
        // old count.
        std::lock_guard lock(state.permissions->mutex);
        append_head(out, "perms", permission_count(*state.permissions), state.permissions->version);
    }
    out += "},";
}

std::string build_rows_answer(AppState const& state, std::string_view list, std::size_t first, std::size_t count,
                              std::string const& query)
{
    count = std::min(count, MAX_ROWS_PER_ANSWER);
    if (list == "bookmarks")
        return bookmark_rows(state, first, count);
    if (list == "history")
        return history_rows(state, first, count, query);
    if (list == "perms")
        return permission_rows(state, first, count);
    // The command sends nothing for an empty answer, so an unknown list gets no reply.
    return {};
}

std::string rows_script(std::string_view answer)
{
    // Handed over as a string the page parses, as the state is (see state_script).
    std::string script = "window.__rows(";
    append_json_string(script, answer);
    script.push_back(')');
    return script;
}

void register_settings_list_commands(CommandTable& table)
{
    // {cmd:"rows", list, first, count, q}: only the settings page asks, and
    // only its own view hears the answer. Nothing in the model changes.
    table.add("rows", [](AppState& state, CommandArgs const& args) {
        auto id = args.settings_tab();
        auto* tab = id ? find_tab(state, *id) : nullptr;
        if (!tab || !tab->view)
            return;
        // The page's numbers arrive as doubles. Negative values, NaN and anything from 1e9 up
        // become 0 before the cast, which is undefined for values the integer can't hold; 2.7
        // becomes 2.
        auto index = [&](char const* key) {
            double n = args.number(key, 0);
            return n >= 0 && n < 1e9 ? static_cast<std::size_t>(n) : std::size_t{0};
        };
        auto answer = build_rows_answer(state, args.string("list").value_or(""), index("first"), index("count"),
                                        args.string("q").value_or(""));
        if (!answer.empty())
            tab->view->evaluate_script(rows_script(answer));
    });
}

}  // namespace sorvel
