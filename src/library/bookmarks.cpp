/*
 * Edits the flat list state.bookmarks in place and answers whether an address is in it. The
 * functions that change the list end in bookmarks_changed, whose new version makes is_bookmarked
 * rebuild its address set at the next question and whose store mark gets the list written.
 * Addresses are compared as exact strings, so two that differ only in a trailing slash are two
 * bookmarks.
 */
#include "library/bookmarks.h"

#include <algorithm>

#include "core/model.h"
#include "core/stores.h"

namespace sorvel {

void bookmarks_changed(AppState& state)
{
    // is_bookmarked and the suggestions' cache compare this number with the one they last saw; a
    // change that skipped it could leave them answering from the old list.
    ++state.bookmarks_version;
    mark_store(state, StoreId::bookmarks);
}

bool is_bookmarked(AppState const& state, std::string const& url)
{
    // The state is const, yet the index is refilled here: it is only a cache of the list, rebuilt
    // at most once per version.
    auto& index = state.bookmark_index;
    if (index.version != state.bookmarks_version) {
        index.urls.clear();
        index.urls.reserve(state.bookmarks.size());
        for (auto const& b : state.bookmarks)
            index.urls.insert(b.url);
        index.version = state.bookmarks_version;
    }
    return index.urls.contains(url);
}

void star(AppState& state)
{
    auto const* tab = active_tab(state);
    if (!tab)
        return;
    std::string const url = tab->url;
    std::string const title = tab->title;
    // With the address listed twice, this takes out the earlier entry and the page still counts as
    // bookmarked.
    auto first = std::find_if(state.bookmarks.begin(), state.bookmarks.end(),
                              [&](Bookmark const& b) { return b.url == url; });
    if (first != state.bookmarks.end())
        state.bookmarks.erase(first);
    else if (url.starts_with("http"))
        state.bookmarks.push_back({title.empty() ? url : title, url, ""});
    bookmarks_changed(state);
    hand_focus_to_page(state);
}

bool bookmark_active_page(AppState& state)
{
    auto const* tab = active_tab(state);
    if (!tab || !(tab->url.starts_with("http://") || tab->url.starts_with("https://")))
        return false;
    state.edited_bookmark = tab->url;
    // Asked before the push below, after which the answer would be yes in either case.
    state.bookmark_just_added = !is_bookmarked(state, tab->url);
    if (!state.bookmark_just_added)
        return true;
    state.bookmarks.push_back({tab->title.empty() ? tab->url : tab->title, tab->url, ""});
    bookmarks_changed(state);
    return true;
}

void edit_bookmark(AppState& state, std::string const& url, std::string const& title, std::string const& folder)
{
    auto it =
        std::find_if(state.bookmarks.begin(), state.bookmarks.end(), [&](Bookmark const& b) { return b.url == url; });
    if (it == state.bookmarks.end())
        return;
    if (!title.empty())
        it->title = title;
    // Unlike an empty title, an empty folder is stored. The editbm command passes "" for a missing
    // argument, so leaving the folder out clears it.
    it->folder = folder;
    bookmarks_changed(state);
}

void delete_bookmarks(AppState& state, std::string const& url)
{
    std::erase_if(state.bookmarks, [&](Bookmark const& b) { return b.url == url; });
    bookmarks_changed(state);
}

void set_bookmarks_bar(AppState& state, bool shown)
{
    state.settings.show_bookmarks_bar = shown;
    mark_store(state, StoreId::settings);
    mark_layout(state);
}

std::string add_imported_bookmarks(AppState& state, std::vector<Bookmark> const& imported)
{
    // One set of the addresses present, so that a whole library imported into
    // a whole library stays linear. The views point into the list, whose
    // storage is reserved first, and into `imported`.
    state.bookmarks.reserve(state.bookmarks.size() + imported.size());
    std::unordered_set<std::string_view> present;
    present.reserve(state.bookmarks.size() + imported.size());
    // A short string may keep its characters inside itself, so a reallocation in the loop below
    // would leave these views dangling; the reserve covers the case where every import is new.
    for (auto const& b : state.bookmarks)
        present.insert(b.url);
    std::size_t added = 0;
    for (auto const& b : imported) {
        // The insert both asks and records, so an address repeated within the import is added
        // once. With a listed and a, b, b imported, added ends at 1 and the toast gives 1
        // imported, 2 already present.
        if (!present.insert(b.url).second)
            continue;
        state.bookmarks.push_back(b);
        ++added;
    }
    bookmarks_changed(state);
    return std::to_string(added) + " marcadores importados (" + std::to_string(imported.size() - added) +
           " ya existían)";
}

void register_bookmark_commands(CommandTable& table)
{
    table.add("star", [](AppState& state, CommandArgs const&) { star(state); });
    table.add("delbm", [](AppState& state, CommandArgs const& args) {
        if (auto url = args.string("url"))
            delete_bookmarks(state, *url);
    });
    table.add("editbm", [](AppState& state, CommandArgs const& args) {
        if (auto url = args.string("url"))
            edit_bookmark(state, *url, args.string("title").value_or(""), args.string("folder").value_or(""));
    });
    table.add("togglebar",
              [](AppState& state, CommandArgs const&) { set_bookmarks_bar(state, !state.settings.show_bookmarks_bar); });
    table.add("setbar",
              [](AppState& state, CommandArgs const& args) { set_bookmarks_bar(state, args.boolean("value", true)); });
}

}  // namespace sorvel
