#include "library/suggest.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/records.h"
#include "core/url.h"
#include "core/utf8.h"

namespace sorvel {

// Each bookmark folded once, so that a keystroke over a hundred thousand
// bookmarks is a scan of memory rather than a hundred thousand foldings;
// when the list changes, only the records that changed are folded again.
struct SuggestCache {
    struct Record {
        std::string title, url;  // as folded last, to tell what changed
        std::string folded;  // title, 0x1F, address as typed
        std::uint64_t letters = 0;  // letters_of(folded)
        std::size_t url_hash = 0;
    };
    std::uint64_t bookmarks_version = 0;
    std::vector<Record> records;  // one per bookmark, in list order
    // Their letters and address hashes side by side, for the scans that
    // look at every bookmark.
    std::vector<std::uint64_t> letters;
    std::vector<std::size_t> url_hashes;

    // The bookmarks whose address was visited, in list order, for the
    // bookmark list and the history they were found for.
    std::uint64_t visited_for_bookmarks = 0, visited_for_history = 0;
    std::vector<std::uint32_t> visited;

    // The visits' entries folded, index by index, for the history they were folded for.
    std::uint64_t history_version = 0;
    std::vector<std::string> history_folded;

    Suggestions last;
};

namespace {

// Index c - 0xC0 of U+00C0 ... U+00FF, then c - 0x100 of U+0100 ... U+017F.
// '_' keeps the character; the capitals stand for two letters (see pair_of).
constexpr std::string_view LATIN_1 = "aaaaaaAceeeeiiiidnooooo_ouuuuyTSaaaaaaAceeeeiiiidnooooo_ouuuuyTy";
constexpr std::string_view LATIN_A =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiJJjjkkkllllllllllnnnnnnnnnoooooo"
    "OOrrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(LATIN_1.size() == 64 && LATIN_A.size() == 128);

char const* pair_of(char c)
{
    switch (c) {
    case 'A': return "ae";
    case 'T': return "th";
    case 'S': return "ss";
    case 'J': return "ij";
    case 'O': return "oe";
    }
    return nullptr;
}

void fold_into(std::string& out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte));
            ++i;
            continue;
        }
        std::size_t const length = utf8_sequence_length(text, i);
        if (length == 0) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t next = i;
        char32_t const cp = decode_utf8(text, next);
        char mapped = '_';
        if (cp >= 0xC0 && cp < 0x100)
            mapped = LATIN_1[cp - 0xC0];
        else if (cp >= 0x100 && cp < 0x180)
            mapped = LATIN_A[cp - 0x100];
        if (mapped != '_') {
            if (char const* two = pair_of(mapped))
                out.append(two);
            else
                out.push_back(mapped);
        } else if (cp >= 0x300 && cp < 0x370) {
            // A mark written apart from its letter goes as the precomposed ones do.
        } else if ((cp >= 0x391 && cp <= 0x3A9) || (cp >= 0x410 && cp <= 0x42F)) {
            append_utf8(out, cp + 0x20);
        } else if (cp >= 0x400 && cp <= 0x40F) {
            append_utf8(out, cp + 0x50);
        } else {
            out.append(text.substr(i, length));
        }
        i = next;
    }
}

// The part of an address people type: without the scheme and "www.".
std::string_view typed_part(std::string_view url)
{
    if (auto scheme = url.find("://"); scheme != std::string_view::npos && scheme < 12)
        url.remove_prefix(scheme + 3);
    if (url.starts_with("www."))
        url.remove_prefix(4);
    return url;
}

void append_entry(std::string& out, std::string_view title, std::string_view url)
{
    fold_into(out, title);
    out.push_back('\x1F');
    fold_into(out, typed_part(url));
}

