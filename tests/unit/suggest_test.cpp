#include "library/suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace sorvel;

namespace {

constexpr std::uint64_t NOW = 1'800'000'000;
constexpr std::uint64_t DAY = 86400;

// Rows as "kind url", the way a table reads best.
std::vector<std::string> rows_of(Suggestions const& s)
{
    std::vector<std::string> out;
    for (auto const& r : s.rows)
        out.push_back(std::string(suggestion_kind_name(r.kind)) + " " + r.url);
    return out;
}

std::string search_row(std::string const& query) { return "search https://www.google.com/search?q=" + query; }

// A small library: two open tabs, three bookmarks, visits of four addresses.
std::unique_ptr<AppState> library()
{
    auto state = std::make_unique<AppState>();
    Tab mail;
    mail.id = 7;
    mail.title = "Correo de la oficina";
    mail.url = "https://correo.example/bandeja";
    state->tabs.push_back(std::move(mail));
    Tab secret;
    secret.id = 8;
    secret.is_private = true;
    secret.title = "Correo privado";
    secret.url = "https://privado.example/";
    state->tabs.push_back(std::move(secret));
    state->bookmarks = {
        {"Río de la Plata", "https://rioplata.example/", ""},
        {"Árboles del parque", "https://www.parque.example/arboles", "Barra"},
        {"Noticias", "https://noticias.example/", ""},
    };
    state->history = {
        {"https://noticias.example/", "Noticias de hoy", NOW - 60},
        {"https://www.wikipedia.example/wiki/Rio", "Río - Enciclopedia", NOW - 2 * DAY},
        {"https://noticias.example/", "Noticias", NOW - 3 * DAY},
        {"https://viejo.example/rio", "Un río olvidado", NOW - 400 * DAY},
        {"https://www.wikipedia.example/wiki/Rio", "Río - Enciclopedia", NOW - 200 * DAY},
    };
    return state;
}

TEST(FoldText, LowerCaseWithoutAccents)
{
    std::pair<std::string, std::string> const cases[] = {
        {"Río", "rio"},
        {"ÁRBOL Ñandú", "arbol nandu"},
        {"Straße Æther Œuvre", "strasse aether oeuvre"},
        {"Łódź Čeština", "lodz cestina"},
        {"Rı\u0301o", "rio"},  // dotless i with a combining acute
        {"ΑΘΗΝΑ Москва", "αθηνα москва"},
        {"日本 ✓", "日本 ✓"},
        {"\xFF"
         "A",
         "\xFF"
         "a"},  // a stray byte stays, the rest folds
    };
    for (auto const& [text, folded] : cases)
        EXPECT_EQ(fold_text(text), folded) << text;
}

struct RankCase {
    std::string typed;
    std::vector<std::string> rows;
    std::string completion = {};
};

TEST(Suggest, RanksTabsBookmarksAndVisitsByVisits)
{
    RankCase const cases[] = {
        // Accents and case: "rio" finds "Río" in titles; the visits of last week
        // outrank a visit of last year, and both a bookmark never visited. The
        // host the text begins comes first all the same, completed in the field.
        {"rio",
         {"bookmark https://rioplata.example/", search_row("rio"), "history https://www.wikipedia.example/wiki/Rio",
          "history https://viejo.example/rio"},
         "rioplata.example"},
        {"rio -", {search_row("rio+-"), "history https://www.wikipedia.example/wiki/Rio"}},
        // Every word must be there, in the title or the address, in any order.
        {"PLATA río", {search_row("PLATA+r%C3%ADo"), "bookmark https://rioplata.example/"}},
        {"arbol barra", {search_row("arbol+barra")}},  // the folder is no part of a bookmark's text
        // An open tab is offered to switch to; a private one never.
        {"correo", {"tab https://correo.example/bandeja", search_row("correo")}, "correo.example"},
        {"oficina", {search_row("oficina"), "tab https://correo.example/bandeja"}},
        // A bookmark that was visited ranks by its visits, shown once.
        {"noticias", {"bookmark https://noticias.example/", search_row("noticias")}, "noticias.example"},
        // The host the text begins is completed, without "www.", and its row comes first.
        {"wiki", {"history https://www.wikipedia.example/wiki/Rio", search_row("wiki")}, "wikipedia.example"},
        {"Wik", {"history https://www.wikipedia.example/wiki/Rio", search_row("Wik")}, "Wikipedia.example"},
        // A word that only the path holds completes nothing.
        {"arboles", {search_row("arboles"), "bookmark https://www.parque.example/arboles"}},
        {"nada de esto", {search_row("nada+de+esto")}},
        {"   ", {}},
    };
    for (auto const& c : cases) {
        auto state = library();
        auto s = suggest(*state, c.typed, true, NOW);
        EXPECT_EQ(rows_of(s), c.rows) << c.typed;
        EXPECT_EQ(s.completion, c.completion) << c.typed;
    }
}

TEST(Suggest, CompletionOpensTheHostAndGivesWayAfterADeletion)
{
    auto state = library();
    auto s = suggest(*state, "wiki", true, NOW);
    EXPECT_EQ(s.completion_url, "https://www.wikipedia.example/");
    ASSERT_FALSE(s.rows.empty());
    EXPECT_EQ(s.rows[0].title, "Río - Enciclopedia");

    auto after_delete = suggest(*state, "wiki", false, NOW);
    EXPECT_EQ(after_delete.completion, "");
    EXPECT_EQ(rows_of(after_delete).front(), search_row("wiki"));
    EXPECT_EQ(last_suggestions(*state)->text, "wiki");
}

TEST(Suggest, EightRowsAtMostAndBookmarksFollowTheListOrder)
{
    auto state = std::make_unique<AppState>();
    for (int i = 0; i < 20; ++i)
        state->bookmarks.push_back({"Página " + std::to_string(i), "https://p" + std::to_string(i) + ".example/", ""});
    // The last one was visited: it leads; the rest follow in list order.
    state->history = {{"https://p19.example/", "Página 19", NOW - 10}};
    auto s = suggest(*state, "pagina", true, NOW);
    ASSERT_EQ(s.rows.size(), SUGGESTION_LIMIT);
    EXPECT_EQ(s.rows[0].kind, SuggestionKind::Search);
    EXPECT_EQ(s.rows[1].url, "https://p19.example/");
    EXPECT_EQ(s.rows[2].url, "https://p0.example/");
    EXPECT_EQ(s.rows[7].url, "https://p5.example/");
    EXPECT_EQ(s.rows[0].title, "Buscar «pagina» en Google");

    // A change of the list is seen at the next keystroke.
    state->bookmarks.insert(state->bookmarks.begin(), {"Otra página", "https://otra.example/", ""});
    ++state->bookmarks_version;
    EXPECT_EQ(suggest(*state, "pagina", true, NOW).rows[2].url, "https://otra.example/");
}

}  // namespace

