/*
 * Turns two base folders, the configuration folder and the home, into the bookmark files and
 * profiles that exist on disk, and those into display names. The environment is read in one
 * function only; the lookups after it work from the BrowserFolders they are given. Nothing is
 * cached between calls, so each answer reflects the disk at that moment. File system errors are
 * not reported: what cannot be examined counts as absent.
 */
#include "import/detect.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace sorvel {

namespace {

namespace fs = std::filesystem;

// A FIFO or a folder under the name is not a file to read: opening the one
// would block, reading the other fails.
bool is_file(fs::path const& path)
{
    // The error_code overload makes a missing or unreachable path answer false instead of
    // throwing. Symbolic links are followed, so a link to a regular file counts.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(fs::path const& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The entries of `folder` in the order the system lists them; empty when it
// cannot be listed. An error in the middle keeps what came before it.
std::vector<fs::path> list_folder(fs::path const& folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // increment(ec) is used because a plain ++ would throw when reading the folder fails.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

}  // namespace

BrowserFolders browser_folders_in(fs::path config_home, fs::path home)
{
    return {std::move(config_home), std::move(home)};
}

BrowserFolders browser_folders_from_environment()
{
    fs::path home;
    if (char const* value = std::getenv("HOME"); value && *value)
        home = value;
    // A relative XDG_CONFIG_HOME is not valid and counts as unset, as for the
    // program's own data folder.
    fs::path config_home;
    // Testing the first character also rejects an empty value. With HOME=/home/u and
    // XDG_CONFIG_HOME=conf the result is /home/u/.config; with neither usable, config_home stays
    // empty.
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config_home = xdg;
    else if (!home.empty())
        config_home = home / ".config";
    return browser_folders_in(std::move(config_home), std::move(home));
}

std::vector<KnownBrowser> known_browsers(BrowserFolders const& where)
{
    // Joined to an empty base, "google-chrome" would be a relative path and be looked up in the
    // working directory.
    if (where.config_home.empty())
        return {};
    auto const& base = where.config_home;
    return {
        {"Chrome", base / "google-chrome"},
        {"Edge", base / "microsoft-edge"},
        {"Brave", base / "BraveSoftware" / "Brave-Browser"},
        {"Vivaldi", base / "vivaldi"},
        {"Chromium", base / "chromium"},
        {"Opera", base / "opera"},
    };
}

std::vector<fs::path> find_profiles(fs::path const& data_folder)
{
    std::vector<fs::path> files;
    if (auto own = data_folder / "Bookmarks"; is_file(own))
        files.push_back(std::move(own));
    for (auto const& entry : list_folder(data_folder)) {
        // The space in the prefix matters: "Profile 1" passes, "Profiles" does not. An entry that
        // is a plain file needs no test of its own, since no "Bookmarks" can lie below it.
        auto name = entry.filename().string();
        if (name != "Default" && !name.starts_with("Profile "))
            continue;
        if (auto file = entry / "Bookmarks"; is_file(file))
            files.push_back(std::move(file));
    }
    return files;
}

std::vector<fs::path> firefox_profile_roots(BrowserFolders const& where)
{
    std::vector<fs::path> roots;
    // The home is required even when config_home is set, so without it no Firefox folder is
    // searched at all.
    if (where.home.empty())
        return roots;
    // Added without a check; if it is missing, list_folder simply yields no entries for it.
    roots.push_back(where.home / ".mozilla" / "firefox");
    std::vector<fs::path> optional;
    if (!where.config_home.empty())
        optional.push_back(where.config_home / "mozilla" / "firefox");
    optional.push_back(where.home / "snap" / "firefox" / "common" / ".mozilla" / "firefox");
    optional.push_back(where.home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox");
    for (auto& root : optional)
        if (is_folder(root))
            roots.push_back(std::move(root));
    return roots;
}

std::vector<fs::path> find_firefox_profiles(BrowserFolders const& where)
{
    std::vector<fs::path> profiles;
    for (auto const& root : firefox_profile_roots(where))
        for (auto const& entry : list_folder(root))
            if (is_file(entry / "places.sqlite"))
                profiles.push_back(entry);
    return profiles;
}

std::vector<std::string> detect_browsers(BrowserFolders const& where)
{
    std::vector<std::string> names;
    // A browser is named only when a "Bookmarks" file is found; a data folder alone is not enough.
    for (auto const& browser : known_browsers(where))
        if (!find_profiles(browser.data_folder).empty()
            && std::find(names.begin(), names.end(), browser.name) == names.end())
            names.push_back(browser.name);
    if (!find_firefox_profiles(where).empty())
        names.push_back("Firefox");
    return names;
}

}  // namespace sorvel