// The typed words, folded; control characters part them as spaces do, so
// that no word can reach across the separators of the folded bookmarks.
std::vector<std::string> words_of(std::string_view text)
{
    std::string folded = fold_text(text);
    std::vector<std::string> words;
    std::string word;
    for (char c : folded) {
        if (static_cast<unsigned char>(c) <= 0x20) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    // The longest first: it is the scan's needle, and the rarest.
    std::stable_sort(words.begin(), words.end(), [](auto const& a, auto const& b) { return a.size() > b.size(); });
    return words;
}

// Which of 64 classes of bytes a text holds (each letter and digit its own,
// the other bytes shared): a record lacking one that a word holds cannot
// hold that word, whatever else it holds.
std::uint64_t letters_of(std::string_view text)
{
    std::uint64_t bits = 0;
    for (char c : text) {
        auto const b = static_cast<unsigned char>(c);
        unsigned const bucket = b >= 'a' && b <= 'z' ? b - 'a' : b >= '0' && b <= '9' ? 26 + (b - '0') : 36 + b % 28;
        bits |= std::uint64_t{1} << bucket;
    }
    return bits;
}

bool holds_all(std::string_view entry, std::vector<std::string> const& words)
{
    return std::all_of(words.begin(), words.end(),
                       [&](std::string const& w) { return entry.find(w) != std::string_view::npos; });
}

bool matches(std::string_view title, std::string_view url, std::vector<std::string> const& words)
{
    std::string entry;
    append_entry(entry, title, url);
    return holds_all(entry, words);
}

bool same(SuggestCache::Record const& record, Bookmark const& b)
{
    return record.url == b.url && record.title == b.title;
}

SuggestCache::Record fold_record(Bookmark const& b)
{
    SuggestCache::Record record{b.title, b.url, {}, 0, std::hash<std::string>{}(b.url)};
    append_entry(record.folded, b.title, b.url);
    record.letters = letters_of(record.folded);
    return record;
}

// Walks the old records beside the new list: a record added, removed or
// changed (one at a time, anywhere) is folded alone, the rest move over.
void refresh(SuggestCache& cache, AppState const& state)
{
    if (cache.bookmarks_version == state.bookmarks_version && cache.records.size() == state.bookmarks.size())
        return;
    cache.bookmarks_version = state.bookmarks_version;
    auto& old = cache.records;
    auto const& list = state.bookmarks;
    // The same length: nothing, or records changed in place (an edit).
    if (old.size() == list.size()) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!same(old[i], list[i])) {
                old[i] = fold_record(list[i]);
                cache.letters[i] = old[i].letters;
                cache.url_hashes[i] = old[i].url_hash;
            }
        return;
    }
    std::vector<SuggestCache::Record> records;
    records.reserve(list.size());
    std::size_t j = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (j < old.size() && same(old[j], list[i])) {
            records.push_back(std::move(old[j++]));
        } else if (j + 1 < old.size() && same(old[j + 1], list[i])) {
            j += 1;  // old[j] was removed
            records.push_back(std::move(old[j++]));
        } else {
            records.push_back(fold_record(list[i]));
            // Unless list[i] was put in before old[j], old[j] became it.
            bool const inserted = j < old.size() && i + 1 < list.size() && same(old[j], list[i + 1]);
            if (!inserted)
                ++j;
        }
    }
    old = std::move(records);
    cache.letters.resize(old.size());
    cache.url_hashes.resize(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        cache.letters[i] = old[i].letters;
        cache.url_hashes[i] = old[i].url_hash;
    }
}

// The bookmarks whose address has visits, each address's first bookmark
// once, in list order; worked out again only when either list changed.
std::vector<std::uint32_t> const& visited_bookmarks(SuggestCache& cache, AppState const& state)
{
    if (cache.visited_for_bookmarks == state.bookmarks_version && cache.visited_for_history == state.history_version)
        return cache.visited;
    cache.visited_for_bookmarks = state.bookmarks_version;
    cache.visited_for_history = state.history_version;
    cache.visited.clear();
    std::unordered_map<std::size_t, std::vector<std::string_view>> urls;
    // A bit per hash, so that the bookmarks of no visit cost one look each.
    std::vector<bool> maybe(std::size_t{1} << 16);
    for (auto const& entry : state.history) {
        auto const hash = std::hash<std::string>{}(entry.url);
        urls[hash].push_back(entry.url);
        maybe[hash & 0xFFFF] = true;
    }
    std::unordered_set<std::string_view> found;
    for (std::uint32_t i = 0; i < cache.records.size(); ++i) {
        if (!maybe[cache.url_hashes[i] & 0xFFFF])
            continue;
        auto const& record = cache.records[i];
        auto it = urls.find(record.url_hash);
        if (it == urls.end())
            continue;
        bool const visited = std::find(it->second.begin(), it->second.end(), record.url) != it->second.end();
        if (visited && found.insert(state.bookmarks[i].url).second)
            cache.visited.push_back(i);
    }
    return cache.visited;
}

