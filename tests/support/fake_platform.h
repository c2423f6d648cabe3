#pragma once
// A recording double of the platform seam: it remembers every operation and
// lets a test raise the events that the real toolkit and engine would.

#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sorvel::platform {
// Readable failures for geometry.
inline void PrintTo(Rect const& r, std::ostream* os)
{
    *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace sorvel::platform

namespace sorvel::test {

struct FakeWebView;

struct FakeWindow final : platform::Window {
    platform::WindowId window_id = 1;
    bool alive = true;  // false once the model has destroyed it
    double scale = 1.0;
    platform::Size client{1200, 800};
    platform::Size frame{0, 0};  // what the outer size adds to the client size
    std::optional<platform::Size> monitor = platform::Size{1920, 1080};
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool shadow = true;
    platform::Theme current_theme = platform::Theme::Light;
    platform::Rgba background;
    std::string title;
    std::vector<std::string> titles;  // every caption set, in order
    int drags = 0;
    std::vector<platform::HitTest> resizes;
    std::optional<std::pair<std::int32_t, std::int32_t>> position{{0, 0}};
    // Off: a move is only remembered in `requested`, as a window system
    // that answers later would; the test then moves the window itself.
    bool moves_at_once = true;
    std::optional<std::pair<std::int32_t, std::int32_t>> requested;
    int redraws = 0;
    std::vector<platform::ChildInfo> child_list;

    platform::WindowId id() const override { return window_id; }
    double scale_factor() const override { return scale; }
    double text_scale = 1.0;
    double text_scale_factor() const override { return text_scale; }
    std::vector<platform::Rect> monitor_rects;
    std::vector<platform::Rect> monitors() const override { return monitor_rects; }
    bool position_known = true;
    bool knows_position() const override { return position_known; }
    platform::Size client_size() const override { return client; }
    platform::Size outer_size() const override { return {client.width + frame.width, client.height + frame.height}; }
    std::optional<platform::Size> monitor_size() const override { return monitor; }
    bool is_maximized() const override { return maximized; }
    bool is_fullscreen() const override { return fullscreen; }
    platform::Theme theme() const override { return current_theme; }
    void set_maximized(bool on) override { maximized = on; }
    void set_minimized(bool on) override { minimized = on; }
    void set_fullscreen(bool on) override { fullscreen = on; }
    void set_shadow(bool on) override { shadow = on; }
    void set_background(platform::Rgba colour) override { background = colour; }
    void set_title(std::string const& text) override
    {
        title = text;
        titles.push_back(text);
    }
    void set_client_size(platform::Size size) override { client = size; }
    int presents = 0;
    void present() override { ++presents; }
    std::vector<std::string> activation_tokens;
    void present_activated(std::string const& token) override
    {
        activation_tokens.push_back(token);
        ++presents;
    }
    void drag() override { ++drags; }
    void drag_resize(platform::HitTest edge) override { resizes.push_back(edge); }
    void redraw() override { ++redraws; }
    void move_to(std::int32_t x, std::int32_t y) override
    {
        requested = {{x, y}};
        if (moves_at_once)
            position = requested;
    }
    std::optional<std::pair<std::int32_t, std::int32_t>> client_origin() const override { return position; }
    std::vector<platform::ChildInfo> children() const override { return child_list; }
    std::string class_at(std::int32_t, std::int32_t) const override { return "SorvelEdge"; }
};

struct FakeWebView final : platform::WebView {
    platform::WebViewOptions options;
    platform::Rect bounds;
    int placements = 0;  // calls of set_bounds
    bool visible = true;
    bool alive = true;
    std::vector<std::string> scripts;
    bool record_scripts = true;  // benchmarks turn it off
    std::vector<std::string> navigations;
    int reloads = 0;
    // How many views the toolkit had made when start_content() was first called.
    std::optional<std::size_t> started_with_views;
    std::vector<FakeWebView*> const* all_views = nullptr;
    FakeWindow const* window = nullptr;  // the window it was made in
    // Whether that window was in full screen when the model destroyed the view.
    std::optional<bool> window_fullscreen_at_end;
    int backs = 0;
    int forwards = 0;
    int prints = 0;
    int stops = 0;
    std::vector<std::pair<std::string, int>> finds;  // text and step of every find()
    int find_finishes = 0;
    double zoom = 1.0;
    int focus_count = 0;
    std::optional<platform::TrackingLevel> tracking;
    int clears = 0;
    // Results handed to evaluate_script callbacks, by script text.
    std::map<std::string, std::optional<std::string>> script_results;

    void set_bounds(platform::Rect rect) override
    {
        bounds = rect;
        ++placements;
    }
    void set_visible(bool on) override { visible = on; }
    std::optional<platform::Rect> permission_bar;  // the last place_permission_bar
    void place_permission_bar(platform::Rect rect) override { permission_bar = rect; }
    void evaluate_script(std::string const& script,
                         std::function<void(std::optional<std::string>)> on_result) override;
    void navigate(std::string const& uri) override { navigations.push_back(uri); }
    void reload() override { ++reloads; }
    void start_content() override
    {
        if (!started_with_views)
            started_with_views = all_views ? all_views->size() : 0;
    }
    void go_back() override { ++backs; }
    void go_forward() override { ++forwards; }
    void print() override { ++prints; }
    void set_zoom(double factor) override { zoom = factor; }
    void stop() override { ++stops; }
    void find(std::string const& text, int step) override { finds.emplace_back(text, step); }
    void find_finish() override { ++find_finishes; }
    void focus() override { ++focus_count; }
    void set_tracking_level(platform::TrackingLevel level) override { tracking = level; }
    void clear_browsing_data() override { ++clears; }
    std::vector<std::pair<std::string, std::string>> error_pages;  // html, uri
    void show_error_page(std::string const& html, std::string const& uri) override
    {
        error_pages.push_back({html, uri});
    }
    // Each try_close, with whether the page might ask; the page answers at
    // once with `close_answer`, or not at all when it is nullopt.
    std::vector<bool> close_requests;
    std::optional<platform::CloseAnswer> close_answer = platform::CloseAnswer::Closed;
    void try_close(bool ask) override
    {
        close_requests.push_back(ask);
        if (close_answer && options.on_close_answer)
            options.on_close_answer(*close_answer);
    }
    std::optional<bool> muted;  // the last set_muted
    void set_muted(bool on) override { muted = on; }
    // The session history the engine would report, and what was asked of it.
    std::vector<HistoryItem> back_items, forward_items;  // nearest first
    std::vector<int> history_jumps;
    std::string session_bytes;
    std::vector<std::string> restored_sessions;
    bool refuse_sessions = false;
    bool can_go_back() const override { return !back_items.empty(); }
    bool can_go_forward() const override { return !forward_items.empty(); }
    std::vector<HistoryItem> history_items(bool back) const override { return back ? back_items : forward_items; }
    void go_to_history_item(int offset) override { history_jumps.push_back(offset); }
    std::string session_state() const override { return session_bytes; }
    bool restore_session_state(std::string const& bytes) override
    {
        restored_sessions.push_back(bytes);
        return !refuse_sessions;
    }
    std::string link_status;  // the last set_link_status
    void set_link_status(std::string const& text) override { link_status = text; }
    ~FakeWebView() override;

    // The scripts that called window.__state, in order.
    std::vector<std::string> states() const;
    std::string last_state() const;
};

struct FakeEdgeStrip final : platform::EdgeStrip {
    platform::Cursor cursor = platform::Cursor::Arrow;
    std::function<void()> on_press;
    std::optional<platform::Rect> placed;  // nullopt while hidden
    void place(platform::Rect rect) override { placed = rect; }
    void hide() override { placed.reset(); }
};

struct FakeToolkit final : platform::Toolkit {
    std::vector<FakeWebView*> views;  // every view created, in order (pointers stay valid: see graveyard)
    std::vector<FakeEdgeStrip*> strips;
    FakeWindow* window = nullptr;  // the first window made: the main window
    std::vector<FakeWindow*> windows;  // every window made, in order, with its options
    std::vector<platform::WindowOptions> window_options;
    std::optional<std::string> web_context_dir;  // "" for a profile in memory
    std::optional<std::string> fail_web_context;  // error text for create_web_context with a folder
    std::optional<std::string> fail_web_view;   // error text for the next create_web_view
    std::optional<std::string> fail_window;
    int fail_edge_strip_at = -1;                // index of the strip whose creation fails
    bool refuse_sessions = false;  // the views made from now on refuse restore_session_state
    std::function<void(platform::WindowEvent)> sink;
    platform::KeyFilter key_filter;
    std::function<void(platform::DownloadEvent const&)> download_sink;
    int downloads_opened = 0;
    std::optional<std::string> bookmark_file;

    std::expected<std::unique_ptr<platform::Window>, std::string> create_window(platform::WindowOptions const&) override;
    std::expected<void, std::string> create_web_context(std::string const& dir) override
    {
        if (fail_web_context && !dir.empty())
            return std::unexpected(*fail_web_context);
        web_context_dir = dir;
        return {};
    }
    std::expected<std::unique_ptr<platform::WebView>, std::string> create_web_view(platform::Window&,
                                                                                   platform::WebViewOptions) override;
    std::expected<std::unique_ptr<platform::EdgeStrip>, std::string>
    create_edge_strip(platform::Window&, platform::Cursor, std::function<void()> on_press) override;
    // Kept apart from `strips`, the edge strips; on_press holds the strip's on_enter.
    std::vector<FakeEdgeStrip*> pointer_strips;
    std::expected<std::unique_ptr<platform::EdgeStrip>, std::string>
    create_pointer_strip(platform::Window&, std::function<void()> on_enter) override;
    void set_window_event_sink(std::function<void(platform::WindowEvent)> s) override { sink = std::move(s); }
    void set_key_filter(platform::KeyFilter filter) override { key_filter = std::move(filter); }
    void set_download_sink(std::function<void(platform::DownloadEvent const&)> s) override
    {
        download_sink = std::move(s);
    }
    // What the real toolkit does with a real key press: false when nothing consumed it.
    bool press_key(platform::KeyPress const& key) const
    {
        return key_filter && key_filter(window ? window->window_id : 1, key);
    }
    std::function<void()> waker() override { return [] { }; }
    int run(platform::DrainHandler, platform::DrainHandler) override { return 0; }
    void open_downloads_folder() override { ++downloads_opened; }
    // What the model asked of the downloads: ids cancelled, addresses
    // fetched again, files opened and shown.
    std::vector<std::uint64_t> downloads_cancelled;
    std::vector<std::string> downloads_started;
    std::vector<std::string> files_opened;
    std::vector<std::string> files_shown;
    void cancel_download(std::uint64_t id) override { downloads_cancelled.push_back(id); }
    void start_download(std::string const& url) override { downloads_started.push_back(url); }
    void open_file(std::string const& path) override { files_opened.push_back(path); }
    void show_file(std::string const& path) override { files_shown.push_back(path); }
    std::optional<std::string> choose_bookmark_file(platform::Window&) override { return bookmark_file; }

    // Views still alive.
    std::vector<FakeWebView*> live_views() const;
    ~FakeToolkit() override;

private:
    std::vector<std::unique_ptr<FakeWebView>> m_graveyard;
    friend struct FakeWebView;
};

// The recording behind a view that the model holds.
FakeWebView& fake(platform::WebView& view);

}  // namespace sorvel::test
