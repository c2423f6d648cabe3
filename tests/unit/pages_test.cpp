/*
 * Checks the embedded page assets against the icon sprite and against the names that scripts and
 * the program look up. The sprite is first compared with a fixed set of symbol ids, and that same
 * set then serves to check the icon references in the pages. Most checks read the raw asset. The
 * marker test also builds the page through interface_page and compares the result with the raw
 * text and the sprite. A renamed icon, element id or marker therefore fails here instead of
 * leaving a gap in the interface.
 */
#include "chrome/pages.h"

#include "core/assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// The sprite must hold exactly this set, so adding or removing a symbol in icons.svg needs the
// same change here.
std::set<std::string> const SYMBOLS = {
    "i-back", "i-forward", "i-reload", "i-home", "i-globe", "i-external", "i-spinner",
    "i-shield", "i-lock", "i-lock-warn", "i-info", "i-certificate", "i-key", "i-star",
    "i-star-fill", "i-bookmark", "i-history", "i-import", "i-file", "i-folder", "i-menu",
    "i-plus", "i-minus", "i-close", "i-win-min", "i-win-max", "i-win-restore", "i-chev-right",
    "i-chev-left", "i-chev-down", "i-check", "i-box", "i-box-check", "i-private", "i-download",
    "i-print", "i-sliders", "i-power", "i-trash", "i-search", "i-camera", "i-mic", "i-pin",
    "i-bell", "i-clipboard", "i-motion",
};

// Returns the value of a double-quoted attribute, or an empty string when it is missing, so a
// missing attribute and an empty one look the same. The leading whitespace in the pattern stops
// "id" from matching inside "data-id".
std::string attribute(std::string const& tag, std::string const& name)
{
    std::smatch m;
    std::regex const re("\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

TEST(PagesSprite, HoldsEverySymbolOnce)
{
    // Kept in a named string because the regex iterators and match results below point into it.
    std::string const sprite(sorvel::asset("icons.svg"));
    ASSERT_FALSE(sprite.empty());

    std::regex const svg_open("<svg[\\s>]");
    EXPECT_EQ(std::distance(std::sregex_iterator(sprite.begin(), sprite.end(), svg_open),
                            std::sregex_iterator()),
              1);
    std::smatch root;
    ASSERT_TRUE(std::regex_search(sprite, root, std::regex("<svg[^>]*>")));
    EXPECT_EQ(attribute(root.str(), "aria-hidden"), "true");

    std::set<std::string> found;
    std::regex const symbol_tag("<symbol\\s[^>]*>");
    for (auto it = std::sregex_iterator(sprite.begin(), sprite.end(), symbol_tag);
         it != std::sregex_iterator(); ++it) {
        std::string const tag = it->str();
        std::string const id = attribute(tag, "id");
        // The final set comparison can't show a repeated id, since a set drops it. The result of
        // insert does.
        EXPECT_TRUE(found.insert(id).second) << "duplicate " << id;
        EXPECT_EQ(attribute(tag, "viewBox"), "0 0 24 24") << id;
        EXPECT_EQ(attribute(tag, "fill"), "none") << id;
        EXPECT_EQ(attribute(tag, "stroke"), "currentColor") << id;
        EXPECT_EQ(attribute(tag, "stroke-width"), "1.75") << id;
    }
    EXPECT_EQ(found, SYMBOLS);
}

struct PageCase {
    char const* file;
    std::vector<char const*> ids;
};

// Ids the program and the scripts look elements up by; some are built by the
// page script, so a quoted name in the script counts as well.
PageCase const PAGES[] = {
    {"chrome.html",
     {"tabs", "drag", "ctl", "wn", "wx", "wxi", "wc", "bar", "back", "fwd", "reload", "addrwrap",
      "shield", "lock", "lki", "addr", "star", "sti", "menu", "bm", "toast", "rn", "rw", "re",
      "newtab"}},
    {"overlay.html", {"root", "zo", "zv", "zi"}},
};

TEST(PagesInterface, IconMarkerReplacedBySprite)
{
    std::string const sprite(sorvel::asset("icons.svg"));
    for (auto const& page : PAGES) {
        std::string const raw(sorvel::asset(page.file));
        // Without this check a page that had lost its marker would pass the next one trivially.
        ASSERT_NE(raw.find("<!--ICONS-->"), std::string::npos) << page.file;
        std::string const html = sorvel::interface_page(page.file);
        EXPECT_EQ(html.find("<!--ICONS-->"), std::string::npos) << page.file;
        EXPECT_NE(html.find(sprite), std::string::npos) << page.file;
        // The marker has 12 characters, so a raw page of 1000 with a sprite of 5000 must come to
        // 5988. A second copy of the sprite or any other change in length breaks the sum.
        EXPECT_EQ(html.size(), raw.size() - std::string("<!--ICONS-->").size() + sprite.size())
            << page.file;
    }
    EXPECT_EQ(sorvel::interface_page("no-such-page.html"), "");
}

TEST(PagesInterface, IconReferencesNameExistingSymbols)
{
    // Static <use href="#i-..."> and ids written as script strings ('i-plus').
    std::regex const reference("(?:href=\"#|['\"`])(i-[a-z-]+)");
    for (auto const& page : PAGES) {
        // Reads the page before the sprite goes in. The sprite's own quoted ids would match the
        // pattern too and count as references.
        std::string const html(sorvel::asset(page.file));
        int references = 0;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
             it != std::sregex_iterator(); ++it, ++references)
            EXPECT_TRUE(SYMBOLS.contains((*it)[1].str())) << page.file << ": " << (*it)[1];
        // Guards the test itself: if the pattern stopped matching, the loop would check nothing
        // and pass.
        EXPECT_GT(references, 0) << page.file;
    }
}

TEST(PagesInterface, ElementIdsExist)
{
    for (auto const& page : PAGES) {
        std::string const html(sorvel::asset(page.file));
        // An id counts as present when it appears as a double-quoted id attribute or as a
        // single-quoted string. A script that changes to double quotes would need another pattern
        // here.
        for (char const* id : page.ids) {
            std::string const name(id);
            bool const in_markup = html.find("id=\"" + name + "\"") != std::string::npos;
            bool const in_script = html.find("'" + name + "'") != std::string::npos;
            EXPECT_TRUE(in_markup || in_script) << page.file << ": " << name;
        }
    }
}

TEST(PagesInterface, OverlayCarriesOneStateMarker)
{
    std::string const html(sorvel::asset("overlay.html"));
    // The replacement point includes the "null" after the comment, so both must stay together in
    // the page. Searching again from first + 1 shows that there is no second one.
    auto const first = html.find("/*STATE*/null");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(html.find("/*STATE*/null", first + 1), std::string::npos);
}

}  // namespace