std::string_view folded_visit(SuggestCache& cache, AppState const& state, std::size_t i)
{
    if (cache.history_version != state.history_version || cache.history_folded.size() != state.history.size()) {
        cache.history_version = state.history_version;
        cache.history_folded.assign(state.history.size(), std::string());
    }
    auto& folded = cache.history_folded[i];
    if (folded.empty())
        append_entry(folded, state.history[i].title, state.history[i].url);
    return folded;
}

// A visit's weight by its age: the last days count most.
double weight_of(std::uint64_t ts, std::uint64_t now)
{
    std::uint64_t const days = ts >= now ? 0 : (now - ts) / 86400;
    if (days < 4)
        return 100;
    if (days < 14)
        return 70;
    if (days < 31)
        return 50;
    if (days < 90)
        return 30;
    return 10;
}

struct Candidate {
    Suggestion row;
    double score = 0;
    std::size_t order = 0;  // a stable tie-break: tabs, then bookmarks, then visits, each in list order
};

// The host of `url` as typed, when `text` begins it.
std::optional<std::string_view> completed_host(std::string_view url, std::string_view lower_text)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::string_view host = url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#:"));
    if (host.starts_with("www.") && !std::string_view("www.").starts_with(lower_text.substr(0, 4)))
        host.remove_prefix(4);
    if (host.size() <= lower_text.size() || !host.starts_with(lower_text))
        return std::nullopt;
    return host;
}

}  // namespace

char const* suggestion_kind_name(SuggestionKind kind)
{
    switch (kind) {
    case SuggestionKind::Tab: return "tab";
    case SuggestionKind::Bookmark: return "bookmark";
    case SuggestionKind::History: return "history";
    case SuggestionKind::Search: return "search";
    }
    return "history";
}

std::string fold_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    fold_into(out, text);
    return out;
}

Suggestions const* last_suggestions(AppState const& state)
{
    return state.suggest_cache ? &state.suggest_cache->last : nullptr;
}

std::string search_address(std::string_view origin, std::string_view text)
{
    return std::string(origin) + "/search?q=" + form_urlencode(text);
}

std::string search_engine_name(std::string_view origin)
{
    std::string_view host = typed_part(origin);
    host = host.substr(0, host.find_first_of(".:/"));
    std::string name(host);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 32);
    return name;
}

void prepare_suggestions(AppState& state)
{
    if (!state.suggest_cache)
        state.suggest_cache = std::make_shared<SuggestCache>();
    refresh(*state.suggest_cache, state);
    visited_bookmarks(*state.suggest_cache, state);
}

