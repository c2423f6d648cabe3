// What one push of the state document costs the settings page on the real engine with a large
// model. It runs on a virtual display as the engine tests do, and prints its figures; the checks
// only confirm that the pushes did what they should.
#include "engine/settings_page.h"

#include <cstdio>
#include <string>

using namespace sorvel;
using namespace sorvel::test;

namespace {

TEST_F(SettingsPageTest, PushHandlingTimeWithManyBookmarks)
{
    auto doc = settings_document();
    json bookmarks = json::array();
    for (int i = 0; i < 10000; ++i)
        bookmarks.push_back(bookmark("Marcador número " + std::to_string(i),
                                     "https://marcador" + std::to_string(i) + ".test/",
                                     i % 3 ? "Barra/Carpeta " + std::to_string(i % 17) : ""));
    json history = json::array();
    // The history holds 1000 visits; the program sends the 500 newest.
    for (int i = 0; i < 500; ++i)
        history.push_back(visit("Visita con un título bastante largo " + std::to_string(i),
                                "https://historial" + std::to_string(i) + ".test/ruta/a/la/pagina", 1760000000 - i));
    doc["bookmarks"] = bookmarks;
    doc["history"] = history;
    doc["browsers"] = {"Chrome", "Firefox"};
    for (int i = 0; i < 20; ++i)
        doc["perms"]["sitio" + std::to_string(i) + ".test"] = {{"camera", "allow"}};
    doc["section"] = "bookmarks";
    push(doc);
    double const first = page("window.__lastPushMs");
    ASSERT_EQ(page("bmlist.children.length"), 10000);

    // Pushes of tab-title changes, as from a page that retitles itself, timed
    // inside the page over many pushes (its clock counts whole milliseconds):
    // without the bookmarks (the program leaves an unchanged list out), and
    // with the same list repeated. Each push gets a document of its own, as
    // from the program.
    auto title_pushes = [&](json d, int count) -> double {
        run("window.__bench = " + d.dump());
        return page("{ const docs = []; for (let i = 0; i < " + std::to_string(count) + "; ++i) {"
                    " const d = structuredClone(window.__bench); d.tabs[0].title = 'Título ' + i; docs.push(JSON.stringify(d)); }"
                    " const t = performance.now(); for (const d of docs) window.__state(d);"
                    " return (performance.now() - t) / docs.length; }");
    };
    auto without_bookmarks = doc;
    without_bookmarks.erase("bookmarks");
    double const title_only = title_pushes(without_bookmarks, 200);
    double const title_same_bookmarks = title_pushes(doc, 20);
    run("delete window.__bench");

    auto one_push = [&](json const& d) -> double {
        push(d);
        return page("window.__lastPushMs");
    };
    // A finished load elsewhere brings a new visit; a bookmark is deleted.
    auto visited = without_bookmarks;
    visited["history"].insert(visited["history"].begin(), visit("Nueva", "https://nueva.test/", 1760000100));
    double const new_visit = one_push(visited);
    auto deleted = doc;
    deleted["history"] = visited["history"];
    deleted["bookmarks"].erase(deleted["bookmarks"].begin() + 5000);
    double const bookmark_deleted = one_push(deleted);

    EXPECT_EQ(page("[bmhead.textContent, bmlist.children.length, hlist.children.length]"),
              json::parse(R"j(["Marcadores (9999)",9999,300])j"));
    EXPECT_EQ(page("bmlist.children[5000].querySelector('.txt span').textContent"), "Marcador número 5001");
    std::printf("settings page, 10000 bookmarks and 500 of 1000 visits; handling time of one push: first %.0f ms; "
                "title only, no bookmarks key %.3f ms; title only, same bookmarks %.3f ms; new visit %.0f ms; "
                "bookmark deleted %.0f ms\n",
                first, title_only, title_same_bookmarks, new_visit, bookmark_deleted);
    RecordProperty("first_push_ms", std::to_string(first));
    RecordProperty("title_push_ms", std::to_string(title_only));
    RecordProperty("title_push_same_bookmarks_ms", std::to_string(title_same_bookmarks));
    RecordProperty("new_visit_push_ms", std::to_string(new_visit));
    RecordProperty("bookmark_deleted_push_ms", std::to_string(bookmark_deleted));
}

}  // namespace
