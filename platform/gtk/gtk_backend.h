#pragma once
// The pieces of the GTK backend, as the toolkit object puts them together.

#include "platform/gtk/gtk_surface.h"
#include "platform/platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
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

// Whether the loop's drain handler is running.
inline bool& draining()
{
    static bool running = false;
    return running;
}

// What the running loop does while an engine signal waits for it (a
// new-window request): Toolkit::run's `waiting` handler, null outside run.
inline DrainHandler*& waiting_drain()
{
    static DrainHandler* handler = nullptr;
    return handler;
}

// Called when a page's load is over in a view of a normal tab or a private
// one: a good time to start a spare engine process. Empty when none is kept.
inline std::function<void()>& page_load_over()
{
    static std::function<void()> hook;
    return hook;
}

// Wakes the loop thread while it sleeps inside an engine signal: rung by every
// post to the loop and by a worker that has finished.
class LoopBell {
public:
    void ring()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_rings;
        }
        m_rung.notify_all();
    }
    std::uint64_t rings()
    {
        std::lock_guard lock(m_mutex);
        return m_rings;
    }
    // Returns once the bell has rung after `seen` was read.
    void wait_past(std::uint64_t seen)
    {
        std::unique_lock lock(m_mutex);
        m_rung.wait(lock, [&] { return m_rings != seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_rung;
    std::uint64_t m_rings = 0;
};

inline LoopBell& loop_bell()
{
    static LoopBell bell;
    return bell;
}

// The opener of a new-window request: valid while the engine's "create"
// signal runs, and only on the loop thread.
struct GtkOpener final : NewWindowOpener {
    WebKitWebView* view = nullptr;  // null once the signal has returned
    bool user_gesture = false;      // the request came from the user's input
    // The opening view's liveness token and the input the request came
    // with, so that one input gives one download across its windows.
    std::shared_ptr<void> source;
    std::uint64_t input = 0;
};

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

std::unique_ptr<EdgeStrip> create_edge_strip(std::shared_ptr<Surface>, Cursor, std::function<void()> on_press,
                                             std::function<void()> on_enter = {});

// The permission prompt: a bar that its owner places above its page (never a
// window of its own, and never part of the page). `answer` is called once,
// when the bar is destroyed: with the user's choice, or with a denial not to
// be remembered when the bar goes without one (the page left, the tab
// closed). Clicking it leaves the keyboard where it was.
GtkWidget* make_permission_bar(std::string const& host, std::vector<int> const& kinds,
                               std::function<void(bool allowed, bool remember)> answer);

// A small non-modal question with two buttons:
// `answer` is called once, with true for `yes`, false for `no`, and nullopt
// when the dialog goes without a choice.
GtkWidget* show_question(GtkWindow* parent, std::string const& title, std::string const& text, char const* no,
                         char const* yes, bool shown, std::function<void(std::optional<bool> yes)> answer);

// A page's alert, confirm, prompt or leave-page question, with the buttons
// "Aceptar" and "Cancelar"; `done` gets the answer once, also when the dialog
// is destroyed unanswered (as Cancelar). It names the site by `host`; it
// starts hidden unless `shown`, for a page that is not on screen.
GtkWidget* show_script_dialog(GtkWindow* parent, WebKitScriptDialog* script, std::string const& host, bool shown,
                              std::function<void(bool accepted)> done);

// Gives every item the engine put into a page's context menu its Spanish
// label; items the program added itself are left as they are.
void relabel_context_menu(WebKitContextMenu* menu);
// The import chooser's one filter: HTML files, whatever the case of their ending.
GtkFileFilter* bookmark_file_filter();
// The Spanish label of an engine item, or nullptr when it keeps its own
// (a spelling guess is the word itself).
char const* spanish_menu_label(WebKitContextMenuAction action);

}  // namespace sorvel::platform::gtk
