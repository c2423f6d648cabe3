// The folded form in which the library's lists are searched.

#include <gtest/gtest.h>

#include "library/search_text.h"

using namespace sorvel;

TEST(SearchText, FoldsCaseAndAccents)
{
    struct Case {
        char const* text;
        char const* folded;
    } const cases[] = {
        {"Río", "rio"},
        {"RÍO", "rio"},
        {"rio", "rio"},
        {"Año Nuevo en Cádiz", "ano nuevo en cadiz"},
        {"ÇA VA, ÉLÈVE", "ca va, eleve"},
        {"Straße", "strasse"},
        {"HTTPS://EJEMPLO.TEST/Ruta?Q=1", "https://ejemplo.test/ruta?q=1"},
        {"", ""},
        {"日本語", "日本語"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(fold_for_search(c.text), c.folded) << c.text;
    // Bytes that are no UTF-8 do not stop the rest from folding.
    EXPECT_EQ(fold_for_search("\xff"
                              "ÁB")
                  .substr(3),
              "ab");
}
