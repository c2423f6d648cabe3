// The three importers at the sizes a long-used browser reaches: an exported HTML
// file, a Chromium "Bookmarks" file and a Firefox places database, each with
// 100 000 bookmarks (the HTML scanner also at ten times fewer and more, to show
// how its cost grows).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "chromium_file.h"
#include "import/chromium.h"
#include "import/detect.h"
#include "import/firefox.h"
#include "import/html.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// A private folder removed with its content when the benchmark ends.
class ScratchFolder {
public:
    // TMPDIR names the parent folder when it is set and not empty, otherwise /tmp does. A failure
    // to create the folder throws, so an object that exists always owns a folder of its own.
    ScratchFolder()
    {
        char const* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer. After the call
        // the string holds the real name, which is why path is set from it only then.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvel_bench_XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchFolder()
    {
        // With an error_code a failed removal is reported in ec instead of as a filesystem_error,
        // which would end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void write_file(fs::path const& path, std::string const& text)
{
    // An ofstream does not create missing folders, so the whole chain above the file is made
    // first.
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller goes on to read the file.
    std::ofstream(path, std::ios::binary) << text;
}

// As browsers export it: a folder of 100 links after every 100 links, one level
// deeper every tenth folder, with dates and a small icon on each link.
std::string html_file(int links)
{
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
                       "CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    // Counts the folder lists still open inside the outermost one, so that each gets its closing
    // tag.
    int open = 0;
    for (int i = 0; i < links; ++i) {
        if (i % 100 == 0) {
            // Folders nest inside one another until the next multiple of 1000. Links 0, 100 ...
            // 900 open ten folders, each within the last; at link 1000 all ten are closed and
            // "Carpeta 10" starts again at the top level.
            if (i % 1000 == 0)
                for (; open > 0; --open)
                    html += "</DL><p>\n";
            html += "<DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">Carpeta " + std::to_string(i / 100)
                    + " &amp; más</H3>\n<DL><p>\n";
            ++open;
        }
        // The path carries the link's own number, so addresses stay distinct although only 5000
        // hosts take turns. The entity and the <b> element give the scanner something to decode
        // and to skip over inside an address and a title.
        html += "<DT><A HREF=\"https://site" + std::to_string(i % 5000) + ".example.org/articulo/" + std::to_string(i)
                + "?ref=inicio&amp;x=1\" ADD_DATE=\"1700000000\" ICON=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg"
                  "AAABAAAAAQCAYAAAAf8/9h\">Artículo <b>" + std::to_string(i) + "</b> — noticias</A>\n";
    }
    for (; open > 0; --open)
        html += "</DL><p>\n";
    // This last tag closes the list opened in the header, which open does not count.
    return html + "</DL><p>\n";
}

void BM_ScanHtmlBookmarks(benchmark::State& state)
{
    auto const links = static_cast<int>(state.range(0));
    std::string const html = html_file(links);
    for (auto _ : state) {
        auto result = scan_html_bookmarks(html);
        if (result.size() != static_cast<std::size_t>(links))
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    // Complexity() fits a growth curve through the times of the three sizes, and this is the size
    // it uses for each.
    state.SetComplexityN(links);
}
BENCHMARK(BM_ScanHtmlBookmarks)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ImportChromium(benchmark::State& state)
{
    auto const entries = static_cast<int>(state.range(0));
    ScratchFolder scratch;
    auto const text = chromium_file(entries);
    // The text is written once, before the loop, so each iteration times the search for the file,
    // its reading and its parsing, but not its making.
    write_file(scratch.path / "config" / "google-chrome" / "Default" / "Bookmarks", text);
    auto const where = browser_folders_in(scratch.path / "config", scratch.path / "home");
    for (auto _ : state) {
        auto result = import_chromium("Chrome", where);
        if (!result || result->size() != static_cast<std::size_t>(entries))
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportChromium)->Arg(100000)->Unit(benchmark::kMillisecond);

// The places database Firefox wrote for the tests, grown to `count` more
// bookmarks in folders of 100.
void grow_places(fs::path const& database, int count)
{
    // The caller must have put a database with the places tables here: sqlite3_open creates an
    // empty one when the file is absent, and the inserts need the tables.
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the places copy");
    auto run = [&](std::string const& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    };
    // One transaction holds all the inserts, 201,000 for a count of 100,000. Without it SQLite
    // would commit after each row.
    run("BEGIN");
    sqlite3_stmt* place = nullptr;
    sqlite3_stmt* bookmark = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO moz_places (url, title, guid) VALUES (?1, ?2, ?3)", -1, &place, nullptr);
    // This statement serves folder rows and link rows alike. A reset keeps the old bindings, so
    // both uses bind all six parameters again.
    sqlite3_prepare_v2(db,
                       "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &bookmark, nullptr);
    // The zero is never stored: i = 0 starts a folder, which sets the real row id before the first
    // link needs it.
    sqlite3_int64 folder = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0) {
            std::string title = "Carpeta " + std::to_string(i / 100);
            std::string guid = "bench-f-" + std::to_string(i);
            sqlite3_bind_int(bookmark, 1, 2);
            sqlite3_bind_null(bookmark, 2);
            sqlite3_bind_int(bookmark, 3, 3);
            sqlite3_bind_int(bookmark, 4, i / 100);
            // SQLITE_TRANSIENT makes SQLite copy the text. The binding outlives these strings,
            // which are gone at the end of the block.
            sqlite3_bind_text(bookmark, 5, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(bookmark, 6, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(bookmark);
            sqlite3_reset(bookmark);
            // Read before the next insert replaces it. Link 250, for example, gets the id of
            // "Carpeta 2" as its parent and 50 as its position.
            folder = sqlite3_last_insert_rowid(db);
        }
        std::string url = "https://site" + std::to_string(i % 5000) + ".example.org/articulo/" + std::to_string(i);
        std::string title = "Artículo " + std::to_string(i) + " — noticias";
        std::string guid = "bench-" + std::to_string(i);
        sqlite3_bind_text(place, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(place, 3, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(place);
        sqlite3_reset(place);
        // Ties the two rows of a link together: the bookmark's fk column takes this id.
        sqlite3_int64 place_id = sqlite3_last_insert_rowid(db);
        std::string bookmark_guid = "bench-b-" + std::to_string(i);
        sqlite3_bind_int(bookmark, 1, 1);
        sqlite3_bind_int64(bookmark, 2, place_id);
        sqlite3_bind_int64(bookmark, 3, folder);
        sqlite3_bind_int(bookmark, 4, i % 100);
        sqlite3_bind_text(bookmark, 5, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(bookmark, 6, bookmark_guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(bookmark);
        sqlite3_reset(bookmark);
    }
    // Both statements are finalised before the close, since sqlite3_close refuses a connection
    // that still has some.
    sqlite3_finalize(place);
    sqlite3_finalize(bookmark);
    run("COMMIT");
    // Moves whatever a write-ahead log holds into the main file, so that places.sqlite alone has
    // all the rows. It comes after COMMIT because a checkpoint cannot run inside the open
    // transaction.
    run("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

void BM_ImportFirefox(benchmark::State& state)
{
    auto const count = static_cast<int>(state.range(0));
    ScratchFolder scratch;
    auto const profile = scratch.path / "home" / ".mozilla" / "firefox" / "bench.default";
    fs::create_directories(profile);
    // The benchmark works on a copy, so the growth below never reaches the fixture.
    fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "tests/fixtures/import/firefox-old-places.sqlite",
                  profile / "places.sqlite");
    grow_places(profile / "places.sqlite", count);
    auto const where = browser_folders_in(scratch.path / "config", scratch.path / "home");
    for (auto _ : state) {
        auto result = import_firefox(where);
        // The fixture's own five come on top.
        if (!result || result->size() != static_cast<std::size_t>(count) + 5)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ImportFirefox)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorvel
