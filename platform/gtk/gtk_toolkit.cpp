#include "platform/gtk/gtk_toolkit.h"

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/languages.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace sorvel::platform {

namespace {

using namespace sorvel::platform::gtk;

// Set from any thread by the waker; read by the loop's source. The context
// is held here so that a waker outliving the toolkit stays harmless.
struct WakeState {
    std::atomic<bool> pending{false};
    GMainContext* context = nullptr;
    WakeState() : context(g_main_context_ref(g_main_context_default())) { }
    ~WakeState() { g_main_context_unref(context); }
};

// The one source that runs the drain handler. GLib's default keeps a source
// from dispatching while it is already dispatching, so a nested loop inside
// a handler (a modal dialog) never drains the queue again.
struct DrainSource {
    GSource base;
    WakeState* wake;
    DrainHandler* handler;
    GMainLoop* loop;
    std::optional<int>* exit_code;
};

gboolean drain_prepare(GSource* source, gint* timeout)
{
    *timeout = -1;
    return modal_depth() == 0 && reinterpret_cast<DrainSource*>(source)->wake->pending.load();
}

gboolean drain_check(GSource* source)
{
    return modal_depth() == 0 && reinterpret_cast<DrainSource*>(source)->wake->pending.load();
}

gboolean drain_dispatch(GSource* source, GSourceFunc, gpointer)
{
    auto* drain = reinterpret_cast<DrainSource*>(source);
    // Cleared before the handler runs, so that a post during the handler
    // brings it back.
    drain->wake->pending.store(false);
    if (drain->exit_code->has_value())
        return G_SOURCE_CONTINUE;
    draining() = true;
    auto code = (*drain->handler)();
    draining() = false;
    if (code) {
        *drain->exit_code = code;
        g_main_loop_quit(drain->loop);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs drain_funcs = {drain_prepare, drain_check, drain_dispatch, nullptr, nullptr, nullptr};

void answer_not_found(WebKitURISchemeRequest* request, gpointer)
{
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

void register_empty_scheme(WebKitWebContext* context)
{
    webkit_web_context_register_uri_scheme(context, "sorvel-vacio", answer_not_found, nullptr, nullptr);
}

// The engine runs its web processes under bubblewrap when asked, but finds
// out only at their spawn whether bubblewrap works here: without user
// namespaces (in many containers) or without the two programs it aborts the
// whole program at its first page. The engine's own first step is tried
// once, before the first context, so that such a machine shows its pages
// unsandboxed instead.
std::optional<std::string> find_sandbox_problem()
{
    for (char const* tool : {"/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"}) {
        if (access(tool, X_OK) != 0)
            return std::string(tool) + ": " + std::strerror(errno);
    }
    gchar const* argv[] = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                           "--unshare-all", "--die-with-parent", "true", nullptr};
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                            nullptr, nullptr, &errors, &status, &error)
        && g_spawn_check_wait_status(status, &error);
    std::optional<std::string> problem;
    if (!ran) {
        std::string text = errors && *errors ? errors : error ? error->message : "bwrap";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        problem = text;
    }
    g_free(errors);
    if (error)
        g_error_free(error);
    return problem;
}

std::optional<std::string> const& engine_sandbox_problem()
{
    static std::optional<std::string> const problem = find_sandbox_problem();
    return problem;
}

// Before the context's first web process, which fixes its sandbox for good.
void sandbox_context(WebKitWebContext* context)
{
    if (!engine_sandbox_problem())
        webkit_web_context_set_sandbox_enabled(context, TRUE);
}

std::string display_error()
{
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no hay pantalla (DISPLAY no está definida)";
    return std::string("no se pudo abrir la pantalla ") + display;
}

// GTK 3 follows neither GNOME's dark style (org.gnome.desktop.interface
// color-scheme) nor the settings portal's colour scheme: both are read here,
// also as they change, and handed to GTK as the program's preference for the
// dark variant, which the window's background and the pages'
// prefers-color-scheme follow. A preference the user gave GTK itself
// (settings.ini) is left as it is unless the desktop asks for dark.
class DesktopStyle {
public:
    DesktopStyle()
    {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, INTERFACE, TRUE) : nullptr) {
            if (g_settings_schema_has_key(schema, "color-scheme")) {
                m_interface = g_settings_new(INTERFACE);
                g_signal_connect(m_interface, "changed::color-scheme", G_CALLBACK(on_gnome_changed), this);
                read_gnome();
            }
            g_settings_schema_unref(schema);
        }
        m_cancel = g_cancellable_new();
        GTask* task = g_task_new(nullptr, m_cancel, on_bus, this);
        g_task_run_in_thread(task, connect_bus);
        g_object_unref(task);
        apply();
    }

    ~DesktopStyle()
    {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
        if (m_bus) {
            if (m_subscription)
                g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
            g_object_unref(m_bus);
        }
        if (m_interface) {
            g_signal_handlers_disconnect_by_data(m_interface, this);
            g_object_unref(m_interface);
        }
    }

    DesktopStyle(DesktopStyle const&) = delete;
    DesktopStyle& operator=(DesktopStyle const&) = delete;

private:
    static constexpr char INTERFACE[] = "org.gnome.desktop.interface";
    static constexpr char PORTAL[] = "org.freedesktop.portal.Desktop";
    static constexpr char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
    static constexpr char PORTAL_SETTINGS[] = "org.freedesktop.portal.Settings";
    static constexpr char APPEARANCE[] = "org.freedesktop.appearance";

    void read_gnome()
    {
        gchar* scheme = g_settings_get_string(m_interface, "color-scheme");
        m_gnome_dark = scheme && std::string_view(scheme) == "prefer-dark";
        g_free(scheme);
    }

    // The portal's value: 1 prefers dark, 2 light, 0 no preference; it comes
    // wrapped in variants.
    void read_portal(GVariant* value)
    {
        GVariant* inner = g_variant_ref(value);
        while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
            GVariant* next = g_variant_get_variant(inner);
            g_variant_unref(inner);
            inner = next;
        }
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
            m_portal_dark = g_variant_get_uint32(inner) == 1;
        g_variant_unref(inner);
    }

    void apply()
    {
        bool const dark = m_gnome_dark || m_portal_dark;
        if (!dark && !m_set_dark)
            return;
        m_set_dark = dark;
        GtkSettings* settings = gtk_settings_get_default();
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if (bool(current) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
    }

    static void on_gnome_changed(GSettings*, gchar*, gpointer data)
    {
        auto* self = static_cast<DesktopStyle*>(data);
        self->read_gnome();
        self->apply();
    }

    // The shared session connection ends the whole process with SIGTERM when
    // the bus goes away, unless it is told otherwise first. Made and told here,
    // on a worker thread, it never waits for a turn of the loop in that state
    // (where a bus that went away early, as at the end of a session, killed
    // the program); the style only stops following then.
    static void connect_bus(GTask* task, gpointer, gpointer, GCancellable*)
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus)
            g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_task_return_pointer(task, bus, g_object_unref);
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        if (!bus)
            return;  // cancelled (self is gone) or no session bus
        auto* self = static_cast<DesktopStyle*>(data);
        self->m_bus = bus;
        self->m_subscription = g_dbus_connection_signal_subscribe(
            bus, PORTAL, PORTAL_SETTINGS, "SettingChanged", PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE,
            on_portal_changed, self, nullptr);
        g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, PORTAL_SETTINGS, "Read",
                               g_variant_new("(ss)", APPEARANCE, "color-scheme"), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, 2000, self->m_cancel, on_portal_read, self);
    }

    static void on_portal_read(GObject* bus, GAsyncResult* result, gpointer data)
    {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        if (!reply)
            return;  // cancelled, or no portal on this desktop
        auto* self = static_cast<DesktopStyle*>(data);
        GVariant* value = g_variant_get_child_value(reply, 0);
        self->read_portal(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        self->apply();
    }

    static void on_portal_changed(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*,
                                  GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<DesktopStyle*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        gchar const* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
        if (key && std::string_view(key) == "color-scheme")
            self->read_portal(value);
        g_variant_unref(value);
        self->apply();
    }

    GSettings* m_interface = nullptr;
    GCancellable* m_cancel = nullptr;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    bool m_gnome_dark = false;
    bool m_portal_dark = false;
    bool m_set_dark = false;  // the dark preference is ours, to take back
};

