/*
 * Exercises the five JSON stores (settings, session, history, bookmarks and permissions) on real
 * files in fresh temporary folders. Table tests give one text to a parse function, which reports
 * invalid input as nullopt, and to the matching load function, which turns it into a fallback.
 * Order matters in the later tests: a load notes what it found, and the next save in that folder
 * uses this to set a damaged or changed file aside. The notices about damaged stores are shared by
 * the whole process, so tests that read them empty them first.
 */
#include "core/stores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "core/json_reader.h"

#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::TempDir;

// Fills the members by position, so the arguments must follow the order in which Settings declares
// them. Two are booleans and two are strings, so a swap within a pair would still compile.
Settings make_settings(bool restore, std::string home, bool bar, std::string tracking)
{
    return Settings{restore, std::move(home), bar, std::move(tracking)};
}

Tab make_tab(std::string url, TabId id, bool settings_page = false, bool is_private = false)
{
    Tab tab;
    tab.url = std::move(url);
    tab.id = id;
    tab.settings_page = settings_page;
    tab.is_private = is_private;
    return tab;
}

// ---------------------------------------------------------------------------
// Reading: each case is written to a real file in a fresh data folder.

struct SettingsCase {
    // Shown through SCOPED_TRACE when a check in the loop fails.
    char const* name;
    std::string content;
    // Whether parse_settings accepts the text. It is kept apart from `expected` because a refused
    // file and an empty object both load as the defaults.
    bool valid;
    Settings expected;
};

// Settings may leave out any key, and a missing one takes its default. One bad value refuses the
// whole file: in "home_is_number" the valid show_bookmarks_bar is dropped as well.
TEST(StoresRead, Settings)
{
    Settings const defaults;
    // The array form gives values in member order and may stop early, but not run on. A repeated
    // key is refused even when it is unknown. The length 21 in "nul_after_value" carries the NUL
    // into the string: 19 characters of object, the NUL and a space. Without it the string would
    // end at the NUL and be valid.
    std::vector<SettingsCase> const cases = {
        {"only_bar_off", R"({"show_bookmarks_bar": false})", true, make_settings(true, DEFAULT_HOME, false, "balanced")},
        {"all_four", R"({"restore_session":false,"home":"about:x","show_bookmarks_bar":false,"tracking":"strict"})", true,
         make_settings(false, "about:x", false, "strict")},
        {"empty_object", "{}", true, defaults},
        {"whitespace_around", " \t\r\n{}\n\n ", true, defaults},
        {"unknown_keys_ignored", R"({"zoom": [1, {"a": null}], "tracking": "off"})", true,
         make_settings(true, DEFAULT_HOME, true, "off")},
        {"deep_unknown_value", R"({"x": [[[[[[[[{"y": 1}]]]]]]]], "tracking": "off"})", true,
         make_settings(true, DEFAULT_HOME, true, "off")},
        {"strings_kept_exactly", R"({"home": " https://a.example/ ", "tracking": "caf\u00e9\n"})", true,
         make_settings(true, " https://a.example/ ", true, "caf\xC3\xA9\n")},
        {"any_tracking_text", R"({"tracking": "paranoid"})", true, make_settings(true, DEFAULT_HOME, true, "paranoid")},
        {"array_form_full", R"([false, "h", false, "strict"])", true, make_settings(false, "h", false, "strict")},
        {"array_form_short", "[false]", true, make_settings(false, DEFAULT_HOME, true, "balanced")},
        {"array_form_empty", "[]", true, defaults},
        {"array_form_too_long", R"([true, "h", true, "off", 1])", false, defaults},
        {"array_form_wrong_type", R"([true, 5])", false, defaults},
        {"home_is_number", R"({"home": 5, "show_bookmarks_bar": false})", false, defaults},
        {"bool_is_null", R"({"restore_session": null})", false, defaults},
        {"bool_is_string", R"({"show_bookmarks_bar": "false"})", false, defaults},
        {"duplicate_key", R"({"home": "a", "home": "b"})", false, defaults},
        {"duplicate_unknown_key", R"({"x": 1, "x": 1})", false, defaults},
        {"bom", "\xEF\xBB\xBF{\"tracking\": \"off\"}", false, defaults},
        {"trailing_text", R"({"tracking": "off"} x)", false, defaults},
        {"nul_after_value", std::string("{\"tracking\": \"off\"}\0 x", 21), false, defaults},
        {"number_beyond_double", R"({"tracking": "off", "x": 1e400})", false, defaults},
        {"integer_beyond_64_bits_unknown", R"({"tracking": "off", "x": 18446744073709551616})", true,
         make_settings(true, DEFAULT_HOME, true, "off")},
        {"two_values", "{}{}", false, defaults},
        {"comment", "/* c */ {}", false, defaults},
        {"empty_file", "", false, defaults},
        {"top_level_string", R"("balanced")", false, defaults},
        {"top_level_null", "null", false, defaults},
        {"invalid_utf8_in_string", "{\"home\": \"\xFF\"}", false, defaults},
        {"overlong_utf8", "{\"home\": \"\xC0\xAF\"}", false, defaults},
        {"lone_surrogate_escape", R"({"home": "\ud800"})", false, defaults},
        {"truncated", R"({"home": "a")", false, defaults},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file or note from the case before can affect this
        // load.
        TempDir dir;
        dir.write(SETTINGS_FILE, c.content);
        EXPECT_EQ(load_settings(dir.path()), c.expected);
        EXPECT_EQ(parse_settings(c.content).has_value(), c.valid);
    }
}

struct SessionCase {
    char const* name;
    std::string content;
    // What parse_session returns. load_session also filters the result, so the loop passes this
    // through restorable_session before comparing.
    std::optional<Session> expected;
};

