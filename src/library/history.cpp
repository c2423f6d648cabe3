#include "library/history.h"

#include <algorithm>
#include <chrono>

#include "core/model.h"
#include "core/stores.h"
#include "library/search_text.h"

namespace sorvel {

namespace {

std::uint64_t now_seconds()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool is_web_address(std::string const& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

void history_changed(AppState& state) { ++state.history_version; }

std::vector<std::size_t> search_history(AppState const& state, std::string const& folded_query)
{
    std::vector<std::size_t> matches;
    auto const& history = state.history;
    for (std::size_t i = 0; i < history.size(); ++i) {
        auto const& e = history[i];
        if (folded_query.empty() || fold_for_search(e.title).find(folded_query) != std::string::npos ||
            fold_for_search(e.url).find(folded_query) != std::string::npos)
            matches.push_back(i);
    }
    return matches;
}

void record_visit(AppState& state, Tab& tab)
{
    auto const& url = tab.url;
    auto const& title = tab.title;
    if (!is_web_address(url))
        return;
    auto& history = state.history;
    auto now = now_seconds();
    if (!history.empty() && history.front().url == url) {
        history.front().ts = now;
        if (!title.empty())
            history.front().title = title;
    } else {
        history.insert(history.begin(), HistoryEntry{url, title, now});
        if (history.size() > HISTORY_LIMIT)
            history.resize(HISTORY_LIMIT);
    }
    tab.visit_awaits_title = history.front().title.empty();
    history_changed(state);
    mark_store(state, StoreId::history);
}

void update_history_title(AppState& state, Tab& tab)
{
    // A private page never writes into the history, not even the title of
    // an entry of the same address.
    if (tab.is_private)
        return;
    auto& history = state.history;
    // The engine empties the title as the next document commits and may say
    // so before it reports that document's address: an empty title would
    // then wipe out the title of the page just left. A visit keeps its title.
    if (tab.title.empty())
        return;
    if (!history.empty() && history.front().url == tab.url) {
        if (history.front().title != tab.title) {
            history.front().title = tab.title;
            history_changed(state);
        }
        tab.visit_awaits_title = false;
        return;
    }
    // The engine reports a page's title after its load has finished, so with
    // several tabs loading the visit may no longer be the newest entry.
    if (!tab.visit_awaits_title)
        return;
    tab.visit_awaits_title = false;
    auto it = std::find_if(history.begin(), history.end(), [&](HistoryEntry const& e) { return e.url == tab.url; });
    if (it != history.end() && it->title.empty()) {
        it->title = tab.title;
        history_changed(state);
    }
}

void delete_history(AppState& state, std::string const& url)
{
    std::erase_if(state.history, [&](HistoryEntry const& e) { return e.url == url; });
    history_changed(state);
    mark_store(state, StoreId::history);
}

void clear_history(AppState& state)
{
    state.history.clear();
    history_changed(state);
    mark_store(state, StoreId::history);
    tell(state, "Historial borrado");
}

void register_history_commands(CommandTable& table)
{
    table.add("clearhistory", [](AppState& state, CommandArgs const&) { clear_history(state); });
    table.add("delhist", [](AppState& state, CommandArgs const& args) {
        if (auto url = args.string("url"))
            delete_history(state, *url);
    });
}

}  // namespace sorvel
