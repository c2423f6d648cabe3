// What the settings page costs on the real engine with a large model: the page and the program's
// own answers to its requests for rows (build_rows_answer), on a virtual display as the engine
// tests run. It prints its figures; the checks only confirm that the page did what it should.
#include "engine/settings_page.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace sorvel;
using namespace sorvel::test;

namespace {

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SettingsPageTest, MarcadoresWith50000Bookmarks)
{
    AppState state;
    for (int i = 0; i < 50000; ++i)
        state.bookmarks.push_back({"Marcador número " + std::to_string(i),
                                   "https://marcador" + std::to_string(i) + ".test/",
                                   i % 3 ? "Barra/Carpeta " + std::to_string(i % 17) : ""});
    for (int i = 0; i < 1000; ++i)
        state.history.push_back(
            {"https://historial" + std::to_string(i) + ".test/", std::string(5000, 'v'), 1760000000});
    state.browsers = {"Chrome", "Firefox"};

    // The section opens: the push, the page's request, the answer, the rows drawn.
    auto start = std::chrono::steady_clock::now();
    push(state, "bookmarks", 0.02);
    ASSERT_TRUE(wait_until([&] { return page("bmlist.children.length").get<int>() > 0; }));
    double const first_rows = ms_since(start);

    // A delete: the program's push, then the page's request and its answer.
    start = std::chrono::steady_clock::now();
    state.bookmarks.erase(state.bookmarks.begin() + 3);
    ++state.bookmarks_version;
    push(state, "", 0.02);
    ASSERT_TRUE(wait_until([&] { return page("bmlist.children[3].entry.url") == "https://marcador4.test/"; }));
    double const deleted = ms_since(start);

    // Pushes of tab-title changes, as from a page that retitles itself, timed inside the page.
    std::string script;
    state_script(script, build_settings_snapshot(state, false, std::nullopt));
    run("window.__bench = " + json(script.substr(15, script.size() - 16)).dump());
    double const title_push =
        page("{ const t = performance.now(); for (let i = 0; i < 500; ++i) window.__state(JSON.parse(window.__bench));"
             " return (performance.now() - t) / 500; }");
    // One step of scrolling far down: the request and the answer.
    start = std::chrono::steady_clock::now();
    run("main.scrollTop = bmlist.offsetTop + 30000 * 48");
    serve(state, 0.05);
    double const scrolled = ms_since(start);
    EXPECT_LE(page("bmlist.children.length").get<int>(), 40);

    std::printf("settings page, 50000 bookmarks and 1000 visits of 5000 characters: first rows of Marcadores %.0f ms; "
                "a delete shown %.0f ms; a scroll far down %.0f ms (wait for quiet included); one title push %.3f ms; "
                "a push document %zu bytes\n",
                first_rows, deleted, scrolled, title_push, script.size());
    RecordProperty("first_rows_ms", std::to_string(first_rows));
    RecordProperty("delete_shown_ms", std::to_string(deleted));
    RecordProperty("title_push_ms", std::to_string(title_push));
}

}  // namespace
