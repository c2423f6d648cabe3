// Loading each store at a large size, and the store writer next to the JSON
// library's own pretty dump of the same document.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/stores.h"
#include <cstdlib>
#include <filesystem>

namespace sorvel {
namespace {

using ordered = nlohmann::ordered_json;

// The accented letters and the dash put multi-byte UTF-8 in each title, and the time stamps rise
// by one second from entry to entry.
std::vector<HistoryEntry> sample_history()
{
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 1000; ++i)
        history.push_back({"https://www.example.com/articles/" + std::to_string(i) + "?ref=home",
                           "Artículo número " + std::to_string(i) + " — noticias", 1700000000u + i});
    return history;
}

// Every third bookmark, from the first on, has no folder; the others share 17 names. Entry 20 goes
// to "Importados/Carpeta 3", as 20 % 17 is 3.
std::vector<Bookmark> sample_bookmarks(int count = 10000)
{
    std::vector<Bookmark> bookmarks;
    for (int i = 0; i < count; ++i)
        bookmarks.push_back({"Marcador " + std::to_string(i), "https://site" + std::to_string(i) + ".example/path",
                             i % 3 ? "Importados/Carpeta " + std::to_string(i % 17) : ""});
    return bookmarks;
}

// 500 hosts with three kinds each make 1500 decisions; only the one for the camera alternates.
PermissionMap sample_permissions()
{
    PermissionMap map;
    for (int i = 0; i < 500; ++i) {
        auto& kinds = map["host" + std::to_string(i) + ".example.org"];
        kinds["camera"] = i % 2 ? "allow" : "block";
        kinds["microphone"] = "block";
        kinds["geolocation"] = "allow";
    }
    return map;
}

// The values are given by position, so they depend on the order in which Settings takes them.
Settings sample_settings() { return Settings{false, "https://www.example.com/inicio", true, "strict"}; }

Session sample_session()
{
    Session session;
    for (int i = 0; i < 20; ++i)
        session.tabs.push_back("https://www.example.com/tab/" + std::to_string(i));
    session.active = 3;
    return session;
}

// The document overloads rebuild a store's content as a tree for the library to dump, and the
// argument's type picks the one used. ordered_json keeps keys as inserted: url, title, ts here,
// where plain json would sort them to title, ts, url.
ordered document(std::vector<HistoryEntry> const& history)
{
    // Starting from an array makes an empty list come out as [] and not as null.
    ordered doc = ordered::array();
    for (auto const& e : history)
        doc.push_back(ordered{{"url", e.url}, {"title", e.title}, {"ts", e.ts}});
    return doc;
}

ordered document(std::vector<Bookmark> const& bookmarks)
{
    ordered doc = ordered::array();
    // The folder key is written even when the folder is empty.
    for (auto const& b : bookmarks)
        doc.push_back(ordered{{"title", b.title}, {"url", b.url}, {"folder", b.folder}});
    return doc;
}

// One object per host, holding its kinds and decisions. Each insertion into an ordered object
// searches the keys already there, a cost that stays out of the timings because the tree is built
// before the loop.
ordered document(PermissionMap const& map)
{
    ordered doc = ordered::object();
    for (auto const& [host, kinds] : map) {
        ordered inner = ordered::object();
        for (auto const& [kind, decision] : kinds)
            inner[kind] = decision;
        doc[host] = std::move(inner);
    }
    return doc;
}

ordered document(Settings const& s)
{
    return ordered{{"restore_session", s.restore_session}, {"home", s.home},
                   {"show_bookmarks_bar", s.show_bookmarks_bar}, {"tracking", s.tracking}};
}

ordered document(Session const& s) { return ordered{{"tabs", s.tabs}, {"active", s.active}}; }

// Writes the store once into a new folder and then times load on it over and over. The text comes
// from the program's own serialiser, so the loader reads the form the program writes.
template <class Load, class Record>
void bench_load(benchmark::State& state, char const* file_name, std::string const& text, Load load, Record)
{
    // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
    char folder[] = "/tmp/sorvel_bench_XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    write_store(folder, file_name, text);
    // The loaded value is a temporary, so its destruction falls inside the timed iteration.
    for (auto _ : state)
        benchmark::DoNotOptimize(load(folder));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove_all(folder);
}

void BM_load_settings(benchmark::State& state)
{
    bench_load(state, SETTINGS_FILE, serialise_settings(sample_settings()), load_settings, 0);
}
void BM_load_session(benchmark::State& state)
{
    bench_load(state, SESSION_FILE, serialise_session(sample_session()), load_session, 0);
}
void BM_load_history_1000(benchmark::State& state)
{
    bench_load(state, HISTORY_FILE, serialise_history(sample_history()), load_history, 0);
}
void BM_load_bookmarks_10000(benchmark::State& state)
{
    // The count is left to the default of sample_bookmarks, 10,000, the figure in the benchmark's
    // name.
    bench_load(state, BOOKMARKS_FILE, serialise_bookmarks(sample_bookmarks()), load_bookmarks, 0);
}
// Start-up with a very large bookmark collection (about 11 MB on disk). Only
// the load is timed: start-up keeps the list, so its destruction is no part of
// the cost (the 10 000 case above times both).
void BM_load_bookmarks_100000(benchmark::State& state)
{
    char folder[] = "/tmp/sorvel_bench_XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    auto text = serialise_bookmarks(sample_bookmarks(100000));
    write_store(folder, BOOKMARKS_FILE, text);
    for (auto _ : state) {
        // A named variable keeps the list alive until the clock has stopped; a temporary would be
        // destroyed while it ran.
        auto bookmarks = load_bookmarks(folder);
        benchmark::DoNotOptimize(bookmarks);
        state.PauseTiming();
        if (bookmarks.size() != 100000)
            state.SkipWithError("bookmarks not loaded");
        // Destroys the 100,000 bookmarks before the clock resumes.
        bookmarks = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove_all(folder);
}
void BM_load_permissions_500(benchmark::State& state)
{
    bench_load(state, PERMISSIONS_FILE, serialise_permissions(sample_permissions()), load_permissions, 0);
}
// With no unit given, the two small stores are reported in nanoseconds.
BENCHMARK(BM_load_settings);
BENCHMARK(BM_load_session);
BENCHMARK(BM_load_history_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_bookmarks_10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_bookmarks_100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_permissions_500)->Unit(benchmark::kMicrosecond);

// Defines and registers two benchmarks for one sample: BM_serialise_settings and
// BM_library_dump_settings, for example. The first times the way from record to text; the second
// times only the dump, with two spaces of indent, of a tree already built. SAMPLE is called
// without arguments, so a sample function needs a default for each parameter.
#define SERIALISE_PAIR(NAME, SAMPLE, SERIALISE)                                   \
    void BM_serialise_##NAME(benchmark::State& state)                            \
    {                                                                            \
        auto record = SAMPLE();                                                  \
        for (auto _ : state)                                                     \
            benchmark::DoNotOptimize(SERIALISE(record));                         \
    }                                                                            \
    void BM_library_dump_##NAME(benchmark::State& state)                         \
    {                                                                            \
        auto doc = document(SAMPLE());                                           \
        for (auto _ : state)                                                     \
            benchmark::DoNotOptimize(doc.dump(2));                               \
    }                                                                            \
    BENCHMARK(BM_serialise_##NAME)->Unit(benchmark::kMicrosecond);               \
    BENCHMARK(BM_library_dump_##NAME)->Unit(benchmark::kMicrosecond);

// The numbers in the names repeat the sizes set in the sample functions, so a change to one calls
// for the other.
SERIALISE_PAIR(settings, sample_settings, serialise_settings)
SERIALISE_PAIR(session, sample_session, serialise_session)
SERIALISE_PAIR(history_1000, sample_history, serialise_history)
SERIALISE_PAIR(bookmarks_10000, sample_bookmarks, serialise_bookmarks)
SERIALISE_PAIR(permissions_500, sample_permissions, serialise_permissions)

}  // namespace
}  // namespace sorvel
