#pragma once
// The seam between the browser model and the window toolkit and web engine.
// Nothing here names GTK or WebKit: a backend implements these interfaces
// (platform/gtk for GTK 3 + WebKitGTK 4.1), and tests use a recording double.
//
// All sizes and positions are physical pixels unless a name says "logical".
// Every call is made on the event-loop thread; callbacks are delivered there too.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::platform {

using WindowId = std::uint64_t;

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(Rect const&, Rect const&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(Size const&, Size const&) = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(Rgba const&, Rgba const&) = default;
};

enum class Theme { Light, Dark };

// Hit-test codes of the system's sizing loop.
enum class HitTest { HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13,
                     HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17 };

enum class Cursor { Arrow, SizeWE, SizeNS, SizeNESW, SizeNWSE };

struct WindowEvent {
    // Moved: the window system has placed the window somewhere else on the screen.
    enum class Kind { Resized, ScaleFactorChanged, CloseRequested, FocusGained, FocusLost, ThemeChanged, Moved };
    WindowId window = 0;
    Kind kind = Kind::Resized;
};

struct WindowOptions {
    std::string title;
    std::uint32_t logical_width = 0;
    std::uint32_t logical_height = 0;
    std::uint32_t min_logical_width = 0;
    std::uint32_t min_logical_height = 0;
    bool decorated = true;
    bool shadow = false;
    Rgba background;
    std::string icon_png;   // PNG bytes; no icon when empty or undecodable
    // Made without being shown; present() shows it. A window sized after it
    // was shown can race the window manager's first placement.
    bool hidden = false;
    // The window this one belongs to (a popup's opener): the window system
    // keeps it above that one and places it over it.
    class Window* transient_for = nullptr;
};

// What the edge probe learns about one child of the main window.
struct ChildInfo {
    std::string class_name;
    bool visible = false;
    Rect screen_rect;   // left, top, width, height in screen coordinates
};

class Window {
public:
    virtual ~Window() = default;
    virtual WindowId id() const = 0;
    virtual double scale_factor() const = 0;
    // The desktop's factor for larger text (1 for none), by which the engine
    // draws the pages' text larger: the interface's rows grow with it.
    virtual double text_scale_factor() const { return 1.0; }
    virtual Size client_size() const = 0;
    // The whole window with any frame the window system adds around the client area.
    virtual Size outer_size() const = 0;
    virtual std::optional<Size> monitor_size() const = 0;
    // Every monitor's place on the screen; empty when the system does not say.
    virtual std::vector<Rect> monitors() const { return {}; }
    // False where the window system keeps a window's place on the screen to
    // itself (Wayland): client_origin() then says nothing true, and move_to()
    // does nothing.
    virtual bool knows_position() const { return true; }
    virtual bool is_maximized() const = 0;
    // What the window system has made of the window, which follows set_fullscreen
    // only once the window system has answered.
    virtual bool is_fullscreen() const = 0;
    virtual Theme theme() const = 0;

    virtual void set_maximized(bool) = 0;
    virtual void set_minimized(bool) = 0;
    virtual void set_fullscreen(bool) = 0;
    virtual void set_shadow(bool) = 0;
    virtual void set_background(Rgba) = 0;
    virtual void set_title(std::string const&) = 0;
    // Brings the window to the front and asks the window manager for the keyboard.
    virtual void present() = 0;
    // present() with the token the launcher of a later start gave it: a
    // window system that keeps other windows from taking the front (GNOME on
    // Wayland) lets a window through with it.
    virtual void present_activated(std::string const& activation_token)
    {
        (void)activation_token;
        present();
    }
    virtual void set_client_size(Size) = 0;
    virtual void drag() = 0;
    virtual void drag_resize(HitTest) = 0;

    // Draws the whole window again.
    virtual void redraw() = 0;

