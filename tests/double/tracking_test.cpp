// Tracking prevention levels and the clearing of the engine's browsing data.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "site/tracking.h"
#include "support/app_fixture.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;
using platform::TrackingLevel;

namespace {

// Starts the program, optionally with a stored settings file, and follows a tracking level from
// its text to the views of the open tabs. Commands change the setting or clear browsing data, and
// the double's views record what reached them. The toast and the settings copy are read from the
// last state sent to the chrome page.
struct Browser : AppFixture {
    explicit Browser(std::string settings = {})
    {
        // Has to come before start(), so that the program finds the file when it comes up.
        if (!settings.empty())
            write_store("settings.json", settings);
        start();
    }
    json chrome_state() { return json::parse(chrome().last_state()); }
};

}  // namespace

TEST(TrackingLevel, SettingTextsMapToLevels)
{
    // Matching is exact and case-sensitive: "STRICT" is as unknown as "basic", and both fall back
    // to balanced in the level and in the stored text.
    struct Case {
        char const* text;
        TrackingLevel level;
        char const* stored;
    } const cases[] = {
        {"off", TrackingLevel::None, "off"},
        {"balanced", TrackingLevel::Balanced, "balanced"},
        {"strict", TrackingLevel::Strict, "strict"},
        {"STRICT", TrackingLevel::Balanced, "balanced"},
        {"basic", TrackingLevel::Balanced, "balanced"},
        {"", TrackingLevel::Balanced, "balanced"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tracking_level(c.text), c.level);
        EXPECT_EQ(normalise_tracking(c.text), c.stored);
    }
}

TEST(Tracking, NewTabsApplyTheStoredLevel)
{
    Browser b(R"({"restore_session":true,"home":"https://www.google.com/","show_bookmarks_bar":true,"tracking":"strict"})");
    // Adds a private tab beside the first one, so the loop covers both kinds.
    b.command(R"({"cmd":"newprivate"})");
    for (auto id : b.tab_ids())
        EXPECT_EQ(b.view_of(id).tracking, TrackingLevel::Strict);
}

TEST(Tracking, SettrackingStoresAppliesAndToasts)
{
    struct Case {
        char const* command;
        char const* stored;
        TrackingLevel level;
    } const cases[] = {
        {R"({"cmd":"settracking","value":"off"})", "off", TrackingLevel::None},
        {R"({"cmd":"settracking","value":"strict"})", "strict", TrackingLevel::Strict},
        {R"({"cmd":"settracking","value":"STRICT"})", "balanced", TrackingLevel::Balanced},
        {R"({"cmd":"settracking"})", "balanced", TrackingLevel::Balanced},
    };
    // A fresh program for each case, starting from "off", so no level or toast carries over.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        Browser b(R"({"restore_session":true,"home":"https://www.google.com/","show_bookmarks_bar":true,"tracking":"off"})");
        // A private first tab and a normal active one: both profiles must follow.
        b.command(R"({"cmd":"newprivate"})");
        b.command(R"({"cmd":"close","id":1})");
        b.command(R"({"cmd":"new"})");
        // Forgets the level recorded when the tabs were made. Without this the "off" case would
        // pass even if the command applied nothing.
        for (auto id : b.tab_ids())
            b.view_of(id).tracking.reset();

        b.command(c.command);
        EXPECT_EQ(b.state->settings.tracking, c.stored);
        auto file = b.read_store("settings.json");
        ASSERT_TRUE(file);
        EXPECT_EQ(json::parse(*file)["tracking"], c.stored);
        // Closing tab 1 moved the private tab to the front; this confirms the mix before the
        // levels are compared.
        ASSERT_TRUE(b.tab_at(0).is_private);
        for (auto id : b.tab_ids())
            EXPECT_EQ(b.view_of(id).tracking, c.level);
        EXPECT_EQ(b.chrome_state()["toast"], "Protección contra rastreo actualizada");
        EXPECT_EQ(b.chrome_state()["settings"]["tracking"], c.stored);
    }
}

TEST(Tracking, ClearsiteClearsTheActiveTabsProfileAndToasts)
{
    Browser b;
    b.command(R"({"cmd":"newprivate"})");
    auto active = b.state->active;
    b.command(R"({"cmd":"clearsite"})");
    // Two tabs are open and only the active one may count a clear: 1 for it, 0 for the other.
    for (auto id : b.tab_ids())
        EXPECT_EQ(b.view_of(id).clears, id == active ? 1 : 0);
    EXPECT_EQ(b.chrome_state()["toast"], "Cookies y caché borrados");

    // Without an active tab only the toast remains.
    b.state->active = 0;
    // Puts a different toast up first, so the text checked below must come from the second
    // clearsite and not from the earlier one.
    b.command(R"({"cmd":"settracking","value":"off"})");
    b.command(R"({"cmd":"clearsite"})");
    EXPECT_EQ(b.view_of(active).clears, 1);
    EXPECT_EQ(b.chrome_state()["toast"], "Cookies y caché borrados");
}
