#pragma once
// Everything that happens reaches the event loop as one of these.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/store_write.h"
#include "platform/event_queue.h"
#include "platform/platform.h"

namespace sorvel {

using TabId = std::uint32_t;

struct ChromeCommand {
    std::string text;
    std::optional<TabId> settings_tab;  // set when a settings-page tab posted it
};
struct PageFullscreen {
    TabId tab = 0;
    bool on = false;
};
struct PageClicked { };
struct PageF11 { };
struct TabTitleChanged {
    TabId tab = 0;
    std::string title;
};
struct TabSecurityChanged {
    TabId tab = 0;
    bool secure = false;
};
// A tab's page asked something while it was not on screen, and waits to be
// shown; false once nothing waits.
struct TabQuestionWaiting {
    TabId tab = 0;
    bool waiting = false;
};
// A page's permission question needs its bar above the page (shown), or no
// longer does: of a tab, or of a popup window.
struct TabPermissionBar {
    TabId tab = 0;
    bool shown = false;
};
struct PopupPermissionBar {
    platform::WindowId window{};
    bool shown = false;
};
enum class LoadingState { Unchanged, Started, Finished };
struct TabUrlChanged {
    TabId tab = 0;
    std::string url;
    LoadingState loading = LoadingState::Unchanged;
    // The address of a load that has not committed: the old document is
    // still on screen.
    bool provisional = false;
    // A new document is on screen at `url`.
    bool committed = false;
};
// The answer is the view that is to show the new window, or null to refuse.
// The view belongs to the popup in AppState; the engine only attaches it.
using PopupReply = std::promise<platform::WebView*>;
struct PopupRequested {
    platform::NewWindowRequest features;
    std::shared_ptr<PopupReply> reply;
};
struct PopupCloseRequested {
    platform::WindowId window = 0;
};
struct PopupTitleChanged {
    platform::WindowId window = 0;
    std::string title;
};
// The popup's page is ready to be shown, with the size it asked for (0: a
// side it left open), which the engine learns only after the popup's window
// has been made.
struct PopupReady {
    platform::WindowId window = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
struct CertificateResult {
    std::string host;
    std::string result;  // JSON text of the certificate fields or of the error object
};
// The system's sizing codes of the five edge strips.
enum class EdgeCode : std::uint8_t { Left = 1, Right = 2, Bottom = 6, BottomLeft = 7, BottomRight = 8 };
struct EdgePressed {
    EdgeCode code = EdgeCode::Left;
};
// A later start of the browser on the same data folder handed its addresses
// over; none asks only for the window. Its arguments are as it got them:
// relative paths are of its `folder`.
struct InstanceRequest {
    std::vector<std::string> addresses;
    std::string folder;
    std::string activation_token;  // for bringing the window to the front; may be empty
};
// The top document of a tab failed to load.
struct TabLoadFailed {
    TabId tab = 0;
    platform::LoadFailure failure;
};
// The user pressed the retry button of a tab's error page.
struct PageRetry {
    TabId tab = 0;
};
// The user chose the plain http version on a tab's page about a secure
// connection that is not to be had.
struct PageInsecureContinue {
    TabId tab = 0;
};
// A tab's page answered the program's request to close it.
struct TabCloseAnswered {
    TabId tab = 0;
    platform::CloseAnswer answer = platform::CloseAnswer::Closed;
};
// The engine process of a tab's page ended under it.
struct TabProcessEnded {
    TabId tab = 0;
};
// The chrome page or the overlay panel lost its document with its engine process.
enum class InterfacePage : std::uint8_t { Chrome, Overlay };
struct InterfacePageEnded {
    InterfacePage page = InterfacePage::Chrome;
};
// The user answered a page's permission prompt and asked for it to be kept.
struct PermissionRemembered {
    std::string origin;
    std::vector<int> kinds;
    bool allowed = false;
};
struct DownloadReported {
    platform::DownloadEvent download;
};
// The document of a popup failed to load.
struct PopupLoadFailed {
    platform::WindowId window = 0;
    platform::LoadFailure failure;
};
// What a page's view has to tell the user, as a toast.
struct PageNotice {
    std::string text;
};
struct DiagnosticStep {
    std::uint8_t code = 0;
};
// What a browser key stands for, whichever view had the focus.
enum class ShortcutAction : std::uint8_t {
    FocusAddress, NewTab, CloseTab, ReopenTab, NextTab, PreviousTab, SelectTab, LastTab, Reload, Back, Forward,
    ZoomIn, ZoomOut, ZoomReset, Print, Find, Escape, Fullscreen, Downloads,
    BookmarkPage, History, ClearData, NewPrivateTab,
};
struct ShortcutPressed {
    ShortcutAction action = ShortcutAction::Fullscreen;
    std::uint8_t position = 0;  // SelectTab: the tab's place in the strip, from 0
};
// The user asked for a link of a tab's page in a tab of its own.
struct LinkOpenRequested {
    TabId tab = 0;
    std::string url;
    platform::LinkTarget target = platform::LinkTarget::BackgroundTab;
};
// The count of matches of a tab's last find.
struct FindResult {
    TabId tab = 0;
    std::uint32_t matches = 0;
};

// The icon of a tab's page (PNG bytes; empty: none) and whether it plays sound.
struct TabIconChanged {
    TabId tab = 0;
    std::string png;
};
struct TabAudioChanged {
    TabId tab = 0;
    bool playing = false;
};

// The link under the pointer in a tab's page; empty: none any more.
struct TabLinkHovered {
    TabId tab = 0;
    std::string uri;
};

// In full screen: the pointer touched the top edge of the screen, or came
// into the chrome page's view or left it.
struct FullscreenEdgeTouched { };
struct ChromePointer {
    bool inside = false;
};

// The writer thread's results of store writes, oldest first.
struct StoreWritten {
    std::vector<StoreReport> reports;
};

// A test's query of an interface page (SORVEL_TEST_PROBE), answered through
// `reply` once the page has answered.
struct ProbeQuery {
    std::uint32_t id = 0;
    std::string page;
    std::string selector;
    std::function<void(std::string)> reply;
};

using AppEvent = std::variant<ChromeCommand, PageFullscreen, PageClicked, PageF11, TabTitleChanged,
                              TabUrlChanged, TabSecurityChanged, PopupRequested, PopupCloseRequested, PopupTitleChanged,
                              PopupReady, CertificateResult, EdgePressed, DiagnosticStep, InstanceRequest,
                              ShortcutPressed, LinkOpenRequested, FindResult, TabLoadFailed, PageRetry,
                              TabCloseAnswered, DownloadReported, TabProcessEnded, InterfacePageEnded,
                              PageNotice, PopupLoadFailed, PageInsecureContinue, TabQuestionWaiting,
                              StoreWritten, TabIconChanged, TabAudioChanged, ProbeQuery, PermissionRemembered,
                              TabPermissionBar, PopupPermissionBar, TabLinkHovered, FullscreenEdgeTouched,
                              ChromePointer>;

// The loop also carries the toolkit's window events, so that both kinds are
// handled in one order and never while a handler runs.
using LoopEvent = std::variant<AppEvent, platform::WindowEvent>;
using Proxy = platform::EventProxy<LoopEvent>;

inline bool post(Proxy const& proxy, AppEvent event)
{
    return proxy && proxy->post(LoopEvent(std::move(event)));
}

}  // namespace sorvel
