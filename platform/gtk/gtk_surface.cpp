/*
 * Keeps the widgets laid over a window in a list sorted from bottom to top, with their rectangles
 * in logical pixels. Adding or raising a widget gives it a fresh order number and restacks the
 * overlay to match the list. Placing one stores its new rectangle and asks for a layout, which
 * reads it back through child_position. The presses watched by track_presses are kept here too,
 * for later window moves.
 */
#include "platform/gtk/gtk_surface.h"

#include <algorithm>
#include <cmath>

namespace sorvel::platform::gtk {

namespace {

// Physical to logical, covering at least every physical pixel of the rectangle.
GdkRectangle to_logical(Rect r, int s)
{
    if (s < 1)
        s = 1;
    // Integer division rounds toward zero, so negative values need their own branch: with s = 2,
    // -3 gives -2 here and -1 in ceil_div.
    auto floor_div = [s](std::int64_t v) { return static_cast<int>(v >= 0 ? v / s : -((-v + s - 1) / s)); };
    auto ceil_div = [s](std::int64_t v) { return static_cast<int>(v >= 0 ? (v + s - 1) / s : -((-v) / s)); };
    int x = floor_div(r.x);
    int y = floor_div(r.y);
    // Summed in 64 bits so that a large x plus width cannot overflow. With s = 2, x = 3 and width
    // 4 run from 1 to 4, a logical width of 3 that covers physical 2 to 8.
    int right = ceil_div(static_cast<std::int64_t>(r.x) + std::max(r.width, 0));
    int bottom = ceil_div(static_cast<std::int64_t>(r.y) + std::max(r.height, 0));
    // An empty rectangle still gets one logical pixel each way.
    return GdkRectangle{x, y, std::max(1, right - x), std::max(1, bottom - y)};
}

}  // namespace

int Surface::scale() const
{
    return m_window ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window))) : 1;
}

void Surface::add(GtkWidget* widget, int layer, Rect physical)
{
    if (!m_overlay)
        return;
    // Recorded before the overlay gets the widget, so that a position asked for from then on is
    // found.
    m_children.push_back(Child{widget, layer, m_next_order++, to_logical(physical, scale())});
    gtk_overlay_add_overlay(m_overlay, widget);
    restack();
}

void Surface::remove(GtkWidget* widget)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [widget](Child const& c) { return c.widget == widget; });
    if (it == m_children.end())
        return;
    m_children.erase(it);
    // The widget may already have left the overlay by another way; its record is dropped all the
    // same.
    if (m_overlay && gtk_widget_get_parent(widget) == GTK_WIDGET(m_overlay)) {
        gtk_container_remove(GTK_CONTAINER(m_overlay), widget);
        // What lay under the removed view is drawn again at once; a composited
        // page below would otherwise keep the removed view's last picture.
        gtk_widget_queue_draw(GTK_WIDGET(m_overlay));
    }
}

void Surface::place(GtkWidget* widget, Rect physical)
{
    for (auto& child : m_children) {
        if (child.widget != widget)
            continue;
        GdkRectangle logical = to_logical(physical, scale());
        // Different physical rectangles can round to the same logical one: at scale 2, x = 4 with
        // width 4 and x = 5 with width 3 both run from 2 to 4, and need no new layout.
        if (logical.x == child.logical.x && logical.y == child.logical.y && logical.width == child.logical.width
            && logical.height == child.logical.height)
            return;
        child.logical = logical;
        gtk_widget_queue_resize(widget);
        return;
    }
}

void Surface::raise(GtkWidget* widget)
{
    for (auto& child : m_children) {
        if (child.widget == widget) {
            // The highest number yet puts it last within its layer; a higher layer still lies
            // above it.
            child.order = m_next_order++;
            restack();
            return;
        }
    }
}

// Needs a live overlay: add returns early without one, and after detach the list is empty, so
// raise finds nothing to restack.
void Surface::restack()
{
    std::stable_sort(m_children.begin(), m_children.end(), [](Child const& a, Child const& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.order < b.order;
    });
    // The overlay stacks its children's windows in list order, and input
    // goes to the topmost window at a point.
    for (std::size_t i = 0; i < m_children.size(); ++i)
        gtk_overlay_reorder_overlay(m_overlay, m_children[i].widget, static_cast<int>(i));
}

std::vector<Surface::Child> Surface::topmost_first() const
{
    return {m_children.rbegin(), m_children.rend()};
}

// Returns false for an unknown widget and leaves allocation untouched.
bool Surface::child_position(GtkWidget* widget, GdkRectangle* allocation) const
{
    for (auto const& child : m_children) {
        if (child.widget == widget) {
            *allocation = child.logical;
            return true;
        }
    }
    return false;
}

void Surface::remember_press(GdkEventButton const* event)
{
    // Other buttons leave the last primary press in place.
    if (event && event->button == 1) {
        m_press_time = event->time;
        m_press_x = static_cast<int>(event->x_root);
        m_press_y = static_cast<int>(event->y_root);
    }
}

std::uint32_t Surface::press_time() const
{
    return m_press_time;
}

void track_presses(GtkWidget* widget, std::weak_ptr<Surface> surface)
{
    // Each handler owns its own heap copy of the weak pointer, deleted when its closure goes. The
    // surface may thus die before the widget, and lock then fails quietly.
    auto release = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Surface>*>(data); };
    g_signal_connect_data(
        widget, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            if (auto surface = static_cast<std::weak_ptr<Surface>*>(data)->lock())
                surface->remember_press(event);
            // FALSE lets the event go on to the widget's own handling.
            return FALSE;
        }),
        new std::weak_ptr<Surface>(surface), release, GConnectFlags(0));
    g_signal_connect_data(
        widget, "button-release-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            if (auto surface = static_cast<std::weak_ptr<Surface>*>(data)->lock(); surface && event->button == 1)
                surface->disarm_move();
            return FALSE;
        }),
        new std::weak_ptr<Surface>(std::move(surface)), release, GConnectFlags(0));
}

}  // namespace sorvel::platform::gtk
