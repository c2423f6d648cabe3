/*
 * Puts the context menu that WebKitGTK builds into Spanish, and makes the file filter that lets
 * HTML bookmark files through. One table gives the Spanish label of a stock action, and null from
 * it means that the action has no fixed text. relabel_context_menu edits a menu in two passes: the
 * first takes out an engine item that the table cannot name, the second swaps each item the table
 * knows for a new one. It calls itself on submenus, so nested menus get the same two passes.
 */
#include "platform/gtk/gtk_backend.h"

#include <string_view>

namespace sorvel::platform::gtk {

// Both passes of relabel_context_menu lean on this table: a label marks an item for replacement
// and also protects it from removal, while null leaves its text alone. The strings are literals,
// so the caller frees nothing.
char const* spanish_menu_label(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "Abrir enlace";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "Abrir enlace en una ventana nueva";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "Descargar el archivo enlazado";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "Copiar la dirección del enlace";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return "Abrir imagen en una ventana nueva";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "Guardar imagen";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "Copiar imagen";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "Copiar la dirección de la imagen";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return "Abrir marco en una ventana nueva";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "Atrás";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "Adelante";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "Detener";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "Recargar";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Copiar";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Cortar";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Pegar";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Eliminar";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Seleccionar todo";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "Métodos de entrada";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "Insertar carácter de control Unicode";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "No hay sugerencias";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Ignorar la ortografía";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Añadir al diccionario";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "Ignorar la gramática";
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return "Fuente";
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return "Negrita";
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return "Cursiva";
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return "Subrayado";
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return "Contorno";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "Inspeccionar elemento";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW: return "Abrir vídeo en una ventana nueva";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return "Abrir audio en una ventana nueva";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD: return "Copiar la dirección del vídeo";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return "Copiar la dirección del audio";
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS: return "Mostrar los controles";
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP: return "Repetir";
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return "Pantalla completa";
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY: return "Reproducir";
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE: return "Pausa";
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return "Silenciar";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK: return "Descargar vídeo";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return "Descargar audio";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "Insertar emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Pegar como texto sin formato";
    // These actions have no text of their own to translate: a spelling guess, for instance, shows
    // the suggested word. They are listed in place of a default so that a compiler with switch
    // warnings on can point out an action not handled here.
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: break;
    }
    // Also reached by a value outside the cases above, such as an action that a newer WebKitGTK
    // adds; its item then keeps the engine's text.
    return nullptr;
}

// The filter comes back with a floating reference, which the file chooser it is added to takes
// over.
GtkFileFilter* bookmark_file_filter()
{
    // The toolkit's patterns tell capitals apart, and exported files are
    // often named BOOKMARKS.HTM or Favoritos.Html.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Marcadores HTML");
    // A pattern has to match the whole name, and each bracket takes one letter in either case:
    // Favoritos.Html passes here, while BOOKMARKS.HTM lacks the last letter and passes only the
    // next pattern.
    gtk_file_filter_add_pattern(filter, "*.[Hh][Tt][Mm][Ll]");
    gtk_file_filter_add_pattern(filter, "*.[Hh][Tt][Mm]");
    return filter;
}

namespace {

// Items the engine adds under a name of its own, with no stock action to
// give them a Spanish one: they go.
bool untranslated_engine_item(WebKitContextMenuItem* item)
{
    if (spanish_menu_label(webkit_context_menu_item_get_stock_action(item)))
        return false;
    // WebKit's item has no getter for its title, so the text is read through its GtkAction, a type
    // GTK 3 marks as deprecated; the macros silence the warnings for these lines alone.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    // The label still belongs to the action. Without an action or a label the answer is false and
    // the item stays, as it does when the text differs in any way from the one compared below.
    char const* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label && std::string_view(label) == "Copy Link with Highlight";
}

}  // namespace

// Works in place. Items without a Spanish label keep their position and text, though a submenu
// under them is still translated.
void relabel_context_menu(WebKitContextMenu* menu)
{
    // Runs from the end because a removal shifts the later items down by one, and those have been
    // visited already. With three items it visits 2, 1 and 0; with none the test fails at once,
    // before the wrapped unsigned value could be used.
    for (guint position = webkit_context_menu_get_n_items(menu); position-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
        if (item && !webkit_context_menu_item_is_separator(item) && untranslated_engine_item(item))
            webkit_context_menu_remove(menu, item);
    }
    // The engine draws each item from the text it was made with, so an item
    // is replaced by one of the same action with the Spanish text, in its
    // place, keeping whether it can be chosen now and its submenu.
    guint count = webkit_context_menu_get_n_items(menu);
    // The count is taken after the removals and stays right throughout, since each replacement
    // takes one item out and puts one back at the same position.
    for (guint position = 0; position < count; ++position) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
        if (!item || webkit_context_menu_item_is_separator(item))
            continue;
        WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
        // Done before the label is looked up, so that a parent with no Spanish label still gets
        // its submenu translated.
        if (submenu)
            relabel_context_menu(submenu);
        char const* label = spanish_menu_label(webkit_context_menu_item_get_stock_action(item));
        if (!label)
            continue;
        // Read while the item is still in the menu, since removing it can free it. An item with no
        // action counts as enabled.
        GAction* old_action = webkit_context_menu_item_get_gaction(item);
        bool enabled = !old_action || g_action_get_enabled(old_action);
        WebKitContextMenuItem* relabelled = nullptr;
        if (submenu) {
            // A submenu can hang from only one item at a time, so the old item must go before the
            // new one is made. The extra reference keeps the submenu alive in between.
            g_object_ref(submenu);
            webkit_context_menu_remove(menu, item);
            relabelled = webkit_context_menu_item_new_with_submenu(label, submenu);
            g_object_unref(submenu);
        } else {
            // The order is the reverse of the branch above: the stock action is read from the old
            // item, which may be gone once removed. Keeping that action is what makes the new item
            // do the same thing.
            relabelled = webkit_context_menu_item_new_from_stock_action_with_label(
                webkit_context_menu_item_get_stock_action(item), label);
            webkit_context_menu_remove(menu, item);
        }
        // A new item does not inherit the old one's state, and only a GSimpleAction offers a
        // setter for it.
        if (GAction* action = webkit_context_menu_item_get_gaction(relabelled); action && G_IS_SIMPLE_ACTION(action))
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
        webkit_context_menu_insert(menu, relabelled, static_cast<gint>(position));
    }
}

}  // namespace sorvel::platform::gtk
