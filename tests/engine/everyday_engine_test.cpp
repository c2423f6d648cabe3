// The engine's failures and menus as the program gets them.

#include "engine/harness.h"

#include "platform/gtk/gtk_backend.h"
#include "support/e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using Cause = platform::LoadFailure::Cause;

namespace {

// Drives the GTK backend and checks what reaches the program: why a load failed, how the context
// menu reads, which files the import chooser lists. The fixture adds nothing of its own; GtkTest
// supplies the toolkit, the window and a web context. The load test follows a view's callbacks
// through a shared log and pumps the main context until they arrive. The menu and filter tests
// call backend functions directly on toolkit objects, which they release themselves.
class EverydayEngineTest : public GtkTest { };

// Each case gets a fresh view, log and failure list, so the counts start at zero and one address
// cannot satisfy the waits of the next.
TEST_F(EverydayEngineTest, FailedLoadsNameTheirCauseAndTheErrorPageKeepsTheAddress)
{
    HttpServer server;
    server.add("/a", "<title>A</title>");
    server.add_download("/f", "datos", "f.bin");
    struct Case {
        std::string uri;
        std::optional<Cause> cause;
    };
    Case const cases[] = {
        {"http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/", Cause::Refused},
        // A server that speaks no TLS fails the handshake.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/a", Cause::Tls},
        {"http://no-existe.invalid/", Cause::NoHost},
        // A download is no failure.
        {server.url("/f"), std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        auto log = std::make_shared<ViewLog>();
        auto failures = std::make_shared<std::vector<platform::LoadFailure>>();
        auto options = options_for(log);
        options.url = c.uri;
        options.on_load_failed = [failures](platform::LoadFailure const& f) { failures->push_back(f); };
        auto view = make_view(std::move(options));
        // A failed load and a download must report their end too. The TLS case is the slow one:
        // handshake bytes normally hold no blank line for the server to stop at, so it answers in
        // plain text only after its 5-second receive timeout, well within these 20 seconds.
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }, 20));
        // A second failure report, or one for the download, could come after the load's end;
        // without the pause both checks below might pass too early.
        settle(0.3);
        if (!c.cause) {
            EXPECT_TRUE(failures->empty());
            continue;
        }
        // Fatal, because the next lines read element 0.
        ASSERT_EQ(failures->size(), 1u);
        EXPECT_EQ((*failures)[0].cause, *c.cause) << (*failures)[0].detail;
        EXPECT_EQ((*failures)[0].uri, c.uri);
        view->show_error_page("<title>Fallo</title>", c.uri);
        // The title shows that the error page itself has arrived; finished() already counts the
        // failed load and would be satisfied at once.
        ASSERT_TRUE(wait_until([&] { return !log->titles.empty() && log->titles.back() == "Fallo"; }));
        EXPECT_EQ(log->navigations.back(), c.uri);
    }
}

// Ten items go in and nine labels come out: the seven stock items, the submenu and the program's
// own action stay, the highlight item is dropped.
TEST_F(EverydayEngineTest, ThePagesContextMenuSpeaksSpanishAndLeavesTheProgramsItemsAlone)
{
    WebKitContextMenu* menu = webkit_context_menu_new();
    WebKitContextMenuAction const actions[] = {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                               WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                               WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                               WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                               WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                                               WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                                               WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
    for (auto action : actions)
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // The nested menu proves that relabelling descends into submenus.
    WebKitContextMenu* submenu = webkit_context_menu_new();
    webkit_context_menu_append(submenu,
                               webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu("Más", submenu));
    GSimpleAction* own = g_simple_action_new("propia", nullptr);
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(own), "Abrir en otra pestaña", nullptr));
    // An item the engine names only in English goes.
    GSimpleAction* highlight = g_simple_action_new("resaltado", nullptr);
    // Position 3 lies between copy and the open-link item, so the removal happens in mid-list and
    // must not make the walk skip a neighbour.
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(highlight), "Copy Link with Highlight", nullptr), 3);

    platform::gtk::relabel_context_menu(menu);

    // The label is read through the deprecated GtkAction, so the warnings are silenced around this
    // lambda alone.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto label_of = [](WebKitContextMenuItem* item) {
        return std::string(gtk_action_get_label(webkit_context_menu_item_get_action(item)));
    };
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::vector<std::string> labels;
    // The list belongs to the menu and must not be freed here.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        labels.push_back(label_of(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
    EXPECT_EQ(labels, (std::vector<std::string>{"Atrás", "Recargar", "Copiar", "Abrir enlace en una ventana nueva",
                                                "Guardar imagen", "Seleccionar todo", "Inspeccionar elemento", "Más",
                                                "Abrir en otra pestaña"}));
    EXPECT_EQ(label_of(webkit_context_menu_get_item_at_position(submenu, 0)), "Pegar");
    // Each item keeps what it does.
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(webkit_context_menu_get_item_at_position(menu, 0)),
              WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
    // The two actions are released separately because g_simple_action_new gave this test a
    // reference to each.
    g_object_unref(menu);
    g_object_unref(own);
    g_object_unref(highlight);

    // Every engine item has its Spanish name, but a spelling guess is its word.
    for (int a = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK; a <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT; ++a) {
        // The range ends before CUSTOM and starts after NO_ACTION, neither of which is a stock
        // item with a name.
        auto action = static_cast<WebKitContextMenuAction>(a);
        if (action != WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
            EXPECT_TRUE(platform::gtk::spanish_menu_label(action)) << a;
        }
    }
}

TEST_F(EverydayEngineTest, TheImportChooserOffersHtmlFilesWhateverTheCaseOfTheirEnding)
{
    GtkFileFilter* filter = platform::gtk::bookmark_file_filter();
    // Takes over the floating reference of a new filter, so that the unref at the end balances it.
    g_object_ref_sink(filter);
    // The ending needs its dot and must close the name: "html" and "copia.html.bak" both contain
    // the word and are still refused.
    struct Case {
        char const* name;
        bool offered;
    } const cases[] = {
        {"marcadores.html", true}, {"BOOKMARKS.HTML", true}, {"Favoritos.Htm", true}, {"viejos.htm", true},
        {"notas.txt", false},      {"html", false},          {"copia.html.bak", false},
    };
    for (auto const& c : cases) {
        GtkFileFilterInfo info{};
        // GTK passes over a rule that needs a field not named in this mask, so the name alone has
        // to decide; a MIME type rule could not match here.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) == TRUE, c.offered) << c.name;
    }
    g_object_unref(filter);
}

}  // namespace
