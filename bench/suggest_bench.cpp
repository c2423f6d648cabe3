// One keystroke in the address field: the suggestions for what is typed so
// far, over 1 000 visits and 100 000 bookmarks. Each word is typed letter by
// letter, as a user would, so the figure is the mean cost of one key.

#include <benchmark/benchmark.h>

#include "library/suggest.h"

using namespace sorvel;

namespace {

constexpr std::uint64_t NOW = 1'800'000'000;

std::unique_ptr<AppState> big_library()
{
    auto state = std::make_unique<AppState>();
    for (int i = 0; i < 100000; ++i)
        state->bookmarks.push_back({"Marcador número " + std::to_string(i) + " de la colección",
                                    "https://sitio" + std::to_string(i) + ".test/carpeta/pagina", "Barra"});
    for (int i = 0; i < 1000; ++i)
        state->history.push_back({"https://visitado" + std::to_string(i % 300) + ".test/articulo/" + std::to_string(i),
                                  "Artículo " + std::to_string(i) + " sobre el río y la montaña",
                                  NOW - static_cast<std::uint64_t>(i) * 3600});
    for (int i = 0; i < 20; ++i) {
        Tab tab;
        tab.id = static_cast<TabId>(i + 1);
        tab.title = "Pestaña " + std::to_string(i);
        tab.url = "https://abierta" + std::to_string(i) + ".test/";
        state->tabs.push_back(std::move(tab));
    }
    return state;
}

void typing(benchmark::State& bench, std::string const& word)
{
    auto state = big_library();
    suggest(*state, "x", true, NOW);  // the bookmarks folded once, as after the first key
    for (auto _ : bench)
        for (std::size_t n = 1; n <= word.size(); ++n)
            benchmark::DoNotOptimize(suggest(*state, std::string_view(word).substr(0, n), true, NOW));
    // Seconds per key.
    bench.counters["per_key"] = benchmark::Counter(
        static_cast<double>(word.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Words many entries hold: the list fills at once.
void BM_SuggestKeystrokeCommonWord(benchmark::State& bench) { typing(bench, "marcador"); }
// A word no entry holds: every bookmark is looked at on every key.
void BM_SuggestKeystrokeNoMatch(benchmark::State& bench) { typing(bench, "zqxjw"); }
// A visited page's host, completed inline.
void BM_SuggestKeystrokeVisitedHost(benchmark::State& bench) { typing(bench, "visitado12"); }

// The first key after the bookmark list changed folds the whole list again.
void BM_SuggestAfterBookmarksChanged(benchmark::State& bench)
{
    auto state = big_library();
    for (auto _ : bench) {
        ++state->bookmarks_version;
        benchmark::DoNotOptimize(suggest(*state, "m", true, NOW));
    }
}

// One bookmark put in the middle of the list, or taken away again.
void change_one_bookmark(AppState& state, bool& add)
{
    auto middle = state.bookmarks.begin() + 50000;
    if (add)
        state.bookmarks.insert(middle, {"Marcador nuevo", "https://nuevo.test/", "Barra"});
    else
        state.bookmarks.erase(middle);
    add = !add;
    ++state.bookmarks_version;
}

// The first key after one bookmark was added in the middle of the list, or
// taken away again: the records after it move over without a new folding.
void BM_SuggestAfterABookmarkAddedOrRemoved(benchmark::State& bench)
{
    auto state = big_library();
    suggest(*state, "m", true, NOW);
    bool add = true;
    for (auto _ : bench) {
        change_one_bookmark(*state, add);
        benchmark::DoNotOptimize(suggest(*state, "m", true, NOW));
    }
}

// The same change with the field taking the keyboard before typing starts:
// what the focus costs, and then the first key.
void BM_SuggestFocusAfterABookmarkAddedOrRemoved(benchmark::State& bench)
{
    auto state = big_library();
    suggest(*state, "m", true, NOW);
    bool add = true;
    for (auto _ : bench) {
        bench.PauseTiming();
        change_one_bookmark(*state, add);
        bench.ResumeTiming();
        prepare_suggestions(*state);
    }
}

void BM_SuggestFirstKeyAfterTheFocusThatFollowedAChange(benchmark::State& bench)
{
    auto state = big_library();
    suggest(*state, "m", true, NOW);
    bool add = true;
    for (auto _ : bench) {
        bench.PauseTiming();
        change_one_bookmark(*state, add);
        prepare_suggestions(*state);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(suggest(*state, "m", true, NOW));
    }
}

}  // namespace

BENCHMARK(BM_SuggestKeystrokeCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestKeystrokeNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestKeystrokeVisitedHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestAfterBookmarksChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestAfterABookmarkAddedOrRemoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestFocusAfterABookmarkAddedOrRemoved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuggestFirstKeyAfterTheFocusThatFollowedAChange)->Unit(benchmark::kMillisecond);
