#pragma once
// The whole model of the browser, owned by the event-loop thread.

#include <chrono>
#include <cstdint>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/app_event.h"
#include "core/records.h"
#include "core/store_write.h"
#include "core/tab_history.h"
#include "platform/platform.h"

namespace sorvel {

class StoreWriter;
// The address field's suggestions: their folded copy of the bookmarks and the rows shown last.
struct SuggestCache;

// A message for the user, said once by one interface page.
using Toast = std::optional<std::string>;

// What the events of one turn of the loop changed, for the one commit that
// follows them: the stores to write, whether the views are to be placed
// again, whether the interface pages (and the panel's zoom line) are to be
// told, and what the user is to be told. Handlers only mark (core/model.h);
// the commit acts in a fixed order (src/chrome/commit.h).
struct Changes {
    std::array<bool, STORE_COUNT> stores{};
    bool layout = false;
    bool pages = false;
    bool zoom = false;
    bool address_keyboard = false;  // see give_keyboard_to_address
    Toast toast;
};

// When an interface page last lost its engine process: a page that loses it
// again and again is given up rather than rebuilt in a loop.
struct RebuildLimit {
    std::vector<std::chrono::steady_clock::time_point> ends;  // within the last window, oldest first
    bool given_up = false;
};

struct Tab {
    std::unique_ptr<platform::WebView> view;
    std::string title;
    std::string url;
    double zoom = 1.0;
    TabId id = 0;
    bool loading = false;
    bool settings_page = false;
    bool is_private = false;
    // The last finished page of this tab was recorded before its title was
    // known; the title, when it comes, goes to that visit.
    bool visit_awaits_title = false;
    // The page on screen came over a verified connection (the engine says so
    // at each commit; every failed load clears it).
    bool secure = false;
    // `url` is where the user sent the tab and its document has not
    // committed yet: the page on screen is still the one before.
    bool pending = false;
    // The page asked something while the tab was in the background; the
    // question waits until the tab is shown.
    bool question_waiting = false;
    // The page's permission question is on screen in its bar: the page
    // gives the bar the top of the tab's area.
    bool permission_bar = false;
    // When the tab was last shown (AppState::show_clock); the least recently
    // shown background tab is the first to give up its view.
    std::uint64_t last_shown = 0;
    // The tab whose page the user opened this one from (a link in a new
    // tab); 0 otherwise. Tabs opened from one page line up after it.
    TabId opener = 0;
    // The http address of the https guess made for what the user typed, for
    // when that cannot connect: offered on the error page (kept while that
    // page is on screen), or loaded at once for a host the user let go.
    std::optional<std::string> http_retry;
    // The address whose error page the tab shows, for its retry button.
    std::string failed_url;
    // A settings-page tab: its page's rebuilds after losing its process.
    RebuildLimit rebuilds;
    // The site's icon as a data: address of a PNG the program encoded; empty
    // while the page has none.
    std::string icon;
    bool playing_audio = false;
    bool muted = false;
    // The engine's history for the tab's next view (restored, or its view
    // given up for others); empty when there is none to give it.
    std::string saved_history;
};

// A close of the window under way: its pages are asked one by one, and once
// the user has answered one leave-page question the others go without one.
struct WindowClosing {
    std::vector<TabId> waiting;   // still to be asked, in strip order
    TabId asking = 0;             // the page asked now
    bool asked = false;
};

// The addresses of the bookmark list, rebuilt when the list's version moves on.
struct BookmarkIndex {
    std::uint64_t version = 0;
    std::unordered_set<std::string> urls;
};

// The per-site decisions, shared with the permission handlers of the web views.
struct SitePermissions {
    std::mutex mutex;
    PermissionMap map;
    // Every change of `map` increments it, under the mutex.
    std::uint64_t version = 1;
};

// TabMenu: the strip's menu of one tab; Suggest: the list under the address
// field; BackList and ForwardList: the active tab's pages behind and ahead;
// Bookmark: the bookmark just starred, to name and file; BarOverflow: the
// bar's bookmarks that found no room on it.
enum class OverlayMode { Menu, Site, Shield, Find, TabMenu, Suggest, BackList, ForwardList, Bookmark, BarOverflow };
// The panel's name in its page's state document: "menu", "site", "shield",
// "find", "tab", "suggest", "back", "forward", "bookmark" or "bookmarks".
char const* overlay_mode_name(OverlayMode mode);

struct OverlayPanel {
    std::unique_ptr<platform::WebView> view;
    OverlayMode mode = OverlayMode::Menu;
    platform::Rect bounds;  // where it was placed when it opened
    TabId tab = 0;          // TabMenu: the tab it was opened on
};

// The find bar's search in the active tab.
struct FindState {
    std::string text;
    std::uint32_t matches = 0;
    std::uint32_t current = 0;  // 1-based; 0 with no match
    // The steps (0 new search, 1 next, -1 previous) whose counts are still to
    // come back, oldest first.
    std::vector<int> pending;
};

// What the window's key filter needs to know of the model when a key comes,
// before the loop could be asked: the loop keeps it up to date.
struct KeyGate {
    // Escape is the browser's (close the find bar, stop a load) rather than the page's.
    std::atomic<bool> escape_taken{false};
};

struct EdgeWindow {
    std::unique_ptr<platform::EdgeStrip> strip;
    EdgeCode code = EdgeCode::Left;
};

// A download of this run or an earlier one, as the Descargas section lists it.
struct Download {
    DownloadRecord record;
    std::uint64_t id = 0;         // the model's number, named by the page's commands
    std::uint64_t engine_id = 0;  // the toolkit's number while it runs; 0 otherwise
    std::int64_t remaining_seconds = -1;
    // From a private tab: listed until the program ends, never written.
    bool is_private = false;
};

struct Popup {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::WebView> view;
    bool permission_bar = false;  // as Tab::permission_bar
};

struct AppState {
    Proxy proxy;
    platform::Toolkit* toolkit = nullptr;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::WebView> chrome_view;

