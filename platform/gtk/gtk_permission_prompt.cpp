#include "platform/gtk/gtk_backend.h"

#include <algorithm>

namespace sorvel::platform::gtk {

namespace {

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
    GtkWidget* remember = nullptr;
    bool answered = false;

    // Only a choice of the user is kept: a prompt closed without one is
    // denied this once.
    void give(bool allowed, bool chosen)
    {
        if (answered)
            return;
        answered = true;
        bool keep = chosen && remember && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember));
        if (answer)
            answer(allowed, keep);
    }
};

}  // namespace

GtkWidget* show_permission_prompt(GtkWindow* parent, std::string const& host, std::vector<int> const& kinds,
                                  bool shown, std::function<void(bool allowed, bool remember)> answer)
{
    // Not modal: a page must never be able to block the whole browser with a
    // question, and the loop keeps running while it is open.
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Permiso del sitio", parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                    "Bloquear", GTK_RESPONSE_REJECT, "Permitir", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    std::string text = (host.empty() ? std::string("Esta página") : host) + " " + capability_text(kinds);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    g_object_set(label, "margin", 16, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label);
    // Ticked: the site gets the same answer next time without being asked.
    GtkWidget* remember = gtk_check_button_new_with_mnemonic("_Recordar esta decisión");
    gtk_widget_set_name(remember, "recordar");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), TRUE);
    g_object_set(remember, "margin-start", 16, "margin-end", 16, "margin-bottom", 8, nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), remember);

    auto* prompt = new Prompt{std::move(answer), remember};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        bool chosen = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
        static_cast<Prompt*>(data)->give(response == GTK_RESPONSE_ACCEPT, chosen);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }), prompt);
    // Closed in any other way, with the window or with the page: the request is denied.
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<Prompt*>(data)->give(false, false);
    }), prompt, [](gpointer data, GClosure*) { delete static_cast<Prompt*>(data); }, GConnectFlags(0));

    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    if (shown)
        gtk_widget_show(dialog);
    return dialog;
}

GtkWidget* show_question(GtkWindow* parent, std::string const& title, std::string const& text, char const* no,
                         char const* yes, bool shown, std::function<void(std::optional<bool> yes)> answer)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), parent, GTK_DIALOG_DESTROY_WITH_PARENT, no,
                                                    GTK_RESPONSE_REJECT, yes, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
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
            if (answered)
                return;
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
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }), question);
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<Question*>(data)->give(std::nullopt);
    }), question, [](gpointer data, GClosure*) { delete static_cast<Question*>(data); }, GConnectFlags(0));

    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    if (shown)
        gtk_widget_show(dialog);
    return dialog;
}

}  // namespace sorvel::platform::gtk
