// The import commands on the recording double, with bookmark files written by
// the real browsers placed in a temporary home.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
namespace fs = std::filesystem;

namespace {

// Runs the import commands end to end: tests copy browser files into a throwaway home, call
// start(), send commands as JSON and check the message, the bookmarks in memory and sometimes the
// store on disk. The message comes from the last state pushed to the chrome, so it has to be read
// before the next command replaces it.
fs::path fixture(char const* name) { return fs::path(SORVEL_SOURCE_DIR) / "tests/fixtures/import" / name; }

struct Importing : AppFixture {
    // The base is built first, so home exists here, and both variables are set before a test can
    // call start().
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv tmp{"TMPDIR", (home.path() / "tmp").string()};

    Importing() { fs::create_directories(home.path() / "tmp"); }

    void place(fs::path const& relative, char const* name)
    {
        // copy_file makes no folders, so the parent must come first, and it throws if the target
        // already exists.
        fs::create_directories((home.path() / relative).parent_path());
        fs::copy_file(fixture(name), home.path() / relative);
    }
    // A null toast makes get<std::string>() throw, which fails the test.
    std::string toast() { return nlohmann::json::parse(chrome().last_state())["toast"].get<std::string>(); }
    bool pushed_toast() { return !nlohmann::json::parse(chrome().last_state())["toast"].is_null(); }
};

}  // namespace

TEST(ImportCommands, DetectionListsWhatIsThereInOrder)
{
    Importing f;
    f.place("chromium/Default/Bookmarks", "chromium-Default-Bookmarks");
    f.place("BraveSoftware/Brave-Browser/Default/Bookmarks", "chromium-Profile1-Bookmarks");
    f.place(".mozilla/firefox/abc.default/places.sqlite", "firefox-old-places.sqlite");
    f.start();
    // Chromium was placed first and Brave holds a Chromium fixture: neither creation order nor the
    // file's origin decides the list.
    EXPECT_EQ(f.state->browsers, (std::vector<std::string>{"Brave", "Chromium", "Firefox"}));
}

TEST(ImportCommands, ChromiumProfilesImportOnceAndTwiceReportsEverythingPresent)
{
    Importing f;
    f.place("chromium/Default/Bookmarks", "chromium-Default-Bookmarks");
    f.place("chromium/Profile 1/Bookmarks", "chromium-Profile1-Bookmarks");
    // The same file as in "Profile 1": the first import must still report 0 existing bookmarks.
    f.place("chromium/profile 2/Bookmarks", "chromium-Profile1-Bookmarks");
    f.start();
    f.command(R"({"cmd":"import","name":"Chromium"})");
    auto first = f.toast();
    auto count = f.state->bookmarks.size();
    // With no bookmarks both messages below would read the same and prove nothing, so the test
    // stops here.
    ASSERT_GT(count, 0u);
    EXPECT_EQ(first, std::to_string(count) + " marcadores importados (0 ya existían)");
    EXPECT_EQ(nlohmann::json::parse(*f.read_store("bookmarks.json")).size(), count);

    f.command(R"({"cmd":"import","name":"Chromium"})");
    EXPECT_EQ(f.state->bookmarks.size(), count);
    EXPECT_EQ(f.toast(), "0 marcadores importados (" + std::to_string(count) + " ya existían)");

    // An unknown name and a known browser without files fail with different messages.
    f.command(R"({"cmd":"import","name":"Netscape"})");
    EXPECT_EQ(f.toast(), "Error al importar: Navegador desconocido");
    f.command(R"({"cmd":"import","name":"Edge"})");
    EXPECT_EQ(f.toast(), "Error al importar: No se encontraron marcadores de Edge");
}

TEST(ImportCommands, FirefoxTakesTheNewestProfileWithItsLogAndLeavesNoCopy)
{
    Importing f;
    f.place(".mozilla/firefox/old.default/places.sqlite", "firefox-old-places.sqlite");
    f.place(".mozilla/firefox/new.default/places.sqlite", "firefox-places.sqlite");
    f.place(".mozilla/firefox/new.default/places.sqlite-wal", "firefox-places.sqlite-wal");
    auto old_db = f.home.path() / ".mozilla/firefox/old.default/places.sqlite";
    // Both files were copied moments ago, so their times are too close to rank; a day's gap
    // settles which is newest.
    fs::last_write_time(old_db, fs::last_write_time(old_db) - std::chrono::hours(24));
    f.start();
    f.command(R"({"cmd":"import","name":"Firefox"})");
    EXPECT_NE(f.toast().find(" marcadores importados (0 ya existían)"), std::string::npos) << f.toast();
    EXPECT_FALSE(f.state->bookmarks.empty());
    // TMPDIR points here, so a temporary copy left by the import would show up.
    EXPECT_TRUE(fs::is_empty(f.home.path() / "tmp"));
}

TEST(ImportCommands, ChooserCancelledChangesNothingAndAFileImports)
{
    Importing f;
    f.start();
    // Nothing has been chosen yet, which stands for a cancelled chooser: no push, no store file.
    auto pushes = f.chrome().states().size();
    f.command(R"({"cmd":"importfile"})");
    EXPECT_EQ(f.chrome().states().size(), pushes);
    EXPECT_FALSE(f.read_store("bookmarks.json"));

    f.toolkit.bookmark_file = fixture("firefox-bookmarks.html").string();
    f.command(R"({"cmd":"importfile"})");
    EXPECT_FALSE(f.state->bookmarks.empty());
    EXPECT_NE(f.toast().find(" marcadores importados ("), std::string::npos);
    for (auto const& b : f.state->bookmarks)
        EXPECT_TRUE(b.url.starts_with("http://") || b.url.starts_with("https://")) << b.url;

    f.toolkit.bookmark_file = (f.home.path() / "no-existe.html").string();
    f.command(R"({"cmd":"importfile"})");
    EXPECT_EQ(f.toast(), "Error al importar: No such file or directory");
}
