#pragma once
// What the address field offers while the user types: open tabs, bookmarks
// and visited pages whose title or address holds every typed word, best
// first, and a search for the text itself. Everything is computed from the
// model on this machine: nothing typed goes anywhere before Enter.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"

namespace sorvel {

enum class SuggestionKind { Tab, Bookmark, History, Search };
// "tab", "bookmark", "history" or "search", as the panel's page reads them.
char const* suggestion_kind_name(SuggestionKind kind);

struct Suggestion {
    SuggestionKind kind = SuggestionKind::History;
    std::string title;
    std::string url;  // a search row: the search address
    TabId tab = 0;  // a tab row: the tab to switch to
    friend bool operator==(Suggestion const&, Suggestion const&) = default;
};

struct Suggestions {
    std::string text;  // what they were made for, as typed
    std::vector<Suggestion> rows;
    // The typed text completed with the rest of the first row's host, and
    // what Enter opens while the field shows it; both empty without one.
    std::string completion;
    std::string completion_url;
};

inline constexpr std::size_t SUGGESTION_LIMIT = 8;

// Lower case without accents, so that "rio" finds "Río" and "ÁRBOL" finds
// "árbol": Latin letters lose their marks (ß, æ, œ become two letters),
// Greek and Cyrillic capitals become small; anything else stays as it is.
std::string fold_text(std::string_view text);

// The rows for `text`, at most SUGGESTION_LIMIT of them. Pages are ranked by
// how often and how recently they were visited (`now` in seconds since
// 1970), an open tab before a bookmark before a plain visit of equal rank;
// one address is one row. The search row comes first, or second behind the
// row whose host `text` begins, which is completed inline when `complete`
// (not after the user deleted text: what is left is what they want).
Suggestions suggest(AppState& state, std::string_view text, bool complete, std::uint64_t now);

// Brings what the suggestions keep of the lists up to date with the model
// (each changed bookmark folded again), so that the first key typed after a
// change costs what any other does. Called when the field takes the keyboard.
void prepare_suggestions(AppState& state);

// The rows made last, for the keys and clicks that choose among them; null before any.
Suggestions const* last_suggestions(AppState const& state);

// The search address of `text` at the engine `origin` ("https://www.google.com").
std::string search_address(std::string_view origin, std::string_view text);
// The engine's name as the user knows it: "Google" for "https://www.google.com".
std::string search_engine_name(std::string_view origin);

}  // namespace sorvel
