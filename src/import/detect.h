#pragma once
// Which other browsers are on this machine and where their bookmark files lie.
//
// Start-up stores `detect_browsers(browser_folders_from_environment())` in the
// model's `browsers` once; the command `import` looks the folders up again with
// `browser_folders_from_environment()` and hands them to `import_chromium` or
// `import_firefox`.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel {

// Where the other browsers keep their data. An empty path means the folder is
// not known, and nothing is looked for below it.
struct BrowserFolders {
    std::filesystem::path config_home;  // both "application data" folders of the other browsers
    std::filesystem::path home;
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; $HOME. Read
// anew at every call.
BrowserFolders browser_folders_from_environment();

// The same from explicit folders, for a home other than the user's own.
BrowserFolders browser_folders_in(std::filesystem::path config_home, std::filesystem::path home);

struct KnownBrowser {
    std::string name;
    std::filesystem::path data_folder;
};

// The Chromium-family browsers, in their fixed order; empty when the
// configuration folder is not known.
std::vector<KnownBrowser> known_browsers(BrowserFolders const& where);

// The existing "Bookmarks" files of a Chromium-family data folder: its own one
// first, then those of "Default" and of every "Profile …" entry in the order
// the listing returns them.
std::vector<std::filesystem::path> find_profiles(std::filesystem::path const& data_folder);

// The folders where Firefox keeps its profiles, the first one always, the
// others only when they exist.
std::vector<std::filesystem::path> firefox_profile_roots(BrowserFolders const& where);

// Every entry of those folders that holds a "places.sqlite" file, folder by
// folder in listing order.
std::vector<std::filesystem::path> find_firefox_profiles(BrowserFolders const& where);

// The display names of the browsers found, in the order of the known browsers,
// "Firefox" last.
std::vector<std::string> detect_browsers(BrowserFolders const& where);

}  // namespace sorvel