class GtkToolkit final : public Toolkit {
public:
    GtkToolkit()
        : m_wake(std::make_shared<WakeState>()), m_sink(std::make_shared<std::function<void(WindowEvent)>>()),
          m_keys(std::make_shared<KeyFilter>()),
          m_downloads(std::make_shared<std::function<void(DownloadEvent const&)>>())
    {
    }

    ~GtkToolkit() override
    {
        page_load_over() = nullptr;
        if (m_spare_source)
            g_source_remove(m_spare_source);
        drop_spare();
        if (m_context)
            g_object_unref(m_context);
        if (m_private_context)
            g_object_unref(m_private_context);
        if (m_interface_view)
            g_signal_handlers_disconnect_by_data(m_interface_view, this);
        if (m_interface_context)
            g_object_unref(m_interface_context);
    }

    std::expected<std::unique_ptr<Window>, std::string> create_window(WindowOptions const& options) override
    {
        if (!ensure_gtk())
            return std::unexpected(display_error());
        // Ids stay unique across toolkits, so a stale event can never name a newer window.
        static std::atomic<WindowId> last_id{0};
        return gtk::create_window(options, ++last_id, m_sink, m_keys);
    }

    std::expected<void, std::string> create_web_context(std::string const& data_dir) override
    {
        if (m_context)
            return {};
        if (data_dir.empty()) {
            m_context = webkit_web_context_new_ephemeral();
            prepare_context(m_context);
            return {};
        }
        std::string base = data_dir + "/webview";
        std::string data = base + "/data";
        std::string cache = base + "/cache";
        // The engine makes its folders later and says nothing when it cannot:
        // a profile that could not be kept is refused here instead.
        for (std::string const& folder : {base, data, cache}) {
            if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
                return std::unexpected(folder + ": " + std::strerror(errno));
            if (access(folder.c_str(), W_OK | X_OK) != 0)
                return std::unexpected(folder + ": " + std::strerror(errno));
        }
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        // Cookies live in memory unless given a file: keep them beside the
        // rest of the profile, so that logins survive a restart.
        std::string cookies = data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The sites' icons for the tab strip, kept with the profile. Private
        // tabs have none: their profile keeps nothing.
        std::string icons = base + "/favicons";
        webkit_web_context_set_favicon_database_directory(m_context, icons.c_str());
        prepare_context(m_context);
        return {};
    }