    // For the edge probe. A move is only asked for: the window is there once
    // a Moved event says so.
    virtual void move_to(std::int32_t x, std::int32_t y) = 0;
    virtual std::optional<std::pair<std::int32_t, std::int32_t>> client_origin() const = 0;
    virtual std::vector<ChildInfo> children() const = 0;
    // The class of this window's topmost visible child at a screen point, the
    // window's own where no child is, and the empty text outside the window.
    virtual std::string class_at(std::int32_t screen_x, std::int32_t screen_y) const = 0;
};

// A thin, nearly transparent strip above the web views that shows a sizing
// cursor and reports presses.
class EdgeStrip {
public:
    virtual ~EdgeStrip() = default;
    virtual void place(Rect) = 0;   // positions, raises and shows it
    virtual void hide() = 0;
};

enum class PermissionAnswer { Default, Allow, Deny };

struct PermissionRequest {
    int kind = 0;            // 1 microphone, 2 camera, 3 location, 4 notifications, 5 sensors, 6 clipboard; 0 other
    std::vector<int> kinds;  // every kind the request covers (camera and microphone together)
    std::string origin;      // the requesting document's origin, e.g. "https://a.example"
};

class WebView;

// The view whose page asks for a new window, for as long as the engine holds
// the request open. Only the backend that made it looks inside.
class NewWindowOpener {
public:
    virtual ~NewWindowOpener() = default;
};

struct NewWindowRequest {
    std::string uri;
    // The window features; the size is the inner size in logical pixels.
    std::optional<std::int32_t> x, y, width, height;
    std::shared_ptr<NewWindowOpener> opener;
};

enum class TrackingLevel { None, Balanced, Strict };

// Where the user asked a link of a page to open.
enum class LinkTarget { BackgroundTab, ForegroundTab, PrivateTab };
// Why a page's own load failed, in the words the user gets.
struct LoadFailure {
    // Blocked: the engine refuses the address itself (a port kept for other
    // services), before any connection.
    enum class Cause { NoHost, Refused, TimedOut, Certificate, Tls, Other, Blocked };
    Cause cause = Cause::Other;
    std::string uri;      // the address that failed
    std::string detail;   // the engine's description, for the curious
};

// How a page answered the program's request to close it.
enum class CloseAnswer { Closed, ClosedAfterAsking, Stayed };

struct WebViewOptions {
    Rect bounds{0, 0, 100, 100};
    std::string url;                  // navigated to when html is absent
    std::optional<std::string> html;  // shown as the document when present
    bool private_mode = false;
    std::string init_script;          // top frame, document start; none when empty
    // Refuse every navigation after the initial content has loaded, so that
    // no other document can ever run in this view (interface pages).
    bool pin_content = false;
    // One of the program's own pages, in an engine process apart from every
    // web page: the chrome page and the panel (layers 1 and 2) share one, an
    // interface page in a tab (layer 0) has one of its own. Its profile
    // operations (tracking level, clearing data) still act on the normal
    // profile; private_mode is ignored.
    bool interface_page = false;
    // The url or html waits for start_content(), so that the view can be made
    // (and fail) early while another view's load starts first.
    bool defer_content = false;
    // Stacking: 0 content (tab pages, bottom), 1 the chrome page, 2 the overlay panel.
    // Views of one layer stack in creation order; edge strips stay above all.
    int layer = 0;
    // False for a view the user clicks but never types into (a list under a
    // field): a press in it leaves the keyboard where it is.
    bool takes_focus = true;

