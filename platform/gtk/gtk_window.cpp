#include "platform/gtk/gtk_backend.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace sorvel::platform::gtk {

namespace {

// CSS numbers are written by hand: GTK switches the process to the user's
// locale, where printf may write a decimal comma.
std::string css_alpha(std::uint8_t a)
{
    if (a == 255)
        return "1";
    int thousandths = (a * 1000 + 127) / 255;
    std::string digits = std::to_string(thousandths);
    return "0." + std::string(3 - digits.size(), '0') + digits;
}

std::string background_css(Rgba c)
{
    return "window { background-image: none; background-color: rgba(" + std::to_string(c.r) + ","
        + std::to_string(c.g) + "," + std::to_string(c.b) + "," + css_alpha(c.a) + "); }";
}

bool ends_with_dark(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    auto ends = [&](std::string const& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends("-dark") || ends(":dark");
}

GdkPixbuf* decode_png(std::string const& bytes)
{
    if (bytes.empty())
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf)
            g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

GdkWindowEdge edge_of(HitTest hit)
{
    switch (hit) {
    case HitTest::HTLEFT: return GDK_WINDOW_EDGE_WEST;
    case HitTest::HTRIGHT: return GDK_WINDOW_EDGE_EAST;
    case HitTest::HTTOP: return GDK_WINDOW_EDGE_NORTH;
    case HitTest::HTTOPLEFT: return GDK_WINDOW_EDGE_NORTH_WEST;
    case HitTest::HTTOPRIGHT: return GDK_WINDOW_EDGE_NORTH_EAST;
    case HitTest::HTBOTTOM: return GDK_WINDOW_EDGE_SOUTH;
    case HitTest::HTBOTTOMLEFT: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case HitTest::HTBOTTOMRIGHT: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case HitTest::HTCAPTION: break;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(WindowOptions const& options, WindowId id, WindowEventSink sink, KeyFilterSlot keys)
        : m_id(id), m_sink(std::move(sink)), m_keys(std::move(keys)), m_shadow(options.shadow)
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(m_window);
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_window_set_title(window, options.title.c_str());
        set_frame(window, options.decorated);
        gtk_window_set_default_size(window, std::max<int>(1, options.logical_width), std::max<int>(1, options.logical_height));
        if (options.min_logical_width || options.min_logical_height) {
            GdkGeometry geometry{};
            geometry.min_width = static_cast<int>(options.min_logical_width);
            geometry.min_height = static_cast<int>(options.min_logical_height);
            gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        if (GdkPixbuf* icon = decode_png(options.icon_png)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
        set_background(options.background);
        if (auto* parent = dynamic_cast<GtkWindowImpl*>(options.transient_for))
            gtk_window_set_transient_for(window, GTK_WINDOW(parent->m_window));

        // Views and strips are placed at absolute positions; the overlay keeps
        // them out of the window's size request, so a big view never stops the
        // window from shrinking.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), gtk_fixed_new());
        gtk_container_add(GTK_CONTAINER(m_window), overlay);
        m_surface = std::make_shared<Surface>(id, window, GTK_OVERLAY(overlay));
        g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), this);

        g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect_after(m_window, "size-allocate", G_CALLBACK(on_size_allocate), this);
        g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
        g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(m_window, "notify::scale-factor", G_CALLBACK(on_scale), this);
        g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
        // Before the window's own handling, which hands the key to the
        // focused web view.
        g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
        GtkSettings* settings = gtk_settings_get_default();
        m_theme_handlers[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
        m_theme_handlers[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);
        // Text made larger or smaller while running lays the chrome out anew.
        g_signal_connect(gtk_widget_get_screen(m_window), "notify::resolution", G_CALLBACK(on_scale), this);
        track_presses(m_window, m_surface);
        // In the capture phase, because a web view under a held button
        // takes its motion events for itself.
        m_motion = gtk_event_controller_motion_new(m_window);
        gtk_event_controller_set_propagation_phase(m_motion, GTK_PHASE_CAPTURE);
        g_signal_connect(m_motion, "motion", G_CALLBACK(on_motion), this);

        if (options.hidden)
            gtk_widget_show_all(overlay);
        else
            gtk_widget_show_all(m_window);
        gtk_window_get_size(window, &m_last_width, &m_last_height);
        if (auto origin = client_origin())
            m_last_origin = *origin;
    }

    ~GtkWindowImpl() override
    {
        GtkSettings* settings = gtk_settings_get_default();
        for (gulong handler : m_theme_handlers)
            g_signal_handler_disconnect(settings, handler);
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(m_window), this);
        g_signal_handlers_disconnect_by_data(m_motion, this);
        g_object_unref(m_motion);
        m_surface->detach();
        gtk_widget_destroy(m_window);
        g_object_unref(m_window);
        g_object_unref(m_css);
    }

    std::shared_ptr<Surface> surface() const { return m_surface; }

    WindowId id() const override { return m_id; }

    double scale_factor() const override { return scale(); }

    // The screen's resolution carries the desktop's text scaling
    // (GDK_DPI_SCALE, the text scaling factor) in logical pixels; the engine
    // sizes the pages' text by it.
    double text_scale_factor() const override
    {
        double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(m_window));
        if (!(resolution > 0))
            return 1.0;
        return std::clamp(resolution / 96.0, 0.5, 4.0);
    }

    std::vector<Rect> monitors() const override
    {
        std::vector<Rect> result;
        GdkDisplay* display = gtk_widget_get_display(m_window);
        int s = scale();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle g;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
            result.push_back(Rect{g.x * s, g.y * s, g.width * s, g.height * s});
        }
        return result;
    }

