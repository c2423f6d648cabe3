/*
 * Builds windows, web views and edge strips in memory, so tests can run code written against the
 * platform interfaces with no real display. Each create call makes a fake record, lists it in the
 * toolkit for the test, and returns an owning handle that forwards calls to that record.
 * Destroying a handle does not free its record: view records sit in the toolkit's m_graveyard,
 * window and strip records in vectors at file scope. Tests set the fail_ members beforehand to
 * make a creation return an error.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/json_reader.h"

namespace sorvel::test {

namespace {
// Views destroyed by the model stay readable for assertions: the real object
// is replaced by a handle that forwards to a record kept by the toolkit.
struct ViewHandle final : platform::WebView {
    FakeWebView* view;
    explicit ViewHandle(FakeWebView* v) : view(v) { }
    ~ViewHandle() override
    {
        // Marks the record dead instead of freeing it, then notes whether the window was
        // fullscreen at that moment. The window pointer refers to the window's record, not its
        // handle, so this read works even if the window's handle went first.
        view->alive = false;
        if (view->window)
            view->window_fullscreen_at_end = view->window->fullscreen;
    }
    void set_bounds(platform::Rect r) override { view->set_bounds(r); }
    void set_visible(bool on) override { view->set_visible(on); }
    void place_permission_bar(platform::Rect r) override { view->place_permission_bar(r); }
    void evaluate_script(std::string const& s, std::function<void(std::optional<std::string>)> cb) override
    {
        view->evaluate_script(s, std::move(cb));
    }
    void navigate(std::string const& uri) override { view->navigate(uri); }
    void reload() override { view->reload(); }
    void start_content() override { view->start_content(); }
    void go_back() override { view->go_back(); }
    void go_forward() override { view->go_forward(); }
    void print() override { view->print(); }
    void set_zoom(double f) override { view->set_zoom(f); }
    void stop() override { view->stop(); }
    void find(std::string const& text, int step) override { view->find(text, step); }
    void find_finish() override { view->find_finish(); }
    void focus() override { view->focus(); }
    void set_tracking_level(platform::TrackingLevel l) override { view->set_tracking_level(l); }
    void clear_browsing_data() override { view->clear_browsing_data(); }
    void show_error_page(std::string const& html, std::string const& uri) override { view->show_error_page(html, uri); }
    void try_close(bool ask) override { view->try_close(ask); }
    void set_muted(bool on) override { view->set_muted(on); }
    bool can_go_back() const override { return view->can_go_back(); }
    bool can_go_forward() const override { return view->can_go_forward(); }
    std::vector<HistoryItem> history_items(bool back) const override { return view->history_items(back); }
    void go_to_history_item(int offset) override { view->go_to_history_item(offset); }
    std::string session_state() const override { return view->session_state(); }
    bool restore_session_state(std::string const& bytes) override { return view->restore_session_state(bytes); }
    void set_link_status(std::string const& text) override { view->set_link_status(text); }
};

struct WindowHandle final : platform::Window {
    FakeWindow* w;
    explicit WindowHandle(FakeWindow* window) : w(window) { }
    ~WindowHandle() override { w->alive = false; }
    platform::WindowId id() const override { return w->id(); }
    double scale_factor() const override { return w->scale_factor(); }
    platform::Size client_size() const override { return w->client_size(); }
    platform::Size outer_size() const override { return w->outer_size(); }
    std::optional<platform::Size> monitor_size() const override { return w->monitor_size(); }
    bool is_maximized() const override { return w->is_maximized(); }
    bool is_fullscreen() const override { return w->is_fullscreen(); }
    platform::Theme theme() const override { return w->theme(); }
    void set_maximized(bool on) override { w->set_maximized(on); }
    void set_minimized(bool on) override { w->set_minimized(on); }
    void set_fullscreen(bool on) override { w->set_fullscreen(on); }
    void set_shadow(bool on) override { w->set_shadow(on); }
    void set_background(platform::Rgba c) override { w->set_background(c); }
    void set_title(std::string const& t) override { w->set_title(t); }
    void present() override { w->present(); }
    void present_activated(std::string const& token) override { w->present_activated(token); }
    double text_scale_factor() const override { return w->text_scale_factor(); }
    std::vector<platform::Rect> monitors() const override { return w->monitors(); }
    bool knows_position() const override { return w->knows_position(); }
    void set_client_size(platform::Size s) override { w->set_client_size(s); }
    void drag() override { w->drag(); }
    void drag_resize(platform::HitTest e) override { w->drag_resize(e); }
    void redraw() override { w->redraw(); }
    void move_to(std::int32_t x, std::int32_t y) override { w->move_to(x, y); }
    std::optional<std::pair<std::int32_t, std::int32_t>> client_origin() const override { return w->client_origin(); }
    std::vector<platform::ChildInfo> children() const override { return w->children(); }
    std::string class_at(std::int32_t x, std::int32_t y) const override { return w->class_at(x, y); }
};

// Unlike the view and window handles, this one leaves no mark on its record when it is destroyed.
struct StripHandle final : platform::EdgeStrip {
    FakeEdgeStrip* s;
    explicit StripHandle(FakeEdgeStrip* strip) : s(strip) { }
    void place(platform::Rect r) override { s->place(r); }
    void hide() override { s->hide(); }
};

// Nothing here removes entries, so a window record outlives both its handle and the toolkit that
// made it. Growing the vector moves the unique_ptrs, not the objects, so raw pointers to the
// records stay good.
std::vector<std::unique_ptr<FakeWindow>> g_windows;
std::vector<std::unique_ptr<FakeEdgeStrip>> g_strips;
}

// Answers before returning, with no event loop in between. A script without an entry in
// script_results yields the text "null", not an empty optional. The script is recorded before the
// callback runs, so scripts evaluated from inside the callback come after it in the list.
void FakeWebView::evaluate_script(std::string const& script, std::function<void(std::optional<std::string>)> on_result)
{
    if (record_scripts)
        scripts.push_back(script);
    if (on_result) {
        auto it = script_results.find(script);
        on_result(it == script_results.end() ? std::optional<std::string>("null") : it->second);
    }
}

FakeWebView::~FakeWebView() = default;

// The cast is to a reference, so a view that did not come from this toolkit code throws
// std::bad_cast. The result refers to the record and can still be read after the handle is
// destroyed.
FakeWebView& fake(platform::WebView& view)
{
    return *dynamic_cast<ViewHandle&>(view).view;
}

// Works from the recorded scripts, so a state sent while record_scripts was off does not appear.
std::vector<std::string> FakeWebView::states() const
{
    std::vector<std::string> out;
    for (auto const& s : scripts)
        if (s.rfind("window.__state(", 0) == 0) {
            // The prefix is 15 characters and the closing parenthesis is one more, hence 16. For
            // window.__state("{}") the size is 20, so 4 characters from position 15 leave the
            // quoted "{}" to decode. A trailing semicolon would leave a parenthesis after the
            // string, and at_end would then lead to the throw.
            JsonReader reader(std::string_view(s).substr(15, s.size() - 16));
            if (!reader.read_string(out.emplace_back()) || !reader.at_end())
                throw std::runtime_error("not a state script: " + s);
        }
    return out;
}

// Decodes every recorded state to get the last, so one malformed earlier script throws here too.
std::string FakeWebView::last_state() const
{
    auto all = states();
    return all.empty() ? std::string() : all.back();
}

std::expected<std::unique_ptr<platform::Window>, std::string> FakeToolkit::create_window(platform::WindowOptions const& options)
{
    // Not cleared after use: every call fails until the test resets it.
    if (fail_window)
        return std::unexpected(*fail_window);
    g_windows.push_back(std::make_unique<FakeWindow>());
    auto* made = g_windows.back().get();
    made->window_id = windows.size() + 1;
    made->title = options.title;
    made->background = options.background;
    // Both sizes must be non-zero; with 800 by 0 the record keeps its default client size.
    if (options.logical_width && options.logical_height)
        made->client = {options.logical_width, options.logical_height};
    // Stays on the first window made, even after that window's handle is destroyed.
    if (!window)
        window = made;
    windows.push_back(made);
    window_options.push_back(options);
    return std::make_unique<WindowHandle>(made);
}

std::expected<std::unique_ptr<platform::WebView>, std::string>
FakeToolkit::create_web_view(platform::Window& window, platform::WebViewOptions options)
{
    if (fail_web_view) {
        auto error = *fail_web_view;
        // Fails one call only, so a retry succeeds; the message is copied out before the reset.
        fail_web_view.reset();
        return std::unexpected(error);
    }
    m_graveyard.push_back(std::make_unique<FakeWebView>());
    auto* view = m_graveyard.back().get();
    // Read before options is moved from on the next line.
    view->bounds = options.bounds;
    view->options = std::move(options);
    // Points at the toolkit's own list, so a view also sees views created after it.
    view->all_views = &views;
    view->refuse_sessions = refuse_sessions;
    if (auto* handle = dynamic_cast<WindowHandle*>(&window))
        view->window = handle->w;
    views.push_back(view);
    return std::make_unique<ViewHandle>(view);
}

std::expected<std::unique_ptr<platform::EdgeStrip>, std::string>
FakeToolkit::create_pointer_strip(platform::Window&, std::function<void()> on_enter)
{
    g_strips.push_back(std::make_unique<FakeEdgeStrip>());
    auto* strip = g_strips.back().get();
    // Entering the strip is stored as on_press, so a test simulates it by calling that. The strip
    // goes in pointer_strips, which keeps it out of the count that fail_edge_strip_at is compared
    // with.
    strip->on_press = std::move(on_enter);
    pointer_strips.push_back(strip);
    return std::make_unique<StripHandle>(strip);
}

std::expected<std::unique_ptr<platform::EdgeStrip>, std::string>
FakeToolkit::create_edge_strip(platform::Window&, platform::Cursor cursor, std::function<void()> on_press)
{
    // Counts from zero: with 2, two strips are made and the third call fails. A failure adds
    // nothing to strips, so repeated calls keep failing until the value changes.
    if (fail_edge_strip_at == static_cast<int>(strips.size()))
        return std::unexpected(std::string("no se pudo crear"));
    g_strips.push_back(std::make_unique<FakeEdgeStrip>());
    auto* strip = g_strips.back().get();
    strip->cursor = cursor;
    strip->on_press = std::move(on_press);
    strips.push_back(strip);
    return std::make_unique<StripHandle>(strip);
}

// In creation order, leaving out views whose handle has been destroyed.
std::vector<FakeWebView*> FakeToolkit::live_views() const
{
    std::vector<FakeWebView*> out;
    std::copy_if(views.begin(), views.end(), std::back_inserter(out), [](auto* v) { return v->alive; });
    return out;
}

// View records go with the toolkit, so view handles must be destroyed before it, as their
// destructor writes to the record.
FakeToolkit::~FakeToolkit() = default;

}  // namespace sorvel::test