    std::function<void(std::string const& text)> on_message;
    std::function<void(std::string const& title)> on_title;
    std::function<void(std::string const& uri)> on_navigation_starting;
    // The address of a load of the top document that has not committed yet:
    // the document on screen is still the old one, and still takes the
    // user's input. Given, such changes are reported here and not to
    // on_navigation_starting.
    std::function<void(std::string const& uri)> on_provisional_uri;
    // A new top document is on screen, at this address.
    std::function<void(std::string const& uri)> on_commit;
    std::function<void(bool started, std::string const& uri)> on_load;
    // Called on a worker thread that the backend starts for each request,
    // while the engine holds the request open; it may block. Returns the view
    // to show the new window in (made with `opener` set to the request's) or
    // null to refuse. A backend refuses at once when it is absent.
    std::function<WebView*(NewWindowRequest const&)> on_new_window;
    // A view for a new window: the page that asked for it. The view shares
    // that page's profile and the engine loads the request into it; url,
    // html and private_mode are not used. Some engines (WebKitGTK) also run
    // the opener's init script in it and hand its messages to the opener's
    // on_message: such a view gets no channel of its own.
    std::shared_ptr<NewWindowOpener> opener;
    // The features of the request a view for a new window was made for, once
    // the engine has them (some engines know them only after the answer):
    // called once, when the engine is ready to show the view, or at the latest
    // when its first document commits.
    std::function<void(NewWindowRequest const&)> on_window_features;
    // The page closed its own window, as the engine lets a page do in a
    // window that a page opened (window.close()).
    std::function<void()> on_close;
    // Called synchronously on the event-loop thread; Default leaves the
    // decision to the user through the backend's prompt. The origin is that
    // of the document on screen, not of a load still under way.
    std::function<PermissionAnswer(PermissionRequest const&)> on_permission;
    // The user answered the backend's prompt for `request` with the box
    // "Recordar esta decisión" ticked: its kinds are to be allowed (or
    // blocked) for its origin from now on.
    std::function<void(PermissionRequest const& request, bool allowed)> on_permission_remembered;
    // The backend's permission prompt is a bar of the view's own, outside
    // the page, at the place given by place_permission_bar: true when the
    // first question needs it, false once none is left. The owner makes
    // room for it (the page moves below the bar).
    std::function<void(bool shown)> on_permission_bar;
    // The page's element entered or left its own full screen. Only the
    // engine reports it, and it lets a page enter only from a user gesture;
    // the window itself changes only through Window::set_fullscreen.
    std::function<void(bool on)> on_fullscreen;
    // Whether the document on screen came over a verified connection: called
    // when a document commits (true only for a certificate without errors)
    // and with false for every load that fails. Moves within a document keep
    // the last answer.
    std::function<void(bool secure)> on_security;
    // The user asked for a link in a tab of its own: a middle click or
    // Ctrl+click (background), Ctrl+Shift+click (foreground), or the items
    // the backend adds to the page's context menu. The view itself stays.
    std::function<void(std::string const& uri, LinkTarget)> on_open_link;
    // How many matches the last find() has in the page; 0 when none.
    std::function<void(std::uint32_t matches)> on_find;
    // The top document's load failed for a reason the user must learn (a
    // load given up for another, or turned into a download, is no failure).
    // When set, the engine shows nothing of its own: the program answers
    // with show_error_page or another load.
    std::function<void(LoadFailure const&)> on_load_failed;
    // The answer to try_close.
    std::function<void(CloseAnswer)> on_close_answer;
    // The engine process that ran the page has ended (it crashed, or the
    // system killed it for its memory): the view shows a dead picture until
    // it gets content again (reload, navigate, show_error_page), which starts
    // a new process.
    std::function<void()> on_process_ended;
    // Something the user must learn that has no place in the page (no
    // program opens an address of another program), as a toast.
    std::function<void(std::string const& text)> on_notice;
    // A question of the page (a dialog, a permission prompt) waits hidden
    // until its view is shown: true when one starts to wait, false when none
    // waits any more.
    std::function<void(bool waiting)> on_question_waiting;
    // The site's icon for the document on screen, as a small PNG the backend
    // encoded itself from the decoded picture (never the site's own bytes);
    // empty when the document has none.
    std::function<void(std::string const& png)> on_icon;
    // Whether the page plays sound now (also while muted).
    std::function<void(bool playing)> on_audio;
    // The link under the pointer changed: its address, or the empty text
    // once the pointer is on no link (or has left the view).
    std::function<void(std::string const& uri)> on_link_hover;
    // The pointer came into the view (true) or left it (false).
    std::function<void(bool inside)> on_pointer_inside;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual void set_bounds(Rect) = 0;
    virtual void set_visible(bool) = 0;
    // Where the view's permission bar goes while it has one (physical
    // pixels, in the window like set_bounds); it is shown and hidden with
    // the view.
    virtual void place_permission_bar(Rect) { }
    // The callback, when given, receives the result as JSON text, or nullopt on error.
    virtual void evaluate_script(std::string const& script,
                                 std::function<void(std::optional<std::string>)> on_result = {}) = 0;
    virtual void navigate(std::string const& uri) = 0;
    virtual void reload() = 0;
    // Loads the url or html of a view made with defer_content; nothing otherwise, or once it has.
    virtual void start_content() = 0;
    // The user's commands, run by the engine itself and never by the page's
    // script, which may have redefined history.back or window.print.
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    // The engine's print dialog for the page; modal: the loop's queue waits for it.
    virtual void print() = 0;
    virtual void set_zoom(double factor) = 0;
    virtual void stop() = 0;
    // Finds `text` in the page, ignoring case and wrapping around, and selects
    // the match: `step` 0 starts a new search from the top of the page, 1 and
    // -1 move to the next and the previous match of the same text. Each call
    // reports its count through on_find.
    virtual void find(std::string const& text, int step) = 0;
    // Ends the search: no match stays highlighted, the selection stays.
    virtual void find_finish() = 0;
    virtual void focus() = 0;
    // Apply to the view's profile (the normal or the private one).
    virtual void set_tracking_level(TrackingLevel) = 0;
    virtual void clear_browsing_data() = 0;
    // Shows `html` as the page of `uri` (an error page), so that the address
    // and the history stay those of the failed address.
    virtual void show_error_page(std::string const& html, std::string const& uri) = 0;
    // Asks the page to close: its leave-page question runs first (without
    // asking, as if answered yes, when `ask` is false), and on_close_answer tells
    // the answer. The view stays until its owner destroys it.
    virtual void try_close(bool ask) = 0;
    // Silences the page's sound, or gives it back; the page is not told.
    virtual void set_muted(bool muted) = 0;