// The folded bookmarks are kept between keys and only what changed is
// folded again: after each kind of change the rows are those a fresh start
// would give.
TEST(Suggest, AChangedBookmarkListGivesTheRowsOfAFreshStart)
{
    auto make = [](int n) {
        std::vector<Bookmark> list;
        for (int i = 0; i < n; ++i)
            list.push_back({"Página " + std::to_string(i), "https://p" + std::to_string(i) + ".test/", ""});
        return list;
    };
    struct Case {
        char const* name;
        std::function<void(std::vector<Bookmark>&)> change;
    } const cases[] = {
        {"added at the end",
         [](auto& l) {
             l.push_back({"Río nuevo", "https://rio.test/", ""});
         }},
        {"added in the middle",
         [](auto& l) {
             l.insert(l.begin() + 5, {"Río nuevo", "https://rio.test/", ""});
         }},
        {"added first",
         [](auto& l) {
             l.insert(l.begin(), {"Río nuevo", "https://rio.test/", ""});
         }},
        {"removed", [](auto& l) { l.erase(l.begin() + 3); }},
        {"removed last", [](auto& l) { l.pop_back(); }},
        {"renamed", [](auto& l) { l[4].title = "Río renombrado"; }},
        {"address changed", [](auto& l) { l[6].url = "https://rio.test/otra"; }},
        {"moved", [](auto& l) { std::rotate(l.begin() + 2, l.begin() + 3, l.begin() + 9); }},
        {"emptied", [](auto& l) { l.clear(); }},
        {"two apart",
         [](auto& l) {
             l.erase(l.begin() + 1);
             l[7].title = "Río lejano";
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto warm = std::make_unique<AppState>();
        warm->bookmarks = make(12);
        warm->history.push_back({"https://p3.test/", "Página 3", NOW});
        for (char const* text : {"p", "pagina", "rio"})
            suggest(*warm, text, true, NOW);
        c.change(warm->bookmarks);
        ++warm->bookmarks_version;

        auto fresh = std::make_unique<AppState>();
        fresh->bookmarks = warm->bookmarks;
        fresh->history = warm->history;
        for (char const* text : {"p", "pagina", "rio", "test", "3"})
            EXPECT_EQ(rows_of(suggest(*warm, text, true, NOW)), rows_of(suggest(*fresh, text, true, NOW))) << text;
    }
}
