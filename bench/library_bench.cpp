// Importing a whole library into a whole library: 100 000 bookmarks, half of
// them already present, into 100 000. The store write is left out.

#include <benchmark/benchmark.h>

#include "core/stores.h"
#include "library/bookmarks.h"

using namespace sorvel;

namespace {

std::vector<Bookmark> numbered(int from, int count)
{
    std::vector<Bookmark> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = from; i < from + count; ++i)
        out.push_back({"Marcador " + std::to_string(i), "https://sitio" + std::to_string(i) + ".test/pagina", "Barra"});
    return out;
}

void BM_AddImportedBookmarks(benchmark::State& bench)
{
    auto const present = numbered(0, 100000);
    auto const imported = numbered(50000, 100000);
    // An unusable data folder: the write fails at once, as the program ignores.
    setenv("XDG_CONFIG_HOME", "/proc/sorvel-bench-nonexistent", 1);
    std::unique_ptr<AppState> state;
    for (auto _ : bench) {
        bench.PauseTiming();
        state = std::make_unique<AppState>();
        state->bookmarks = present;
        bench.ResumeTiming();
        benchmark::DoNotOptimize(add_imported_bookmarks(*state, imported));
    }
}

}  // namespace

BENCHMARK(BM_AddImportedBookmarks)->Unit(benchmark::kMillisecond);

namespace {
void BM_SerialiseBookmarks150k(benchmark::State& bench)
{
    auto const list = numbered(0, 150000);
    for (auto _ : bench)
        benchmark::DoNotOptimize(serialise_bookmarks(list));
}
}  // namespace
BENCHMARK(BM_SerialiseBookmarks150k)->Unit(benchmark::kMillisecond);
