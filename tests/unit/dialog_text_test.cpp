// The text a page's dialog shows.

#include <gtest/gtest.h>

#include "platform/dialog_text.h"

using sorvel::platform::dialog_text;

TEST(DialogText, KeepsAtMostItsCharactersAndNeverCutsASequence)
{
    std::string const ellipsis = "\u2026";
    struct Case {
        std::string text;
        // Counts characters, not bytes: with a limit of 3, "ñañaña" keeps "ñañ", which is five
        // bytes.
        std::size_t limit;
        std::string shown;
    } const cases[] = {
        {"Hola", 10, "Hola"},
        {"Hola", 4, "Hola"},
        {"Hola!", 4, "Hola" + ellipsis},
        {"", 4, ""},
        // Two, three and four bytes a character: the cut falls after whole ones.
        {"ñañaña", 3, "ñañ" + ellipsis},
        {"€€€", 2, "€€" + ellipsis},
        {"a\U0001F600b", 2, "a\U0001F600" + ellipsis},
        {"\U0001F600\U0001F600", 1, "\U0001F600" + ellipsis},
        {"x", 0, ellipsis},
    };
    for (auto const& c : cases)
        EXPECT_EQ(dialog_text(c.text, c.limit), c.shown) << c.text << " / " << c.limit;

    std::string huge(20'000'000, 'x');
    // Without a second argument the limit is 10000 characters.
    auto shown = dialog_text(huge);
    EXPECT_EQ(shown, std::string(10000, 'x') + ellipsis);
    std::string accents;
    for (int i = 0; i < 6000; ++i)
        accents += "é";
    // 12000 bytes but only 6000 characters, so nothing is cut.
    EXPECT_EQ(dialog_text(accents).size(), 2 * 6000u);
    accents += accents;
    // Doubled to 12000 characters, the text keeps 10000 of them, 20000 bytes, and the ellipsis
    // comes on top of the limit.
    EXPECT_EQ(dialog_text(accents).size(), 2 * 10000u + ellipsis.size());
}
