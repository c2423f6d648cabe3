#include "platform/gtk/gtk_backend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sorvel::platform::gtk {

namespace {

// The bridge lives in a script world of its own: the page's scripts and every
// frame see neither window.ipc nor the message handler, so no document but the
// top one of the program's choosing can reach the program. The handler is
// looked up once, so that replacing window.webkit cannot redirect messages.
constexpr char bridge_world[] = "sorvel";
#define DIALOG_ORIGIN_PREFIX "__dialogo:"
constexpr char dialog_origin_prefix[] = DIALOG_ORIGIN_PREFIX;
constexpr char ipc_script[] =
    "(() => { const handler = window.webkit.messageHandlers.ipc;"
    " window.ipc = {postMessage: t => handler.postMessage(String(t))}; })();";

// The interface pages post their commands from their own scripts: there the
// page's window.ipc hands each text to the bridge world through an event on
// the top document, which no other frame can dispatch. What the page may
// redefine later is taken at document start. The engine runs the scripts of
// the two worlds in no fixed order, so the page's side keeps what is posted
// until the bridge's side says it listens.
constexpr char relay_script[] =
    "(() => { const handler = window.webkit.messageHandlers.ipc, doc = document;"
    " doc.addEventListener('sorvel-ipc', e => { if (typeof e.detail === 'string') handler.postMessage(e.detail); });"
    " const ready = () => doc.dispatchEvent(new CustomEvent('sorvel-ipc-ready'));"
    " doc.addEventListener('sorvel-ipc-hello', ready); ready(); })();";
constexpr char page_ipc_script[] =
    "(() => { const dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener,"
    " Custom = CustomEvent, doc = document, waiting = [];"
    " let ready = false;"
    " const send = t => dispatch.call(doc, new Custom('sorvel-ipc', {detail: t}));"
    " listen.call(doc, 'sorvel-ipc-ready', () => { if (!ready) { ready = true; waiting.splice(0).forEach(send); } });"
    " dispatch.call(doc, new Custom('sorvel-ipc-hello'));"
    " window.ipc = {postMessage: t => { t = String(t); if (ready) send(t); else waiting.push(t); }}; })();";

// A dialog names the site of the frame that asked for it, which the engine
// does not tell. The page's side of every frame marks each call of alert,
// confirm and prompt with an event on its document just before the dialog;
// the bridge's side of that frame answers it with the frame's own origin,
// which the page cannot change. A call that bypasses the mark names no site.
constexpr char dialog_mark_script[] =
    "(() => { const dispatch = EventTarget.prototype.dispatchEvent, Mark = Event, doc = document, w = window;"
    " for (const name of ['alert', 'confirm', 'prompt']) { const original = w[name];"
    " if (typeof original !== 'function') continue;"
    " const marked = {[name](...args) { dispatch.call(doc, new Mark('sorvel-dialog')); return original.apply(w, args); }}[name];"
    " Object.defineProperty(w, name, {value: marked, writable: true, configurable: true, enumerable: true}); } })();";
constexpr char dialog_origin_script[] =
    "(() => { const handler = window.webkit.messageHandlers.ipc, where = location;"
    " document.addEventListener('sorvel-dialog', () => handler.postMessage('" DIALOG_ORIGIN_PREFIX "' + where.origin), true); })();";

// The origin the last mark named, for the dialog that follows it. One slot
// for all views: the engine hands the marks of a popup's pages to its
// opener's handler, and marks and dialogs reach the loop in the order they
// were made.
std::optional<std::string>& dialog_mark()
{
    static std::optional<std::string> origin;
    return origin;
}

void add_all_frames_script(WebKitUserContentManager* manager, char const* source, char const* world = nullptr)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void add_top_frame_script(WebKitUserContentManager* manager, std::string const& source, char const* world = nullptr)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The ports that the engine never connects to over the web's schemes (the
// web's list of ports of other services, where a page could talk to a mail
// or a file server).
bool blocked_port(char const* uri)
{
    static constexpr int ports[] = {1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
                                    37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,
                                    109,  110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,
                                    179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,
                                    548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720,
                                    1723, 2049, 3659, 4045, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669,
                                    6679, 6697, 10080};
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed)
        return false;
    std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    int port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
    return web && port > 0 && std::ranges::find(ports, port) != std::end(ports);
}

// The views that share one web process: a tab's view and the popups its
// pages open. Once a page of the process has had an element in full screen
// (even after it gave it up), the engine keeps state of that page which it
// reports on when the process ends; a view of it already destroyed then took
// the program down with SIGSEGV. So in such a process no view is destroyed
// before the process has ended: a view given up before the last one waits,
// out of its window and on a blank page, and the last one ends the process
// and then takes the waiting ones with it.
struct ProcessShare {
    int views = 0;
    bool held_fullscreen = false;
    std::vector<WebKitWebView*> waiting;  // references of views given up
};
constexpr char process_share_key[] = "sorvel-process-share";

std::string without_fragment(char const* uri)
{
    std::string text = uri ? uri : "";
    auto hash = text.find('#');
    return hash == std::string::npos ? text : text.substr(0, hash);
}

std::string origin_of(char const* uri)
{
    if (!uri || !*uri)
        return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin)
        return {};
    gchar* text = webkit_security_origin_to_string(origin);
    std::string result = text ? text : "";
    g_free(text);
    webkit_security_origin_unref(origin);
    return result;
}

std::string host_of(std::string const& origin)
{
    if (origin.empty())
        return {};
    WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(origin.c_str());
    if (!parsed)
        return {};
    char const* host = webkit_security_origin_get_host(parsed);
    std::string result = host ? host : "";
    webkit_security_origin_unref(parsed);
    return result;
}

// The kinds a request covers, the first one being the request's own kind;
// empty for requests that the engine decides by itself.
std::vector<int> kinds_of(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        bool audio = webkit_user_media_permission_is_for_audio_device(media);
        bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video)
            return {2, 1};
        if (video)
            return {2};
        if (audio)
            return {1};
        return {};
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return {3};
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return {4};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return {6};
    return {};
}

int kind_of_permission_name(char const* name)
{
    if (!name)
        return 0;
    struct Entry { char const* name; int kind; };
    static constexpr Entry table[] = {
        {"microphone", 1}, {"camera", 2}, {"geolocation", 3}, {"notifications", 4}, {"clipboard-read", 6},
    };
    for (auto const& entry : table)
        if (std::strcmp(entry.name, name) == 0)
            return entry.kind;
    return 0;
}

// The status line of the major browsers: small text on a pale box with a
// thin border, its top right corner rounded.
constexpr char link_status_css[] =
    "#SorvelLinkStatus { background-image: none; background-color: #f1f3f4; border: 1px solid #c4c9cf;"
    " border-left: none; border-bottom: none; border-radius: 0 6px 0 0; }"
    " label { color: #1f2328; font-size: 12px; padding: 2px 8px; }";

constexpr guint32 FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

