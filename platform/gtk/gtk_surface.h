#pragma once
// What a window shares with the views and strips placed in it: the stacking
// container, the stacking order and the last button press (for drags that the
// loop starts after the press has been handled).

#include "platform/platform.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvel::platform::gtk {

// Edge strips stay above every web view layer.
inline constexpr int strip_layer = 100;

class Surface {
public:
    Surface(WindowId id, GtkWindow* window, GtkOverlay* overlay)
        : m_id(id), m_window(window), m_overlay(overlay) { }

    WindowId id() const { return m_id; }
    GtkWindow* window() const { return m_window; }
    GtkOverlay* overlay() const { return m_overlay; }
    int scale() const;

    void add(GtkWidget*, int layer, Rect physical);
    void remove(GtkWidget*);
    void place(GtkWidget*, Rect physical);
    // To the top of its own layer.
    void raise(GtkWidget*);

    // Children from the topmost down, with their rectangles in logical
    // pixels relative to the window.
    struct Child {
        GtkWidget* widget = nullptr;
        int layer = 0;
        std::uint64_t order = 0;
        GdkRectangle logical{0, 0, 1, 1};
    };
    std::vector<Child> topmost_first() const;

    void remember_press(GdkEventButton const*);
    std::uint32_t press_time() const;

    // A move of the window asked for during a press starts with the first
    // motion of that press, not at once: a press that is released where it
    // was stays a click, so the page still sees the second press of a
    // double click.
    void arm_move() { m_move_armed = true; }
    void disarm_move() { m_move_armed = false; }
    bool move_armed() const { return m_move_armed; }
    // Where the last press was, in root coordinates, so that an armed move
    // follows the pointer from the press on.
    int press_x() const { return m_press_x; }
    int press_y() const { return m_press_y; }

    // Called by the overlay for each of its children.
    bool child_position(GtkWidget*, GdkRectangle*) const;

    // The window is gone; its container with it.
    void detach() { m_window = nullptr; m_overlay = nullptr; m_children.clear(); }

private:
    void restack();

    WindowId m_id;
    GtkWindow* m_window;
    GtkOverlay* m_overlay;
    std::vector<Child> m_children;   // bottom to top
    std::uint64_t m_next_order = 0;
    std::uint32_t m_press_time = GDK_CURRENT_TIME;
    bool m_move_armed = false;
    int m_press_x = 0;
    int m_press_y = 0;
};

// Watches every button press on a child so that a later drag of the window
// can give the window manager the time and place of the press that started
// it; a release disarms a move that never began.
void track_presses(GtkWidget*, std::weak_ptr<Surface>);

}  // namespace sorvel::platform::gtk