    std::vector<Tab> tabs;
    // Hosts whose guessed https address the user let go over plain http,
    // until the program ends: they are not asked about again.
    std::unordered_set<std::string> insecure_hosts;
    std::vector<std::string> browsers;
    std::vector<Bookmark> bookmarks;
    // Every change of `bookmarks` increments it (bookmarks_changed).
    std::uint64_t bookmarks_version = 1;
    mutable BookmarkIndex bookmark_index;  // a cache of `bookmarks`, see is_bookmarked
    std::vector<HistoryEntry> history;  // newest first
    // Every change of `history` increments it (history_changed).
    std::uint64_t history_version = 1;
    Settings settings;
    Session loaded_session;  // as read at start-up; used only by the first tabs
    std::vector<TabHistoryEntry> loaded_tab_history;  // likewise
    std::string settings_section = "general";
    std::optional<OverlayPanel> overlay;
    // The first bookmark that the bar had no room for, when its "»" list was asked for.
    std::size_t bar_overflow_from = 0;
    // The bookmark the Bookmark panel edits, and whether the key has just added it.
    std::string edited_bookmark;
    bool bookmark_just_added = false;
    FindState find;
    std::shared_ptr<KeyGate> keys = std::make_shared<KeyGate>();
    // The addresses of the normal tabs closed last, newest at the end.
    std::vector<std::string> closed_tabs;
    std::optional<std::vector<EdgeWindow>> edge_windows;
    std::map<platform::WindowId, Popup> popups;
    std::shared_ptr<SitePermissions> permissions = std::make_shared<SitePermissions>();
    std::vector<Download> downloads;  // newest first
    std::uint64_t next_download_id = 1;

    // Marked by the handlers, acted on and emptied by the commit.
    Changes changes;
    // Views of tabs closed in this turn of the loop: they go at the commit,
    // once the window has left a full screen they may hold.
    std::vector<std::unique_ptr<platform::WebView>> closed_views;

    TabId active = 0;
    TabId next_tab_id = 1;
    std::uint64_t show_clock = 0;
    std::uint32_t settings_section_seq = 0;
    bool exit_requested = false;
    bool address_focused = false;
    // Whether the main window has the keyboard; it starts out assumed.
    bool window_active = true;
    // Full screen as the model wants it (set_fullscreen); the window follows
    // at the commit, and `window_fullscreen` is what it was last asked.
    bool fullscreen = false;
    bool window_fullscreen = false;
    bool restore_maximized = false;
    bool fullscreen_by_f11 = false;
    // A toast for the chrome page's first state (start-up findings such as a
    // damaged store); the `ready` push takes it.
    std::optional<std::string> pending_toast;
    // The results of store writes not yet looked at by the loop, oldest first.
    std::vector<StoreReport> store_reports;
    // Writes the stores off the loop's thread (see save_settings and the rest).
    std::shared_ptr<StoreWriter> store_writer;
    // The stores whose last write failed and the user was told so: a retry that
    // fails again says nothing more, one that succeeds clears the mark.
    std::array<bool, STORE_COUNT> failing_stores{};
    // The edge probe has moved the window and waits for it to arrive.
    bool edge_probe_waiting = false;
    std::optional<WindowClosing> closing;
    // The window's size and place while it was last neither maximised nor
    // full screen (physical pixels), kept for window.json.
    std::optional<platform::Rect> normal_bounds;
    // Rebuilds of the chrome page and of the panel after losing their process.
    RebuildLimit chrome_rebuilds;
    RebuildLimit overlay_rebuilds;
    std::shared_ptr<SuggestCache> suggest_cache;
    // Full screen: the toolbar slid in over the page, the strip along the
    // top edge that brings it (made at its first use; null once it failed,
    // for the whole run), and whether the pointer is on the chrome page.
    bool fullscreen_toolbar = false;
    std::unique_ptr<platform::EdgeStrip> fullscreen_edge;
    bool fullscreen_edge_failed = false;
    bool pointer_in_chrome = false;
};

}  // namespace sorvel
