/*
 * Provides a nearly invisible strip that lies over the page on a Surface, shows a resize cursor
 * and turns left presses into a callback. The strip is added to the surface when built, appears
 * when place gives it bounds, and can be hidden and placed again. It holds the surface weakly, so
 * it does not keep it alive and has to lock it before each use. The GTK handlers carry a bare
 * pointer to the strip, which is why the destructor disconnects them first.
 */
#include "platform/gtk/gtk_backend.h"

namespace sorvel::platform::gtk {

namespace {

// These are CSS cursor names, the form gdk_cursor_new_from_name looks up. Arrow leaves the switch
// and gets "default".
char const* cursor_name(Cursor cursor)
{
    switch (cursor) {
    case Cursor::SizeWE: return "ew-resize";
    case Cursor::SizeNS: return "ns-resize";
    case Cursor::SizeNESW: return "nesw-resize";
    case Cursor::SizeNWSE: return "nwse-resize";
    case Cursor::Arrow: break;
    }
    return "default";
}

// Nearly transparent, so that the page shows through, but an opaque target for
// the pointer: its own window takes the presses before the page can see them.
constexpr char strip_css[] = "#SorvelEdge { background-image: none; background-color: rgba(0,0,0,0.012); }";

class GtkEdgeStrip final : public EdgeStrip {
public:
    // The surface must not be null, as it is used directly here; on_press and on_enter may both be
    // empty.
    GtkEdgeStrip(std::shared_ptr<Surface> surface, Cursor cursor, std::function<void()> on_press,
                 std::function<void()> on_enter)
        : m_surface(surface)
        , m_cursor(cursor)
        , m_on_press(std::move(on_press))
        , m_on_enter(std::move(on_enter))
    {
        m_box = gtk_event_box_new();
        // The strip owns a reference of its own, so m_box stays a valid pointer even if the
        // surface goes first and destroys the widget.
        g_object_ref_sink(m_box);
        gtk_widget_set_name(m_box, "SorvelEdge");
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(m_box), TRUE);
        gtk_event_box_set_above_child(GTK_EVENT_BOX(m_box), TRUE);
        gtk_widget_add_events(m_box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, strip_css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(m_box), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        // Connected after the default handler, which is the one that creates the window the cursor
        // is set on.
        g_signal_connect_after(m_box, "realize", G_CALLBACK(on_realize), this);
        g_signal_connect(m_box, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(m_box, "button-release-event", G_CALLBACK(on_button_release), this);
        // on_enter_notify calls m_on_enter without testing it, so it is connected only when there
        // is something to call.
        if (m_on_enter)
            g_signal_connect(m_box, "enter-notify-event", G_CALLBACK(on_enter_notify), this);
        surface->add(m_box, strip_layer, Rect{0, 0, 1, 1});
        // A show_all on a container must not reveal the strip before place has replaced the 1 by 1
        // placeholder bounds.
        gtk_widget_set_no_show_all(m_box, TRUE);
    }

    ~GtkEdgeStrip() override
    {
        g_signal_handlers_disconnect_by_data(m_box, this);
        if (auto surface = m_surface.lock())
            surface->remove(m_box);
        gtk_widget_destroy(m_box);
        g_object_unref(m_box);
    }

    void place(Rect bounds) override
    {
        auto surface = m_surface.lock();
        if (!surface)
            return;
        surface->place(m_box, bounds);
        surface->raise(m_box);
        gtk_widget_show(m_box);
    }

    void hide() override { gtk_widget_hide(m_box); }

private:
    static void on_realize(GtkWidget* widget, gpointer data)
    {
        auto* self = static_cast<GtkEdgeStrip*>(data);
        GdkWindow* window = gtk_widget_get_window(widget);
        if (!window)
            return;
        // The cursor is null when the theme lacks that name; the window then uses its parent's
        // cursor, and there is nothing to release.
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(self->m_cursor));
        gdk_window_set_cursor(window, cursor);
        if (cursor)
            g_object_unref(cursor);
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<GtkEdgeStrip*>(data);
        // GDK reports a double click as two plain presses plus an extra GDK_2BUTTON_PRESS event.
        // The type test drops the extra one, so on_press runs twice, not three times.
        if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
            if (auto surface = self->m_surface.lock())
                surface->remember_press(event);
            if (self->m_on_press)
                self->m_on_press();
        }
        // Presses of the other buttons end here too, without any action, so they do not travel on
        // to the parent widgets.
        return TRUE;
    }

    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer) { return TRUE; }

    static gboolean on_enter_notify(GtkWidget*, GdkEventCrossing*, gpointer data)
    {
        static_cast<GtkEdgeStrip*>(data)->m_on_enter();
        return FALSE;
    }

    std::weak_ptr<Surface> m_surface;
    Cursor m_cursor;
    std::function<void()> m_on_press;
    std::function<void()> m_on_enter;
    GtkWidget* m_box = nullptr;
};

}  // namespace

std::unique_ptr<EdgeStrip> create_edge_strip(std::shared_ptr<Surface> surface, Cursor cursor,
                                             std::function<void()> on_press, std::function<void()> on_enter)
{
    return std::make_unique<GtkEdgeStrip>(std::move(surface), cursor, std::move(on_press), std::move(on_enter));
}

}  // namespace sorvel::platform::gtk