Suggestions suggest(AppState& state, std::string_view text, bool complete, std::uint64_t now)
{
    if (!state.suggest_cache)
        state.suggest_cache = std::make_shared<SuggestCache>();
    auto& cache = *state.suggest_cache;
    Suggestions out;
    out.text = std::string(text);
    auto const words = words_of(text);
    if (words.empty()) {
        cache.last = out;
        return out;
    }
    refresh(cache, state);

    // How often and how recently each address was visited.
    struct Visits {
        double score = 0;
        std::size_t newest = 0;  // its newest entry
    };
    std::unordered_map<std::string_view, Visits> visits;
    visits.reserve(state.history.size());
    for (std::size_t i = 0; i < state.history.size(); ++i) {
        auto const& entry = state.history[i];
        auto [it, fresh] = visits.try_emplace(entry.url, Visits{0, i});
        it->second.score += weight_of(entry.ts, now);
        if (!fresh && state.history[it->second.newest].title.empty() && !entry.title.empty())
            it->second.newest = i;
    }
    auto score_of = [&](std::string_view url) {
        auto it = visits.find(url);
        return it == visits.end() ? 0.0 : it->second.score;
    };

    std::vector<Candidate> candidates;
    std::unordered_set<std::string_view> taken;
    std::size_t order = 0;
    auto offer = [&](SuggestionKind kind, std::string const& title, std::string const& url, TabId tab) {
        if (url.empty() || !taken.insert(url).second)
            return;
        candidates.push_back({Suggestion{kind, title, url, tab}, score_of(url), order++});
    };

    for (auto const& tab : state.tabs)
        if (!tab.settings_page && !tab.is_private && matches(tab.title, tab.url, words))
            offer(SuggestionKind::Tab, tab.title, tab.url, tab.id);

    // Visited bookmarks are judged one by one, as they rank by their visits;
    // of the others only the first few in list order can make the list.
    std::uint64_t needed = 0;
    for (auto const& w : words)
        needed |= letters_of(w);
    auto holds = [&](std::uint32_t i) {
        return (cache.letters[i] & needed) == needed && holds_all(cache.records[i].folded, words);
    };
    auto const& visited = visited_bookmarks(cache, state);
    for (std::uint32_t i : visited)
        if (holds(i))
            offer(SuggestionKind::Bookmark, state.bookmarks[i].title, state.bookmarks[i].url, 0);

    std::size_t unvisited = 0;
    auto next_visited = visited.begin();
    for (std::uint32_t i = 0; unvisited < SUGGESTION_LIMIT && i < cache.records.size(); ++i) {
        while (next_visited != visited.end() && *next_visited < i)
            ++next_visited;
        if ((next_visited != visited.end() && *next_visited == i) || !holds(i))
            continue;
        auto const& b = state.bookmarks[i];
        std::size_t const before = candidates.size();
        offer(SuggestionKind::Bookmark, b.title, b.url, 0);
        unvisited += candidates.size() - before;
    }

    for (auto const& [url, v] : visits) {
        auto const& entry = state.history[v.newest];
        if (!taken.contains(entry.url) && holds_all(folded_visit(cache, state, v.newest), words))
            offer(SuggestionKind::History, entry.title, entry.url, 0);
    }
    // The visits were met in no particular order: their tie-break is the list's.
    for (auto& c : candidates)
        if (c.row.kind == SuggestionKind::History)
            c.order = order + visits[c.row.url].newest;

    std::sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.order < b.order;
    });
    if (candidates.size() > SUGGESTION_LIMIT - 1)
        candidates.resize(SUGGESTION_LIMIT - 1);
    for (auto& c : candidates)
        out.rows.push_back(std::move(c.row));

    // The first row whose host the text begins goes first, completed in the field.
    bool const one_word = text.find_first_of(" \t") == std::string_view::npos;
    std::size_t completed = out.rows.size();
    if (complete && one_word) {
        std::string lower(text);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        for (std::size_t i = 0; i < out.rows.size(); ++i) {
            auto host = completed_host(out.rows[i].url, lower);
            if (!host)
                continue;
            completed = i;
            out.completion = std::string(text) + std::string(host->substr(lower.size()));
            auto const& url = out.rows[i].url;
            std::size_t const host_end = url.find_first_of("/?#", url.find("://") + 3);
            out.completion_url = url.substr(0, host_end) + "/";
            break;
        }
    }
    if (completed < out.rows.size())
        std::rotate(out.rows.begin(), out.rows.begin() + static_cast<std::ptrdiff_t>(completed),
                    out.rows.begin() + static_cast<std::ptrdiff_t>(completed) + 1);

    std::string_view trimmed = text;
    trimmed.remove_prefix(std::min(trimmed.find_first_not_of(" \t"), trimmed.size()));
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(" \t") + 1);
    std::string const shown(trimmed);
    Suggestion search{SuggestionKind::Search, "Buscar «" + shown + "» en " + search_engine_name(SEARCH_ORIGIN),
                      search_address(SEARCH_ORIGIN, shown), 0};
    out.rows.insert(out.rows.begin() + (out.completion.empty() ? 0 : 1), std::move(search));

    cache.last = out;
    return out;
}

}  // namespace sorvel