    std::optional<std::string> sandbox_problem() const override { return engine_sandbox_problem(); }

    std::expected<std::unique_ptr<WebView>, std::string> create_web_view(Window& window, WebViewOptions options) override
    {
        auto surface = surface_of(window);
        if (!surface || !surface->overlay())
            return std::unexpected(std::string("la ventana no admite vistas web"));
        if (options.opener) {
            // The view of a new window lives in its opener's profile.
            auto* opener = dynamic_cast<GtkOpener*>(options.opener.get());
            if (!opener || !opener->view)
                return std::unexpected(std::string("la petición de ventana nueva ya no espera"));
            return gtk::create_web_view(std::move(surface), nullptr, nullptr, nullptr, std::move(options));
        }
        if (!m_context)
            return std::unexpected(std::string("no hay contexto web"));
        if (options.interface_page)
            return create_interface_view(std::move(surface), std::move(options));
        WebKitWebContext* context = options.private_mode ? private_context() : m_context;
        // Related to the spare, the view runs in the spare's process, which
        // stays when the spare goes.
        WebKitWebView* spare = options.private_mode ? nullptr : std::exchange(m_spare, nullptr);
        auto view = gtk::create_web_view(std::move(surface), context, context, spare, std::move(options));
        if (spare)
            release_spare(spare);
        return view;
    }

    // From now on one engine process is kept started, with no page of any
    // site, for the next view of a normal tab, so that its first page (a new
    // tab, or a restored tab shown for the first time) waits for no process
    // to start. The next spare starts once that view's load is over; the
    // first once the first page's is.
    //
    // The program does not ask for it: a restored tab's page then loads in
    // about 90 ms from the press instead of 350, but the waiting process
    // holds 45 to 70 MiB (PSS) more with one tab open, more than one tab may
    // cost (bench/interface.py).
    void keep_spare_view()
    {
        page_load_over() = [this] { want_spare(); };
    }

    std::expected<std::unique_ptr<EdgeStrip>, std::string>
    create_edge_strip(Window& window, Cursor cursor, std::function<void()> on_press) override
    {
        auto surface = surface_of(window);
        if (!surface || !surface->overlay())
            return std::unexpected(std::string("la ventana no admite tiras de borde"));
        return gtk::create_edge_strip(std::move(surface), cursor, std::move(on_press));
    }

