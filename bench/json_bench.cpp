// The program's own JSON reader and writer against nlohmann::json, where the
// program meets JSON from outside or builds it often: a command a page posts,
// a 10 MB Chromium "Bookmarks" file, and the overlay panel's document. The
// nlohmann forms are the ones the program used before; the overlay's is kept
// here to check that both give the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "chrome/overlay.h"
#include "core/commands.h"
#include "core/json_reader.h"
#include "core/url.h"
#include "chromium_file.h"
#include "import/chromium.h"
#include "core/model.h"

using namespace sorvel;

namespace {

// As the pages post them: a navigation, a menu's position, a reorder.
std::string const COMMANDS[] = {
    R"({"cmd":"go","text":"https://www.ejemplo.test/ruta/a/la/pagina?q=buscar%20algo&lang=es"})",
    R"({"cmd":"navlist","dir":"back","x":112.5,"y":84})",
    R"({"cmd":"movetab","id":17,"index":3})",
};

// Reads two fields, cmd and x, as BM_CommandOurs does, so the two times compare. The index from
// DenseRange(0, 2) picks the command and has to stay within COMMANDS.
void BM_CommandNlohmann(benchmark::State& state)
{
    auto const& text = COMMANDS[state.range(0)];
    for (auto _ : state) {
        // The false turns exceptions off: malformed text gives a discarded value, on which find
        // returns end(), and the fallbacks below apply.
        auto doc = nlohmann::json::parse(text, nullptr, false);
        auto it = doc.find("cmd");
        std::string cmd = it != doc.end() && it->is_string() ? it->get<std::string>() : "";
        auto x = doc.find("x");
        // Only the second command has an x, 112.5; the other two take the fallback of 0.
        double n = x != doc.end() && x->is_number() ? x->get<double>() : 0;
        benchmark::DoNotOptimize(cmd);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CommandNlohmann)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

void BM_CommandOurs(benchmark::State& state)
{
    auto const& text = COMMANDS[state.range(0)];
    for (auto _ : state) {
        auto args = CommandArgs::parse(text);
        // Same fallbacks as the nlohmann form: an empty cmd and a zero x, also when the text does
        // not parse.
        std::string cmd = args ? args->string("cmd").value_or("") : "";
        double n = args ? args->number("x", 0) : 0;
        benchmark::DoNotOptimize(cmd);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CommandOurs)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

// About 10 MB.
constexpr int CHROMIUM_ENTRIES = 40000;
// Built on the first call and then shared by the three file benchmarks, each of which calls it
// before its loop, so the making is not timed. The qualified name below is needed because this
// function hides the one in sorvel.
std::string const& chromium_file()
{
    static std::string const text = sorvel::chromium_file(CHROMIUM_ENTRIES);
    return text;
}

// What the library alone costs, without the importer's walk: every event
// seen, strings kept as the walk gets them.
struct NullSax {
    // Each handler returns the count after raising it, which is nonzero and so converts to true,
    // the sign to go on. A post-increment would return 0 at the first event and stop the parser
    // there.
    std::size_t events = 0;
    bool null() { return ++events; }
    bool boolean(bool) { return ++events; }
    bool number_integer(nlohmann::json::number_integer_t) { return ++events; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return ++events; }
    bool number_float(nlohmann::json::number_float_t, nlohmann::json::string_t const&) { return ++events; }
    bool string(nlohmann::json::string_t&) { return ++events; }
    // JSON text holds no binary values, so this is not reached here.
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool key(nlohmann::json::string_t&) { return ++events; }
    bool start_object(std::size_t) { return ++events; }
    bool end_object() { return ++events; }
    bool start_array(std::size_t) { return ++events; }
    bool end_array() { return ++events; }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }
};

void BM_BookmarksFileNlohmannSax(benchmark::State& state)
{
    auto const& text = chromium_file();
    for (auto _ : state) {
        NullSax sax;
        // The true asks for strict parsing, where anything but whitespace after the root value is
        // an error, as at_end() checks for the other reader. The final false leaves comments
        // disallowed.
        bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                            nlohmann::json::input_format_t::json, true, false);
        if (!ok)
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(sax.events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BookmarksFileNlohmannSax)->Unit(benchmark::kMillisecond);

void BM_BookmarksFileOurReader(benchmark::State& state)
{
    auto const& text = chromium_file();
    for (auto _ : state) {
        JsonReader reader(text, CHROMIUM_MAX_NESTING + 1);
        // A stack of the containers now open, true for an object and false for an array. It stands
        // in for recursion and tells which call fetches the next item.
        std::vector<bool> in_object;
        std::string value;
        std::size_t events = 0;
        // Starts one value. A container is only entered and pushed, its content being left to the
        // loop below; a string is read in full into value, and numbers, booleans and nulls are
        // skipped.
        auto one = [&] {
            ++events;
            switch (reader.peek()) {
            case JsonReader::Kind::object: in_object.push_back(true); return reader.begin_object();
            case JsonReader::Kind::array: in_object.push_back(false); return reader.begin_array();
            case JsonReader::Kind::string: return reader.read_string(value);
            default: return reader.skip_value();
            }
        };
        bool ok = one();
        // Runs until the root container is closed. For {"a":[1]} the stack grows to two, the 1 is
        // skipped, then the array and the object are popped in turn; events ends at 7.
        while (ok && !in_object.empty()) {
            bool more = in_object.back() ? reader.next_member(value) : reader.next_element();
            ++events;
            // Tested before more, because a reader that failed must not be taken for one that
            // reached the end of a container.
            if (reader.failed())
                ok = false;
            else if (!more)
                in_object.pop_back();
            else
                ok = one();
        }
        if (!ok || !reader.at_end())
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BookmarksFileOurReader)->Unit(benchmark::kMillisecond);

// The importer itself on the same file, walk and all.
void BM_BookmarksFileImport(benchmark::State& state)
{
    auto const& text = chromium_file();
    for (auto _ : state) {
        auto result = parse_chromium_bookmarks(text, "Chrome");
        // One bookmark is expected for each generated entry; the folders around them are not
        // counted.
        if (!result || result->size() != CHROMIUM_ENTRIES)
            state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BookmarksFileImport)->Unit(benchmark::kMillisecond);

// The panel's document as the program built it with nlohmann::json, for the
// modes measured here (the site panel and the bookmark editor).
std::string overlay_document_nlohmann(AppState const& state, OverlayMode mode)
{
    using nlohmann::json;
    // There may be no active tab. The address is then empty, no site is found and the zoom falls
    // back to 1.0.
    auto const* tab = active_tab(state);
    std::string url = tab ? display_address(tab->url) : std::string();
    struct {
        std::string host;
        std::string secure = "other";
    } site;
    if (auto parsed = parse_url(url)) {
        site.host = parsed->host;
        site.secure = parsed->scheme == "https" ? "https" : parsed->scheme == "http" ? "http" : "other";
    }
    // An https address counts as secure only when its tab is marked secure and is not pending.
    // While the tab is still pending, the same address is reported as "http".
    if (site.secure == "https" && !(tab && tab->secure && !tab->pending))
        site.secure = "http";
    json perms = nullptr;
    if (state.permissions) {
        // The lock covers the lookup and the copy into perms, so the rest of the function works
        // without it. A host with no entry leaves perms null.
        std::lock_guard lock(state.permissions->mutex);
        auto const& map = state.permissions->map;
        if (auto it = map.find(site.host); it != map.end())
            perms = it->second;
    }
    // nlohmann::json sorts object keys, so those added later for the bookmark editor still come
    // out in alphabetical place. The byte comparison relies on that order.
    json document = {
        {"bar", state.settings.show_bookmarks_bar},
        {"host", site.host},
        {"mode", overlay_mode_name(mode)},
        {"perms", std::move(perms)},
        {"secure", site.secure},
        {"tracking", state.settings.tracking},
        {"url", url},
        {"zoom", tab ? tab->zoom : 1.0},
    };
    if (mode == OverlayMode::Bookmark) {
        auto const& bookmarks = state.bookmarks;
        auto it = std::find_if(bookmarks.begin(), bookmarks.end(),
                               [&](Bookmark const& b) { return b.url == state.edited_bookmark; });
        // When no bookmark has the edited address, the key is left out altogether instead of being
        // written as null.
        if (it != bookmarks.end())
            document["bookmark"] = {{"folder", it->folder}, {"title", it->title}, {"url", it->url}};
        document["added"] = state.bookmark_just_added;
        // Distinct folder names in order of first appearance, at most 200, with bookmarks outside
        // any folder passed over.
        std::vector<std::string> folders;
        for (auto const& b : bookmarks)
            if (!b.folder.empty() && std::find(folders.begin(), folders.end(), b.folder) == folders.end() &&
                folders.size() < 200)
                folders.push_back(b.folder);
        document["folders"] = folders;
    }
    // Compact output with accented letters left as they are. The replace handler puts U+FFFD in
    // place of invalid UTF-8, where the default would throw.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One tab and 1000 bookmarks, shaped to reach the branches above. The active id matches the tab,
// the permissions are keyed by the host of its address, and the quotes in the title of the tab are
// there beside an accented letter.
struct OverlayModel {
    AppState state;
    OverlayModel()
    {
        Tab tab;
        tab.id = 1;
        tab.url = "https://www.ejemplo.test/ruta/a/la/pagina?q=1";
        tab.title = "Página de prueba \"con comillas\"";
        tab.secure = true;
        tab.zoom = 1.25;
        state.tabs.push_back(std::move(tab));
        state.active = 1;
        state.permissions = std::make_shared<SitePermissions>();
        state.permissions->map["www.ejemplo.test"] = {{"camera", "allow"}, {"geolocation", "block"}};
        // Odd entries get a folder. As 300 is even, i % 300 is then odd too, which gives 150
        // different folders, under the limit of 200.
        for (int i = 0; i < 1000; ++i)
            state.bookmarks.push_back({"Marcador " + std::to_string(i), "https://m" + std::to_string(i) + ".test/",
                                       i % 2 ? "Carpeta " + std::to_string(i % 300) : ""});
        // Entry 500 sits halfway down the list, so the search for it passes 500 others, and being
        // even it has no folder.
        state.edited_bookmark = "https://m500.test/";
    }
};

// The benchmarks' range argument is an index into this table, so DenseRange(0, 1) has to follow
// its length.
OverlayMode const OVERLAY_MODES[] = {OverlayMode::Site, OverlayMode::Bookmark};

void BM_OverlayDocumentNlohmann(benchmark::State& state)
{
    OverlayModel model;
    auto const mode = OVERLAY_MODES[state.range(0)];
    // Compared once per run, before the timed loop. The times mean something only while both forms
    // give the same bytes.
    if (overlay_document_nlohmann(model.state, mode) != overlay_state_document(model.state, mode))
        state.SkipWithError("the two documents differ");
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_document_nlohmann(model.state, mode));
}
BENCHMARK(BM_OverlayDocumentNlohmann)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Builds its own OverlayModel with the same content, so its figure can be set against the nlohmann
// one for the same index.
void BM_OverlayDocumentOurs(benchmark::State& state)
{
    OverlayModel model;
    auto const mode = OVERLAY_MODES[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_state_document(model.state, mode));
}
BENCHMARK(BM_OverlayDocumentOurs)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