class GtkWebView final : public WebView {
public:
    GtkWebView(std::shared_ptr<Surface> surface, WebKitWebContext* context, WebKitWebContext* profile,
               WebKitWebView* related, WebViewOptions options)
        : m_surface(surface), m_profile(profile), m_options(std::move(options)), m_pinned(m_options.pin_content)
    {
        if (m_profile)
            g_object_ref(m_profile);
        m_cancellable = g_cancellable_new();
        m_content = webkit_user_content_manager_new();
        g_signal_connect(m_content, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_in_world(m_content, "ipc", bridge_world);
        add_bridge_scripts(is_interface_page());

        WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // Settings are given when the view is made: a view that shares its
        // process with another is not drawn at all once its drawing mode
        // changes afterwards.
        WebKitSettings* settings = webkit_settings_new();
        if (auto* opener = dynamic_cast<GtkOpener*>(m_options.opener.get()); opener && opener->view) {
            // Related to the opener, it shares the opener's context, so a popup
            // of a private tab is private too. Whatever content manager it is
            // given, the engine runs the opener's scripts in its pages and hands
            // their messages to the opener's handler; this view's own are
            // never used.
            related = opener->view;
            m_for_new_window = true;
            // The engine's first load in it carries no gesture of its own:
            // it is the one of the request.
            m_program_navigation = opener->user_gesture;
            m_opener = std::static_pointer_cast<GtkWebView*>(opener->source);
            m_opener_input = opener->input;
        }
        // Every view is drawn the ordinary way, never composited. The chrome
        // page and the panel float above the pages: composited, the engine
        // paints them on their own schedule and a window move can leave the
        // chrome drawn over the panel; drawn the ordinary way they follow the
        // stacking order. A tab's page composited holds a GL context and its
        // buffers in its web process and in ours, about 80 MiB for one tab;
        // drawn the ordinary way, WebGL still works and 3D transforms lose
        // only their perspective.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (m_options.interface_page) {
            // The program's pages never change and are never gone back to.
            webkit_settings_set_enable_page_cache(settings, FALSE);
        }
        // A related view brings its context along.
        m_view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                        "user-content-manager", m_content, "website-policies", policies, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                        "user-content-manager", m_content, "website-policies", policies, nullptr));
        g_object_unref(settings);
        g_object_unref(policies);
        g_object_ref_sink(m_view);
        if (related)
            if (auto* shared = static_cast<std::shared_ptr<ProcessShare>*>(
                    g_object_get_data(G_OBJECT(related), process_share_key)))
                m_process = *shared;
        if (!m_process)
            m_process = std::make_shared<ProcessShare>();
        ++m_process->views;
        g_object_set_data_full(G_OBJECT(m_view), process_share_key, new std::shared_ptr<ProcessShare>(m_process),
                               [](gpointer data) { delete static_cast<std::shared_ptr<ProcessShare>*>(data); });

        g_signal_connect(m_view, "notify::title", G_CALLBACK(on_title), this);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "notify::uri", G_CALLBACK(on_uri), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
        g_signal_connect(m_view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
        g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
        g_signal_connect(m_view, "insecure-content-detected", G_CALLBACK(on_insecure_content), this);
        g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
        if (m_for_new_window)
            g_signal_connect(m_view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
        g_signal_connect(m_view, "close", G_CALLBACK(on_close), this);
        g_signal_connect(m_view, "print", G_CALLBACK(on_print), nullptr);
        g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
        g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(m_view, "query-permission-state", G_CALLBACK(on_query_permission), this);
        g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_press_hide_tooltip), nullptr);
        g_signal_connect(m_view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
        g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
        if (m_options.on_icon)
            g_signal_connect(m_view, "notify::favicon", G_CALLBACK(on_favicon), this);
        if (m_options.on_audio)
            g_signal_connect(m_view, "notify::is-playing-audio", G_CALLBACK(on_playing_audio), this);
        if (m_options.on_pointer_inside) {
            g_signal_connect(m_view, "enter-notify-event", G_CALLBACK(on_pointer_crossing), this);
            g_signal_connect(m_view, "leave-notify-event", G_CALLBACK(on_pointer_crossing), this);
        }
        if (m_options.on_link_hover) {
            g_signal_connect(m_view, "mouse-target-changed", G_CALLBACK(on_mouse_target), this);
            g_signal_connect(m_view, "leave-notify-event", G_CALLBACK(on_pointer_left), this);
        }
        m_find = webkit_web_view_get_find_controller(m_view);
        g_signal_connect(m_find, "found-text", G_CALLBACK(on_found_text), this);
        g_signal_connect(m_find, "failed-to-find-text", G_CALLBACK(on_failed_to_find), this);
        track_presses(GTK_WIDGET(m_view), surface);
        g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_user_input), this);
        g_signal_connect(m_view, "key-press-event", G_CALLBACK(on_user_input), this);

        // Presses still reach the page; the keyboard stays where it was.
        if (!m_options.takes_focus)
            gtk_widget_set_can_focus(GTK_WIDGET(m_view), FALSE);
        surface->add(GTK_WIDGET(m_view), m_options.layer, m_options.bounds);
        m_bounds = m_options.bounds;
        gtk_widget_show(GTK_WIDGET(m_view));
        // The engine loads the request into a view made for a new window.
        if (!m_for_new_window && !m_options.defer_content)
            load_initial_content();
    }

    void start_content() override
    {
        if (!m_for_new_window && m_options.defer_content && !m_started)
            load_initial_content();
    }

    ~GtkWebView() override
    {
        g_cancellable_cancel(m_cancellable);
        *m_alive = nullptr;
        g_signal_handlers_disconnect_by_data(m_find, this);
        deny_prompts();
        // The owner may keep the tab for another view: its bar is gone.
        report_bar();
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_content, this);
        if (m_download_watch)
            g_signal_handler_disconnect(m_download_context, m_download_watch);
        if (m_download_context)
            g_object_unref(m_download_context);
        if (auto surface = m_surface.lock()) {
            surface->remove(GTK_WIDGET(m_view));
            if (m_link_label)
                surface->remove(m_link_label);
        }
        if (m_link_label) {
            gtk_widget_destroy(m_link_label);
            g_object_unref(m_link_label);
        }
        release_view();
        g_object_unref(m_content);
        g_object_unref(m_cancellable);
        if (m_profile)
            g_object_unref(m_profile);
    }

    void set_bounds(Rect bounds) override
    {
        m_bounds = bounds;
        if (auto surface = m_surface.lock())
            surface->place(GTK_WIDGET(m_view), bounds);
        place_link_status();
    }

    void set_link_status(std::string const& text) override
    {
        if (text.empty()) {
            if (m_link_label)
                gtk_widget_hide(m_link_label);
            return;
        }
        auto surface = m_surface.lock();
        if (!surface || !surface->overlay())
            return;
        if (!m_link_label) {
            // A box of its own window, like the edge strips, so that it draws
            // above the page's window; the label in it is the text.
            m_link_label = gtk_event_box_new();
            g_object_ref_sink(m_link_label);
            gtk_widget_set_name(m_link_label, "SorvelLinkStatus");
            gtk_event_box_set_visible_window(GTK_EVENT_BOX(m_link_label), TRUE);
            GtkWidget* label = gtk_label_new(nullptr);
            gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_container_add(GTK_CONTAINER(m_link_label), label);
            gtk_widget_show(label);
            GtkCssProvider* css = gtk_css_provider_new();
            gtk_css_provider_load_from_data(css, link_status_css, -1, nullptr);
            for (GtkWidget* widget : {m_link_label, label})
                gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            g_object_unref(css);
            gtk_widget_set_no_show_all(m_link_label, TRUE);
            // The pointer goes through it to the page under it: its window
            // takes no input at all.
            g_signal_connect_after(m_link_label, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                                       // And the window the overlay made for it alone,
                                       // which it may make before it applies its own
                                       // pass-through.
                                       GdkWindow* window = gtk_widget_get_window(widget);
                                       cairo_region_t* none = cairo_region_create();
                                       for (GdkWindow* w : {window, window ? gdk_window_get_parent(window) : nullptr})
                                           if (w && w != gtk_widget_get_window(gtk_widget_get_parent(widget)))
                                               gdk_window_input_shape_combine_region(w, none, 0, 0);
                                       cairo_region_destroy(none);
                                   }),
                                   nullptr);
            // In the view's own layer, raised above it whenever it shows: a
            // page never covers it, and it never covers the chrome page.
            surface->add(m_link_label, m_options.layer, Rect{0, 0, 1, 1});
            gtk_overlay_set_overlay_pass_through(surface->overlay(), m_link_label, TRUE);
        }
        gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(m_link_label))), text.c_str());
        if (!gtk_widget_get_visible(GTK_WIDGET(m_view)))
            return;
        // Shown first: a hidden label measures nothing. It is placed before
        // the window draws again.
        gtk_widget_show(m_link_label);
        surface->raise(m_link_label);
        place_link_status();
    }

    // A question of the page comes and goes with its page.
    void set_visible(bool visible) override
    {
        gtk_widget_set_visible(GTK_WIDGET(m_view), visible);
        if (!visible && m_link_label)
            gtk_widget_hide(m_link_label);
        for (GtkWidget* prompt : m_prompts) {
            gtk_widget_set_visible(prompt, visible);
            if (visible)
                gtk_window_present(GTK_WINDOW(prompt));
        }
        show_bars();
        report_waiting();
    }

    void evaluate_script(std::string const& script, std::function<void(std::optional<std::string>)> on_result) override
    {
        auto* callback = on_result ? new std::function<void(std::optional<std::string>)>(std::move(on_result)) : nullptr;
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            m_cancellable, callback ? on_evaluated : nullptr, callback);
    }

    void navigate(std::string const& uri) override
    {
        note_program_load();
        if (refuse_blocked_port(uri.c_str()))
            return;
        // The program may send even a pinned view elsewhere, and from then on
        // it is an ordinary page, without the interface's window.ipc.
        if (is_interface_page()) {
            webkit_user_content_manager_remove_all_scripts(m_content);
            add_bridge_scripts(false);
        }
        m_pinned = false;
        m_navigated = true;
        webkit_web_view_load_uri(m_view, uri.c_str());
    }

    void go_back() override { webkit_web_view_go_back(m_view); }

    void go_forward() override { webkit_web_view_go_forward(m_view); }

    void print() override
    {
        WebKitPrintOperation* operation = webkit_print_operation_new(m_view);
        run_print_dialog(m_view, operation);
        g_object_unref(operation);
    }

    void reload() override
    {
        // The engine would reload text content as an empty document.
        if (m_options.html && !m_navigated) {
            load_initial_content();
            return;
        }
        m_program_load = true;
        note_program_load();
        webkit_web_view_reload(m_view);
    }

    WebKitWebView* engine_view() const { return m_view; }

    void set_zoom(double factor) override { webkit_web_view_set_zoom_level(m_view, factor); }

    void stop() override { webkit_web_view_stop_loading(m_view); }

    void find(std::string const& text, int step) override
    {
        if (text.empty()) {
            m_find_text.clear();
            webkit_find_controller_search_finish(m_find);
            report_find(0);
            return;
        }
        if (step == 0 || text != m_find_text) {
            // The engine searches on from the selection, which the last match
            // left behind: a new text starts at the top of the page, so that
            // its first match is the first one. Run in the bridge's world, the
            // page's scripts cannot stand in its way.
            constexpr char clear[] = "getSelection().removeAllRanges()";
            webkit_web_view_evaluate_javascript(m_view, clear, -1, bridge_world, nullptr, nullptr, nullptr, nullptr);
            m_find_text = text;
            m_find_stepping = false;
            webkit_find_controller_search(m_find, text.c_str(), FIND_OPTIONS, G_MAXUINT);
        } else {
            m_find_stepping = true;
            if (step > 0)
                webkit_find_controller_search_next(m_find);
            else
                webkit_find_controller_search_previous(m_find);
        }
    }

    void find_finish() override
    {
        m_find_text.clear();
        webkit_find_controller_search_finish(m_find);
    }

    void focus() override { gtk_widget_grab_focus(GTK_WIDGET(m_view)); }

    void set_tracking_level(TrackingLevel level) override
    {
        WebKitWebsiteDataManager* manager = data_manager();
        if (!manager)
            return;
        webkit_website_data_manager_set_itp_enabled(manager, level != TrackingLevel::None);
        if (WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager))
            webkit_cookie_manager_set_accept_policy(
                cookies, level == TrackingLevel::Strict ? WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY : WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    }

    void show_error_page(std::string const& html, std::string const& uri) override
    {
        if (blocked_port(uri.c_str())) {
            webkit_web_view_load_html(m_view, html.c_str(), "about:blank");
            return;
        }
        m_error_page = ErrorPage{html, uri};
        webkit_web_view_load_alternate_html(m_view, html.c_str(), uri.c_str(), uri.c_str());
    }

    void try_close(bool ask) override
    {
        m_close_pending = true;
        m_close_ask = ask;
        m_close_asked = false;
        webkit_web_view_try_close(m_view);
    }

    void set_muted(bool muted) override { webkit_web_view_set_is_muted(m_view, muted); }
    bool can_go_back() const override { return webkit_web_view_can_go_back(m_view); }

    bool can_go_forward() const override { return webkit_web_view_can_go_forward(m_view); }

    // By offset from the current entry, so that the list the user sees and
    // the jump he picks count the same way.
    std::vector<HistoryItem> history_items(bool back) const override
    {
        constexpr int limit = 25;
        std::vector<HistoryItem> items;
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view);
        for (int i = 1; i <= limit; ++i) {
            WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, back ? -i : i);
            if (!item)
                break;
            char const* title = webkit_back_forward_list_item_get_title(item);
            char const* uri = webkit_back_forward_list_item_get_uri(item);
            items.push_back({title ? title : "", uri ? uri : ""});
        }
        return items;
    }

    void go_to_history_item(int offset) override
    {
        if (offset == 0)
            return;
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view);
        if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, offset))
            webkit_web_view_go_to_back_forward_list_item(m_view, item);
    }

    std::string session_state() const override
    {
        WebKitWebViewSessionState* state = webkit_web_view_get_session_state(m_view);
        if (!state)
            return {};
        GBytes* bytes = webkit_web_view_session_state_serialize(state);
        webkit_web_view_session_state_unref(state);
        if (!bytes)
            return {};
        gsize size = 0;
        auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        std::string out(data ? data : "", data ? size : 0);
        g_bytes_unref(bytes);
        return out;
    }

    bool restore_session_state(std::string const& bytes) override
    {
        if (bytes.empty() || m_started || m_for_new_window)
            return false;
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        WebKitWebViewSessionState* state = webkit_web_view_session_state_new(data);
        g_bytes_unref(data);
        if (!state)
            return false;
        webkit_web_view_restore_session_state(m_view, state);
        webkit_web_view_session_state_unref(state);
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view);
        WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list);
        if (!current)
            return false;
        // The restored entry is the view's content: start_content has no more to load.
        m_started = true;
        m_program_load = true;
        note_program_load();
        webkit_web_view_go_to_back_forward_list_item(m_view, current);
        return true;
    }

    void clear_browsing_data() override
    {
        if (WebKitWebsiteDataManager* manager = data_manager())
            webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
    }

