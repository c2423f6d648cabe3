// The bookmark importers: the pure readers on tables of cases, and the file
// readers on real files written by Chromium and Firefox themselves.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "import/chromium.h"
#include "import/detect.h"
#include "import/file_text.h"
#include "import/firefox.h"
#include "import/html.h"
#include "support/temp_dir.h"

namespace sorvel {

// Found by gtest through argument-dependent lookup.
void PrintTo(Bookmark const& b, std::ostream* os);
// Shapes failure messages only. The fields come in the order of the initialisers in the tables
// below, so an actual value can be compared with its row directly.
void PrintTo(Bookmark const& b, std::ostream* os)
{
    *os << "{" << b.title << " | " << b.url << " | " << b.folder << "}";
}

namespace {

namespace fs = std::filesystem;
using Bookmarks = std::vector<Bookmark>;
using test::ScopedEnv;
using test::TempDir;

// Built on the source folder the build passes in, so the tests do not depend on the folder they
// are started from.
fs::path fixture(std::string const& name) { return fs::path(SORVEL_SOURCE_DIR) / "tests/fixtures/import" / name; }

// value() throws when the fixture cannot be read, which fails the test there instead of feeding an
// empty text to a parser.
std::string fixture_text(std::string const& name) { return test::read_file(fixture(name)).value(); }

// Makes the missing parents first, so a test can lay out a whole browser folder with one call. An
// existing target is replaced.
void copy_fixture(std::string const& name, fs::path const& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(fixture(name), to, fs::copy_options::overwrite_existing);
}

// The names come in the order directory_iterator yields them, which the standard leaves open. They
// are left unsorted because the test of Chromium profiles builds its expectation from this very
// order; sorting here would break it.
std::vector<std::string> listing(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// ---------------------------------------------------------------------------
// Chromium "Bookmarks" files

struct ChromiumCase {
    // Shown by SCOPED_TRACE when the row fails.
    char const* what;
    char const* json;
    // Title, address and folder of each bookmark, in the order the walk must give them.
    Bookmarks expected;
};

TEST(ChromiumBookmarks, WalksRootsInNameOrderAndFoldersInArrayOrder)
{
    // Two orders are at work. In the first row "other" is written before "bookmark_bar", yet Barra
    // comes first because b sorts before o; inside a children array the written order stands, so
    // "tres" follows all of G and "cuatro" follows all of F. A root without a name adds nothing to
    // the folder, but an inner folder without one adds an empty step, hence the trailing slash in
    // "Importados de Chrome/". When a member is repeated the last one replaces the earlier one
    // even if it is unusable: "children":{} makes "gone" disappear.
    ChromiumCase const cases[] = {
        {"roots by byte order of their member names; a root's name joins the base folder",
         R"({"roots":{"other":{"name":"Otros","children":[{"type":"url","name":"B","url":"https://b/"}]},
                      "bookmark_bar":{"name":"Barra","children":[{"type":"url","name":"A","url":"https://a/"}]}}})",
         {{"A", "https://a/", "Importados de Chrome/Barra"}, {"B", "https://b/", "Importados de Chrome/Otros"}}},
        {"capitals sort before small letters",
         R"({"roots":{"b":{"children":[{"type":"url","name":"b","url":"http://b/"}]},
                      "B":{"children":[{"type":"url","name":"B","url":"http://B/"}]}}})",
         {{"B", "http://B/", "Importados de Chrome"}, {"b", "http://b/", "Importados de Chrome"}}},
        {"depth first, pre-order, the folder path grows by each folder's name",
         R"({"roots":{"r":{"name":"R","children":[
              {"type":"folder","name":"F","children":[
                 {"type":"url","name":"uno","url":"https://1/"},
                 {"type":"folder","name":"G","children":[{"type":"url","name":"dos","url":"https://2/"}]},
                 {"type":"url","name":"tres","url":"https://3/"}]},
              {"type":"url","name":"cuatro","url":"https://4/"}]}}})",
         {{"uno", "https://1/", "Importados de Chrome/R/F"},
          {"dos", "https://2/", "Importados de Chrome/R/F/G"},
          {"tres", "https://3/", "Importados de Chrome/R/F"},
          {"cuatro", "https://4/", "Importados de Chrome/R"}}},
        {"a root without a name or with an empty one gives the base folder alone",
         R"({"roots":{"a":{"name":"","children":[{"type":"url","name":"x","url":"https://x/"}]},
                      "b":{"name":7,"children":[{"type":"url","name":"y","url":"https://y/"}]}}})",
         {{"x", "https://x/", "Importados de Chrome"}, {"y", "https://y/", "Importados de Chrome"}}},
        {"scripts, internal and other addresses are skipped; the scheme is matched as written",
         R"~({"roots":{"r":{"children":[
              {"type":"url","name":"s","url":"javascript:alert(1)"},
              {"type":"url","name":"c","url":"chrome://settings/"},
              {"type":"url","name":"f","url":"file:///etc/passwd"},
              {"type":"url","name":"H","url":"HTTPS://caps/"},
              {"type":"url","name":"no url"},
              {"type":"url","name":"n","url":5},
              {"type":"url","name":"ok","url":"http://ok/"}]}}})~",
         {{"ok", "http://ok/", "Importados de Chrome"}}},
        {"no name: the address is the title; an empty name stays empty",
         R"({"roots":{"r":{"children":[{"type":"url","url":"https://a/"},{"type":"url","name":"","url":"https://b/"},
                                       {"type":"url","name":null,"url":"https://c/"}]}}})",
         {{"https://a/", "https://a/", "Importados de Chrome"},
          {"", "https://b/", "Importados de Chrome"},
          {"https://c/", "https://c/", "Importados de Chrome"}}},
        {"nodes without a string type, other types, folders without a name or children",
         R"({"roots":{"r":{"children":[
              {"name":"no type","url":"https://0/"},
              {"type":1,"url":"https://1/"},
              {"type":"separator","url":"https://2/"},
              {"type":"folder","name":"vacía"},
              {"type":"folder","children":[{"type":"url","name":"x","url":"https://x/"}]},
              "text", 3, null]}}})",
         {{"x", "https://x/", "Importados de Chrome/"}}},
        {"roots that are not objects or lack a children array are skipped",
         R"({"roots":{"a":[],"b":{"name":"B"},"c":{"children":{}},
                      "d":{"children":[{"type":"url","name":"d","url":"https://d/"}]}}})",
         {{"d", "https://d/", "Importados de Chrome"}}},
        {"the later of two equal member names counts",
         R"({"roots":{"r":{"children":[{"type":"url","name":"viejo","name":"nuevo","url":"https://n/"}]},
                      "r":{"name":"Segundo","children":[{"type":"url","name":"s","url":"https://s/"}]}}})",
         {{"s", "https://s/", "Importados de Chrome/Segundo"}}},
        {"a folder's name may follow its children; a later children member replaces the earlier one",
         R"({"roots":{"r":{"children":[
              {"children":[{"type":"url","name":"x","url":"https://x/"}],"name":"Tarde","type":"folder"},
              {"type":"folder","name":"F","children":[{"type":"url","name":"old","url":"https://old/"}],
               "children":[{"type":"url","name":"new","url":"https://new/"}]},
              {"type":"folder","name":"G","children":[{"type":"url","name":"gone","url":"https://gone/"}],
               "children":{}}],"name":"R"},
            "s":{"children":[{"type":"url","name":"s","url":"https://s/"}]},"s":"no root"}})",
         {{"x", "https://x/", "Importados de Chrome/R/Tarde"}, {"new", "https://new/", "Importados de Chrome/R/F"}}},
        {"members the walk does not look at may hold anything",
         R"({"checksum":"x","version":1,"roots":{"r":{"meta_info":{"a":[[{"type":"url","url":"https://no/"}]]},
             "children":[{"date_added":"1","guid":"g","meta_info":{"children":[]},
                          "type":"url","name":"t","url":"https://t/"}]}}})",
         {{"t", "https://t/", "Importados de Chrome"}}},
        {"an empty roots object", R"({"roots":{}})", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = parse_chromium_bookmarks(c.json, "Chrome");
        // Has to stop the test: the next line dereferences the result, which holds nothing after a
        // failure.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(ChromiumBookmarks, TextsThatDoNotParseOrLackRootsFail)
{
    // Covers missing text, cut or trailing text, a top level or a "roots" of the wrong type, and a
    // byte that is not UTF-8. A missing "roots" is a failure, whereas the empty object in the
    // table above is a success without bookmarks.
    char const* const cases[] = {
        "", "{", R"({"roots":{"r":{"children":[}}})", R"({"roots":[]})", R"({"roots":"x"})", R"({"other":{}})",
        "[]", R"({"roots":{}} trailing)", "{\"roots\":{\"r\":{\"name\":\"\xff\"}}}",
    };
    for (auto const* text : cases)
        EXPECT_FALSE(parse_chromium_bookmarks(text, "Chrome").has_value()) << text;
}

TEST(ChromiumBookmarks, ANulByteAnywhereIsNotJson)
{
    // The JSON library stops at a NUL outside a string: the text after it, however nested or
    // broken, would go unread and the part before it read as the whole file.
    using namespace std::string_literals;
    // Checked on its own first, so that the refusals below can only come from the NUL added to it.
    std::string const valid = R"({"roots":{"r":{"children":[{"type":"url","url":"https://a/"}]}}})";
    ASSERT_TRUE(parse_chromium_bookmarks(valid, "Chrome").has_value());
    // The NUL stands at the end, before garbage, at the start and between two members. The s
    // suffix is needed: a plain "\0" literal would be taken as an empty C string and would add
    // nothing.
    for (auto const& text : {valid + "\0"s, valid + "\0garbage[[[["s, "\0"s + valid,
                             R"({"roots":{"r":{"children":[{"type":"url",)" + "\0"s + R"("url":"https://a/"}]}}})"})
        EXPECT_FALSE(parse_chromium_bookmarks(text, "Chrome").has_value());
}

// Puts the arrays under "x", a member the walk ignores, beside an empty "roots", so depth alone
// decides the outcome. A depth of 2 gives {"roots":{},"x":[[]]}, three levels with the outer
// object.
std::string nested_arrays(std::size_t depth)
{
    return R"({"roots":{},"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(ChromiumBookmarks, NestingBeyondTheBoundCountsAsNotParsing)
{
    // The top object is one level, so this reaches the bound exactly ...
    EXPECT_TRUE(parse_chromium_bookmarks(nested_arrays(CHROMIUM_MAX_NESTING - 1), "Chrome").has_value());
    // ... and one more level is refused.
    EXPECT_FALSE(parse_chromium_bookmarks(nested_arrays(CHROMIUM_MAX_NESTING), "Chrome").has_value());
    // Far past the bound the answer is the same plain refusal; parsing must not use up the stack.
    EXPECT_FALSE(parse_chromium_bookmarks(nested_arrays(100000), "Chrome").has_value());

    // 100 000 folders inside each other, as a browser would write them.
    std::string deep = R"({"roots":{"r":{"children":[)";
    // Each folder opens two levels, its object and its children array, and the loop further down
    // closes both with "]}". The brackets balance, so depth is the only reason to refuse this
    // text.
    for (int i = 0; i < 100000; ++i)
        deep += R"({"type":"folder","name":"f","children":[)";
    deep += R"({"type":"url","name":"hondo","url":"https://deep/"})";
    for (int i = 0; i < 100000; ++i)
        deep += "]}";
    deep += "]}}}";
    EXPECT_FALSE(parse_chromium_bookmarks(deep, "Chrome").has_value());
}

std::string folder_of_urls(std::string const& name, std::size_t count)
{
    std::string text = R"({"type":"folder","name":")" + name + R"(","children":[)";
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + R"({"type":"url","url":"https://)" + std::to_string(i) + R"(/"})";
    return text + "]}";
}

TEST(ChromiumBookmarks, FolderTextsBeyondTheirLimitCountAsNotParsing)
{
    // A name of 1 MiB over bookmarks, each of which copies it: up to the limit the file reads ...
    std::string const name(std::size_t{1} << 20, 'n');
    // Each bookmark carries the name and the slash before it, hence the 1 in the divisor. Taking
    // one bookmark off leaves room for the 20 bytes of "Importados de Chrome" that stand in front
    // in every copy.
    std::size_t const fits = CHROMIUM_FOLDER_TEXT_LIMIT / (name.size() + 1) - 1;  // the root's name adds more
    auto const within = parse_chromium_bookmarks(R"({"roots":{"r":{"children":[)" + folder_of_urls(name, fits) + "]}}}",
                                                 "Chrome");
    ASSERT_TRUE(within.has_value()) << within.error();
    // All of them arrive. Beyond the limit the whole text is refused, unlike the HTML scanner,
    // which keeps the links it has collected up to that point.
    EXPECT_EQ(within->size(), fits);
    // ... and with twice as many bookmarks (a file a few kilobytes longer) it does not.
    EXPECT_FALSE(parse_chromium_bookmarks(R"({"roots":{"r":{"children":[)" + folder_of_urls(name, 2 * fits) + "]}}}",
                                          "Chrome")
                     .has_value());
}

TEST(ChromiumBookmarks, ReadsTheFilesChromiumWrote)
{
    // The second argument is the browser's label: it goes into the base folder, here "Importados
    // de Chromium", and has no influence on how the text is read.
    auto defaults = parse_chromium_bookmarks(fixture_text("chromium-Default-Bookmarks"), "Chromium");
    ASSERT_TRUE(defaults.has_value()) << defaults.error();
    // The bookmark for sin-titulo.example.com keeps its empty title, because its name is present
    // and empty. The HTML reader below puts the address there instead.
    EXPECT_EQ(*defaults, (Bookmarks{
                             {"Noticias", "https://example.com/news", "Importados de Chromium/Bookmarks bar"},
                             {"Café & té <docs>", "https://docs.example.org/?a=1&b=2",
                              "Importados de Chromium/Bookmarks bar/Trabajo"},
                             {"Repositorio", "https://git.example.net/repo",
                              "Importados de Chromium/Bookmarks bar/Trabajo/Proyectos"},
                             {"", "https://sin-titulo.example.com/", "Importados de Chromium/Bookmarks bar"},
                             {"Otro sitio", "http://other.example.com/page", "Importados de Chromium/Other bookmarks"},
                         }));
}

// ---------------------------------------------------------------------------
// Reading files with a bound

TEST(ImportFile, ReadsUpToTheLimitAndRefusesMore)
{
    TempDir dir;
    // Ten bytes against a limit of ten, then eleven: the limit itself is still allowed.
    auto exact = dir.write("exact", "0123456789");
    auto over = dir.write("over", "0123456789A");
    EXPECT_EQ(read_import_file(exact, 10).value(), "0123456789");
    EXPECT_EQ(read_import_file(over, 10).error(), std::strerror(EFBIG));

    // One byte over the real limit, as a sparse file that costs no disk.
    auto huge = dir / "huge";
    // Creates the file empty, since resize_file can only change one that exists.
    std::ofstream(huge).close();
    fs::resize_file(huge, IMPORT_FILE_LIMIT + 1);
    EXPECT_EQ(read_import_file(huge).error(), std::strerror(EFBIG));
    // The HTML import goes through the same bound and reports the same words.
    EXPECT_EQ(import_html_file(huge).error(), std::strerror(EFBIG));

    EXPECT_EQ(read_import_file(dir / "missing").error(), std::strerror(ENOENT));
    // A folder can be opened for reading on Linux, but it has no text to give, and the caller gets
    // the system's message for that.
    EXPECT_EQ(read_import_file(dir.path()).error(), std::strerror(EISDIR));
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, which would
    // hang the test run. Only the refusal is checked, not its wording.
    EXPECT_FALSE(read_import_file(dir / "fifo").has_value());
}

// ---------------------------------------------------------------------------
// HTML bookmark files

TEST(HtmlBookmarks, CleaningDropsMarkupTrimsAndDecodesSixEntities)
{
    // Markup goes before entities are decoded, which is why "&lt;b&gt;" survives as visible text
    // while "<b>" vanishes. An unclosed "<" takes the rest of the text with it, and a stray ">" is
    // dropped alone, so "a > b" keeps both of its spaces. Decoding makes a single pass: "&amp;lt;"
    // ends as "&lt;", not as "<". Trimming also covers Unicode spaces such as U+00A0 and U+3000,
    // and entities outside the known six stay as written.
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        {"  <b>Negrita</b> y <i>más</i>\t\n", "Negrita y más"},
        {"a > b", "a  b"},
        {"sin cierre <b", "sin cierre"},
        {"&lt;b&gt; &quot;x&quot; &#39;y&#39; &#x27;z&#x27; &amp;", "<b> \"x\" 'y' 'z' &"},
        {"&amp;lt;", "&lt;"},
        {"a&nbsp;b &copy; &#60;", "a&nbsp;b &copy; &#60;"},
        {"\xC2\xA0\xE3\x80\x80 ancho \xE2\x80\xA8", "ancho"},
        {"&lt;b&gt;no es marca&lt;/b&gt;", "<b>no es marca</b>"},
        {"   ", ""},
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_bookmark_text(c.in), c.out) << c.in;
    // The decoder on its own touches neither tags nor outer spaces. It is what addresses need,
    // where nothing but the entities may change.
    EXPECT_EQ(decode_bookmark_entities(" <b> &amp;amp; "), " <b> &amp; ");
}

struct HtmlCase {
    char const* what;
    // Some literals are split right after a hex escape, as in "\xff" "b": the letter b is a hex
    // digit too and would otherwise be read as part of the escape.
    std::string html;
    // The folder is the bare path of headings, without the "Importados de" prefix of the Chromium
    // and Firefox readers.
    Bookmarks expected;
};

TEST(HtmlBookmarks, ScannerFindsLinksAndTheirFolders)
{
    // A heading waits until a list opens and becomes that list's level; the list's end takes the
    // level away. In the third row A waits, the first <dl> makes it a level and link 1 gets "A"; B
    // and the second <dl> give link 2 "A/B"; one </dl> returns link 3 to "A", and the last leaves
    // link 4 with no folder. A heading's text runs to its </h3>, so a <dl> inside it opens
    // nothing. A heading or link that never ends stops the scan, and what was found before it
    // stays.
    HtmlCase const cases[] = {
        {"capitals are found; the address keeps its case",
         R"(<DL><p><DT><A HREF="https://Example.com/Path" ADD_DATE="1">Uno</A></DL>)",
         {{"Uno", "https://Example.com/Path", ""}}},
        {"a tab or line break after the tag name, single quotes and no quotes are not links",
         "<dl><a\thref=\"https://tab/\">t</a><a\nhref=\"https://nl/\">n</a>"
         "<a href='https://single/'>s</a><a href=https://bare/>b</a><a href=\"https://ok/\">ok</a></dl>",
         {{"ok", "https://ok/", ""}}},
        {"headings name the lists that follow them, from the outside in",
         "<h3>A</h3><dl><a href=\"http://1/\">1</a><h3>B</h3><dl><a href=\"http://2/\">2</a></dl>"
         "<a href=\"http://3/\">3</a></dl><a href=\"http://4/\">4</a>",
         {{"1", "http://1/", "A"}, {"2", "http://2/", "A/B"}, {"3", "http://3/", "A"}, {"4", "http://4/", ""}}},
        {"a list without a heading adds no level, and its end keeps the enclosing heading",
         "<h3>A</h3><dl><dl><a href=\"http://1/\">1</a></dl><a href=\"http://2/\">2</a></dl>",
         {{"1", "http://1/", "A"}, {"2", "http://2/", "A"}}},
        {"a later heading replaces a pending one; an end without a list is ignored",
         "</dl><h3>X</h3><h3 class=\"y\"> <b>Y</b> </h3><dl><a href=\"http://1/\">1</a></dl>",
         {{"1", "http://1/", "Y"}}},
        {"an empty heading is still a level",
         "<h3></h3><dl><h3>B</h3><dl><a href=\"http://1/\">1</a></dl></dl>",
         {{"1", "http://1/", "/B"}}},
        {"titles are cleaned; an empty one is replaced by the address",
         "<a href=\"https://a/\"> <b>Negrita</b> &amp; &nbsp; </a><a href=\"https://b/\">  </a>",
         {{"Negrita & &nbsp;", "https://a/", ""}, {"https://b/", "https://b/", ""}}},
        {"entities in the address are decoded, nothing else is done to it",
         "<a href=\"https://s/?a=1&amp;b=2&amp;lt; x \">q</a>", {{"q", "https://s/?a=1&b=2&lt; x ", ""}}},
        {"local files, scripts and other schemes are skipped; the scheme is matched as written",
         "<a href=\"file:///etc/passwd\">f</a><a href=\"javascript:alert(1)\">j</a><a href=\"HTTP://caps/\">c</a>"
         "<a href=\"place:sort=8\">p</a><a name=\"x\">no href</a><a href=\"https://unterminated>u</a>",
         {}},
        {"a start tag without '>' ends at the link's end",
         "<a href=\"https://n/\"</a>", {{"https://n/", "https://n/", ""}}},
        {"the last link without its end tag keeps every earlier one",
         "<a href=\"https://1/\">1</a><a href=\"https://2/\">2</a><a href=\"https://3/\">3",
         {{"1", "https://1/", ""}, {"2", "https://2/", ""}}},
        {"a heading without its end tag ends the scan too",
         "<a href=\"https://1/\">1</a><h3>sin fin<dl><a href=\"https://2/\">2</a></dl>", {{"1", "https://1/", ""}}},
        {"invalid UTF-8 becomes U+FFFD", "<a href=\"https://u/\">a\xff" "b\xe2\x82</a>",
         {{"a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "https://u/", ""}}},
        {"markers inside a heading's text are not markers", "<h3>a<dl>b</h3><a href=\"https://1/\">1</a>",
         {{"1", "https://1/", ""}}},
        {"no markers at all", "just text <b>and</b> tags", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The scanner returns a plain list and has no error to report: text without any links is
        // simply an empty list.
        EXPECT_EQ(scan_html_bookmarks(c.html), c.expected);
    }
}

TEST(HtmlBookmarks, FolderTextsAltogetherStayWithinTheirLimit)
{
    // A heading of 1 MiB over 100 links: 1.2 MiB of file would be 100 MiB of folder copies (and
    // a path of 30 000 nested headings over 30 000 links, 2.7 GB). The links up to the limit are
    // kept, as at a missing end tag; the rest of the file is not read.
    std::size_t const long_name = std::size_t{1} << 20;
    // The list is never closed, so every link added below lies inside it and takes its own copy of
    // the 1 MiB heading.
    std::string file = "<h3>" + std::string(long_name, 'n') + "</h3><dl>";
    for (int i = 0; i < 100; ++i)
        file += "<a href=\"https://" + std::to_string(i) + "/\">t</a>";
    auto const bookmarks = scan_html_bookmarks(file);
    // Each link costs one heading's length, so a limit of n MiB keeps n links. The 100 links must
    // be enough to reach it: a limit raised above 100 MiB needs more of them here.
    ASSERT_EQ(bookmarks.size(), HTML_FOLDER_TEXT_LIMIT / long_name);
    // The addresses are numbered from 0, so the last one kept has the count minus one. That shows
    // the first links were kept in order, with none left out between them.
    EXPECT_EQ(bookmarks.back().url, "https://" + std::to_string(bookmarks.size() - 1) + "/");
    // The last link kept has its folder in full; the limit drops whole links and never shortens a
    // text.
    EXPECT_EQ(bookmarks.back().folder.size(), long_name);

    // Links outside any heading copy nothing and never reach it.
    std::string flat;
    // No <dl> follows the heading in this file, so it stays pending and never becomes a level for
    // these links.
    for (int i = 0; i < 1000; ++i)
        flat += "<a href=\"https://x/\">t</a>";
    EXPECT_EQ(scan_html_bookmarks("<h3>" + std::string(long_name, 'n') + "</h3>" + flat).size(), 1000u);
}

TEST(HtmlBookmarks, ReadsTheFilesTheBrowsersExported)
{
    // The same bookmarks as in the JSON fixture, read from an export. Two things differ: the
    // untitled one shows its address, and "Otro sitio" has no folder, where the JSON gives "Other
    // bookmarks".
    auto chromium = import_html_file(fixture("chromium-bookmarks.html"));
    ASSERT_TRUE(chromium.has_value()) << chromium.error();
    EXPECT_EQ(*chromium, (Bookmarks{
                             {"Noticias", "https://example.com/news", "Bookmarks bar"},
                             {"Café & té <docs>", "https://docs.example.org/?a=1&b=2", "Bookmarks bar/Trabajo"},
                             {"Repositorio", "https://git.example.net/repo", "Bookmarks bar/Trabajo/Proyectos"},
                             {"https://sin-titulo.example.com/", "https://sin-titulo.example.com/", "Bookmarks bar"},
                             {"Otro sitio", "http://other.example.com/page", ""},
                         }));

    // Here the folders keep the full path of headings, as in "Bookmarks
    // Toolbar/Trabajo/Proyectos"; the import from the Firefox database further down gives only the
    // nearest folder.
    auto firefox = import_html_file(fixture("firefox-bookmarks.html"));
    ASSERT_TRUE(firefox.has_value()) << firefox.error();
    std::string const customize = "https://support.mozilla.org/kb/customize-firefox-controls-buttons-and-toolbars"
                                  "?utm_source=firefox-browser&utm_medium=default-bookmarks&utm_campaign=customize";
    EXPECT_EQ(*firefox, (Bookmarks{
                            {"Get Help", "https://support.mozilla.org/products/firefox", "Mozilla Firefox"},
                            {"Customize Firefox", customize, "Mozilla Firefox"},
                            {"Get Involved", "https://www.mozilla.org/contribute/", "Mozilla Firefox"},
                            {"About Us", "https://www.mozilla.org/about/", "Mozilla Firefox"},
                            {"Otro sitio", "http://other.example.com/page", ""},
                            {"Noticias", "https://example.com/news", "Bookmarks Toolbar"},
                            {"Café & té <docs>", "https://docs.example.org/?a=1&b=2", "Bookmarks Toolbar/Trabajo"},
                            {"Repositorio", "https://git.example.net/repo", "Bookmarks Toolbar/Trabajo/Proyectos"},
                            {"https://sin-titulo.example.com/", "https://sin-titulo.example.com/", "Bookmarks Toolbar"},
                            {"https://mayusculas.example.com/Ruta", "https://mayusculas.example.com/Ruta",
                             "Bookmarks Toolbar"},
                        }));
    EXPECT_EQ(import_html_file(fixture("missing.html")).error(), std::strerror(ENOENT));
}

// ---------------------------------------------------------------------------
// Detection and the Chromium-family import, in a home of our own

class ImportHome : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration: config and home are paths inside dir,
    // and where is built from both, so this order must stay. Nothing is created below config or
    // home here; each test lays out the browsers it needs.
    TempDir dir;
    fs::path config = dir / "config";
    fs::path home = dir / "home";
    BrowserFolders where = browser_folders_in(config, home);
};

TEST_F(ImportHome, DetectsExactlyTheBrowsersPresentInTheirOrder)
{
    // With no browser folder in place the answer is an empty list, not an error.
    EXPECT_TRUE(detect_browsers(where).empty());

    // The browsers are laid out in another order than the expected one. Opera is created first and
    // reported last of the three, so the order comes from the detector and not from the disk.
    copy_fixture("chromium-Default-Bookmarks", config / "opera" / "Bookmarks");
    // A numbered profile is enough; Chromium is found here without a Default folder.
    copy_fixture("chromium-Default-Bookmarks", config / "chromium" / "Profile 3" / "Bookmarks");
    copy_fixture("chromium-Default-Bookmarks", config / "google-chrome" / "Default" / "Bookmarks");
    // Folders that do not make a profile.
    copy_fixture("chromium-Default-Bookmarks", config / "microsoft-edge" / "profile 2" / "Bookmarks");
    // The file itself is a good one, but "Otro" is neither Default nor a "Profile" folder. The
    // lower-case "profile 2" of Edge fails the same way.
    copy_fixture("chromium-Default-Bookmarks", config / "vivaldi" / "Otro" / "Bookmarks");
    // Here the profile's name is right, but Bookmarks is a folder and not a file.
    fs::create_directories(config / "BraveSoftware" / "Brave-Browser" / "Default" / "Bookmarks");
    // A Firefox profile counts only when it holds places.sqlite.
    fs::create_directories(home / ".mozilla" / "firefox" / "sin-places");
    EXPECT_EQ(detect_browsers(where), (std::vector<std::string>{"Chrome", "Chromium", "Opera"}));

    // This one lies below the config folder and not in ~/.mozilla, so both places are looked at.
    // Firefox comes after the whole Chromium family.
    copy_fixture("firefox-old-places.sqlite", config / "mozilla" / "firefox" / "x.default" / "places.sqlite");
    EXPECT_EQ(detect_browsers(where), (std::vector<std::string>{"Chrome", "Chromium", "Opera", "Firefox"}));

    // Empty folders mean that none are known. They must not turn into paths relative to the
    // current folder.
    EXPECT_TRUE(detect_browsers(browser_folders_in("", "")).empty());
}

TEST_F(ImportHome, FoldersComeFromTheEnvironment)
{
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
        ScopedEnv home_env("HOME", "/home/ana");
        // An absolute XDG_CONFIG_HOME is taken as it is. HOME is still reported, because some
        // Firefox profiles are found through it.
        auto folders = browser_folders_from_environment();
        EXPECT_EQ(folders.config_home, "/xdg/config");
        EXPECT_EQ(folders.home, "/home/ana");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        ScopedEnv home_env("HOME", "/home/ana");
        // A relative value is ignored as if it were unset, and the default below HOME takes its
        // place.
        EXPECT_EQ(browser_folders_from_environment().config_home, "/home/ana/.config");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home_env("HOME", std::nullopt);
        auto folders = browser_folders_from_environment();
        EXPECT_TRUE(folders.config_home.empty());
        // With neither folder known there is nothing to look for, so both lists come back empty
        // instead of holding paths that start nowhere.
        EXPECT_TRUE(known_browsers(folders).empty());
        EXPECT_TRUE(firefox_profile_roots(folders).empty());
    }
}

TEST_F(ImportHome, FirefoxProfileFoldersAreListedInTheirOrder)
{
    auto const first = home / ".mozilla" / "firefox";
    auto const snap = home / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
    auto const flatpak = home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox";
    // The classic folder is listed although it does not exist yet. The other three appear only
    // once they are there.
    EXPECT_EQ(firefox_profile_roots(where), std::vector<fs::path>{first});
    // Created in a different order from the one expected below, so the listing cannot simply be
    // following creation.
    fs::create_directories(flatpak);
    fs::create_directories(snap);
    fs::create_directories(config / "mozilla" / "firefox");
    EXPECT_EQ(firefox_profile_roots(where),
              (std::vector<fs::path>{first, config / "mozilla" / "firefox", snap, flatpak}));
}

TEST_F(ImportHome, ChromiumImportsEveryProfileInListingOrder)
{
    auto const data = config / "google-chrome";
    copy_fixture("chromium-Default-Bookmarks", data / "Default" / "Bookmarks");
    copy_fixture("chromium-Profile1-Bookmarks", data / "Profile 1" / "Bookmarks");
    // Both this file and the next are well formed and would give a bookmark titled "no" if their
    // folders were taken for profiles. The comparison with the full expected list would then fail.
    dir.write("config/google-chrome/profile 2/Bookmarks",
              R"({"roots":{"r":{"children":[{"type":"url","name":"no","url":"https://lowercase/"}]}}})");
    dir.write("config/google-chrome/System Profile/Bookmarks",
              R"({"roots":{"r":{"children":[{"type":"url","name":"no","url":"https://system/"}]}}})");

    // Parsed with the label "Chrome", the one import_chromium is called with below; another label
    // would change every folder text.
    auto defaults = parse_chromium_bookmarks(fixture_text("chromium-Default-Bookmarks"), "Chrome").value();
    auto profile1 = parse_chromium_bookmarks(fixture_text("chromium-Profile1-Bookmarks"), "Chrome").value();
    // Spelled out here because the expected list is made with the same parser as the import.
    // Without this check a fixture that parsed to nothing could pass unnoticed.
    EXPECT_EQ(profile1, (Bookmarks{{"Perfil uno", "https://uno.example.com/", "Importados de Chrome/Bookmarks bar"},
                                   {"Artículo", "https://lectura.example.org/a?x=1",
                                    "Importados de Chrome/Other bookmarks/Lecturas"}}));
    Bookmarks expected;
    // Default and "Profile 1" follow each other in whatever order the file system lists them, so
    // the expectation is assembled by listing the same folder again. The other names add nothing.
    for (auto const& name : listing(data)) {
        if (name == "Default")
            expected.insert(expected.end(), defaults.begin(), defaults.end());
        if (name == "Profile 1")
            expected.insert(expected.end(), profile1.begin(), profile1.end());
    }
    auto result = import_chromium("Chrome", where);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, expected);

    // The data folder's own file comes first.
    dir.write("config/google-chrome/Bookmarks",
              R"({"roots":{"r":{"children":[{"type":"url","name":"propio","url":"https://own/"}]}}})");
    // The import reads the disk anew on each call, so the file just written counts.
    result = import_chromium("Chrome", where);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->front(), (Bookmark{"propio", "https://own/", "Importados de Chrome"}));
    // The folder's own file adds to the profiles and does not replace them.
    EXPECT_EQ(result->size(), expected.size() + 1);
}

TEST_F(ImportHome, ABrokenProfileIsSkippedAndTheOthersStillCount)
{
    auto const text = fixture_text("chromium-Profile1-Bookmarks");
    // Half of a JSON text leaves its brackets open, so it does not parse; the next profile is well
    // formed but nested too deeply. Both count as broken profiles and neither is reported while
    // another one yields bookmarks.
    dir.write("config/microsoft-edge/Default/Bookmarks", text.substr(0, text.size() / 2));
    dir.write("config/microsoft-edge/Profile 1/Bookmarks", nested_arrays(100000));
    dir.write("config/microsoft-edge/Profile 2/Bookmarks", text);
    auto result = import_chromium("Edge", where);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Exactly the two bookmarks of the intact profile.
    EXPECT_EQ(result->size(), 2u);
    // The label in the folder is Edge, taken from the argument, although the text comes from a
    // Chromium fixture.
    EXPECT_EQ(result->front().folder, "Importados de Edge/Bookmarks bar");

    // Broken or empty everywhere: nothing found.
    dir.write("config/microsoft-edge/Profile 2/Bookmarks", R"({"roots":{"bookmark_bar":{"children":[]}}})");
    // Edge has files and Brave has no folder at all, yet the words are the same: the caller learns
    // only that no bookmarks were found.
    EXPECT_EQ(import_chromium("Edge", where).error(), "No se encontraron marcadores de Edge");
    EXPECT_EQ(import_chromium("Brave", where).error(), "No se encontraron marcadores de Brave");
    // A name outside the known list is a different error from a known browser without bookmarks.
    // Names are matched exactly, so "chrome" in small letters is unknown too.
    EXPECT_EQ(import_chromium("Safari", where).error(), "Navegador desconocido");
    EXPECT_EQ(import_chromium("chrome", where).error(), "Navegador desconocido");
    EXPECT_EQ(import_chromium("", where).error(), "Navegador desconocido");
}

TEST_F(ImportHome, AFileThatCannotBeReadAsTextFailsTheWholeImport)
{
    copy_fixture("chromium-Default-Bookmarks", config / "vivaldi" / "Default" / "Bookmarks");
    // The last byte is not valid UTF-8. That makes it a reading error and not a parsing one, so
    // the profile is not skipped as a broken one would be.
    dir.write("config/vivaldi/Profile 1/Bookmarks", "{\"roots\":{}} \xff");
    // Default holds good bookmarks, yet none are returned: the error takes the place of the whole
    // result.
    EXPECT_EQ(import_chromium("Vivaldi", where).error(), std::strerror(EILSEQ));

    fs::remove(config / "vivaldi" / "Profile 1" / "Bookmarks");
    auto huge = config / "vivaldi" / "Profile 1" / "Bookmarks";
    std::ofstream(huge).close();
    // One byte over the limit, without writing its contents. The size is a reading error as well
    // and ends the import in the same way.
    fs::resize_file(huge, IMPORT_FILE_LIMIT + 1);
    EXPECT_EQ(import_chromium("Vivaldi", where).error(), std::strerror(EFBIG));
}

// ---------------------------------------------------------------------------
// Firefox

class FirefoxImport : public ImportHome {
protected:
    TempDir temp;  // made before TMPDIR points into it
    // The import works on a copy in a temporary folder. With TMPDIR pointing here, anything it
    // leaves behind shows up in temp and not among the machine's other temporary files.
    ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
    // The classic place for profiles, the first one firefox_profile_roots lists. Each test adds
    // its own profile folders below it.
    fs::path profiles = home / ".mozilla" / "firefox";

    // Sets the time of places.sqlite itself, which is what the choice of profile compares; a
    // larger number means an older file. It has to be called after copy_fixture, since the file
    // must exist and replacing it would change its time again.
    void set_time(fs::path const& profile, int seconds_ago)
    {
        fs::last_write_time(profile / "places.sqlite",
                            fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    // Any entry at all counts as a leftover. This works only as long as the tests put nothing into
    // temp themselves.
    void expect_no_temporary_folder() { EXPECT_TRUE(listing(temp.path()).empty()); }
};

// The bookmarks that both fixture databases begin with. Tests copy this list and append what is
// particular to the profile they expect.
Bookmarks const firefox_defaults = {
    {"Get Help", "https://support.mozilla.org/products/firefox", "Importados de Firefox/Mozilla Firefox"},
    {"Customize Firefox",
     "https://support.mozilla.org/kb/customize-firefox-controls-buttons-and-toolbars?utm_source=firefox-browser"
     "&utm_medium=default-bookmarks&utm_campaign=customize",
     "Importados de Firefox/Mozilla Firefox"},
    {"Get Involved", "https://www.mozilla.org/contribute/", "Importados de Firefox/Mozilla Firefox"},
    {"About Us", "https://www.mozilla.org/about/", "Importados de Firefox/Mozilla Firefox"},
};

TEST_F(FirefoxImport, TheNewestProfileWinsAndItsLogIsPartOfTheImport)
{
    copy_fixture("firefox-old-places.sqlite", profiles / "old.default" / "places.sqlite");
    copy_fixture("firefox-places.sqlite", profiles / "main.default-esr" / "places.sqlite");
    // SQLite finds the log by its name, the database's own name plus "-wal", so the two must lie
    // side by side under matching names.
    copy_fixture("firefox-places.sqlite-wal", profiles / "main.default-esr" / "places.sqlite-wal");
    set_time(profiles / "old.default", 100);
    // 10 seconds old against 100: main.default-esr is the newer one and must win.
    set_time(profiles / "main.default-esr", 10);

    auto result = import_firefox(where);
    ASSERT_TRUE(result.has_value()) << result.error();
    Bookmarks expected = firefox_defaults;
    // The folder is the nearest one only: "Repositorio" is in "Proyectos", with no mention of the
    // "Trabajo" around it that the HTML export shows. A bookmark without a title gets its address,
    // as in the HTML reader.
    expected.insert(expected.end(), {
        {"Noticias", "https://example.com/news", "Importados de Firefox/toolbar"},
        {"Café & té <docs>", "https://docs.example.org/?a=1&b=2", "Importados de Firefox/Trabajo"},
        {"Repositorio", "https://git.example.net/repo", "Importados de Firefox/Proyectos"},
        {"https://sin-titulo.example.com/", "https://sin-titulo.example.com/", "Importados de Firefox/toolbar"},
        {"https://mayusculas.example.com/Ruta", "https://mayusculas.example.com/Ruta", "Importados de Firefox/toolbar"},
        {"Otro sitio", "http://other.example.com/page", "Importados de Firefox/menu"},
        // Only in the write-ahead log of a Firefox killed after writing them.
        {"Solo en el registro", "https://wal.example.com/nuevo", "Importados de Firefox/Pendiente"},
        {"También en el registro", "http://wal.example.com/otro", "Importados de Firefox/toolbar"},
    });
    EXPECT_EQ(*result, expected);
    expect_no_temporary_folder();
    // The profile's own files are never opened by the database layer.
    EXPECT_FALSE(fs::exists(profiles / "main.default-esr" / "places.sqlite-shm"));

    // Now 1 second old against 10, so the choice turns round. Nothing is remembered from the first
    // import.
    set_time(profiles / "old.default", 1);
    result = import_firefox(where);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Starts again from the defaults: one profile is imported and the profiles are never merged.
    expected = firefox_defaults;
    expected.push_back({"Perfil antiguo", "https://antiguo.example.com/", "Importados de Firefox/toolbar"});
    EXPECT_EQ(*result, expected);
    expect_no_temporary_folder();
}

TEST_F(FirefoxImport, WithoutTheLogTheLatestChangesAreMissing)
{
    copy_fixture("firefox-places.sqlite", profiles / "p" / "places.sqlite");
    auto result = import_firefox(where);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The four defaults and six more. The two bookmarks in the log are absent, which also shows
    // that the test above really read them from there, and that an import without a log works.
    EXPECT_EQ(result->size(), 10u);
    EXPECT_EQ(result->back().title, "Otro sitio");
}

TEST_F(FirefoxImport, ProfileChoiceRanksUnreadableTimesLowestAndBreaksTiesByLaterPosition)
{
    // gone is never created, so its time cannot be read.
    auto const a = profiles / "a", b = profiles / "b", missing = profiles / "gone";
    copy_fixture("firefox-old-places.sqlite", a / "places.sqlite");
    copy_fixture("firefox-old-places.sqlite", b / "places.sqlite");
    // Read once and used for both files. Two readings of the clock could differ, and then there
    // would be no tie to break.
    auto const now = fs::file_time_type::clock::now();
    fs::last_write_time(a / "places.sqlite", now);
    fs::last_write_time(b / "places.sqlite", now);
    // With equal times the later position wins, so swapping the arguments swaps the answer.
    EXPECT_EQ(newest_firefox_profile({a, b}), b);
    EXPECT_EQ(newest_firefox_profile({b, a}), a);
    EXPECT_EQ(newest_firefox_profile({a, missing}), a);
    EXPECT_EQ(newest_firefox_profile({missing, a}), a);
    // Two unreadable times are a tie as well, and the later one is still chosen. Only an empty
    // list gives no profile.
    EXPECT_EQ(newest_firefox_profile({missing, profiles / "also-gone"}), profiles / "also-gone");
    EXPECT_EQ(newest_firefox_profile({}), std::nullopt);
}

TEST_F(FirefoxImport, FailuresLeaveNoTemporaryFolder)
{
    EXPECT_EQ(import_firefox(where).error(), "No se encontró ningún perfil de Firefox");
    fs::create_directories(profiles / "empty");
    // A profile folder without places.sqlite is no profile, so the message is the same as with no
    // folder at all.
    EXPECT_EQ(import_firefox(where).error(), "No se encontró ningún perfil de Firefox");

    // A file whose reading fails midway: the copy fails with the system's words.
    fs::create_directories(profiles / "p");
    // This Linux file opens normally, but reading from its start fails with EIO, because nothing
    // is mapped at address zero. It stands in for a disk that fails after a successful open.
    fs::create_symlink("/proc/self/mem", profiles / "p" / "places.sqlite");
    EXPECT_EQ(import_firefox(where).error(), std::strerror(EIO));
    expect_no_temporary_folder();

    // Not a database at all.
    fs::remove(profiles / "p" / "places.sqlite");
    // The link has to be gone by now, since writing to this path would otherwise go through it. A
    // page of x's lacks the header of an SQLite file, and the error is SQLite's own wording.
    dir.write("home/.mozilla/firefox/p/places.sqlite", std::string(4096, 'x'));
    EXPECT_EQ(import_firefox(where).error(), "file is not a database");
    expect_no_temporary_folder();

    // A database without the bookmark tables.
    fs::remove(profiles / "p" / "places.sqlite");
    // SQLite takes an empty file as a valid database without tables. Opening it therefore succeeds
    // and only the query fails, which is a later step with the same duty to clean up.
    dir.write("home/.mozilla/firefox/p/places.sqlite", "");
    EXPECT_EQ(import_firefox(where).error(), "no such table: moz_bookmarks");
    expect_no_temporary_folder();
}

TEST_F(FirefoxImport, ARowThatCannotBeConvertedFailsTheImport)
{
    auto const db_path = profiles / "p" / "places.sqlite";
    copy_fixture("firefox-old-places.sqlite", db_path);
    sqlite3* db = nullptr;
    // Changes the copy in the temporary home; the fixture in the source tree stays as it is.
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // The column has text affinity, so a number would be stored as text; a blob stays a blob.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE moz_bookmarks SET title = x'00ff' WHERE title = 'Perfil antiguo'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Closed before the import copies the file, so SQLite has finished with it and the copy holds
    // the changed row.
    sqlite3_close(db);
    auto result = import_firefox(where);
    ASSERT_FALSE(result.has_value());
    // One title that is not text fails everything. The row is neither skipped nor given its
    // address as a title, as one without a title would be.
    EXPECT_EQ(result.error(), "datatype mismatch");
    expect_no_temporary_folder();
}

TEST_F(FirefoxImport, AnEmptyResultIsASuccess)
{
    auto const db_path = profiles / "p" / "places.sqlite";
    copy_fixture("firefox-old-places.sqlite", db_path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // Takes away the rows that the import returns as bookmarks and leaves the tables and folders
    // in place, so the query itself still works.
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM moz_bookmarks WHERE type = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto result = import_firefox(where);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Unlike the Chromium import, which answers with an error when it finds no bookmarks, a
    // readable Firefox profile without any gives an empty list.
    EXPECT_TRUE(result->empty());
    expect_no_temporary_folder();
}

}  // namespace
}  // namespace sorvel
