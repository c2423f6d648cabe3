// The state push that follows every navigation event: the session text and
// both snapshot variants built and serialised and handed to the views. The
// session file's write itself is left out.

#include <benchmark/benchmark.h>

#include "chrome/snapshot.h"
#include "core/stores.h"
#include "support/fake_platform.h"
#include "tabs/tabs.h"

using namespace sorvel;

namespace {

struct Model {
    test::FakeToolkit toolkit;
    AppState state;

    Model(int tabs, int bookmarks, int history, bool settings_tab)
    {
        state.toolkit = &toolkit;
        state.window = *toolkit.create_window({});
        state.chrome_view = *toolkit.create_web_view(*state.window, {});
        for (int i = 0; i < tabs; ++i) {
            Tab tab;
            tab.view = *toolkit.create_web_view(*state.window, {});
            tab.id = state.next_tab_id++;
            tab.title = "Página de prueba número " + std::to_string(i) + " \"con comillas\"";
            tab.url = "https://www.ejemplo" + std::to_string(i) + ".test/ruta/a/la/pagina?q=" + std::to_string(i);
            tab.settings_page = settings_tab && i == tabs - 1;
            state.tabs.push_back(std::move(tab));
        }
        state.active = 1;
        for (auto* view : toolkit.views)
            view->record_scripts = false;
        for (int i = 0; i < bookmarks; ++i)
            state.bookmarks.push_back({"Marcador " + std::to_string(i), "https://marcador" + std::to_string(i) + ".test/",
                                       i % 3 ? "Barra/Carpeta" : ""});
        for (int i = 0; i < history; ++i)
            state.history.push_back({"https://historial" + std::to_string(i) + ".test/pagina", "Visita " + std::to_string(i),
                                     1760000000u + static_cast<unsigned>(i)});
        for (int i = 0; i < 20; ++i)
            state.permissions->map["sitio" + std::to_string(i) + ".test"]["camera"] = "allow";
    }

    ~Model()
    {
        // The double keeps every caption it was given.
        toolkit.window->titles.clear();
        state.tabs.clear();
        state.chrome_view.reset();
        state.window.reset();
    }
};

// range(0) scales the model: 1 is 50 tabs, 1000 bookmarks, 1000 visits.
void push(benchmark::State& bench, bool settings_tab)
{
    auto n = static_cast<int>(bench.range(0));
    Model model(50 * n, 1000 * n, 1000 * n, settings_tab);
    for (auto _ : bench) {
        auto session = session_to_save(model.state);
        auto text = session ? serialise_session(*session) : std::string();
        benchmark::DoNotOptimize(text);
        push_state(model.state);
    }
}

void BM_SaveAndPush(benchmark::State& bench) { push(bench, false); }

// range(0) bookmarks with 50 tabs and 1000 visits: a push costs what the
// chrome page shows, so 100 000 bookmarks cost about what 1000 do.
void BM_SaveAndPushBookmarks(benchmark::State& bench)
{
    Model model(50, static_cast<int>(bench.range(0)), 1000, false);
    for (auto _ : bench) {
        auto session = session_to_save(model.state);
        auto text = session ? serialise_session(*session) : std::string();
        benchmark::DoNotOptimize(text);
        push_state(model.state);
    }
}
void BM_SaveAndPushWithSettingsPage(benchmark::State& bench) { push(bench, true); }

}  // namespace

BENCHMARK(BM_SaveAndPush)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAndPushBookmarks)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAndPushWithSettingsPage)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