    // The tab's own session history, as the engine keeps it: whether there
    // is a page behind or ahead of the one on screen, those pages (nearest
    // first) for the user to pick, and a jump of `offset` entries (negative
    // back, positive forward).
    virtual bool can_go_back() const { return false; }
    virtual bool can_go_forward() const { return false; }
    struct HistoryItem {
        std::string title;
        std::string uri;
        friend bool operator==(HistoryItem const&, HistoryItem const&) = default;
    };
    virtual std::vector<HistoryItem> history_items(bool /*back*/) const { return {}; }
    virtual void go_to_history_item(int offset) { (void)offset; }
    // The same history as the engine's own bytes, for the next run; empty
    // when the engine has none to give. restore_session_state loads the page
    // the bytes were on, in place of the view's own address; false when the
    // engine refuses them.
    virtual std::string session_state() const { return {}; }
    virtual bool restore_session_state(std::string const& /*bytes*/) { return false; }
    // The line at the bottom left of the view naming the link under the
    // pointer; the empty text takes it away. It never takes the pointer's
    // input, and the backend cuts a long text with an ellipsis.
    virtual void set_link_status(std::string const& text) { (void)text; }
};

// A key press as the user typed it. `key` is the key's name with the
// letters in lower case ("F11", "t", "Tab", "Escape", "plus").
struct KeyPress {
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(KeyPress const&, KeyPress const&) = default;
};

// Called synchronously for every real key press in a window, before the
// focused view sees it; returning true consumes the key.
using KeyFilter = std::function<bool(WindowId, KeyPress const&)>;

