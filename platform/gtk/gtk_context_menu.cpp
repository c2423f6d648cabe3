#include "platform/gtk/gtk_backend.h"

namespace sorvel::platform::gtk {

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
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: break;
    }
    return nullptr;
}

void relabel_context_menu(WebKitContextMenu* menu)
{
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item))
            continue;
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item))
            relabel_context_menu(submenu);
        char const* label = spanish_menu_label(webkit_context_menu_item_get_stock_action(item));
        if (!label)
            continue;
        // The item's own action keeps what it does and its submenu; only the
        // text it shows changes. The menu widgets are made from it afterwards.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GtkAction* action = webkit_context_menu_item_get_action(item))
            gtk_action_set_label(action, label);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

}  // namespace sorvel::platform::gtk
