/*
 * Shows a page's alert, confirm, prompt or leave question in a GTK dialog and hands the answer
 * back to WebKit. show_script_dialog builds the widgets and ties a heap-allocated PendingDialog to
 * the dialog, which frees it at the end of its own life. A button press and the dialog's
 * destruction both lead to give, where the first call settles the answer and later ones do
 * nothing. The page therefore gets one answer however the dialog goes away.
 */
#include "platform/gtk/gtk_backend.h"

#include <memory>

#include "platform/dialog_text.h"

namespace sorvel::platform::gtk {

namespace {

struct PendingDialog {
    WebKitScriptDialog* script = nullptr;
    GtkWidget* entry = nullptr;
    std::function<void(bool)> done;
    bool answered = false;

    // After a button press this runs twice: once from the response handler and again, with false,
    // when the destroyed dialog frees its data. The entry is read only when accepted is true, and
    // that comes only from the response handler, while the entry still exists.
    void give(bool accepted)
    {
        if (answered)
            return;
        // Set before the calls below, so that a call coming back in through done finds the
        // question already settled.
        answered = true;
        auto type = webkit_script_dialog_get_dialog_type(script);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(script, accepted);
        // A prompt answered with Cancelar gives the page null, as its
        // default text would not.
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted && entry)
            webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(entry)));
        // The answer must be set before this, since closing lets the page's script go on with it.
        // The unref then gives back the reference taken when the PendingDialog was made, so script
        // must not be used afterwards.
        webkit_script_dialog_close(script);
        webkit_script_dialog_unref(script);
        script = nullptr;
        if (done)
            done(accepted);
    }
};

}  // namespace

// The returned dialog belongs to GTK until it is destroyed. With shown false it is fully built but
// hidden, and its question stays open until the caller shows or destroys it.
GtkWidget* show_script_dialog(GtkWindow* parent, WebKitScriptDialog* script, std::string const& host, bool shown,
                              std::function<void(bool accepted)> done)
{
    auto type = webkit_script_dialog_get_dialog_type(script);
    std::string const site = host.empty() ? std::string("esta página") : host;
    std::string title;
    char const* message = webkit_script_dialog_get_message(script);
    std::string text = dialog_text(message ? message : "");
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: title = "Mensaje de " + site; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: title = "Pregunta de " + site; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: title = "Pregunta de " + site; break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // The page's own words are never shown here: engines ignore them so
        // that a page cannot make the question say something else.
        title = "¿Salir de esta página?";
        text = "Es posible que no se guarden los cambios que hayas hecho en " + site + ".";
        break;
    }
    // Not modal: the browser keeps running while a page waits for its answer,
    // and the page stays blocked until it gets one.
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // When the parent window is destroyed the dialog goes too, which answers false through the
    // data's destroy function instead of leaving the page blocked.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 420, -1);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancelar", GTK_RESPONSE_CANCEL);
    GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(dialog), "Aceptar", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    g_object_set(box, "margin", 16, nullptr);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        GtkWidget* heading = gtk_label_new(nullptr);
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
        gtk_label_set_markup(GTK_LABEL(heading), markup);
        g_free(markup);
        gtk_label_set_xalign(GTK_LABEL(heading), 0);
        gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
    }
    // A plain label, not markup: tags in the page's message appear as written.
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // The size is in bytes of UTF-8, not letters: 1001 times "ñ" makes 2002 bytes and already
    // scrolls.
    if (text.size() > 2000) {
        // A long text scrolls inside a dialog that stays within the screen.
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 300);
        gtk_container_add(GTK_CONTAINER(scroller), label);
        gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }

    // The reference keeps the script dialog valid after this function returns, as the answer comes
    // later.
    auto* pending = new PendingDialog{webkit_script_dialog_ref(script), nullptr, std::move(done)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        pending->entry = gtk_entry_new();
        char const* initial = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(pending->entry), dialog_text(initial ? initial : "").c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
        gtk_box_pack_start(GTK_BOX(box), pending->entry, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(content), box);
    // From here the dialog owns pending, which no other code may delete.
    g_object_set_data_full(G_OBJECT(dialog), "sorvel-script-dialog", pending, [](gpointer data) {
        auto* p = static_cast<PendingDialog*>(data);
        p->give(false);  // closed without an answer: as Cancelar
        delete p;
    });
    // The answer goes first because destroying the dialog takes the entry with it and may free
    // pending.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         static_cast<PendingDialog*>(data)->give(response == GTK_RESPONSE_OK);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    // Only the content is shown here, so that the dialog itself stays hidden when shown is false.
    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    // Enter answers Aceptar, Escape Cancelar, as in every dialog.
    gtk_widget_grab_focus(pending->entry ? pending->entry : accept);
    // A page that is not on screen asks once it is shown again.
    if (shown) {
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }
    return dialog;
}

}  // namespace sorvel::platform::gtk
