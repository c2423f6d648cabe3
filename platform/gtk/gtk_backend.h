#pragma once
// The pieces of the GTK backend, as the toolkit object puts them together.

#include "platform/gtk/gtk_surface.h"
#include "platform/platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::platform::gtk {

using WindowEventSink = std::shared_ptr<std::function<void(WindowEvent)>>;
// Shared by the toolkit and its windows, so that a filter set later reaches
// every window.
using KeyFilterSlot = std::shared_ptr<KeyFilter>;

// How many modal dialogs run a nested main loop from inside an engine signal
// (the print dialog). While one does, the loop's queue is left alone: an event
// handled then could destroy the very view whose signal is still running.
inline int& modal_depth()
{
    static int depth = 0;
    return depth;
}

std::unique_ptr<Window> create_window(WindowOptions const&, WindowId, WindowEventSink, KeyFilterSlot);

// What the key filter sees of a key event.
KeyPress key_press_of(GdkEventKey const&);
// The surface of a window made by create_window, or null for any other.
std::shared_ptr<Surface> surface_of(Window&);

// `context` runs the view; `profile` is the context whose data the view's
// profile operations act on; a `related` view, when given, lends the view its
// engine process.
std::unique_ptr<WebView> create_web_view(std::shared_ptr<Surface>, WebKitWebContext* context, WebKitWebContext* profile,
                                         WebKitWebView* related, WebViewOptions);
// The engine's view behind a view made by create_web_view.
WebKitWebView* engine_view_of(WebView&);

std::unique_ptr<EdgeStrip> create_edge_strip(std::shared_ptr<Surface>, Cursor, std::function<void()> on_press);

// A small non-modal question over `parent`; `answer` is called once, with
// false when the dialog is closed without a choice. Returns the dialog, so
// that its owner can hide it with its page and close it early. A dialog for a
// page that is not on screen starts hidden.
GtkWidget* show_permission_prompt(GtkWindow* parent, std::string const& host, std::vector<int> const& kinds,
                                  bool shown, std::function<void(bool allowed)> answer);

}  // namespace sorvel::platform::gtk
