/*
 * Asks the user yes-or-no questions without blocking: a bar for a page's permission request and a
 * dialog for a question worded by the caller. Both functions return their widget at once, and the
 * result reaches the callback later, at most once. A small heap object carries the callback and is
 * freed with the widget's "destroy" connection, so destroying the widget also settles an open
 * question. With no choice made, the bar reports a refusal that is not to be remembered, while the
 * dialog reports no value.
 */
#include "platform/gtk/gtk_backend.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sorvel::platform::gtk {

namespace {

// Kinds 1 and 2 are looked for anywhere in the list and come before the rest, so {4, 1} gives the
// microphone text. Without them the first kind decides.
std::string capability_text(std::vector<int> const& kinds)
{
    bool microphone = std::find(kinds.begin(), kinds.end(), 1) != kinds.end();
    bool camera = std::find(kinds.begin(), kinds.end(), 2) != kinds.end();
    if (camera && microphone)
        return "quiere usar tu cámara y tu micrófono";
    if (camera)
        return "quiere usar tu cámara";
    if (microphone)
        return "quiere usar tu micrófono";
    // An empty list becomes 0, which no case names, and so gets the general wording.
    int kind = kinds.empty() ? 0 : kinds.front();
    switch (kind) {
    case 3: return "quiere usar tu ubicación";
    case 4: return "quiere mostrarte notificaciones";
    case 5: return "quiere usar los sensores de movimiento";
    case 6: return "quiere leer tu portapapeles";
    default: return "quiere un permiso";
    }
}

struct Prompt {
    std::function<void(bool, bool)> answer;
    // Borrowed from the bar, which destroys it along with its other children.
    GtkWidget* remember = nullptr;
    // The user's choice, given when the bar goes.
    std::optional<bool> allowed;
    // Copy of the tick box, taken before the bar is destroyed.
    bool keep = false;
};

// The bar's own look: GNOME Web's question bar, a little lower, so that the
// page keeps as much of its area as it can.
constexpr char BAR_CSS[] = "infobar#aviso-permiso > revealer > box { padding: 4px 12px; }"
                           "infobar#aviso-permiso button { padding: 2px 12px; min-height: 26px; }";

// The provider is made once and kept for the life of the program. Adding the same one to a screen
// again replaces the earlier entry, so many bars do not pile up styles.
void style_bar(GtkWidget* bar)
{
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, BAR_CSS, -1, nullptr);
        return css;
    }();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

GtkWidget* make_permission_bar(std::string const& host, std::vector<int> const& kinds,
                               std::function<void(bool allowed, bool remember)> answer)
{
    GtkWidget* bar = gtk_info_bar_new();
    // BAR_CSS selects by this name. The style is installed for the whole screen, and the name
    // keeps it off other info bars.
    gtk_widget_set_name(bar, "aviso-permiso");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), FALSE);
    style_bar(bar);
    std::string text = (host.empty() ? std::string("Esta página") : host) + " " + capability_text(kinds);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar));
    gtk_container_add(GTK_CONTAINER(content), label);
    // Ticked: the site gets the same answer next time without being asked.
    GtkWidget* remember = gtk_check_button_new_with_mnemonic("_Recordar esta decisión");
    gtk_widget_set_name(remember, "recordar");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), TRUE);
    gtk_container_add(GTK_CONTAINER(content), remember);
    for (auto [name, response] : {std::pair{"Bloquear", GTK_RESPONSE_REJECT}, {"Permitir", GTK_RESPONSE_ACCEPT}}) {
        GtkWidget* button = gtk_info_bar_add_button(GTK_INFO_BAR(bar), name, response);
        // A click then leaves the keyboard focus where it was, for example in the page.
        gtk_widget_set_focus_on_click(button, FALSE);
    }
    gtk_widget_set_focus_on_click(remember, FALSE);

    // Owned by the "destroy" connection below, whose last argument deletes it; the "response"
    // handler only borrows it.
    auto* prompt = new Prompt{std::move(answer), remember};
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint response, gpointer data) {
        auto* prompt = static_cast<Prompt*>(data);
        // Any other response leaves the bar up and the question open.
        if (response != GTK_RESPONSE_ACCEPT && response != GTK_RESPONSE_REJECT)
            return;
        prompt->allowed = response == GTK_RESPONSE_ACCEPT;
        // Must come before the destroy call, which runs the "destroy" handler and may free prompt;
        // nothing may touch prompt after it.
        prompt->keep = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prompt->remember));
        gtk_widget_destroy(GTK_WIDGET(bar));
    }), prompt);
    // Gone in any other way, with the page or its tab: denied this once.
    g_signal_connect_data(bar, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* prompt = static_cast<Prompt*>(data);
        // GTK can emit "destroy" more than once, so the callback is moved out and a second run
        // finds it empty. Blocking with the box ticked gives (false, true); a bar that goes with
        // its tab gives (false, false).
        auto answer = std::exchange(prompt->answer, nullptr);
        if (answer)
            answer(prompt->allowed.value_or(false), prompt->allowed && prompt->keep);
    }), prompt, [](gpointer data, GClosure*) { delete static_cast<Prompt*>(data); }, GConnectFlags(0));

    // Shows what is inside the bar, not the bar itself, which is left to the caller.
    gtk_widget_show_all(content);
    return bar;
}

GtkWidget* show_question(GtkWindow* parent, std::string const& title, std::string const& text, char const* no,
                         char const* yes, bool shown, std::function<void(std::optional<bool> yes)> answer)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), parent, GTK_DIALOG_DESTROY_WITH_PARENT, no,
                                                    GTK_RESPONSE_REJECT, yes, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    // Enter thus picks the "no" answer unless the user moves to the other button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    g_object_set(label, "margin", 16, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label);

    struct Question {
        std::function<void(std::optional<bool>)> answer;
        bool answered = false;
        void give(std::optional<bool> yes)
        {
            // Answering destroys the dialog, and its "destroy" handler calls give again. After a
            // "yes" the callback gets true, and the later call with no value stops here.
            if (answered)
                return;
            // Set before the callback runs, so that a callback which destroys the dialog itself
            // does not get a second answer.
            answered = true;
            if (answer)
                answer(yes);
        }
    };
    auto* question = new Question{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* question = static_cast<Question*>(data);
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
            question->give(response == GTK_RESPONSE_ACCEPT);
        // Closing the window arrives as another response: nothing is given above, and the
        // "destroy" handler then reports no value.
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }), question);
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<Question*>(data)->give(std::nullopt);
    }), question, [](gpointer data, GClosure*) { delete static_cast<Question*>(data); }, GConnectFlags(0));

    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    // With shown false the dialog is complete but stays hidden until the caller shows it.
    if (shown)
        gtk_widget_show(dialog);
    return dialog;
}

}  // namespace sorvel::platform::gtk
