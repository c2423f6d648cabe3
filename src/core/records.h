#pragma once
// The records of the five stores, as they live in memory.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sorvel {

// The current built-in home page, and the earlier one that start-up migrates.
inline constexpr char DEFAULT_HOME[] = "https://www.google.com/";
inline constexpr char EARLIER_DEFAULT_HOME[] = "https://www.bing.com/";
// The search engine's origin; a search address is this + "/search?q=" + query.
inline constexpr char SEARCH_ORIGIN[] = "https://www.google.com";

struct Settings {
    bool restore_session = true;
    std::string home = DEFAULT_HOME;
    bool show_bookmarks_bar = true;
    std::string tracking = "balanced";
    friend bool operator==(Settings const&, Settings const&) = default;
};

struct Session {
    std::vector<std::string> tabs;
    std::uint64_t active = 0;
    friend bool operator==(Session const&, Session const&) = default;
};

struct HistoryEntry {
    std::string url;
    std::string title;
    std::uint64_t ts = 0;
    friend bool operator==(HistoryEntry const&, HistoryEntry const&) = default;
};

struct Bookmark {
    std::string title;
    std::string url;
    std::string folder;
    friend bool operator==(Bookmark const&, Bookmark const&) = default;
};

// One download of downloads.json, newest first in the list.
struct DownloadRecord {
    std::string url;
    std::string path;   // the saved file
    std::string name;   // its name in the folder
    std::string state;  // "running", "done", "failed" or "cancelled"
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0 when unknown
    std::string error;        // why it failed
    std::uint64_t ts = 0;     // when it started, seconds since 1970
    friend bool operator==(DownloadRecord const&, DownloadRecord const&) = default;
};

// host -> (permission kind name -> "allow" or "block"), both ordered by key.
using PermissionMap = std::map<std::string, std::map<std::string, std::string>>;

}  // namespace sorvel