    // Under Wayland a window without a frame of its own asks the compositor
    // for one: sway draws its title bar above the tab strip, GNOME draws no
    // shadow. A title bar of ours that is never shown makes the toolkit
    // draw the frame itself, and tell the compositor so: a shadow and
    // resize edges, no title bar. X11 keeps the plain undecorated window.
    static void set_frame(GtkWindow* window, bool decorated)
    {
#ifdef GDK_WINDOWING_WAYLAND
        if (!decorated && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
            gtk_window_set_titlebar(window, gtk_event_box_new());
            gtk_window_set_decorated(window, TRUE);
            return;
        }
#endif
        gtk_window_set_decorated(window, decorated);
    }

    bool knows_position() const override
    {
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(m_window)))
            return false;
#endif
        return true;
    }

    Size client_size() const override
    {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        int s = scale();
        return Size{static_cast<std::uint32_t>(std::max(0, width) * s), static_cast<std::uint32_t>(std::max(0, height) * s)};
    }

    std::optional<Size> monitor_size() const override
    {
        GdkMonitor* monitor = this->monitor();
        if (!monitor)
            return std::nullopt;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        int s = scale();
        return Size{static_cast<std::uint32_t>(std::max(0, geometry.width) * s),
                    static_cast<std::uint32_t>(std::max(0, geometry.height) * s)};
    }

    Size outer_size() const override
    {
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        if (!gdk_window)
            return client_size();
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        int s = scale();
        return Size{static_cast<std::uint32_t>(std::max(0, frame.width) * s),
                    static_cast<std::uint32_t>(std::max(0, frame.height) * s)};
    }

    bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(m_window)); }

    bool is_fullscreen() const override
    {
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
    }

    Theme theme() const override
    {
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        bool dark = prefer_dark || (name && ends_with_dark(name));
        g_free(name);
        return dark ? Theme::Dark : Theme::Light;
    }

    void set_maximized(bool on) override
    {
        if (on)
            gtk_window_maximize(GTK_WINDOW(m_window));
        else
            gtk_window_unmaximize(GTK_WINDOW(m_window));
    }

    void set_minimized(bool on) override
    {
        if (on)
            gtk_window_iconify(GTK_WINDOW(m_window));
        else
            gtk_window_deiconify(GTK_WINDOW(m_window));
    }

    void set_fullscreen(bool on) override
    {
        if (!on) {
            gtk_window_unfullscreen(GTK_WINDOW(m_window));
            return;
        }
        // The window manager may bring a window back from full screen to the
        // corner of the screen: where it was is remembered here. A maximised
        // window goes back through maximising, which places it by itself.
        GdkWindowState state = gtk_widget_get_window(m_window) ? gdk_window_get_state(gtk_widget_get_window(m_window))
                                                               : GdkWindowState(0);
        if (!(state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED))) {
            Placement place;
            gtk_window_get_position(GTK_WINDOW(m_window), &place.x, &place.y);
            gtk_window_get_size(GTK_WINDOW(m_window), &place.width, &place.height);
            m_before_fullscreen = place;
        } else if ((state & GDK_WINDOW_STATE_MAXIMIZED) && m_normal) {
            // From maximised, the window manager's memory of the normal place
            // goes through full screen and back and comes out as the whole
            // screen: the window's own memory of it serves the next restore.
            m_restore_normal = RestoreNormal::AfterFullscreen;
        }
        GdkMonitor* monitor = this->monitor();
        GdkDisplay* display = gtk_widget_get_display(m_window);
        for (int i = 0; monitor && i < gdk_display_get_n_monitors(display); ++i) {
            if (gdk_display_get_monitor(display, i) == monitor) {
                gtk_window_fullscreen_on_monitor(GTK_WINDOW(m_window), gtk_widget_get_screen(m_window), i);
                return;
            }
        }
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    }

    // Plain X11 without a compositor draws no shadow for an undecorated
    // window, and GTK offers no switch for one: the flag is only kept.
    void set_shadow(bool on) override { m_shadow = on; }

    void set_background(Rgba colour) override
    {
        // A provider that is reloaded in place does not restyle the widget
        // it was added to, so each colour gets a provider of its own.
        GtkStyleContext* style = gtk_widget_get_style_context(m_window);
        if (m_css) {
            gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(m_css));
            g_object_unref(m_css);
        }
        m_css = gtk_css_provider_new();
        std::string css = background_css(colour);
        gtk_css_provider_load_from_data(m_css, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(m_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_widget_queue_draw(m_window);
    }

    void set_title(std::string const& title) override { gtk_window_set_title(GTK_WINDOW(m_window), title.c_str()); }
    void present() override { gtk_window_present(GTK_WINDOW(m_window)); }
    // GTK hands the token to the window system: as an activation on Wayland,
    // as the time of the user's action (or a completed start-up) on X11.
    void present_activated(std::string const& token) override
    {
        gtk_window_set_startup_id(GTK_WINDOW(m_window), token.c_str());
        gtk_window_present(GTK_WINDOW(m_window));
    }

    void set_client_size(Size size) override
    {
        int s = scale();
        gtk_window_resize(GTK_WINDOW(m_window), std::max<int>(1, size.width / s), std::max<int>(1, size.height / s));
    }

    // Moves and resizes start only while the press that asked for them is
    // still held: a click already released would leave the window following
    // the pointer with no button down.
    bool first_button_held() const
    {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkModifierType buttons = GdkModifierType(0);
        if (pointer)
            gdk_device_get_state(pointer, gtk_widget_get_window(m_window), nullptr, &buttons);
        return buttons & GDK_BUTTON1_MASK;
    }

    void drag() override
    {
        if (first_button_held())
            m_surface->arm_move();
    }

    void drag_resize(HitTest hit) override
    {
        if (hit == HitTest::HTCAPTION) {
            drag();
            return;
        }
        if (!first_button_held())
            return;
        int x = 0, y = 0;
        pointer_position(x, y);
        gtk_window_begin_resize_drag(GTK_WINDOW(m_window), edge_of(hit), 1, x, y, event_time());
    }

    void redraw() override { gtk_widget_queue_draw(m_window); }

    void move_to(std::int32_t x, std::int32_t y) override
    {
        int s = scale();
        gtk_window_move(GTK_WINDOW(m_window), x / s, y / s);
    }

    std::optional<std::pair<std::int32_t, std::int32_t>> client_origin() const override
    {
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        if (!gdk_window)
            return std::nullopt;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        int s = scale();
        return std::pair<std::int32_t, std::int32_t>{x * s, y * s};
    }

    // Topmost first, as a walk of the window's children in Z order would
    // meet them.
    std::vector<ChildInfo> children() const override
    {
        std::vector<ChildInfo> result;
        auto origin = client_origin().value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
        int s = scale();
        for (auto const& child : m_surface->topmost_first()) {
            ChildInfo info;
            info.class_name = gtk_widget_get_name(child.widget);
            info.visible = gtk_widget_is_visible(child.widget);
            info.screen_rect = Rect{origin.first + child.logical.x * s, origin.second + child.logical.y * s,
                                    child.logical.width * s, child.logical.height * s};
            result.push_back(std::move(info));
        }
        return result;
    }

    std::string class_at(std::int32_t screen_x, std::int32_t screen_y) const override
    {
        auto origin = client_origin().value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
        int s = scale();
        int x = (screen_x - origin.first) / s;
        int y = (screen_y - origin.second) / s;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        if (screen_x < origin.first || screen_y < origin.second || x >= width || y >= height)
            return {};
        for (auto const& child : m_surface->topmost_first()) {
            GdkRectangle const& r = child.logical;
            if (gtk_widget_is_visible(child.widget) && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height)
                return gtk_widget_get_name(child.widget);
        }
        return G_OBJECT_TYPE_NAME(m_window);
    }

private:
    int scale() const { return std::max(1, gtk_widget_get_scale_factor(m_window)); }

    GdkMonitor* monitor() const
    {
        GdkDisplay* display = gtk_widget_get_display(m_window);
        if (GdkWindow* gdk_window = gtk_widget_get_window(m_window))
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window))
                return monitor;
        return gdk_display_get_primary_monitor(display);
    }

    void pointer_position(int& x, int& y) const
    {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
    }

    // The loop asks for a drag after the press that led to it has been
    // handled, so there is usually no current event: the press is remembered.
    std::uint32_t event_time() const
    {
        std::uint32_t now = gtk_get_current_event_time();
        return now != GDK_CURRENT_TIME ? now : m_surface->press_time();
    }

    void emit(WindowEvent::Kind kind)
    {
        if (m_sink && *m_sink)
            (*m_sink)(WindowEvent{m_id, kind});
    }

    static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self)
    {
        return static_cast<GtkWindowImpl*>(self)->m_surface->child_position(widget, allocation);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self)
    {
        static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::Kind::CloseRequested);
        return TRUE;
    }

    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
    {
        auto* self = static_cast<GtkWindowImpl*>(data);
        if (allocation->width != self->m_last_width || allocation->height != self->m_last_height) {
            self->m_last_width = allocation->width;
            self->m_last_height = allocation->height;
            self->emit(WindowEvent::Kind::Resized);
        }
    }

    // Maximising, minimising and full screen count as a resize even when the
    // size stays: the layout depends on the mode as well.
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        auto* self = static_cast<GtkWindowImpl*>(data);
        bool left_fullscreen = (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
            && !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
        if (left_fullscreen && self->m_before_fullscreen) {
            auto place = *std::exchange(self->m_before_fullscreen, std::nullopt);
            if (!(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
                gtk_window_move(GTK_WINDOW(self->m_window), place.x, place.y);
                gtk_window_resize(GTK_WINDOW(self->m_window), std::max(1, place.width), std::max(1, place.height));
            }
        }
        auto mask = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
        auto const now = event->new_window_state;
        if (self->m_restore_normal == RestoreNormal::AfterFullscreen && (now & GDK_WINDOW_STATE_FULLSCREEN))
            self->m_restore_normal = RestoreNormal::OnRestore;
        bool const restored = (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && !(now & mask);
        if (restored && self->m_restore_normal == RestoreNormal::OnRestore && self->m_normal) {
            self->m_restore_normal = RestoreNormal::No;
            auto place = *self->m_normal;
            gtk_window_move(GTK_WINDOW(self->m_window), place.x, place.y);
            gtk_window_resize(GTK_WINDOW(self->m_window), std::max(1, place.width), std::max(1, place.height));
        }
        if (event->changed_mask & mask)
            self->emit(WindowEvent::Kind::Resized);
        return FALSE;
    }

    // The window system's answer to a move, ours or the user's: the origin
    // reads the new place from here on.
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkWindowImpl*>(data);
        self->remember_normal_place();
        auto origin = self->client_origin();
        if (origin && *origin != self->m_last_origin) {
            self->m_last_origin = *origin;
            self->emit(WindowEvent::Kind::Moved);
        }
        return FALSE;
    }

    // An armed move begins with the first motion of the press that asked for it.
    static void on_motion(GtkEventControllerMotion*, double, double, gpointer data)
    {
        auto* self = static_cast<GtkWindowImpl*>(data);
        Surface& surface = *self->m_surface;
        if (!surface.move_armed())
            return;
        surface.disarm_move();
        GdkEvent* event = gtk_get_current_event();
        if (!event)
            return;
        GdkModifierType state = GdkModifierType(0);
        gdk_event_get_state(event, &state);
        std::uint32_t time = gdk_event_get_time(event);
        gdk_event_free(event);
        if (state & GDK_BUTTON1_MASK)
            gtk_window_begin_move_drag(GTK_WINDOW(self->m_window), 1, surface.press_x(), surface.press_y(), time);
    }

    // Where the window is while neither maximised, full screen nor
    // minimised, and no return from full screen is under way.
    void remember_normal_place()
    {
        GdkWindow* gdk_window = gtk_widget_get_window(m_window);
        auto mask = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
        if (!gdk_window || (gdk_window_get_state(gdk_window) & mask) || m_restore_normal != RestoreNormal::No)
            return;
        Placement place;
        gtk_window_get_position(GTK_WINDOW(m_window), &place.x, &place.y);
        gtk_window_get_size(GTK_WINDOW(m_window), &place.width, &place.height);
        m_normal = place;
    }

    static void on_scale(GObject*, GParamSpec*, gpointer self)
    {
        static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::Kind::ScaleFactorChanged);
    }

    static gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer self)
    {
        // Without a compositor, the web views do not always repaint the part
        // another window uncovered; a window raised to the front is redrawn whole.
        gtk_widget_queue_draw(window);
        static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::Kind::FocusGained);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self)
    {
        static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::Kind::FocusLost);
        return FALSE;
    }

    // Only what the user typed: an event another client sent to the window
    // (XSendEvent) is not a key press of the user's.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        auto* self = static_cast<GtkWindowImpl*>(data);
        // A modifier alone is part of a shortcut still being typed.
        if (event->send_event || event->is_modifier || !self->m_keys || !*self->m_keys)
            return FALSE;
        return (*self->m_keys)(self->m_id, key_press_of(*event));
    }

    static void on_theme(GObject*, GParamSpec*, gpointer self)
    {
        static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::Kind::ThemeChanged);
    }

    WindowId m_id;
    WindowEventSink m_sink;
    KeyFilterSlot m_keys;
    bool m_shadow;
    GtkWidget* m_window = nullptr;
    GtkCssProvider* m_css = nullptr;
    GtkEventController* m_motion = nullptr;
    std::shared_ptr<Surface> m_surface;
    gulong m_theme_handlers[2] = {0, 0};
    int m_last_width = 0;
    int m_last_height = 0;
    std::pair<std::int32_t, std::int32_t> m_last_origin{0, 0};
    // Logical position and size of the window before full screen.
    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Placement> m_before_fullscreen;
    std::optional<Placement> m_normal;
    // A full screen entered from maximised: once it has been entered, the
    // next restore from maximised goes to m_normal.
    enum class RestoreNormal { No, AfterFullscreen, OnRestore };
    RestoreNormal m_restore_normal = RestoreNormal::No;
};

}  // namespace

std::unique_ptr<Window> create_window(WindowOptions const& options, WindowId id, WindowEventSink sink,
                                      KeyFilterSlot keys)
{
    return std::make_unique<GtkWindowImpl>(options, id, std::move(sink), std::move(keys));
}

KeyPress key_press_of(GdkEventKey const& event)
{
    KeyPress key;
    char const* name = gdk_keyval_name(gdk_keyval_to_lower(event.keyval));
    key.key = name ? name : "";
    key.ctrl = event.state & GDK_CONTROL_MASK;
    key.shift = event.state & GDK_SHIFT_MASK;
    key.alt = event.state & GDK_MOD1_MASK;
    return key;
}

std::shared_ptr<Surface> surface_of(Window& window)
{
    auto* impl = dynamic_cast<GtkWindowImpl*>(&window);
    return impl ? impl->surface() : nullptr;
}

}  // namespace sorvel::platform::gtk