    std::expected<std::unique_ptr<EdgeStrip>, std::string> create_pointer_strip(Window& window,
                                                                                std::function<void()> on_enter) override
    {
        auto surface = surface_of(window);
        if (!surface || !surface->overlay())
            return std::unexpected(std::string("la ventana no admite tiras de borde"));
        // A press on it counts as touching it too: the pointer may already
        // lie on the edge when the strip comes.
        std::function<void()> press = on_enter;
        return gtk::create_edge_strip(std::move(surface), Cursor::Arrow, std::move(press), std::move(on_enter));
    }

    void set_window_event_sink(std::function<void(WindowEvent)> sink) override { *m_sink = std::move(sink); }

    void set_key_filter(KeyFilter filter) override { *m_keys = std::move(filter); }

    void set_download_sink(std::function<void(DownloadEvent const&)> sink) override { *m_downloads = std::move(sink); }

    std::function<void()> waker() override
    {
        return [wake = m_wake] {
            wake->pending.store(true);
            g_main_context_wakeup(wake->context);
            loop_bell().ring();
        };
    }

    int run(DrainHandler handler, DrainHandler waiting) override
    {
        DrainHandler* outer_waiting = waiting_drain();
        waiting_drain() = waiting ? &waiting : nullptr;
        GMainLoop* loop = g_main_loop_new(m_wake->context, FALSE);
        std::optional<int> exit_code;
        auto* source = reinterpret_cast<DrainSource*>(g_source_new(&drain_funcs, sizeof(DrainSource)));
        source->wake = m_wake.get();
        source->handler = &handler;
        source->loop = loop;
        source->exit_code = &exit_code;
        g_source_set_name(&source->base, "sorvel-drain");
        // Whatever was posted before the loop started is handled first.
        m_wake->pending.store(true);
        g_source_attach(&source->base, m_wake->context);
        g_main_loop_run(loop);
        g_source_destroy(&source->base);
        g_source_unref(&source->base);
        g_main_loop_unref(loop);
        waiting_drain() = outer_waiting;
        return exit_code.value_or(0);
    }

    void open_downloads_folder() override
    {
        // The folder the downloads are saved to, whichever that is.
        std::string folder = downloads_folder();
        GFile* file = g_file_new_for_path(folder.c_str());
        gchar* uri = g_file_get_uri(file);
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        g_free(uri);
        g_object_unref(file);
    }

    void cancel_download(std::uint64_t id) override { gtk::cancel_download(id); }

    void start_download(std::string const& url) override
    {
        // Fetched again in the normal profile: a private tab's download is
        // never retried outside it, since the list keeps none of them.
        if (m_context)
            g_object_unref(webkit_web_context_download_uri(m_context, url.c_str()));
    }

    void open_file(std::string const& path) override { gtk::open_file(path); }
    void show_file(std::string const& path) override { gtk::show_file(path); }

    std::optional<std::string> choose_bookmark_file(Window& window) override
    {
        auto surface = surface_of(window);
        if (!surface || !surface->window())
            return std::nullopt;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Importar marcadores", surface->window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Abrir", "_Cancelar");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), bookmark_file_filter());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        std::optional<std::string> result;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                result = path;
                g_free(path);
            }
        }
        g_object_unref(chooser);
        return result;
    }