// A session needs both keys, unlike the settings, and there is no default for either. Unknown keys
// are still ignored.
TEST(StoresRead, Session)
{
    // The active position must be written as a plain integer: 1.0 and 1e0 are refused although
    // they equal 1. 18446744073709551615 is the largest 64-bit value and passes, and one more is
    // refused rather than wrapped to 0.
    std::vector<SessionCase> const cases = {
        {"valid", R"({"tabs": ["https://a/", "http://b/"], "active": 1})", Session{{"https://a/", "http://b/"}, 1}},
        {"empty_tabs", R"({"tabs": [], "active": 0})", Session{{}, 0}},
        {"unknown_key", R"({"active": 3, "x": {}, "tabs": ["a"]})", Session{{"a"}, 3}},
        {"largest_active", R"({"tabs": [], "active": 18446744073709551615})", Session{{}, 18446744073709551615u}},
        // "-0" is the integer zero, not a negative number.
        {"minus_zero", R"({"tabs": [], "active": -0})", Session{{}, 0}},
        {"array_form", R"([["a", "b"], 1])", Session{{"a", "b"}, 1}},
        {"array_form_missing_active", R"([["a"]])", std::nullopt},
        {"array_form_too_long", R"([["a"], 0, 0])", std::nullopt},
        {"missing_active", R"({"tabs": ["a"]})", std::nullopt},
        {"missing_tabs", R"({"active": 0})", std::nullopt},
        {"negative_active", R"({"tabs": ["a"], "active": -1})", std::nullopt},
        {"fractional_active", R"({"tabs": ["a"], "active": 0.5})", std::nullopt},
        {"active_with_fraction_digits", R"({"tabs": ["a"], "active": 1.0})", std::nullopt},
        {"active_with_exponent", R"({"tabs": ["a"], "active": 1e0})", std::nullopt},
        {"active_beyond_64_bits", R"({"tabs": [], "active": 18446744073709551616})", std::nullopt},
        {"active_as_string", R"({"tabs": ["a"], "active": "0"})", std::nullopt},
        {"tab_not_string", R"({"tabs": ["a", 1], "active": 0})", std::nullopt},
        {"tabs_not_array", R"({"tabs": "a", "active": 0})", std::nullopt},
        {"duplicate_active", R"({"tabs": [], "active": 0, "active": 1})", std::nullopt},
        {"top_level_array_of_strings", R"(["a"])", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(SESSION_FILE, c.content);
        // Loading keeps only what saving would have written (SessionRestore below).
        EXPECT_EQ(load_session(dir.path()), c.expected.transform(restorable_session));
        EXPECT_EQ(parse_session(c.content), c.expected);
    }
}

struct HistoryCase {
    char const* name;
    std::string content;
    std::optional<std::vector<HistoryEntry>> expected;
};

// All three members are required, and one bad entry refuses the whole list. In "missing_ts" the
// first entry is complete, yet it isn't kept.
TEST(StoresRead, History)
{
    std::vector<HistoryCase> const cases = {
        {"two_entries", R"([{"url": "https://b/", "title": "B", "ts": 20}, {"ts": 10, "title": "", "url": "https://a/"}])",
         std::vector<HistoryEntry>{{"https://b/", "B", 20}, {"https://a/", "", 10}}},
        {"empty", "[]", std::vector<HistoryEntry>{}},
        {"unknown_key", R"([{"url": "u", "title": "t", "ts": 0, "visits": 3}])", std::vector<HistoryEntry>{{"u", "t", 0}}},
        {"array_form", R"([["u", "t", 5], {"url": "v", "title": "w", "ts": 6}])",
         std::vector<HistoryEntry>{{"u", "t", 5}, {"v", "w", 6}}},
        {"array_form_short", R"([["u", "t"]])", std::nullopt},
        {"missing_ts", R"([{"url": "a", "title": "A", "ts": 1}, {"url": "b", "title": "B"}])", std::nullopt},
        {"missing_title", R"([{"url": "a", "ts": 1}])", std::nullopt},
        {"negative_ts", R"([{"url": "a", "title": "A", "ts": -5}])", std::nullopt},
        {"fractional_ts", R"([{"url": "a", "title": "A", "ts": 1.5}])", std::nullopt},
        {"title_null", R"([{"url": "a", "title": null, "ts": 1}])", std::nullopt},
        {"duplicate_key", R"([{"url": "a", "url": "b", "title": "", "ts": 1}])", std::nullopt},
        {"entry_not_record", R"(["a"])", std::nullopt},
        {"top_level_object", R"({"url": "a", "title": "", "ts": 1})", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(HISTORY_FILE, c.content);
        // Loading gives an empty list for a refused file, just as for "[]". The parse check below
        // tells the two apart.
        EXPECT_EQ(load_history(dir.path()), c.expected.value_or(std::vector<HistoryEntry>{}));
        EXPECT_EQ(parse_history(c.content), c.expected);
    }
}

struct BookmarksCase {
    char const* name;
    std::string content;
    std::optional<std::vector<Bookmark>> expected;
};

// The folder is the one member that may be missing, and it then reads as an empty string. An
// explicit null is a wrong type and refuses the file. In the array form, two values are enough for
// the same reason.
TEST(StoresRead, Bookmarks)
{
    std::vector<BookmarksCase> const cases = {
        {"with_and_without_folder", R"([{"title": "A", "url": "https://a/", "folder": "x/y"}, {"title": "B", "url": "https://b/"}])",
         std::vector<Bookmark>{{"A", "https://a/", "x/y"}, {"B", "https://b/", ""}}},
        {"empty", "[]", std::vector<Bookmark>{}},
        {"array_forms", R"([["A", "u"], ["B", "v", "f"]])", std::vector<Bookmark>{{"A", "u", ""}, {"B", "v", "f"}}},
        {"array_form_short", R"([["A"]])", std::nullopt},
        {"missing_url", R"([{"title": "A"}])", std::nullopt},
        {"folder_null", R"([{"title": "A", "url": "u", "folder": null}])", std::nullopt},
        {"duplicate_folder", R"([{"title": "A", "url": "u", "folder": "", "folder": "f"}])", std::nullopt},
        {"top_level_object", "{}", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(BOOKMARKS_FILE, c.content);
        EXPECT_EQ(load_bookmarks(dir.path()), c.expected.value_or(std::vector<Bookmark>{}));
        EXPECT_EQ(parse_bookmarks(c.content), c.expected);
    }
}

struct PermissionsCase {
    char const* name;
    std::string content;
    std::optional<PermissionMap> expected;
};

// Here a repeated key is accepted and the last one counts, unlike in the other stores. A repeated
// host is replaced, not merged: the camera entry of the first "a" is gone in
// "host_twice_keeps_last".
TEST(StoresRead, Permissions)
{
    // Hosts, kinds and decisions are free text to the reader, so an empty host and an unknown kind
    // pass. The shape is strict: an object of objects of strings.
    std::vector<PermissionsCase> const cases = {
        {"descending_hosts", R"({"b.example": {"camera": "allow"}, "a.example": {"microphone": "block", "camera": "block"}})",
         PermissionMap{{"a.example", {{"camera", "block"}, {"microphone", "block"}}}, {"b.example", {{"camera", "allow"}}}}},
        {"empty", "{}", PermissionMap{}},
        {"empty_host_and_any_text", R"({"a": {}, "": {"x": "ask"}})", PermissionMap{{"a", {}}, {"", {{"x", "ask"}}}}},
        {"host_twice_keeps_last", R"({"a": {"camera": "allow"}, "a": {"microphone": "block"}})",
         PermissionMap{{"a", {{"microphone", "block"}}}}},
        {"kind_twice_keeps_last", R"({"a": {"camera": "allow", "camera": "block"}})", PermissionMap{{"a", {{"camera", "block"}}}}},
        {"decision_not_string", R"({"a": {"camera": 1}})", std::nullopt},
        {"host_not_object", R"({"a": "allow"})", std::nullopt},
        {"top_level_array", "[]", std::nullopt},
        {"bom", "\xEF\xBB\xBF{}", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(PERMISSIONS_FILE, c.content);
        EXPECT_EQ(load_permissions(dir.path()), c.expected.value_or(PermissionMap{}));
        EXPECT_EQ(parse_permissions(c.content), c.expected);
    }
}

// A store that cannot be read (here: a folder in its place) or is missing counts
// as absent.
TEST(StoresRead, MissingOrUnreadableFilesGiveFallbacks)
{
    // The first round leaves the folder empty, and the second puts a directory at each store's
    // name. Both must give the same results.
    for (bool unreadable : {false, true}) {
        TempDir dir;
        if (unreadable)
            for (auto name : {SETTINGS_FILE, SESSION_FILE, HISTORY_FILE, BOOKMARKS_FILE, PERMISSIONS_FILE})
                std::filesystem::create_directory(dir / name);
        EXPECT_EQ(load_settings(dir.path()), Settings{});
        // The session alone reports absence as nullopt. The settings fall back to their defaults
        // and the other three stores to empty containers.
        EXPECT_EQ(load_session(dir.path()), std::nullopt);
        EXPECT_TRUE(load_history(dir.path()).empty());
        EXPECT_TRUE(load_bookmarks(dir.path()).empty());
        EXPECT_TRUE(load_permissions(dir.path()).empty());
    }
}

// ---------------------------------------------------------------------------
// Writing

TEST(StoresWrite, SettingsText)
{
    // Fixes the exact bytes: members in declaration order, two spaces of indentation and no line
    // end after the last brace.
    EXPECT_EQ(serialise_settings(make_settings(false, "https://x/\"q\"", true, "strict")),
              "{\n"
              "  \"restore_session\": false,\n"
              "  \"home\": \"https://x/\\\"q\\\"\",\n"
              "  \"show_bookmarks_bar\": true,\n"
              "  \"tracking\": \"strict\"\n"
              "}");
}

TEST(StoresWrite, SessionText)
{
    EXPECT_EQ(serialise_session(Session{{"https://a/", "http://b/"}, 1}),
              "{\n"
              "  \"tabs\": [\n"
              "    \"https://a/\",\n"
              "    \"http://b/\"\n"
              "  ],\n"
              "  \"active\": 1\n"
              "}");
    // An empty list stays on one line, and a default session has position 0.
    EXPECT_EQ(serialise_session(Session{}), "{\n  \"tabs\": [],\n  \"active\": 0\n}");
}

TEST(StoresWrite, HistoryText)
{
    EXPECT_EQ(serialise_history({{"https://a/", "Año \xE2\x80\x94 \xF0\x9F\x98\x80", 18446744073709551615u},
                                 {"u", "", 0}}),
              "[\n"
              "  {\n"
              "    \"url\": \"https://a/\",\n"
              "    \"title\": \"Año \xE2\x80\x94 \xF0\x9F\x98\x80\",\n"
              "    \"ts\": 18446744073709551615\n"
              "  },\n"
              "  {\n"
              "    \"url\": \"u\",\n"
              "    \"title\": \"\",\n"
              "    \"ts\": 0\n"
              "  }\n"
              "]");
    EXPECT_EQ(serialise_history({}), "[]");
}

TEST(StoresWrite, BookmarksText)
{
    // The empty folder is written out although the reader would accept an entry without one.
    EXPECT_EQ(serialise_bookmarks({{"a\\b", "u", ""}}),
              "[\n"
              "  {\n"
              "    \"title\": \"a\\\\b\",\n"
              "    \"url\": \"u\",\n"
              "    \"folder\": \"\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(serialise_bookmarks({}), "[]");
}

TEST(StoresWrite, PermissionsText)
{
    // The input names "b" and "microphone" first. The output is sorted at both levels, and a host
    // without decisions stays as an empty object.
    EXPECT_EQ(serialise_permissions({{"b", {{"microphone", "block"}, {"camera", "allow"}}}, {"a", {}}}),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": {\n"
              "    \"camera\": \"allow\",\n"
              "    \"microphone\": \"block\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(serialise_permissions({}), "{}");
}

TEST(StoresWrite, EscapesOnlyQuoteBackslashAndControls)
{
    std::string title = "q\" b\\ /\b\f\n\r\t";
    // The NUL is added as a character, because a literal that contained one would be cut off there
    // on its way into the string.
    title += '\0';
    title += "\x01\x1f\x7f <\xC3\xA9>";
    auto text = serialise_bookmarks({{title, "", ""}});
    // The slash, the 0x7F byte and the UTF-8 letter must come through unescaped. The first part of
    // the expected text is a raw literal, so its backslashes are the ones in the file. The second
    // part is an ordinary literal that gives the actual bytes.
    EXPECT_NE(text.find(R"("title": "q\" b\\ /\b\f\n\r\t\u0000\u0001\u001f)"
                        "\x7f <\xC3\xA9>\""),
              std::string::npos)
        << text;
    // The library escapes the same way, so its pretty dump is an independent check.
    nlohmann::ordered_json doc = nlohmann::ordered_json::array(
        {nlohmann::ordered_json{{"title", title}, {"url", ""}, {"folder", ""}}});
    EXPECT_EQ(text, doc.dump(2));
}

// A byte that starts no UTF-8 sequence would make the whole store unreadable at
// the next start, losing every record in it.
TEST(StoresWrite, BrokenUtf8BecomesReplacementCharacter)
{
    // The literals are split after \xFF because a following "b" would be read as another hex
    // digit. The three strings hold a stray byte with a cut-off sequence, an encoded surrogate,
    // and valid text that must stay unchanged.
    std::vector<Bookmark> bookmarks = {{"a\xFF" "b\xE2\x80", "\xED\xA0\x80", "ok \xE2\x82\xAC"}};
    auto text = serialise_bookmarks(bookmarks);
    auto back = parse_bookmarks(text);
    ASSERT_TRUE(back);
    // One replacement character stands for each broken byte: \xFF gives one and the unfinished
    // \xE2\x80 gives two. By the same count the three bytes of the surrogate give three.
    EXPECT_EQ((*back)[0].title, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ((*back)[0].url, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ((*back)[0].folder, "ok \xE2\x82\xAC");
}

TEST(StoresWrite, RoundTrip)
{
    // Values differ from the defaults, so a member that was lost on the way couldn't come back
    // right by chance. The line break in the home page also tests escaping in both directions.
    Settings settings = make_settings(false, "x\ny", false, "off");
    EXPECT_EQ(parse_settings(serialise_settings(settings)), settings);
    Session session{{"https://a/", "https://\xC3\xB1/"}, 7};
    EXPECT_EQ(parse_session(serialise_session(session)), session);
    std::vector<HistoryEntry> history = {{"a", "\t", 1}, {"b", "", 0}};
    EXPECT_EQ(parse_history(serialise_history(history)), history);
    // The host without decisions must survive as well, not be dropped as empty.
    PermissionMap map = {{"h", {{"camera", "allow"}}}, {"i", {}}};
    EXPECT_EQ(parse_permissions(serialise_permissions(map)), map);
}

TEST(WriteStore, ReplacesTheStoreAndLeavesNoTemporaryFile)
{
    TempDir dir;
    dir.write(SETTINGS_FILE, "old");
    EXPECT_TRUE(write_store(dir.path(), SETTINGS_FILE, "new"));
    EXPECT_EQ(dir.read(SETTINGS_FILE), "new");
    // The new text goes through this temporary name and is then moved over the store, so nothing
    // may remain here after a success.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
    // The file must be readable and writable by its owner alone, since it describes a person's
    // browsing.
    EXPECT_EQ(std::filesystem::status(dir / SETTINGS_FILE).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(WriteStore, FailedWriteLeavesTheStoreAlone)
{
    TempDir dir;
    dir.write(HISTORY_FILE, "old");
    std::filesystem::create_directory(dir / "history.tmp");  // T cannot be created
    EXPECT_FALSE(write_store(dir.path(), HISTORY_FILE, "new"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "old");
    // write_store doesn't create a missing folder. It reports failure.
    EXPECT_FALSE(write_store(dir / "missing", HISTORY_FILE, "new"));
}

TEST(WriteStore, FailedRenameRemovesItsTemporaryFile)
{
    TempDir dir;
    // Here the temporary file can be made and the failure comes at the last step, the move into
    // place. That is a different path from the test above, where the first step fails.
    dir.write("session.json/keep", "old");  // a non-empty folder cannot be replaced
    EXPECT_FALSE(write_store(dir.path(), SESSION_FILE, "new"));
    EXPECT_FALSE(std::filesystem::exists(dir / "session.tmp"));
    EXPECT_EQ(dir.read("session.json/keep"), "old");
    // The next successful write replaces the leftover.
    std::filesystem::remove_all(dir / SESSION_FILE);
    EXPECT_TRUE(write_store(dir.path(), SESSION_FILE, "newer"));
    EXPECT_EQ(dir.read(SESSION_FILE), "newer");
    EXPECT_FALSE(std::filesystem::exists(dir / "session.tmp"));
}

TEST(SaveOperations, WriteIntoDataDir)
{
    TempDir dir;
    // Points the configuration folder at the temporary one while this object lives, so the save
    // functions that take no folder don't touch the real user's data.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    // The test doesn't create this folder, so the first save has to.
    auto data = dir / "Sorvel";
    AppState state;
    state.settings.tracking = "strict";
    state.history = {{"https://a/", "A", 3}};
    state.bookmarks = {{"B", "https://b/", ""}};
    state.tabs.push_back(make_tab("https://t/", 4));
    // In the program the active tab is named by its id, 4 here. The file holds a position in the
    // saved list, so the expected session below has 0.
    state.active = 4;
    state.permissions->map = {{"a", {{"camera", "allow"}}}};
    save_settings(state);
    save_session(state);
    save_history(state);
    save_bookmarks(state);
    save_permissions(state);
    EXPECT_EQ(load_settings(data), state.settings);
    EXPECT_EQ(load_session(data), (Session{{"https://t/"}, 0}));
    EXPECT_EQ(load_history(data), state.history);
    EXPECT_EQ(load_bookmarks(data), state.bookmarks);
    EXPECT_EQ(load_permissions(data), state.permissions->map);
}

TEST(SaveOperations, PermissionsRewrittenInAscendingOrder)
{
    TempDir dir;
    // The hosts are stored in descending order, so the ascending result below must come from the
    // rewrite.
    dir.write(PERMISSIONS_FILE, R"({"z": {"camera": "allow"}, "a": {"clipboard": "block"}})");
    SitePermissions permissions;
    permissions.map = load_permissions(dir.path());
    {
        // The function with "locked" in its name expects the caller to hold the mutex. The inner
        // block releases it before save_permissions_in, which locks the same mutex and would
        // otherwise block.
        std::lock_guard lock(permissions.mutex);
        permissions.map["m"]["camera"] = "block";
        ASSERT_TRUE(save_permissions_locked_in(dir.path(), permissions.map));
    }
    EXPECT_EQ(dir.read(PERMISSIONS_FILE),
              "{\n  \"a\": {\n    \"clipboard\": \"block\"\n  },\n  \"m\": {\n    \"camera\": \"block\"\n  },\n"
              "  \"z\": {\n    \"camera\": \"allow\"\n  }\n}");
    EXPECT_TRUE(save_permissions_in(dir.path(), permissions));  // takes the lock itself
}

TEST(SaveOperations, BookmarkWithoutFolderWrittenBackWithEmptyFolder)
{
    TempDir dir;
    dir.write(BOOKMARKS_FILE, R"([{"title": "A", "url": "u"}])");
    // Loading fills in the empty folder and saving writes it, so an older entry gains the key at
    // its first save.
    ASSERT_TRUE(save_bookmarks_in(dir.path(), load_bookmarks(dir.path())));
    EXPECT_EQ(dir.read(BOOKMARKS_FILE), "[\n  {\n    \"title\": \"A\",\n    \"url\": \"u\",\n    \"folder\": \"\"\n  }\n]");
}

// ---------------------------------------------------------------------------
// Session

struct TabSpec {
    std::string url;
    bool is_private = false;
    bool settings_page = false;
};

// One window state and the session it should leave on disk.
struct SessionSaveCase {
    char const* name;
    bool restore_session;
    std::vector<TabSpec> tabs;
    std::size_t active_position;  // index into tabs of the active one; past the end: none
    std::optional<Session> expected;  // nullopt: the old file stays
};

TEST(SaveSession, Rules)
{
    // The active position is counted among the saved tabs. In "active_after_skipped_tab" position
    // 2 becomes 1, since about:blank drops out before it. When the active tab itself is skipped,
    // as in "local_file_active", the position becomes 0.
    std::vector<SessionSaveCase> const cases = {
        {"kept_in_order", true, {{"https://a/"}, {"http://b/"}}, 1, Session{{"https://a/", "http://b/"}, 1}},
        {"private_and_settings_only", true, {{"https://p/", true}, {"sorvel://configuracion", false, true}}, 0,
         std::nullopt},
        {"settings_page_with_web_address", true, {{"https://s/", false, true}, {"https://a/"}}, 1,
         Session{{"https://a/"}, 0}},
        {"first_https_active", true, {{"https://a/"}, {"file:///tmp/x.html"}}, 0, Session{{"https://a/"}, 0}},
        {"local_file_active", true, {{"https://a/"}, {"file:///tmp/x.html"}}, 1, Session{{"https://a/"}, 0}},
        {"active_after_skipped_tab", true, {{"about:blank"}, {"https://a/"}, {"https://b/"}}, 2,
         Session{{"https://a/", "https://b/"}, 1}},
        {"prefix_is_case_sensitive", true, {{"HTTPS://a/"}, {"Http://b/"}, {"httpx://c/"}}, 0, std::nullopt},
        {"no_tabs", true, {}, 0, std::nullopt},
        {"restore_off", false, {{"https://a/"}}, 0, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.settings.restore_session = c.restore_session;
        // Ids start at 10, so an id taken for a position, or the reverse, gives a wrong result
        // instead of a lucky match.
        for (auto const& tab : c.tabs)
            state.tabs.push_back(make_tab(tab.url, static_cast<TabId>(state.tabs.size() + 10),
                                          tab.settings_page, tab.is_private));
        // A position past the end gives id 0, which no tab here has.
        state.active = c.active_position < state.tabs.size() ? state.tabs[c.active_position].id : 0;

        TempDir dir;
        // "old" is no valid session, so the serialiser could not produce it. Finding it afterwards
        // shows that the file wasn't rewritten.
        dir.write(SESSION_FILE, "old");
        EXPECT_EQ(session_to_save(state), c.expected);
        // The save returns an empty optional when there was nothing to write, which is different
        // from a write that failed.
        EXPECT_EQ(save_session_in(dir.path(), state).has_value(), c.expected.has_value());
        if (c.expected)
            EXPECT_EQ(dir.read(SESSION_FILE), serialise_session(*c.expected));
        else
            EXPECT_EQ(dir.read(SESSION_FILE), "old");
    }
}

// ---------------------------------------------------------------------------
// Home page migration

TEST(HomeMigration, EarlierDefaultIsReplacedAndSavedInKeyOrder)
{
    TempDir dir;
    // The keys are out of order, one is unknown and show_bookmarks_bar is missing, so the
    // rewritten file can be told from the original.
    dir.write(SETTINGS_FILE, std::string(R"({"tracking":"off","x":1,"home":")") + EARLIER_DEFAULT_HOME +
                                 R"(","restore_session":false})");
    auto settings = load_settings_migrated(dir.path());
    // Migration replaces the home page and keeps the person's other choices. The missing member
    // takes its default.
    EXPECT_EQ(settings, make_settings(false, DEFAULT_HOME, true, "off"));
    // The rewrite goes through the normal serialiser, so the unknown "x" is gone and the missing
    // member is now written out.
    EXPECT_EQ(dir.read(SETTINGS_FILE), std::string("{\n"
                                                   "  \"restore_session\": false,\n"
                                                   "  \"home\": \"") +
                                           DEFAULT_HOME +
                                           "\",\n"
                                           "  \"show_bookmarks_bar\": true,\n"
                                           "  \"tracking\": \"off\"\n"
                                           "}");
    // Once migrated, a second start leaves the file alone.
    auto once = dir.read(SETTINGS_FILE);
    // False means that nothing needed changing, which is why the load below doesn't save again.
    EXPECT_FALSE(migrate_home(settings));
    EXPECT_EQ(load_settings_migrated(dir.path()), settings);
    EXPECT_EQ(dir.read(SETTINGS_FILE), once);
}

// The start-up write of a migrated home page has its word said like any save.
TEST(HomeMigration, AFailedWriteIsReported)
{
    TempDir dir;
    dir.write(SETTINGS_FILE, std::string(R"({"home":")") + EARLIER_DEFAULT_HOME + R"("})");
    dir.write("settings.tmp/dentro", "");  // the temporary file cannot be made
    std::vector<StoreReport> reports;
    // The new home page is used in this run even though it couldn't be written. The failure goes
    // into the list passed by the caller.
    EXPECT_EQ(load_settings_migrated(dir.path(), &reports).home, DEFAULT_HOME);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].store, StoreId::settings);
    EXPECT_FALSE(reports[0].write.ok);
    EXPECT_FALSE(reports[0].write.error.empty());
}

TEST(HomeMigration, OtherValuesAreLeftAlone)
{
    std::string const earlier = EARLIER_DEFAULT_HOME;
    std::vector<std::string> const homes = {earlier + " ", " " + earlier, earlier.substr(0, earlier.size() - 1),
                                            "HTTPS://" + earlier.substr(8), "https://elsewhere.example/"};
    for (auto const& home : homes) {
        SCOPED_TRACE(home);
        TempDir dir;
        // This compact form differs from what the serialiser writes, so equal bytes afterwards
        // mean that no save took place.
        auto content = R"({"home":")" + home + R"("})";
        dir.write(SETTINGS_FILE, content);
        EXPECT_EQ(load_settings_migrated(dir.path()).home, home);
        EXPECT_EQ(dir.read(SETTINGS_FILE), content);
    }
    // With no file there is nothing to migrate, and loading must not create one.
    TempDir empty;
    EXPECT_EQ(load_settings_migrated(empty.path()), Settings{});
    EXPECT_FALSE(std::filesystem::exists(empty / SETTINGS_FILE));
}

}  // namespace
}  // namespace sorvel

namespace sorvel {
namespace {

using test::TempDir;

// ---------------------------------------------------------------------------
// Session restore keeps what saving writes

TEST(SessionRestore, OnlyWebAddressesAndTheActiveOneFollows)
{
    struct Case {
        char const* name;
        Session stored;
        Session expected;
    };
    // Positions 0 and 2 are web addresses and positions 1 and 3 are dropped. The cases below point
    // the active position at each of them.
    std::vector<std::string> const mixed = {"https://a/", "file:///x.html", "http://b/", "about:blank"};
    std::vector<std::string> const kept = {"https://a/", "http://b/"};
    std::vector<Case> const cases = {
        {"active_kept_after_a_dropped_one", {mixed, 2}, {kept, 1}},
        {"active_first", {mixed, 0}, {kept, 0}},
        {"active_dropped", {mixed, 1}, {kept, 0}},
        {"active_dropped_last", {mixed, 3}, {kept, 0}},
        {"active_past_the_end_stays_past_it", {mixed, 7}, {kept, 7}},
        {"dropped_before_the_first_kept", {{"sorvel://configuracion", "https://a/"}, 1}, {{"https://a/"}, 0}},
        {"exact_case_sensitive_prefixes", {{"HTTPS://a/", "https:a", "http:/b", "httpx://c", "https://"}, 4},
         {{"https://"}, 0}},
        {"nothing_left", {{"file:///x", "chrome://settings"}, 1}, {{}, 0}},
        {"all_kept", {kept, 1}, {kept, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restorable_session(c.stored), c.expected);
        TempDir dir;
        // The stored session is written unfiltered, as a file from elsewhere might be, so the load
        // has to do the filtering.
        dir.write(SESSION_FILE, serialise_session(c.stored));
        EXPECT_EQ(load_session(dir.path()), c.expected);
    }
}

// ---------------------------------------------------------------------------
// History limit at load

TEST(HistoryLoad, KeepsTheNewestEntriesUpToTheLimit)
{
    std::vector<HistoryEntry> history;
    // The timestamps fall as i grows, so the newest entries stand first in the file. Five more
    // than the limit are written.
    for (std::size_t i = 0; i < STORED_HISTORY_LIMIT + 5; ++i)
        history.push_back({"https://e/" + std::to_string(i), "", 5000 - i});
    TempDir dir;
    dir.write(HISTORY_FILE, serialise_history(history));
    // parse_history returns the full list. The cut belongs to load_history.
    EXPECT_EQ(parse_history(serialise_history(history))->size(), STORED_HISTORY_LIMIT + 5);
    auto loaded = load_history(dir.path());
    // Cutting the end of the list removes the five oldest entries, which is what loading must have
    // done.
    history.resize(STORED_HISTORY_LIMIT);
    EXPECT_EQ(loaded, history);
}

// ---------------------------------------------------------------------------
// A store that cannot be read is kept aside before it is replaced

struct DamagedCase {
    // One kind of unreadable store, made either from `content` or by `make`.
    char const* name;
    char const* file;
    std::string content;  // empty: see `make`
    // For states that plain text can't describe, such as a folder or a link. When it is set,
    // `content` is not used or compared.
    void (*make)(TempDir const&, char const*) = nullptr;
};

// Saves the named store from a state in which the session, history and bookmarks hold one new
// entry. A failed ASSERT leaves this helper but not the calling test, which goes on to its own
// checks.
void save_store(std::filesystem::path const& dir, std::string_view file)
{
    AppState state;
    state.tabs.push_back(Tab{});
    state.tabs.back().url = "https://nuevo.example/";
    state.tabs.back().id = 1;
    state.active = 1;
    state.history = {{"https://nuevo.example/", "Nuevo", 1}};
    state.bookmarks = {{"Nuevo", "https://nuevo.example/", ""}};
    if (file == SETTINGS_FILE)
        ASSERT_TRUE(save_settings_in(dir, state.settings));
    else if (file == SESSION_FILE)
        ASSERT_TRUE(save_session_in(dir, state));
    else if (file == HISTORY_FILE)
        ASSERT_TRUE(save_history_in(dir, state.history));
    else if (file == BOOKMARKS_FILE)
        ASSERT_TRUE(save_bookmarks_in(dir, state.bookmarks));
    else
        ASSERT_TRUE(save_permissions_in(dir, *state.permissions));
}

// The results are dropped on purpose. What counts is that a load notes a damaged store, which the
// next save in that folder acts on. Any name not listed loads the permissions.
void load_store_named(std::filesystem::path const& dir, std::string_view file)
{
    if (file == SETTINGS_FILE)
        load_settings(dir);
    else if (file == SESSION_FILE)
        load_session(dir);
    else if (file == HISTORY_FILE)
        load_history(dir);
    else if (file == BOOKMARKS_FILE)
        load_bookmarks(dir);
    else
        load_permissions(dir);
}

std::string thousand_entries_one_bad()
{
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 1000; ++i)
        history.push_back({"https://e/" + std::to_string(i), "T", 1700000000u});
    auto text = serialise_history(history);
    // Finds the last timestamp, so 999 good entries come before the bad one. The value is the same
    // but now has a fraction, which the reader refuses, and the whole file counts as damaged.
    auto at = text.rfind("1700000000");
    return text.replace(at, 10, "1700000000.0");
}

TEST(DamagedStore, IsKeptAsideBeforeItsFirstSaveAndNamedOnce)
{
    take_store_notice();  // whatever earlier tests in this process left
    // The length 10 keeps the NUL in "nul_byte": nine characters of object and the NUL itself. The
    // last three cases aren't damaged text at all: a folder, a link to nothing, and valid JSON
    // made longer than the size limit.
    std::vector<DamagedCase> const cases = {
        {"fractional_ts", HISTORY_FILE, thousand_entries_one_bad()},
        {"truncated", BOOKMARKS_FILE, R"([{"title": "A", "url": "https://a/"}, {"title": "B", "u)"},
        {"invalid_utf8", SETTINGS_FILE, "{\"home\": \"caf\xE9\"}"},
        {"nul_byte", PERMISSIONS_FILE, std::string("{\"a\": {}}\0", 10)},
        {"empty_file", SESSION_FILE, ""},
        {"folder", HISTORY_FILE, "", [](TempDir const& dir, char const* file) {
             std::filesystem::create_directory(dir / file);
             dir.write(std::filesystem::path(file) / "dentro", "x");
         }},
        {"dangling_link", BOOKMARKS_FILE, "", [](TempDir const& dir, char const* file) {
             std::filesystem::create_symlink("nowhere", dir / file);
         }},
        {"over_the_size_limit", HISTORY_FILE, "", [](TempDir const& dir, char const* file) {
             dir.write(file, "[]");
             std::filesystem::resize_file(dir / file, STORE_SIZE_LIMIT + 1);  // sparse: nothing is written
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.make)
            c.make(dir, c.file);
        else
            dir.write(c.file, c.content);
        // symlink_status looks at the name itself, so the dangling link is seen as a link and not
        // as a missing file. Its type is compared with the copy further down.
        auto before = std::filesystem::symlink_status(dir / c.file);
        load_store_named(dir.path(), c.file);

        auto damaged = damaged_stores();
        // The list of damaged stores also holds those of earlier cases in this process. The full
        // path picks out this one, since each case has its own folder.
        auto mine = std::find_if(damaged.begin(), damaged.end(),
                                 [&](auto const& d) { return d.path == (dir / c.file).string(); });
        ASSERT_NE(mine, damaged.end());
        auto aside = mine->aside;
        EXPECT_TRUE(aside.starts_with(std::string(c.file) + ".bad-")) << aside;
        // ".bad-" has 5 characters and the time stamp 15, so a copy of history.json has a name of
        // 12 + 5 + 15 = 32 characters.
        EXPECT_EQ(aside.size(), std::string(c.file).size() + 5 + 15) << aside;  // 20261221T031500
        // Before the save the notice speaks of a copy that will be made. Taking it clears it, so
        // the next call returns nothing.
        EXPECT_EQ(take_store_notice(),
                  "No se pudo leer " + std::string(c.file) + "; se guardará una copia como " + aside);
        EXPECT_EQ(take_store_notice(), std::nullopt);
        // Untouched until something is saved.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / aside)));

        save_store(dir.path(), c.file);
        auto kept = std::filesystem::symlink_status(dir / aside);
        // The same type means that the entry was moved and not read and copied: a folder stays a
        // folder and a link stays a link.
        EXPECT_EQ(kept.type(), before.type());
        if (!c.make) {
            EXPECT_EQ(dir.read(aside), c.content);
        }
        EXPECT_NE(dir.read(c.file), std::nullopt);
        EXPECT_EQ(take_store_notice(), std::nullopt);  // told once

        // Later saves just replace the new file.
        dir.write(c.file, "");
        save_store(dir.path(), c.file);
        std::size_t copies = 0;
        // Counts just the ".bad-" names. The damage was dealt with at the first save, so the
        // second must not make another such copy.
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            copies += entry.path().filename().string().starts_with(std::string(c.file) + ".bad-");
        EXPECT_EQ(copies, 1u);
    }
}

TEST(DamagedStore, NeverReplacesAnEarlierCopy)
{
    take_store_notice();
    TempDir dir;
    dir.write(HISTORY_FILE, "[1");
    // Loading the broken text reserves the copy's name, but nothing is created under it yet.
    load_history(dir.path());
    auto damaged = damaged_stores();
    auto mine = std::find_if(damaged.begin(), damaged.end(),
                             [&](auto const& d) { return d.path == (dir / HISTORY_FILE).string(); });
    ASSERT_NE(mine, damaged.end());
    // Someone takes the reserved name before the save.
    dir.write(mine->aside, "earlier copy");
    ASSERT_TRUE(save_history_in(dir.path(), {}));
    // The name that was taken keeps its content, and the damaged store goes to the next free name,
    // with "-2" added.
    EXPECT_EQ(dir.read(mine->aside), "earlier copy");
    EXPECT_EQ(dir.read(mine->aside + "-2"), "[1");
    EXPECT_EQ(dir.read(HISTORY_FILE), "[]");
    // The notice wasn't taken before the save, so there is one message, now in the past tense and
    // with the name that was really used.
    EXPECT_EQ(take_store_notice(),
              "No se pudo leer history.json; se guardó una copia como " + mine->aside + "-2");
}

// A damaged store that someone removed before the save leaves nothing to keep
// and nothing to tell of.
TEST(DamagedStore, RemovedBeforeTheSaveIsNotReported)
{
    take_store_notice();
    TempDir dir;
    dir.write(BOOKMARKS_FILE, "[");
    load_bookmarks(dir.path());
    std::filesystem::remove(dir / BOOKMARKS_FILE);
    // The pending copy must not make the save fail when its source has gone.
    ASSERT_TRUE(save_bookmarks_in(dir.path(), {}));
    EXPECT_EQ(dir.read(BOOKMARKS_FILE), "[]");
    EXPECT_EQ(take_store_notice(), std::nullopt);
}

// Missing stores, and stores read fine, are replaced without a copy.
TEST(DamagedStore, ReadableOrMissingStoresAreNotCopied)
{
    take_store_notice();
    TempDir dir;
    dir.write(BOOKMARKS_FILE, "[]");
    load_bookmarks(dir.path());
    // This file doesn't exist, so the test covers a missing store next to a readable one.
    load_history(dir.path());
    ASSERT_TRUE(save_bookmarks_in(dir.path(), {{"A", "https://a/", ""}}));
    ASSERT_TRUE(save_history_in(dir.path(), {}));
    EXPECT_EQ(take_store_notice(), std::nullopt);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Two entries are the two stores themselves, so neither a copy nor a temporary file was left.
    EXPECT_EQ(entries, 2u);
}

// ---------------------------------------------------------------------------
// Writes never follow links planted at the names they use

TEST(WriteStore, PlantedLinksAreNeverWrittenThrough)
{
    TempDir dir;
    TempDir elsewhere;
    auto victim = elsewhere.write("victim", "precious");
    // One link sits at the temporary name and one at the store's own name. These are the two names
    // that a write opens or replaces.
    std::filesystem::create_symlink(victim, dir / "settings.tmp");
    std::filesystem::create_symlink(victim, dir / SESSION_FILE);
    EXPECT_TRUE(write_store(dir.path(), SETTINGS_FILE, "new settings"));
    EXPECT_TRUE(write_store(dir.path(), SESSION_FILE, "new session"));
    EXPECT_EQ(test::read_file(victim), "precious");
    EXPECT_EQ(dir.read(SETTINGS_FILE), "new settings");
    // Moving the new file into place replaces the link itself, so the store is a regular file
    // afterwards.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / SESSION_FILE));
    EXPECT_EQ(dir.read(SESSION_FILE), "new session");
    // Checks the name without following it. A link left behind would count as present even if its
    // target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "settings.tmp")));
}

// ---------------------------------------------------------------------------
// Unchanged bytes are not written again

ino_t inode_of(std::filesystem::path const& path)
{
    struct stat info {};
    // A write puts a new file in place of the old one, so a changed inode number shows that a
    // write happened, even when the bytes are equal. A file that can't be examined gives 0.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Saving the session again with equal bytes succeeds without touching the disk. The inode number
// tells the two cases apart, as the content can't.
TEST(WriteStore, SameBytesAreNotWrittenAgain)
{
    TempDir dir;
    AppState state;
    state.tabs.push_back(Tab{});
    state.tabs.back().url = "https://retitula.example/";
    state.tabs.back().id = 1;
    state.active = 1;
    ASSERT_TRUE(save_session_in(dir.path(), state));
    auto first = inode_of(dir / SESSION_FILE);
    // A page that keeps renaming itself changes nothing session.json holds.
    for (int i = 0; i < 50; ++i) {
        state.tabs.back().title = "Título " + std::to_string(i);
        ASSERT_TRUE(save_session_in(dir.path(), state));
    }
    EXPECT_EQ(inode_of(dir / SESSION_FILE), first);
    // The address is part of the session, so this time the file has to be replaced.
    state.tabs.back().url = "https://otra.example/";
    ASSERT_TRUE(save_session_in(dir.path(), state));
    EXPECT_NE(inode_of(dir / SESSION_FILE), first);
    EXPECT_EQ(load_session(dir.path()), (Session{{"https://otra.example/"}, 0}));
}

TEST(WriteStore, FailedWriteIsNotRememberedAsWritten)
{
    TempDir dir;
    ASSERT_TRUE(write_store(dir.path(), HISTORY_FILE, "A"));
    dir.write("history.tmp/stuck", "");  // the next write cannot make its temporary file
    // "A" is on disk and "B" fails. What the writer remembers must still be "A".
    EXPECT_FALSE(write_store(dir.path(), HISTORY_FILE, "B"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "A");
    std::filesystem::remove_all(dir / "history.tmp");
    // If the failed text had been remembered, this call would report success without writing and
    // leave "A" in place.
    EXPECT_TRUE(write_store(dir.path(), HISTORY_FILE, "B"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "B");
    // Going back to the first text must write as well. The memory is of the latest write, not of
    // any earlier one.
    EXPECT_TRUE(write_store(dir.path(), HISTORY_FILE, "A"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "A");
}

// A store that someone removed or changed is written again even with the same bytes.
TEST(WriteStore, RemovedOrChangedStoreIsWrittenAgain)
{
    TempDir dir;
    ASSERT_TRUE(write_store(dir.path(), HISTORY_FILE, "A"));
    std::filesystem::remove(dir / HISTORY_FILE);
    // The bytes equal the last write, but the file has gone. Comparing with memory alone would
    // skip this write and leave no store.
    ASSERT_TRUE(write_store(dir.path(), HISTORY_FILE, "A"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "A");
    dir.write(HISTORY_FILE, "edited");
    ASSERT_TRUE(write_store(dir.path(), HISTORY_FILE, "A"));
    EXPECT_EQ(dir.read(HISTORY_FILE), "A");
}

// ---------------------------------------------------------------------------
// A store file changed under the running program is kept before it is replaced

std::vector<std::string> entries_of(std::filesystem::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so the names are sorted before tests
    // compare them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ChangedStore, IsKeptUnderItsCopyNameBeforeItIsReplaced)
{
    // One course of events between a load and the save that follows it.
    struct Case {
        char const* name;
        char const* at_load;  // nullptr: no file when the store is read
        // What happens to the file while the program runs.
        std::function<void(TempDir const&)> meanwhile;
        bool written_first;   // the program has written the store once before
        bool kept;
    };
    // The text is valid but not laid out as the serialiser would write it, so finding these exact
    // bytes in the copy shows that the file was kept unchanged.
    auto const backup = std::string(R"([{"title": "Copia", "url": "https://copia.test/"}])");
    // Moving a finished file into place gives the store a new inode, while the edit below keeps
    // the old one. Both kinds of change must be noticed.
    auto put_back = [&](TempDir const& dir) {  // a new file moved into place, as a restore does
        dir.write("restaurado", backup);
        std::filesystem::rename(dir / "restaurado", dir / BOOKMARKS_FILE);
    };
    auto edit_in_place = [&](TempDir const& dir) { dir.write(BOOKMARKS_FILE, backup); };
    // The expected copy depends on whether the file differs from what the program last read or
    // wrote. "appeared_after_a_missing_load" is kept as well, since the program had found no file
    // there. A removed file leaves nothing to keep.
    std::vector<Case> const cases = {
        {"backup_put_back", "[]", put_back, false, true},
        {"edited_in_place", "[]", edit_in_place, false, true},
        {"appeared_after_a_missing_load", nullptr, put_back, false, true},
        {"replaced_after_the_program_wrote_it", "[]", put_back, true, true},
        {"untouched", "[]", [](TempDir const&) {}, false, false},
        {"untouched_after_the_program_wrote_it", "[]", [](TempDir const&) {}, true, false},
        {"removed", "[]", [](TempDir const& dir) { std::filesystem::remove(dir / BOOKMARKS_FILE); }, false, false},
    };
    std::vector<Bookmark> const mine = {{"Mío", "https://mio.test/", ""}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.at_load)
            dir.write(BOOKMARKS_FILE, c.at_load);
        // The load comes first even when there is no file, because it notes the state that the
        // later save compares with.
        load_bookmarks(dir.path());
        if (c.written_first)
            ASSERT_TRUE(save_bookmarks_in(dir.path(), {}));
        c.meanwhile(dir);

        auto result = save_bookmarks_in(dir.path(), mine);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(dir.read(BOOKMARKS_FILE), serialise_bookmarks(mine));
        // Nothing to keep: no copy is named in the result, and the folder holds the store alone.
        if (!c.kept) {
            EXPECT_EQ(result.changed_copy, std::nullopt);
            EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{BOOKMARKS_FILE});
            continue;
        }
        ASSERT_TRUE(result.changed_copy);
        auto const copy = *result.changed_copy;
        EXPECT_TRUE(copy.starts_with("bookmarks.json.changed-")) << copy;
        // The time stamp adds 15 characters to the fixed part of the name.
        EXPECT_EQ(copy.size(), std::string("bookmarks.json.changed-").size() + 15) << copy;  // 20261221T031500
        EXPECT_EQ(dir.read(copy), backup);
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{BOOKMARKS_FILE, copy}));
        // The program's own file is not someone else's at the next write.
        auto next = save_bookmarks_in(dir.path(), {});
        // After the save, the file in place is the program's own. Changing it again must not
        // produce a second copy.
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.changed_copy, std::nullopt);
    }
}

// Only a regular file is someone's store; anything else planted at the name
// stays, and the write fails on it.
TEST(ChangedStore, AFolderAtTheNameIsNotMovedAndTheWriteFails)
{
    TempDir dir;
    load_bookmarks(dir.path());
    // The folder appears after the load. One that is already there when the store is read counts
    // as damaged and is moved aside instead, as in the test of damaged stores.
    std::filesystem::create_directory(dir / BOOKMARKS_FILE);
    auto result = save_bookmarks_in(dir.path(), {{"A", "https://a.test/", ""}});
    EXPECT_FALSE(result.ok);
    // This text can reach the person through the store reports, so the test fixes its exact words.
    EXPECT_EQ(result.error, "hay una carpeta con el nombre del archivo");
    EXPECT_EQ(result.changed_copy, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(dir / BOOKMARKS_FILE));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{BOOKMARKS_FILE});
}

// What the loop makes of the results: a failing store is told of once until
// it is written again, each in its own words; a kept copy every time.
TEST(StoreReports, FailuresAreToldOncePerStoreAndCopiesEveryTime)
{
    AppState state;
    // Builds a failed report with a fixed reason, so the expected messages differ just in the
    // words for each store.
    auto failed = [](StoreId store) { return StoreReport{store, StoreWrite{false, "sin sitio", std::nullopt}}; };
    auto ok = [](StoreId store) { return StoreReport{store, StoreWrite{}}; };
    state.store_reports = {failed(StoreId::settings), failed(StoreId::session), failed(StoreId::history),
                           failed(StoreId::bookmarks), failed(StoreId::permissions)};
    // The messages follow the order of the reports and are joined by a full stop and a space, with
    // none at the end.
    EXPECT_EQ(take_store_reports(state),
              "No se pudieron guardar los ajustes: sin sitio. No se pudo guardar la sesión: sin sitio. "
              "No se pudo guardar el historial: sin sitio. No se pudieron guardar los marcadores: sin sitio. "
              "No se pudieron guardar los permisos: sin sitio");
    // Taking the messages empties the queue, so no report is handled twice.
    EXPECT_TRUE(state.store_reports.empty());
    // Retries that fail again say nothing; a success says nothing and ends the failure.
    state.store_reports = {failed(StoreId::bookmarks), failed(StoreId::session), ok(StoreId::bookmarks)};
    // Both failures were told of above, so they are silent here. The success that comes last ends
    // the failure of the bookmarks, while the session is still failing.
    EXPECT_EQ(take_store_reports(state), std::nullopt);
    state.store_reports = {failed(StoreId::bookmarks), failed(StoreId::session)};
    // The bookmarks had been written in between, so this is a new failure and is told. The session
    // never recovered and stays silent.
    EXPECT_EQ(take_store_reports(state), "No se pudieron guardar los marcadores: sin sitio");
    // The write succeeded, but it replaced a file that had been changed from outside, so the
    // person still hears where the copy is.
    state.store_reports = {{StoreId::history, StoreWrite{true, "", "history.json.changed-20261221T031500"}}};
    EXPECT_EQ(take_store_reports(state),
              "history.json se cambió fuera de Sorvel; se guardó una copia como history.json.changed-20261221T031500");
    EXPECT_EQ(take_store_reports(state), std::nullopt);
}

// ---------------------------------------------------------------------------
// Reading limits

std::string nested(std::size_t depth)
{
    // nested(2) gives "[[]]", the shortest valid text of that depth.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StoresRead, NestingBeyondTheLimitIsRefused)
{
    // The settings object is the first level.
    auto with_member = [](std::string const& value) { return R"({"tracking": "off", "x": )" + value + "}"; };
    // The settings object takes one level, so a value nested JSON_MAX_DEPTH - 1 deep just fits and
    // one more is refused.
    EXPECT_TRUE(parse_settings(with_member(nested(JSON_MAX_DEPTH - 1))));
    EXPECT_FALSE(parse_settings(with_member(nested(JSON_MAX_DEPTH))));
    // At this depth a reader that recursed without a limit could run out of stack. It has to stop
    // at the limit and return.
    EXPECT_FALSE(parse_settings(with_member(nested(100000))));
    EXPECT_TRUE(json_well_formed(nested(JSON_MAX_DEPTH)));
    EXPECT_FALSE(json_well_formed(nested(JSON_MAX_DEPTH + 1)));
    // Permissions are read as nested objects, so this goes through objects where the cases above
    // use arrays. None of them is closed.
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i)
        deep_objects += R"({"a":)";
    EXPECT_FALSE(parse_permissions(deep_objects));
    TempDir dir;
    dir.write(BOOKMARKS_FILE, "[" + nested(100000) + "]");
    EXPECT_TRUE(load_bookmarks(dir.path()).empty());
}

// The reader and the JSON library agree on what is JSON, over many small texts
// made by breaking valid ones.
TEST(JsonReader, AgreesWithTheLibraryOnWellFormedness)
{
    // Between them the seeds hold escapes, surrogate pairs, raw UTF-8, number forms, integers
    // beyond 64 bits, empty containers and outer whitespace, so small edits land close to many
    // rules.
    std::vector<std::string> const seeds = {
        R"({"url": "https://a/", "title": "T\u00e9 \ud83d\ude00 \"q\"", "ts": 1700000000})",
        R"([{"a": [1, -0, 0.5, 1e10, -2.5E-3, true, false, null]}, "caf\u00E9", "\/\b\f\n\r\t"])",
        "[\"\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80\", 18446744073709551616, 123456789012345678901234567890]",
        R"({"": {}, " ": [], "k": {"n": [[], {}, [[]]]}})",
        " \t\r\n 0 \n",
        R"("\ud800\udc00")",
    };
    // Holds JSON punctuation, digits and the letters of escapes and literals, then bytes that make
    // or break UTF-8. The length 12 is needed because one of those bytes is NUL, where the literal
    // would otherwise end.
    std::string const alphabet = std::string("{}[]:,\"\\/ \t\nu0123456789abcdefABCDEF-+.eEtrufalsn") +
                                 std::string("\xC3\xA9\xED\xA0\x80\xF4\x90\xFF\xC0\x00\x1F\x7F", 12);
    // The fixed seed and plain remainders give the same texts in each run, so a failure can be
    // repeated.
    std::mt19937 random(20261221);
    std::size_t checked = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 3);
        // Stops when the text is empty, because a remainder by a size of zero is undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            char c = alphabet[random() % alphabet.size()];
            // One of three edits, chosen evenly: replace a character, insert one before it, or
            // erase it. Up to three edits can also cancel out, so some texts stay valid.
            switch (random() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<long>(at), c);
                break;
            default:
                text.erase(at, 1);
            }
        }
        // The library skips a byte-order mark and stops at a NUL byte as if the
        // text ended there; a store with either is invalid (tested above).
        if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos)
            continue;
        ++checked;
        // ASSERT ends the run at the first difference. PrintToString shows control and broken
        // bytes in readable form.
        ASSERT_EQ(json_well_formed(text), nlohmann::json::accept(text)) << testing::PrintToString(text);
    }
    // Makes sure that the skipped texts stay a minority. More than 30000 of the 40000 rounds must
    // really be compared.
    EXPECT_GT(checked, 30000u);
}

}  // namespace
}  // namespace sorvel
