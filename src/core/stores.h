#pragma once
// The five JSON stores of DataDir: strict reading, the pretty writer and the one
// write procedure they share.
//
// Loads take the folder explicitly; start-up passes resolve_data_dir() to each.
// Saves resolve DataDir anew at every call and leave their result in the model;
// their `_in` twins take the folder and return it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "core/store_write.h"

namespace sorvel {

inline constexpr char SETTINGS_FILE[] = "settings.json";
inline constexpr char SESSION_FILE[] = "session.json";
inline constexpr char HISTORY_FILE[] = "history.json";
inline constexpr char BOOKMARKS_FILE[] = "bookmarks.json";
inline constexpr char PERMISSIONS_FILE[] = "permissions.json";
inline constexpr char DOWNLOADS_FILE[] = "downloads.json";

// The downloads list keeps this many, newest first, in memory and on disk.
inline constexpr std::size_t STORED_DOWNLOADS_LIMIT = 100;
// Reads downloads.json: an array of objects with the string members url,
// path, name, state and error and the non-negative integers received, total
// and ts (error, received and total may be absent). A download still running
// when the program ended is read as failed: nothing finishes it any more.
std::optional<std::vector<DownloadRecord>> parse_downloads(std::string_view text);
std::vector<DownloadRecord> load_downloads(std::filesystem::path const& dir);
std::string serialise_downloads(std::vector<DownloadRecord> const& downloads);
StoreWrite save_downloads_in(std::filesystem::path const& dir, std::vector<DownloadRecord> const& downloads);
// Writes the list of state.downloads.
void save_downloads(AppState& state);

// No store is read beyond this size: a larger file is refused whole, like any
// unreadable one (so it is kept aside before its first save, never slurped).
// The biggest real store, 100 000 bookmarks, takes about 11 MiB.
inline constexpr std::size_t STORE_SIZE_LIMIT = std::size_t{64} << 20;

// The history holds at most this many entries, newest first; a longer file
// keeps its newest ones when it is loaded.
inline constexpr std::size_t STORED_HISTORY_LIMIT = 1000;

// Text of a store to its record; nullopt when the text is not an acceptable file
// (the loaders then use the fallback). Numbers written with a fraction or an
// exponent are never integers, so `ts` 1.0 or 1e3 is refused like 1.5.
std::optional<Settings> parse_settings(std::string_view text);
std::optional<Session> parse_session(std::string_view text);
std::optional<std::vector<HistoryEntry>> parse_history(std::string_view text);
std::optional<std::vector<Bookmark>> parse_bookmarks(std::string_view text);
std::optional<PermissionMap> parse_permissions(std::string_view text);

// Reading at start-up: a missing, unreadable or invalid file gives the fallback.
// A file that was there but gave no record is remembered as damaged: it is
// moved to its copy name (damaged_stores) at the first save of that store, so
// nothing the user had is overwritten. The history keeps STORED_HISTORY_LIMIT
// entries; the session keeps what saving would write (restorable_session).
Settings load_settings(std::filesystem::path const& dir);
std::optional<Session> load_session(std::filesystem::path const& dir);
std::vector<HistoryEntry> load_history(std::filesystem::path const& dir);
std::vector<Bookmark> load_bookmarks(std::filesystem::path const& dir);
PermissionMap load_permissions(std::filesystem::path const& dir);

// A loaded session as the saving rule would have written it: only addresses
// beginning with "http://" or "https://"; `active` follows its tab, is 0 when
// that tab was dropped, and stays past the end when it was past the end.
Session restorable_session(Session session);

// A store found damaged at load and not yet replaced: its full path, and the
// name (in the same folder) it will be moved to before its first save:
// "<name>.bad-<UTC time as 20261221T031500>", with "-2", "-3"... when taken.
struct DamagedStore {
    std::string path;
    std::string aside;
};
std::vector<DamagedStore> damaged_stores();

// Once, the toast telling the user which stores could not be read and where
// their copies are (or will be, before they are replaced); nullopt when there
// is nothing new. Start-up calls it after the loads.
std::optional<std::string> take_store_notice();

// Replaces an earlier built-in home page with the current one; true when it did.
bool migrate_home(Settings& settings);
// load_settings, then migrate_home; a migrated record is saved into `dir` at
// once, and the result of that write added to `reports` when given.
Settings load_settings_migrated(std::filesystem::path const& dir, std::vector<StoreReport>* reports = nullptr);

// The pretty form every store is written in (two-space indent, no final newline).
std::string serialise_settings(Settings const& settings);
std::string serialise_session(Session const& session);
std::string serialise_history(std::vector<HistoryEntry> const& history);
std::string serialise_bookmarks(std::vector<Bookmark> const& bookmarks);
std::string serialise_permissions(PermissionMap const& permissions);

// Writes `text` to dir/file_name through a temporary file of the same stem with
// the extension "tmp", so the store holds either its old or its new text. The
// temporary file is created afresh (never through a link) and removed again
// when a step fails. Bytes equal to the last ones written to that path are not
// written again while the file that write made is still there unchanged (same
// inode, size and modification time).
//
// Once a store has been loaded or written, a regular file at its name that is
// not the one last read or written there (another device, inode, size or
// modification time: a backup put back, an edit by hand) is kept as
// "<name>.changed-<UTC time>" before the new text replaces it; if it cannot be
// kept, it is not replaced. The result tells of that copy and of any failure.
StoreWrite write_store(std::filesystem::path const& dir, std::string_view file_name, std::string const& text);

// Whether a tab goes into session.json: neither private nor the settings
// page, and at a web address.
bool tab_in_session(Tab const& tab);
// tab_history.json (core/tab_history.h), read at start-up like the other
// stores (empty when missing or damaged), and written whenever the session
// is, for the session's tabs: the view's history, or for a restored tab
// never shown the one it was given.
std::vector<TabHistoryEntry> load_tab_history(std::filesystem::path const& dir);
void save_tab_history(AppState& state);

// What session.json would receive from the open tabs; nullopt when nothing is to
// be written (session restore off, or no tab worth restoring).
std::optional<Session> session_to_save(AppState const& state);

// The saves of the program, called by the commit after each turn of the loop
// for the stores marked changed (mark_store): each serialises its store and hands the bytes to
// state.store_writer, whose result comes back to the loop as a StoreWritten
// event and lands in state.store_reports, for the loop to tell the user
// (take_store_reports). A model without a writer writes at once and adds the
// result to state.store_reports itself.
void save_settings(AppState& state);
void save_session(AppState& state);
void save_history(AppState& state);
void save_bookmarks(AppState& state);
// Takes the map's lock for the serialisation and the hand-over.
void save_permissions(AppState& state);

// Hands the saves staged since the last call to the writer's thread; the
// commit calls it once the marked stores are saved.
void commit_store_writes(AppState& state);
// Returns once every save handed over so far is on disk (or has failed) and
// its result has been posted to the loop. Exit waits here before it ends.
void flush_store_writes(AppState& state);

// The same writes into a given folder, returning their result; the session's
// is nullopt when nothing was to be written.
StoreWrite save_settings_in(std::filesystem::path const& dir, Settings const& settings);
std::optional<StoreWrite> save_session_in(std::filesystem::path const& dir, AppState const& state);
StoreWrite save_history_in(std::filesystem::path const& dir, std::vector<HistoryEntry> const& history);
StoreWrite save_bookmarks_in(std::filesystem::path const& dir, std::vector<Bookmark> const& bookmarks);
StoreWrite save_permissions_in(std::filesystem::path const& dir, SitePermissions& permissions);
StoreWrite save_permissions_locked_in(std::filesystem::path const& dir, PermissionMap const& map);

// Empties state.store_reports and gives the toast they call for, if any: one
// text per store whose write failed while it had not been failing (a failing
// store says nothing more until a write of it succeeds again), and one per
// changed file that was kept aside.
std::optional<std::string> take_store_reports(AppState& state);

}  // namespace sorvel