private:
    bool ensure_gtk()
    {
        static bool const ready = gtk_init_check(nullptr, nullptr);
        if (ready && !m_desktop_style)
            m_desktop_style = std::make_unique<DesktopStyle>();
        return ready;
    }

    // What pages are told the user reads, and the spelling of what the user
    // writes in their text fields.
    static void tell_languages(WebKitWebContext* context)
    {
        auto variable = [](char const* name) -> std::string_view {
            char const* value = g_getenv(name);
            return value && *value ? value : "";
        };
        std::string_view locale = variable("LC_ALL");
        if (locale.empty())
            locale = variable("LC_MESSAGES");
        if (locale.empty())
            locale = variable("LANG");
        auto languages = page_languages(locale, variable("LANGUAGE"));
        auto as_list = [](std::vector<std::string> const& items) {
            std::vector<gchar const*> list;
            for (auto const& item : items)
                list.push_back(item.c_str());
            list.push_back(nullptr);
            return list;
        };
        webkit_web_context_set_preferred_languages(context, as_list(languages.accepted).data());
        webkit_web_context_set_spell_checking_languages(context, as_list(languages.spelling).data());
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
    }

    // All private views share one profile that is never written to disk.
    WebKitWebContext* private_context()
    {
        if (!m_private_context) {
            m_private_context = webkit_web_context_new_ephemeral();
            prepare_context(m_private_context);
        }
        return m_private_context;
    }

    void prepare_context(WebKitWebContext* context)
    {
        tell_languages(context);
        sandbox_context(context);
        register_empty_scheme(context);
        watch_downloads(context, m_downloads);
    }

    // The program's own pages run apart from every web page: a page that
    // takes over its process finds no interface page there. The chrome page
    // and the panel share one process, so the panel costs none of its own;
    // the settings page, shown in a tab, gets one of its own, so that its
    // work (a long bookmark list, an import) never holds up the tab strip or
    // the menu. Their profile stays empty and in memory; what they do to a
    // profile goes to the normal one.
    //
    // The engine keeps one cache model for all its contexts, so the document
    // viewer model that would suit these pages would also switch off the
    // tabs' caches: the interface views go without a page cache instead.
    std::unique_ptr<WebView> create_interface_view(std::shared_ptr<Surface> surface, WebViewOptions options)
    {
        if (!m_interface_context) {
            WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
            m_interface_context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
            tell_languages(m_interface_context);
            sandbox_context(m_interface_context);
            register_empty_scheme(m_interface_context);
        }
        // Views of one process are related; an unrelated view starts a process of its own.
        bool const in_tab = options.layer == 0;
        auto view = gtk::create_web_view(std::move(surface), m_interface_context, m_context,
                                         in_tab ? nullptr : m_interface_view, std::move(options));
        if (!m_interface_view && !in_tab) {
            // A closed view lends no process: the next one starts afresh.
            m_interface_view = gtk::engine_view_of(*view);
            g_signal_connect_swapped(m_interface_view, "destroy", G_CALLBACK(forget_interface_view), this);
        }
        return view;
    }

    // Made when the loop is idle after a page's load, so that it never holds
    // up the page the user waits for.
    void want_spare()
    {
        if (m_spare || m_spare_source || !m_context)
            return;
        m_spare_source = g_idle_add_full(G_PRIORITY_LOW, +[](gpointer data) -> gboolean {
            auto* self = static_cast<GtkToolkit*>(data);
            self->m_spare_source = 0;
            self->make_spare();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

    // A view of no window that starts its engine process on an empty
    // document: no site's content ever runs in it before a tab's view takes
    // the process over. Drawn the ordinary way, as every view: a process's
    // views share its drawing mode.
    void make_spare()
    {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        m_spare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", settings, nullptr));
        g_object_unref(settings);
        g_object_ref_sink(m_spare);
        // A process that ends before its use is no spare.
        g_signal_connect_swapped(m_spare, "web-process-terminated", G_CALLBACK(+[](GtkToolkit* self) { self->drop_spare(); }),
                                 this);
        webkit_web_view_load_uri(m_spare, "about:blank");
    }

    void release_spare(WebKitWebView* spare)
    {
        g_signal_handlers_disconnect_by_data(spare, this);
        gtk_widget_destroy(GTK_WIDGET(spare));
        g_object_unref(spare);
    }

    void drop_spare()
    {
        if (m_spare)
            release_spare(std::exchange(m_spare, nullptr));
    }

    static void forget_interface_view(GtkToolkit* self)
    {
        g_signal_handlers_disconnect_by_data(self->m_interface_view, self);
        self->m_interface_view = nullptr;
    }

    std::shared_ptr<WakeState> m_wake;
    WindowEventSink m_sink;
    KeyFilterSlot m_keys;
    DownloadSinkSlot m_downloads;
    WebKitWebContext* m_context = nullptr;
    WebKitWebContext* m_private_context = nullptr;
    WebKitWebContext* m_interface_context = nullptr;
    // An open chrome or panel view, whose process the next of them joins.
    WebKitWebView* m_interface_view = nullptr;
    // The view whose engine process the next normal tab's view takes over.
    WebKitWebView* m_spare = nullptr;
    guint m_spare_source = 0;
    std::unique_ptr<DesktopStyle> m_desktop_style;
};

}  // namespace

void keep_spare_view(Toolkit& toolkit)
{
    if (auto* gtk = dynamic_cast<GtkToolkit*>(&toolkit))
        gtk->keep_spare_view();
}

std::unique_ptr<Toolkit> make_gtk_toolkit()
{
    // Every view is drawn without compositing, so the engine's DMA-BUF
    // renderer would never draw anything: without it, the engine does not
    // probe the GPU devices before its first page can start.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    return std::make_unique<GtkToolkit>();
}

}  // namespace sorvel::platform