struct DownloadEvent {
    // Progress: more has arrived; a backend reports it now and then, never
    // for each piece. Cancelled: stopped by the program (cancel_download).
    enum class Kind { Started, Finished, Failed, Progress, Cancelled };
    Kind kind = Kind::Started;
    std::string file_name;   // the name in the folder it is saved to, e.g. "informe (1).pdf"
    std::string error;       // why it failed; empty otherwise
    // The backend's number for the download, from 1, never reused in a run.
    std::uint64_t id = 0;
    std::string url;         // where it comes from
    std::string path;        // the file it is saved to; empty before it has one
    std::uint64_t received = 0;
    std::uint64_t total = 0;            // 0 while the server has not said
    std::int64_t remaining_seconds = -1;  // the backend's estimate; -1 when it has none
    bool private_mode = false;            // made by a view of the private profile
};

// Called once per event-loop turn on the loop thread; returns an exit code to
// end the loop, or nullopt to wait for the next event.
using DrainHandler = std::function<std::optional<int>()>;

class Toolkit {
public:
    virtual ~Toolkit() = default;

    virtual std::expected<std::unique_ptr<Window>, std::string> create_window(WindowOptions const&) = 0;
    // The shared engine environment; must be called before the first web view.
    // Every context (this one and the private one) answers "sorvel-vacio" with 404.
    // The profile lives in data_dir/webview; an error means that folder cannot
    // be used, and nothing is made. An empty data_dir makes a profile kept
    // in memory only, which cannot fail for want of a folder.
    virtual std::expected<void, std::string> create_web_context(std::string const& data_dir) = 0;
    // Why the pages' engine processes run without their sandbox on this
    // machine (no user namespaces, no bubblewrap); nullopt when they run in it.
    virtual std::optional<std::string> sandbox_problem() const { return std::nullopt; }
    virtual std::expected<std::unique_ptr<WebView>, std::string> create_web_view(Window&, WebViewOptions) = 0;
    virtual std::expected<std::unique_ptr<EdgeStrip>, std::string>
    create_edge_strip(Window&, Cursor, std::function<void()> on_press) = 0;
    // A strip like the edge strips that reports the pointer coming onto it
    // (and a press on it, which it keeps from the page below).
    virtual std::expected<std::unique_ptr<EdgeStrip>, std::string>
    create_pointer_strip(Window&, std::function<void()> on_enter)
    {
        (void)on_enter;
        return std::unexpected(std::string("sin tiras de puntero"));
    }

    // Window events of every window, delivered on the loop thread.
    virtual void set_window_event_sink(std::function<void(WindowEvent)>) = 0;
    // Key presses of every window, also those made afterwards.
    virtual void set_key_filter(KeyFilter) = 0;
    // Every download of every view: saved into the Downloads folder under a
    // name no other file has, never over an existing file.
    virtual void set_download_sink(std::function<void(DownloadEvent const&)>) = 0;

    // Wakes the loop from any thread so that it runs the drain handler soon.
    virtual std::function<void()> waker() = 0;
    // Runs the loop until the drain handler returns an exit code. While an
    // engine signal has to wait for the loop (a new-window request answered
    // through a worker thread), the backend runs `waiting` instead: it handles
    // only what such a signal waits for, so that no view is destroyed inside
    // its own signal.
    virtual int run(DrainHandler drain, DrainHandler waiting = {}) = 0;

    // System services.
    virtual void open_downloads_folder() = 0;
    // Downloads: stop one under way (reported as Cancelled; nothing once it
    // has ended), fetch an address again as a new download, open a saved file
    // with the desktop's program for it, show it in the file manager. None
    // goes through a shell.
    virtual void cancel_download(std::uint64_t id) = 0;
    virtual void start_download(std::string const& url) = 0;
    virtual void open_file(std::string const& path) = 0;
    virtual void show_file(std::string const& path) = 0;
    virtual std::optional<std::string> choose_bookmark_file(Window&) = 0;
};

}  // namespace sorvel::platform
