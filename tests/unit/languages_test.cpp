// What pages are told the user reads, from the locale.

#include "platform/languages.h"

#include <gtest/gtest.h>

namespace sorvel::platform {
namespace {

TEST(PageLanguages, FromTheLocaleAndSpanishWhereItNamesNone)
{
    using List = std::vector<std::string>;
    struct Case {
        std::string locale;
        std::string language_list;
        List accepted;
        List spelling;
    };
    std::vector<Case> const cases = {
        {"C.UTF-8", "", {"es-ES", "es"}, {"es_ES"}},
        {"C", "", {"es-ES", "es"}, {"es_ES"}},
        {"POSIX", "", {"es-ES", "es"}, {"es_ES"}},
        {"", "", {"es-ES", "es"}, {"es_ES"}},
        // Under the C locale the list of languages counts for nothing, as for messages.
        {"C.UTF-8", "fr", {"es-ES", "es"}, {"es_ES"}},
        {"es_ES.UTF-8", "", {"es-ES", "es"}, {"es_ES"}},
        {"es_MX.UTF-8", "", {"es-MX", "es"}, {"es_MX"}},
        {"fr_FR.UTF-8", "", {"fr-FR", "fr"}, {"fr_FR"}},
        {"de_DE.UTF-8@euro", "", {"de-DE", "de"}, {"de_DE"}},
        {"es_419.UTF-8", "", {"es-419", "es"}, {"es_419"}},
        {"ca", "", {"ca"}, {"ca"}},
        {"pt_BR.UTF-8", "pt_BR:en", {"pt-BR", "pt", "en"}, {"pt_BR", "en"}},
        // Names that name no language.
        {"en_us.UTF-8", "", {"es-ES", "es"}, {"es_ES"}},
        {"english", "", {"es-ES", "es"}, {"es_ES"}},
        {"de_", "", {"es-ES", "es"}, {"es_ES"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.locale + " / " + c.language_list);
        auto languages = page_languages(c.locale, c.language_list);
        EXPECT_EQ(languages.accepted, c.accepted);
        EXPECT_EQ(languages.spelling, c.spelling);
    }
}

}  // namespace
}  // namespace sorvel::platform