private:
    WebKitWebsiteDataManager* data_manager() const
    {
        return m_profile ? webkit_web_context_get_website_data_manager(m_profile) : nullptr;
    }

    // The chrome page, the panel and the settings page: the program's own
    // text, until the program sends the view to an address.
    bool is_interface_page() const { return (m_options.html || m_options.pin_content) && !m_navigated; }

    void add_bridge_scripts(bool interface_page)
    {
        add_top_frame_script(m_content, ipc_script, bridge_world);
        if (interface_page) {
            add_top_frame_script(m_content, relay_script, bridge_world);
            add_top_frame_script(m_content, page_ipc_script);
        }
        // A page's bridge watches the document from the bridge world; an
        // interface page's script is one of its own.
        if (!m_options.init_script.empty())
            add_top_frame_script(m_content, m_options.init_script, interface_page ? nullptr : bridge_world);
        if (!interface_page) {
            add_all_frames_script(m_content, dialog_mark_script);
            add_all_frames_script(m_content, dialog_origin_script, bridge_world);
        }
    }

    void load_initial_content()
    {
        m_started = true;
        m_program_load = true;
        note_program_load();
        if (m_options.html)
            webkit_web_view_load_html(m_view, m_options.html->c_str(), "about:blank");
        else if (!refuse_blocked_port(m_options.url.c_str()))
            webkit_web_view_load_uri(m_view, m_options.url.c_str());
    }

    // A pinned view lets through what the program loads and moves within its
    // own document, nothing else.
    bool navigation_allowed(char const* uri) const
    {
        if (!m_pinned || m_program_load)
            return true;
        // The same address without a fragment loads the document anew, empty.
        if (!uri || !std::strchr(uri, '#'))
            return false;
        return without_fragment(uri) == without_fragment(webkit_web_view_get_uri(m_view));
    }

    // A pinned view's own text would come back as an empty document: only the
    // program reloads it, with its text.
    bool refuses_reload(WebKitNavigationAction* action) const
    {
        return m_pinned && !m_program_load && action &&
               webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
    }

    // The origin of the document on screen. The view's address switches to
    // the next page as soon as a load starts, while the old document still
    // runs and may still ask.
    std::string const& current_origin() const { return m_committed_origin; }

    // A click ends the tooltip of what was clicked: the engine would show it
    // again at the next motion over the same element, so it stays off until
    // the pointer reaches an element with another text, which turns it on
    // again. Without a compositor the page under it is drawn again at once.
    static gboolean on_press_hide_tooltip(GtkWidget* view, GdkEventButton*, gpointer)
    {
        if (gtk_widget_get_has_tooltip(view)) {
            gtk_widget_set_has_tooltip(view, FALSE);
            gtk_widget_queue_draw(gtk_widget_get_toplevel(view));
        }
        return FALSE;
    }

    // The engine's own chooser is a dialog that we cannot reach. Typing a
    // location into it (Ctrl+L, or a "/") focuses an entry that is realized
    // only later, and the dialog hands the releases of those keys to it all
    // the same: GTK complains once per key. A release for a widget that
    // cannot take events yet is dropped here, as GTK would drop it after its
    // complaint. The dialog is let go once its answer is handled, not inside
    // the key press that gave it.
    static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer)
    {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
        bool multiple = webkit_file_chooser_request_get_select_multiple(request);
        GtkWidget* dialog = gtk_file_chooser_dialog_new(multiple ? "Elegir archivos" : "Elegir archivo", parent,
                                                        GTK_FILE_CHOOSER_ACTION_OPEN, "Cancelar", GTK_RESPONSE_CANCEL,
                                                        "Abrir", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
            gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
        g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_chooser_key_release), nullptr);
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_chosen), g_object_ref(request),
                              [](gpointer request, GClosure*) { g_object_unref(request); }, GConnectFlags(0));
        gtk_widget_show(dialog);
        return TRUE;
    }

    static gboolean on_chooser_key_release(GtkWidget* dialog, GdkEventKey*, gpointer)
    {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
        return focus && !gtk_widget_get_realized(focus);
    }

    static void on_file_chosen(GtkDialog* dialog, gint response, gpointer data)
    {
        auto* request = static_cast<WebKitFileChooserRequest*>(data);
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            GPtrArray* names = g_ptr_array_new();
            for (GSList* file = files; file; file = file->next)
                g_ptr_array_add(names, file->data);
            g_ptr_array_add(names, nullptr);
            webkit_file_chooser_request_select_files(request, reinterpret_cast<gchar const* const*>(names->pdata));
            g_ptr_array_free(names, TRUE);
            g_slist_free_full(files, g_free);
        } else {
            webkit_file_chooser_request_cancel(request);
        }
        // Answered once: a later response (the dialog's destruction) finds no handler.
        g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_file_chosen), data);
        gtk_widget_hide(GTK_WIDGET(dialog));
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer dialog) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(dialog));
            return G_SOURCE_REMOVE;
        }, dialog, nullptr);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value))
            return;
        gchar* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        g_free(text);
        // Only the bridge's side of a frame posts this, for the dialog that
        // follows; it is the view's own business.
        if (message.starts_with(dialog_origin_prefix)) {
            dialog_mark() = message.substr(std::strlen(dialog_origin_prefix));
            return;
        }
        if (self->m_options.on_message)
            self->m_options.on_message(message);
    }

    static void on_title(GObject*, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (!self->m_options.on_title)
            return;
        char const* title = webkit_web_view_get_title(self->m_view);
        self->m_options.on_title(title ? title : "");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (self->open_link_elsewhere(action, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (!self->m_pinned && self->hand_to_other_program(action, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            // The engine drops a link to a blocked port without a word: the
            // user who clicked it learns why nothing comes.
            if (action && webkit_navigation_action_is_user_gesture(action) &&
                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                self->refuse_blocked_port(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            self->note_navigation(action);
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            if (self->m_pinned) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (!self->navigation_allowed(uri) || self->refuses_reload(action)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    // Address changes of the top document are reported from its URI and not
    // from the policy decision: the engine asks that for frames as well,
    // without saying which frame. The URI changes when the program starts a
    // load, at each redirect, when a navigation the page started commits
    // (until then the old document is still shown), and for same-document
    // moves such as history.pushState.
    static void on_uri(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        char const* current = webkit_web_view_get_uri(view);
        if (!current || !*current)
            return;
        if (self->m_options.on_provisional_uri && self->is_provisional(current)) {
            self->m_options.on_provisional_uri(current);
            return;
        }
        if (self->m_options.on_navigation_starting)
            self->m_options.on_navigation_starting(current);
    }

    // Whether the view's address belongs to a load that has not committed:
    // a navigation the page started, or a redirect. While a load runs, a
    // move within the document on screen (history.pushState, a fragment)
    // has made its own history entry the current one before the address
    // changes; a load that has not committed has not.
    bool is_provisional(char const* uri) const
    {
        if (!webkit_web_view_is_loading(m_view))
            return false;
        WebKitBackForwardListItem* item =
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_view));
        char const* shown = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
        return !shown || std::strcmp(shown, uri) != 0;
    }

    // An address the engine will not load (a forbidden port) gets an empty
    // about:blank document in its place, with no failure: that names no
    // document of its own, and the view still stands for the address.
    bool stands_in_for_program_load(char const* uri) const
    {
        return m_program_load && !m_options.html && uri && std::strcmp(uri, "about:blank") == 0 &&
               m_options.url != "about:blank";
    }

    void report_commit(char const* uri)
    {
        if (m_options.on_commit && uri && *uri)
            m_options.on_commit(uri);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            // A new window's document is about to be shown: its window with it,
            // should the engine not have said it was ready.
            if (self->m_for_new_window)
                self->report_window_features();
            // The document that asked is gone: its questions are answered no.
            self->deny_prompts();
            self->m_committed_any = true;
            // The error page came (or another page did): no stand-in is due.
            self->m_error_page.reset();
            // The link under the pointer was the old document's.
            if (self->m_options.on_link_hover)
                self->report_link_hover({});
            // Same-document moves never change the origin, so the one taken
            // here holds until the next commit.
            self->m_committed_origin = origin_of(webkit_web_view_get_uri(view));
            if (!self->stands_in_for_program_load(webkit_web_view_get_uri(view)))
                self->report_commit(webkit_web_view_get_uri(view));
            self->report_security(self->committed_securely());
            return;
        }
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
            return;
        char const* current = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_FINISHED)
            self->m_program_load = false;
        if (self->m_options.on_load)
            self->m_options.on_load(event == WEBKIT_LOAD_STARTED, current ? current : "");
        if (event == WEBKIT_LOAD_FINISHED && !self->m_options.interface_page && !self->m_for_new_window &&
            page_load_over())
            page_load_over()();
    }

    bool committed_securely() const
    {
        GTlsCertificate* certificate = nullptr;
        GTlsCertificateFlags errors = GTlsCertificateFlags(0);
        return webkit_web_view_get_tls_info(m_view, &certificate, &errors) && certificate && errors == 0;
    }

    void report_security(bool secure)
    {
        if (m_options.on_security)
            m_options.on_security(secure);
    }

    // Something of the document on screen came over plain http: what the
    // page shows can have been changed on the way, so the document is no
    // longer secure, until the next one commits.
    static void on_insecure_content(WebKitWebView*, int, gpointer data)
    {
        static_cast<GtkWebView*>(data)->report_security(false);
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->report_security(false);
        // A load given up for the next one, or become a download, is no
        // failure the user must hear about.
        if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
            g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
            return FALSE;
        if (!self->m_options.on_load_failed)
            return FALSE;
        if (self->show_error_page_elsewhere(uri))
            return TRUE;
        self->m_options.on_load_failed(
            LoadFailure{failure_cause(error), uri ? uri : "", error->message ? error->message : ""});
        return TRUE;
    }

    // The engine refuses some addresses (a blocked port) whatever comes in
    // their place, the error page too: that page is then shown as a page of
    // no address, and the program keeps the failed one as the tab's.
    bool show_error_page_elsewhere(char const* uri)
    {
        if (!m_error_page || !uri || m_error_page->uri != uri)
            return false;
        auto page = std::move(*m_error_page);
        m_error_page.reset();
        webkit_web_view_load_html(m_view, page.html.c_str(), "about:blank");
        return true;
    }

    static LoadFailure::Cause failure_cause(GError const* error)
    {
        using Cause = LoadFailure::Cause;
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT))
            return Cause::Blocked;
        if (error->domain == G_RESOLVER_ERROR)
            return Cause::NoHost;
        if (error->domain == G_TLS_ERROR)
            return Cause::Tls;
        if (error->domain == G_IO_ERROR) {
            switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return Cause::Refused;
            case G_IO_ERROR_TIMED_OUT: return Cause::TimedOut;
            case G_IO_ERROR_HOST_NOT_FOUND: return Cause::NoHost;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return Cause::Refused;
            default: break;
            }
        }
        return Cause::Other;
    }

    static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                  gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->report_security(false);
        if (!self->m_options.on_load_failed)
            return FALSE;
        self->m_options.on_load_failed(
            LoadFailure{LoadFailure::Cause::Certificate, uri ? uri : "", tls_flags_text(flags)});
        return TRUE;
    }

    static std::string tls_flags_text(GTlsCertificateFlags flags)
    {
        if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
            return "el certificado no lo firma ninguna autoridad de confianza";
        if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
            return "el certificado es de otro sitio";
        if (flags & G_TLS_CERTIFICATE_EXPIRED)
            return "el certificado ha caducado";
        if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
            return "el certificado aún no es válido";
        if (flags & G_TLS_CERTIFICATE_REVOKED)
            return "el certificado ha sido revocado";
        if (flags & G_TLS_CERTIFICATE_INSECURE)
            return "el certificado usa un algoritmo inseguro";
        return "el certificado no es válido";
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        bool leave_question =
            webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
        bool closing = leave_question && self->m_close_pending;
        // The user already agreed to leave every page of a closing window.
        if (closing && !self->m_close_ask) {
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }
        auto surface = self->m_surface.lock();
        if (!surface || !surface->window()) {
            if (leave_question)
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }
        auto slot = std::make_shared<GtkWidget*>(nullptr);
        bool shown = gtk_widget_get_visible(GTK_WIDGET(self->m_view));
        GtkWidget* widget = show_script_dialog(surface->window(), dialog, self->dialog_host(dialog), shown,
                                               [self, slot, closing](bool accepted) {
            std::erase(self->m_prompts, *slot);
            self->report_waiting();
            if (!closing || !self->m_close_pending)
                return;
            if (accepted) {
                self->m_close_asked = true;
                return;
            }
            self->m_close_pending = false;
            if (self->m_options.on_close_answer)
                self->m_options.on_close_answer(CloseAnswer::Stayed);
        });
        *slot = widget;
        self->m_prompts.push_back(widget);
        self->report_waiting();
        return TRUE;
    }

    // The site a dialog speaks for: the frame that asked, as its mark named
    // it; none when the call went around the mark; a leave-page question is
    // the top document's.
    std::string dialog_host(WebKitScriptDialog* dialog)
    {
        std::optional<std::string> marked = std::exchange(dialog_mark(), std::nullopt);
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            return host_of(current_origin());
        return marked ? host_of(*marked) : std::string();
    }

    // Tells the owner whether a question waits for this view to be shown.
    void report_waiting()
    {
        if (!*m_alive)
            return;  // going: its owner asks no more
        bool waiting = (!m_prompts.empty() || !m_bars.empty()) && !gtk_widget_get_visible(GTK_WIDGET(m_view));
        if (waiting == m_reported_waiting)
            return;
        m_reported_waiting = waiting;
        if (m_options.on_question_waiting)
            m_options.on_question_waiting(waiting);
    }


    // The engine raises these only for a request made with a user gesture.
    // Only the program puts the window into full screen; the page's element
    // still fills the view.
    static gboolean on_enter_fullscreen(WebKitWebView*, gpointer data)
    {
        static_cast<GtkWebView*>(data)->report_fullscreen(true);
        return TRUE;
    }

    static gboolean on_leave_fullscreen(WebKitWebView*, gpointer data)
    {
        static_cast<GtkWebView*>(data)->report_fullscreen(false);
        return TRUE;
    }

    // The view is out of its window and this object's handlers are gone.
    void release_view()
    {
        bool const last = --m_process->views == 0;
        if (!m_process->held_fullscreen) {
            gtk_widget_destroy(GTK_WIDGET(m_view));
            g_object_unref(m_view);
            return;
        }
        if (!last) {
            webkit_web_view_load_uri(m_view, "about:blank");
            m_process->waiting.push_back(m_view);
            return;
        }
        webkit_web_view_terminate_web_process(m_view);
        gtk_widget_destroy(GTK_WIDGET(m_view));
        g_object_unref(m_view);
        for (auto* view : std::exchange(m_process->waiting, {})) {
            gtk_widget_destroy(GTK_WIDGET(view));
            g_object_unref(view);
        }
    }

    void report_fullscreen(bool on)
    {
        if (on)
            m_process->held_fullscreen = true;
        if (m_options.on_fullscreen)
            m_options.on_fullscreen(on);
    }

    // The engine's own print dialog, run here so that the loop's queue waits
    // for it: the dialog's nested loop runs inside this signal.
    static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer)
    {
        run_print_dialog(view, operation);
        return TRUE;
    }

    static void run_print_dialog(WebKitWebView* view, WebKitPrintOperation* operation)
    {
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        g_object_ref(view);
        ++modal_depth();
        webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
        --modal_depth();
        g_object_unref(view);
    }

    // The engine needs the new window's view before this signal returns, on
    // this thread. The program's handler waits on a worker thread for the
    // loop's answer; meanwhile this thread lets the loop handle only what
    // that answer needs, so that no event can destroy this view inside its
    // own signal.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        // Raised while a handler of the loop runs (also inside a modal
        // dialog's nested loop), the request cannot be answered: no other
        // handler may start before that one ends.
        if (self->m_pinned || !self->m_options.on_new_window || modal_depth() > 0 || draining())
            return nullptr;
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        auto opener = std::make_shared<GtkOpener>();
        opener->view = view;
        opener->user_gesture = action && webkit_navigation_action_is_user_gesture(action);
        opener->source = self->m_alive;
        opener->input = self->m_input_serial;
        NewWindowRequest asked;
        asked.uri = uri ? uri : "";
        asked.opener = opener;

        struct Outcome {
            std::atomic<bool> done{false};
            WebView* view = nullptr;
        };
        auto outcome = std::make_shared<Outcome>();
        std::thread worker([handler = self->m_options.on_new_window, asked, outcome] {
            outcome->view = handler(asked);
            outcome->done.store(true);
            loop_bell().ring();
        });
        LoopBell& bell = loop_bell();
        for (;;) {
            auto seen = bell.rings();
            if (DrainHandler* waiting = waiting_drain())
                (*waiting)();
            if (outcome->done.load())
                break;
            bell.wait_past(seen);
        }
        worker.join();
        opener->view = nullptr;
        auto* popup = dynamic_cast<GtkWebView*>(outcome->view);
        return popup ? GTK_WIDGET(popup->m_view) : nullptr;
    }

    // The engine's close: the answer to the program's own try_close, or a
    // page closing a window that a page opened (window.close() in a popup).
    // A tab's page closing itself is nobody's answer and changes nothing.
    static void on_close(WebKitWebView*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (self->m_close_pending) {
            self->m_close_pending = false;
            if (self->m_options.on_close_answer)
                self->m_options.on_close_answer(self->m_close_asked ? CloseAnswer::ClosedAfterAsking
                                                                    : CloseAnswer::Closed);
            return;
        }
        if (self->m_options.on_close)
            self->m_options.on_close();
    }

    // The features of the request are known only now. Where the page gave no
    // size, the engine reports the window's own.
    static void on_ready_to_show(WebKitWebView*, gpointer data) { static_cast<GtkWebView*>(data)->report_window_features(); }

    // Once per view.
    void report_window_features()
    {
        if (m_features_reported || !m_options.on_window_features)
            return;
        m_features_reported = true;
        GdkRectangle geometry{0, 0, 0, 0};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(m_view), &geometry);
        NewWindowRequest features;
        if (geometry.width > 0)
            features.width = geometry.width;
        if (geometry.height > 0)
            features.height = geometry.height;
        m_options.on_window_features(features);
    }

    // A load to a blocked port ends before it starts, and the engine says
    // nothing of it: the failure is reported here instead.
    bool refuse_blocked_port(char const* uri)
    {
        if (!blocked_port(uri))
            return false;
        m_program_navigation = false;  // no navigation came of it
        report_security(false);
        if (m_options.on_load_failed)
            m_options.on_load_failed(LoadFailure{LoadFailure::Cause::Blocked, uri, "puerto bloqueado"});
        return true;
    }

    // Each press of the user in the page is an input of its own: one input
    // may start one download without a question.
    static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data)
    {
        ++static_cast<GtkWebView*>(data)->m_input_serial;
        return FALSE;
    }

    // A load the program starts is the user's own request, as a click is.
    void note_program_load()
    {
        ++m_input_serial;
        m_program_navigation = true;
    }

    // The input the next response comes from: that of the navigation's
    // user gesture, none without one. A redirect keeps its navigation's.
    void note_navigation(WebKitNavigationAction* action)
    {
        if (!action || webkit_navigation_action_is_redirect(action))
            return;
        bool gesture = m_program_navigation || webkit_navigation_action_is_user_gesture(action);
        m_program_navigation = false;
        m_action_input = gesture ? m_input_serial : 0;
    }

    static bool is_attachment(WebKitURIResponse* response)
    {
        SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
        if (!headers)
            return false;
        char* disposition = nullptr;
        bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                          disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
        g_free(disposition);
        return attachment;
    }

    // What the engine cannot show is saved, as what the server sends as an
    // attachment is; a frame's document the engine cannot show stays empty,
    // as the engine does it.
    gboolean decide_response(WebKitResponsePolicyDecision* decision)
    {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
        bool attachment = is_attachment(response);
        bool shown = webkit_response_policy_decision_is_mime_type_supported(decision);
        if (!attachment && (shown || !webkit_response_policy_decision_is_main_frame_main_resource(decision)))
            return FALSE;
        // An answer without content (a link that only counts a click) leaves
        // the page as it is, as the engine does: there is no file.
        guint status = response ? webkit_uri_response_get_status_code(response) : 0;
        if (!attachment && (status == 204 || status == 205))
            return FALSE;
        // The first download of one input goes; any other, without one or
        // after the first, waits for the user's answer, once per site.
        if (take_free_download()) {
            m_action_input = 0;
            start_download(WEBKIT_POLICY_DECISION(decision));
            return TRUE;
        }
        m_action_input = 0;
        std::string site = download_site(decision);
        if (auto known = m_download_answers.find(site); known != m_download_answers.end()) {
            if (known->second)
                start_download(WEBKIT_POLICY_DECISION(decision));
            else
                refuse_download(WEBKIT_POLICY_DECISION(decision));
            return TRUE;
        }
        auto& waiting = m_download_waiting[site];
        waiting.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
        if (waiting.size() == 1)
            ask_about_downloads(site);
        return TRUE;
    }

    // Whether the input of the response may still download without a
    // question. A new window's first load has the input of its opener, which
    // may have used it already, in its own page or in another window.
    bool take_free_download()
    {
        if (m_action_input == 0 || m_action_input == m_free_download_input)
            return false;
        if (m_for_new_window && m_action_input == 1) {
            GtkWebView* opener = m_opener ? *m_opener : nullptr;
            if (opener && opener->m_free_download_input == m_opener_input)
                return false;
            if (opener)
                opener->m_free_download_input = m_opener_input;
        }
        m_free_download_input = m_action_input;
        return true;
    }

    // The site that wants to download: that of the document on screen, or of
    // the file itself when the view has none yet.
    std::string download_site(WebKitResponsePolicyDecision* decision) const
    {
        std::string host = host_of(current_origin());
        if (!host.empty())
            return host;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
        return host_of(origin_of(request ? webkit_uri_request_get_uri(request) : nullptr));
    }

    void start_download(WebKitPolicyDecision* decision)
    {
        // A window that a page opened only to download stays empty: it goes,
        // once the download has its file (the view's end would cancel it
        // before).
        if (m_for_new_window && !m_committed_any && m_options.on_close && !m_download_watch) {
            m_download_context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(m_view)));
            m_download_watch = g_signal_connect(m_download_context, "download-started", G_CALLBACK(on_own_download), this);
        }
        webkit_policy_decision_download(decision);
    }

    // A window that a page opened only for a download it may not make has
    // nothing to show either.
    void refuse_download(WebKitPolicyDecision* decision)
    {
        webkit_policy_decision_ignore(decision);
        if (m_for_new_window && !m_committed_any && m_options.on_close)
            m_options.on_close();
    }

    static void on_own_download(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (webkit_download_get_web_view(download) != self->m_view)
            return;
        auto release = [](gpointer token, GClosure*) { delete static_cast<std::shared_ptr<GtkWebView*>*>(token); };
        g_signal_connect_data(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer token) {
            close_emptied_window(token);
        }), new std::shared_ptr<GtkWebView*>(self->m_alive), release, G_CONNECT_AFTER);
        g_signal_connect_data(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer token) {
            close_emptied_window(token);
        }), new std::shared_ptr<GtkWebView*>(self->m_alive), release, G_CONNECT_AFTER);
    }

    static void close_emptied_window(gpointer token)
    {
        GtkWebView* self = **static_cast<std::shared_ptr<GtkWebView*>*>(token);
        if (self && !self->m_committed_any && self->m_options.on_close)
            self->m_options.on_close();
    }

    void ask_about_downloads(std::string const& site)
    {
        auto surface = m_surface.lock();
        if (!surface || !surface->window()) {
            answer_downloads(site, std::nullopt);
            return;
        }
        auto slot = std::make_shared<GtkWidget*>(nullptr);
        bool shown = gtk_widget_get_visible(GTK_WIDGET(m_view));
        std::string text = (site.empty() ? std::string("Esta página") : site) +
                           " quiere descargar varios archivos en tu carpeta de descargas.";
        GtkWidget* dialog = show_question(surface->window(), "Este sitio quiere descargar varios archivos", text,
                                          "Bloquear", "Permitir", shown, [this, site, slot](std::optional<bool> yes) {
            std::erase(m_prompts, *slot);
            answer_downloads(site, yes);
        });
        *slot = dialog;
        m_prompts.push_back(dialog);
    }

    // A question closed without a choice blocks what waited, and the site
    // is asked again next time.
    void answer_downloads(std::string const& site, std::optional<bool> yes)
    {
        if (yes)
            m_download_answers[site] = *yes;
        auto waiting = std::move(m_download_waiting[site]);
        m_download_waiting.erase(site);
        for (WebKitPolicyDecision* decision : waiting) {
            if (yes.value_or(false))
                start_download(decision);
            else
                refuse_download(decision);
            g_object_unref(decision);
        }
    }

    // Addresses the engine loads itself; any other scheme (mailto:, tel:,
    // a program's own) belongs to another program of the desktop.
    static bool engine_scheme(std::string const& scheme)
    {
        static constexpr char const* schemes[] = {"http", "https", "file", "about", "data", "blob", "javascript",
                                                  "ws", "wss", "sorvel-vacio", "webkit-pdfjs-viewer"};
        return std::ranges::any_of(schemes, [&](char const* known) { return scheme == known; });
    }

    // The address goes to the program the desktop has for its scheme, once
    // the user agrees; a page may only ask from a user gesture, or it could
    // ask without end.
    bool hand_to_other_program(WebKitNavigationAction* action, char const* uri)
    {
        char* peeked = uri ? g_uri_parse_scheme(uri) : nullptr;
        std::string scheme = peeked ? peeked : "";
        g_free(peeked);
        for (char& c : scheme)
            c = static_cast<char>(g_ascii_tolower(c));
        if (scheme.empty() || engine_scheme(scheme))
            return false;
        bool asked = m_program_navigation || (action && webkit_navigation_action_is_user_gesture(action));
        m_program_navigation = false;
        if (asked)
            ask_other_program(uri, scheme);
        return true;
    }

    void notice(std::string const& text)
    {
        if (m_options.on_notice)
            m_options.on_notice(text);
    }

    void ask_other_program(std::string const& uri, std::string const& scheme)
    {
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
        if (!handler) {
            notice("Ninguna aplicación de este equipo abre las direcciones " + scheme + ":");
            return;
        }
        std::string name = g_app_info_get_display_name(handler) ? g_app_info_get_display_name(handler) : "";
        g_object_unref(handler);
        auto surface = m_surface.lock();
        if (!surface || !surface->window())
            return;
        std::string title = scheme == "mailto" ? "¿Abrir con la aplicación de correo?"
                            : scheme == "tel"  ? "¿Abrir con la aplicación de teléfono?"
                                               : "¿Abrir con otra aplicación?";
        std::string text = "Esta página quiere abrir " + uri + (name.empty() ? std::string() : " con " + name) + ".";
        auto slot = std::make_shared<GtkWidget*>(nullptr);
        bool shown = gtk_widget_get_visible(GTK_WIDGET(m_view));
        GtkWidget* dialog = show_question(surface->window(), title, text, "Cancelar", "Abrir", shown,
                                          [this, uri, slot](std::optional<bool> yes) {
            std::erase(m_prompts, *slot);
            if (yes.value_or(false))
                launch_other_program(uri);
        });
        *slot = dialog;
        m_prompts.push_back(dialog);
    }

    // The desktop's handler gets the address as an argument of its own:
    // no shell ever reads it.
    void launch_other_program(std::string const& uri)
    {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            notice("No se pudo abrir " + uri + ": " + (error && error->message ? error->message : "error desconocido"));
            g_clear_error(&error);
        }
    }

    // A link the user clicked with the middle button or with Ctrl goes to a
    // tab of its own, and this page stays. Clicks that a script makes carry
    // no user gesture, so a page cannot open tabs this way.
    bool open_link_elsewhere(WebKitNavigationAction* action, char const* uri) const
    {
        if (m_pinned || !m_options.on_open_link || !action || !uri || !*uri)
            return false;
        if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            || !webkit_navigation_action_is_user_gesture(action))
            return false;
        guint const button = webkit_navigation_action_get_mouse_button(action);
        guint const modifiers = webkit_navigation_action_get_modifiers(action);
        bool const ctrl = modifiers & GDK_CONTROL_MASK;
        if (button != 2 && !(button == 1 && ctrl))
            return false;
        bool const shift = modifiers & GDK_SHIFT_MASK;
        m_options.on_open_link(uri, shift ? LinkTarget::ForegroundTab : LinkTarget::BackgroundTab);
        return true;
    }

    struct LinkChoice {
        std::shared_ptr<GtkWebView*> view;
        std::string uri;
        LinkTarget target;
    };

    // The menu may outlive the view: each item holds the view's liveness
    // token, not the view.
    WebKitContextMenuItem* link_item(char const* label, char const* uri, LinkTarget target)
    {
        // The menu keeps its actions by name: each item needs its own.
        char const* name = target == LinkTarget::PrivateTab ? "sorvel-link-private" : "sorvel-link-tab";
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        g_signal_connect_data(
            action, "activate", G_CALLBACK(on_link_chosen), new LinkChoice{m_alive, uri, target},
            [](gpointer data, GClosure*) { delete static_cast<LinkChoice*>(data); }, GConnectFlags(0));
        WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
        g_object_unref(action);
        return item;
    }

    static void on_link_chosen(GSimpleAction*, GVariant*, gpointer data)
    {
        auto* choice = static_cast<LinkChoice*>(data);
        GtkWebView* self = *choice->view;
        if (self && self->m_options.on_open_link)
            self->m_options.on_open_link(choice->uri, choice->target);
    }

    // The program's pages are no web pages: going back, reloading or
    // inspecting them makes no sense, and a reload would leave them empty.
    // Only a text field keeps its editing items.
    static gboolean interface_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit)
    {
        if (!webkit_hit_test_result_context_is_editable(hit))
            return TRUE;
        for (guint position = webkit_context_menu_get_n_items(menu); position-- > 0;) {
            WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
            if (item && !webkit_context_menu_item_is_separator(item) &&
                !is_editing_action(webkit_context_menu_item_get_stock_action(item)))
                webkit_context_menu_remove(menu, item);
        }
        relabel_context_menu(menu);
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    static bool is_editing_action(WebKitContextMenuAction action)
    {
        switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return true;
        default: return false;
        }
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (self->is_interface_page())
            return interface_context_menu(menu, hit);
        // The engine's own items, in Spanish; ours are added after.
        relabel_context_menu(menu);
        if (self->m_pinned || !self->m_options.on_open_link || !webkit_hit_test_result_context_is_link(hit))
            return FALSE;
        char const* uri = webkit_hit_test_result_get_link_uri(hit);
        if (!uri || !*uri)
            return FALSE;
        webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
        using enum LinkTarget;
        webkit_context_menu_prepend(menu, self->link_item("Abrir enlace en una ventana privada", uri, PrivateTab));
        webkit_context_menu_prepend(menu, self->link_item("Abrir enlace en una pestaña nueva", uri, BackgroundTab));
        return FALSE;
    }

    // The tab strip shows icons at 16 logical pixels: 32 serves a doubled
    // scale, and keeps the state that carries it small.
    static constexpr int ICON_SIZE = 32;

    // The picture as the engine decoded it, encoded anew here: whatever bytes
    // the site served never reach the interface.
    static std::string icon_png(cairo_surface_t* surface)
    {
        if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
            return {};
        int const width = cairo_image_surface_get_width(surface);
        int const height = cairo_image_surface_get_height(surface);
        if (width <= 0 || height <= 0)
            return {};
        GdkPixbuf* picture = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
        if (!picture)
            return {};
        if (width > ICON_SIZE || height > ICON_SIZE) {
            double const scale = std::min(double(ICON_SIZE) / width, double(ICON_SIZE) / height);
            GdkPixbuf* smaller = gdk_pixbuf_scale_simple(picture, std::max(1, int(width * scale)),
                                                         std::max(1, int(height * scale)), GDK_INTERP_BILINEAR);
            g_object_unref(picture);
            picture = smaller;
            if (!picture)
                return {};
        }
        gchar* bytes = nullptr;
        gsize size = 0;
        std::string png;
        if (gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "png", nullptr, nullptr))
            png.assign(bytes, size);
        g_free(bytes);
        g_object_unref(picture);
        return png;
    }

    static void on_favicon(GObject*, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->m_options.on_icon(icon_png(webkit_web_view_get_favicon(self->m_view)));
    }

    // At the bottom left of the view, as wide as its text up to a third of
    // the view (and never less room than a short address needs).
    void place_link_status()
    {
        auto surface = m_surface.lock();
        if (!m_link_label || !surface || !gtk_widget_get_visible(m_link_label))
            return;
        int const scale = surface->scale();
        int natural_width = 0, natural_height = 0, minimum = 0;
        gtk_widget_get_preferred_width(m_link_label, &minimum, &natural_width);
        gtk_widget_get_preferred_height(m_link_label, &minimum, &natural_height);
        std::int64_t const most =
            std::min<std::int64_t>(m_bounds.width, std::max<std::int64_t>(m_bounds.width / 3, 240 * scale));
        std::int64_t const width =
            std::clamp<std::int64_t>(std::int64_t(natural_width) * scale, 1, std::max<std::int64_t>(most, 1));
        std::int64_t const height =
            std::min<std::int64_t>(std::int64_t(natural_height) * scale, std::max(m_bounds.height, 1));
        surface->place(m_link_label, Rect{m_bounds.x, static_cast<std::int32_t>(m_bounds.y + m_bounds.height - height),
                                          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    }

    void report_link_hover(std::string uri)
    {
        if (uri == m_hovered_link)
            return;
        m_hovered_link = std::move(uri);
        m_options.on_link_hover(m_hovered_link);
    }

    static void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        char const* uri =
            hit && webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
        self->report_link_hover(uri ? uri : "");
    }

    static gboolean on_pointer_left(GtkWidget*, GdkEventCrossing* event, gpointer data)
    {
        if (event->detail != GDK_NOTIFY_INFERIOR)
            static_cast<GtkWebView*>(data)->report_link_hover({});
        return FALSE;
    }

    static gboolean on_pointer_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data)
    {
        if (event->detail != GDK_NOTIFY_INFERIOR)
            static_cast<GtkWebView*>(data)->m_options.on_pointer_inside(event->type == GDK_ENTER_NOTIFY);
        return FALSE;
    }

    static void on_playing_audio(GObject*, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->m_options.on_audio(webkit_web_view_is_playing_audio(self->m_view));
    }

    // The document went with its process. Its questions can no longer be
    // answered, and a close waiting for its answer goes ahead.
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->deny_prompts();
        self->m_program_load = false;
        if (self->m_close_pending) {
            self->m_close_pending = false;
            if (self->m_options.on_close_answer)
                self->m_options.on_close_answer(CloseAnswer::Closed);
        }
        if (self->m_options.on_process_ended)
            self->m_options.on_process_ended();
    }

    // A step finds one match and says so: the count stays the search's.
    static void on_found_text(WebKitFindController*, guint matches, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        if (!self->m_find_stepping)
            self->m_find_count = matches;
        self->report_find(self->m_find_count);
    }

    static void on_failed_to_find(WebKitFindController*, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        self->m_find_count = 0;
        self->report_find(0);
    }

    void report_find(std::uint32_t matches)
    {
        if (m_options.on_find)
            m_options.on_find(matches);
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        std::vector<int> kinds = kinds_of(request);
        if (kinds.empty())
            return FALSE;
        PermissionRequest asked{kinds.front(), kinds, self->current_origin()};
        PermissionAnswer answer = self->m_options.on_permission ? self->m_options.on_permission(asked) : PermissionAnswer::Default;
        if (answer == PermissionAnswer::Allow) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
        if (answer == PermissionAnswer::Deny) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        self->prompt(request, asked);
        return TRUE;
    }

    void prompt(WebKitPermissionRequest* request, PermissionRequest const& asked)
    {
        auto surface = m_surface.lock();
        if (!surface || !surface->window()) {
            webkit_permission_request_deny(request);
            return;
        }
        g_object_ref(request);
        auto slot = std::make_shared<GtkWidget*>(nullptr);
        GtkWidget* bar = make_permission_bar(host_of(asked.origin), asked.kinds,
                                             [this, request, slot, asked](bool allowed, bool remember) {
            if (remember && m_options.on_permission_remembered)
                m_options.on_permission_remembered(asked, allowed);
            if (allowed)
                webkit_permission_request_allow(request);
            else
                webkit_permission_request_deny(request);
            g_object_unref(request);
            drop_bar(*slot);
        });
        *slot = bar;
        m_bars.push_back(bar);
        // Above the pages, in the strip the owner keeps for it; until the
        // owner has made room, over the top of the page.
        surface->add(bar, 1,
                     m_bar_place.value_or(Rect{m_bounds.x, m_bounds.y, m_bounds.width,
                                               static_cast<std::int32_t>(48 * surface->scale())}));
        show_bars();
        report_waiting();
    }

    // One question at a time, in the order the page asked; the rest wait
    // behind it.
    void show_bars()
    {
        bool visible = gtk_widget_get_visible(GTK_WIDGET(m_view));
        for (std::size_t i = 0; i < m_bars.size(); ++i)
            gtk_widget_set_visible(m_bars[i], visible && i == 0);
        report_bar();
    }

    void drop_bar(GtkWidget* bar)
    {
        std::erase(m_bars, bar);
        if (auto surface = m_surface.lock())
            surface->remove(bar);
        if (!*m_alive) {
            // Going: the owner hears of it once, below.
            return;
        }
        show_bars();
        report_waiting();
    }

    void report_bar()
    {
        bool shown = !m_bars.empty();
        if (shown == m_reported_bar)
            return;
        m_reported_bar = shown;
        if (m_options.on_permission_bar)
            m_options.on_permission_bar(shown);
    }

    void place_permission_bar(Rect place) override
    {
        m_bar_place = place;
        if (auto surface = m_surface.lock())
            for (GtkWidget* bar : m_bars)
                surface->place(bar, place);
    }

    // Destroying a prompt answers it with a denial.
    void deny_prompts()
    {
        auto prompts = std::move(m_prompts);
        m_prompts.clear();
        for (GtkWidget* prompt : prompts)
            gtk_widget_destroy(prompt);
        auto bars = m_bars;
        for (GtkWidget* bar : bars)
            gtk_widget_destroy(bar);
        report_waiting();
    }

    // Pages learn the same state that their requests would get: the engine
    // names no origin with a request, so both are decided on the address of
    // the document on screen, also when a frame of another site asks.
    static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data)
    {
        auto* self = static_cast<GtkWebView*>(data);
        int kind = kind_of_permission_name(webkit_permission_state_query_get_name(query));
        if (!kind)
            return FALSE;
        PermissionAnswer answer = self->m_options.on_permission
            ? self->m_options.on_permission(PermissionRequest{kind, {kind}, self->current_origin()})
            : PermissionAnswer::Default;
        webkit_permission_state_query_finish(query, answer == PermissionAnswer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                                  : answer == PermissionAnswer::Deny  ? WEBKIT_PERMISSION_STATE_DENIED
                                                                                      : WEBKIT_PERMISSION_STATE_PROMPT);
        return TRUE;
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
            // A view that is gone reports nothing more.
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled)
                (*callback)(std::nullopt);
            return;
        }
        gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
        std::string text = json ? json : "null";
        g_free(json);
        if (value)
            g_object_unref(value);
        (*callback)(text);
    }

    std::weak_ptr<Surface> m_surface;
    Rect m_bounds{0, 0, 1, 1};  // the page's place, as the owner last set it
    GtkWidget* m_link_label = nullptr;
    std::string m_hovered_link;
    WebKitWebContext* m_profile = nullptr;
    WebViewOptions m_options;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    GCancellable* m_cancellable = nullptr;
    std::vector<GtkWidget*> m_prompts;
    bool m_reported_waiting = false;
    // Permission bars, the one shown first; where they go, as the owner
    // last said, and the page's own place.
    std::vector<GtkWidget*> m_bars;
    std::optional<Rect> m_bar_place;
    bool m_reported_bar = false;
    std::string m_committed_origin;
    WebKitFindController* m_find = nullptr;
    std::string m_find_text;
    std::uint32_t m_find_count = 0;  // matches of the search under way
    bool m_find_stepping = false;
    // Cleared when the view goes, for what may still call back afterwards.
    std::shared_ptr<GtkWebView*> m_alive = std::make_shared<GtkWebView*>(this);
    bool m_pinned = false;
    bool m_navigated = false;
    bool m_for_new_window = false;
    // Shared with the views related to this one (see ProcessShare).
    std::shared_ptr<ProcessShare> m_process;
    bool m_started = false;  // the initial content has been asked for
    bool m_features_reported = false;  // a new window's features, at most once
    // The program's own load (first content, reload) is under way.
    bool m_program_load = false;
    // A try_close waits for the page's answer; whether the page may ask, and
    // whether the user was asked.
    bool m_close_pending = false;
    bool m_close_ask = true;
    bool m_close_asked = false;
    // The error page asked for last, until a document commits.
    struct ErrorPage {
        std::string html;
        std::string uri;
    };
    std::optional<ErrorPage> m_error_page;
    bool m_committed_any = false;  // a document has committed in this view
    // Downloads: the user's inputs counted; the one the next response comes
    // from (0: none), and the one whose download went without a question.
    std::uint64_t m_input_serial = 1;  // 1: the input that made the view (a popup's opener click)
    std::uint64_t m_action_input = 0;
    std::uint64_t m_free_download_input = 0;
    bool m_program_navigation = false;  // the next navigation is the program's
    // The user's answer per site, and the downloads waiting for it.
    std::map<std::string, bool> m_download_answers;
    std::map<std::string, std::vector<WebKitPolicyDecision*>> m_download_waiting;
    // The view that opened this one, and the input it was opened with.
    std::shared_ptr<GtkWebView*> m_opener;
    std::uint64_t m_opener_input = 0;
    // A new window's download, to close the window once it has its file.
    WebKitWebContext* m_download_context = nullptr;
    gulong m_download_watch = 0;
};

}  // namespace

std::unique_ptr<WebView> create_web_view(std::shared_ptr<Surface> surface, WebKitWebContext* context, WebKitWebContext* profile,
                                         WebKitWebView* related, WebViewOptions options)
{
    return std::make_unique<GtkWebView>(std::move(surface), context, profile, related, std::move(options));
}

WebKitWebView* engine_view_of(WebView& view)
{
    auto* own = dynamic_cast<GtkWebView*>(&view);
    return own ? own->engine_view() : nullptr;
}

}  // namespace sorvel::platform::gtk
