// Views whose engine process ends, and interface pages that the engine's own
// menu and reload must not empty.

#include "engine/harness.h"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_backend.h"
#include "support/processes.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

class ProcessEndTest : public GtkTest { };

std::set<pid_t> web_processes() { return web_processes_below(getpid()); }

platform::WebViewOptions interface_options(platform::WebViewOptions options, std::string html, int layer)
{
    options.html = std::move(html);
    options.pin_content = true;
    options.interface_page = true;
    options.layer = layer;
    return options;
}

// What the engine does on a right click: the menu it would show goes to the
// view's handlers first. True when the view keeps the menu from showing.
bool menu_refused(platform::WebView& view, WebKitContextMenu* menu, WebKitHitTestResultContext context)
{
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", context, nullptr));
    gboolean handled = FALSE;
    g_signal_emit_by_name(platform::gtk::engine_view_of(view), "context-menu", menu, nullptr, hit, &handled);
    g_object_unref(hit);
    return handled;
}

WebKitContextMenu* engine_menu(std::initializer_list<WebKitContextMenuAction> actions)
{
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions)
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu)
{
    std::vector<WebKitContextMenuAction> actions;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
    return actions;
}

}  // namespace

TEST_F(ProcessEndTest, AKilledProcessIsReportedAndTheViewLoadsAgainInANewOne)
{
    // The engine may hand a view a process it started before (a spare one),
    // so the view's process is found by what its page holds: 400 MiB.
    std::string const big = "<script>window.big = new Uint8Array(400 << 20).fill(1);</script>";
    constexpr long BIG_KIB = 350 << 10;
    HttpServer server;
    server.add("/", "<title>sitio</title>" + big);
    struct Case {
        char const* name;
        bool interface_page;
    } const cases[] = {{"tab page", false}, {"chrome page", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<ViewLog>();
        auto options = options_for(log);
        options.bounds = {0, 0, 800, 600};
        if (c.interface_page)
            options = interface_options(std::move(options), "<title>barra</title>" + big, 1);
        else
            options.url = server.url("/");
        int ended = 0;
        options.on_process_ended = [&] { ++ended; };
        auto view = make_view(std::move(options));
        // Loaded first: a scan of the process table at every turn of the
        // loop would starve the engine's messages on a busy machine.
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        std::set<pid_t> own;
        ASSERT_TRUE(wait_until([&] {
            own.clear();
            for (pid_t pid : web_processes())
                if (resident_kib(pid) > BIG_KIB)
                    own.insert(pid);
            return !own.empty();
        }));
        ASSERT_EQ(own.size(), 1u);

        ::kill(*own.begin(), SIGKILL);
        ASSERT_TRUE(wait_until([&] { return ended == 1; }));
        int finished = log->finished();
        view->reload();
        ASSERT_TRUE(wait_until([&] { return log->finished() > finished; }));
        EXPECT_EQ(eval(*view, "document.title"), c.interface_page ? "\"barra\"" : "\"sitio\"");
        EXPECT_FALSE(web_processes().contains(*own.begin()));
        EXPECT_EQ(ended, 1);
    }
}

// The engine's own reload, from its menu or from the page, would bring the
// page's text back as an empty document: the program's page stays as it is.
TEST_F(ProcessEndTest, AnInterfacePageOutlivesTheEnginesReload)
{
    auto log = std::make_shared<ViewLog>();
    auto view = make_view(interface_options(options_for(log), "<title>barra</title><p id=p>pestañas</p>", 1));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    eval(*view, "window.kept = 7");

    webkit_web_view_reload(platform::gtk::engine_view_of(*view));
    settle(0.5);
    eval(*view, "location.reload()");
    settle(0.5);
    eval(*view, "location.href = location.href");
    settle(0.5);
    EXPECT_EQ(eval(*view, "window.kept"), "7");
    EXPECT_EQ(eval(*view, "document.getElementById('p').textContent"), "\"pestañas\"");
    EXPECT_EQ(log->finished(), 1);

    // A move within the document still works, and so does the program's own reload.
    eval(*view, "location.hash = 'x'");
    ASSERT_TRUE(wait_until([&] { return eval(*view, "location.hash") == "\"#x\""; }));
    view->reload();
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    EXPECT_EQ(eval(*view, "window.kept"), "null");
    EXPECT_EQ(eval(*view, "document.getElementById('p').textContent"), "\"pestañas\"");
}

TEST_F(ProcessEndTest, InterfacePagesGetNoEngineMenuButATextFieldKeepsItsEditingItems)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    auto page_log = std::make_shared<ViewLog>();
    auto page = load_view(page_log, server.url("/"));
    auto log = std::make_shared<ViewLog>();
    auto chrome = make_view(interface_options(options_for(log), "<title>barra</title><input id=addr>", 1));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));

    auto const document_menu = {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
    WebKitContextMenu* menu = engine_menu(document_menu);
    EXPECT_TRUE(menu_refused(*chrome, menu, WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT));
    g_object_unref(menu);

    // A web page keeps the engine's menu.
    menu = engine_menu(document_menu);
    EXPECT_FALSE(menu_refused(*page, menu, WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT));
    EXPECT_EQ(actions_of(menu), std::vector<WebKitContextMenuAction>(document_menu));
    g_object_unref(menu);

    // The address field: cut, copy, paste and the like, in Spanish, and nothing else.
    menu =
        engine_menu({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                     WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                     WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    auto editable = static_cast<WebKitHitTestResultContext>(WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT |
                                                            WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE);
    EXPECT_FALSE(menu_refused(*chrome, menu, editable));
    EXPECT_EQ(actions_of(menu),
              (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                                    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_STREQ(
        gtk_action_get_label(webkit_context_menu_item_get_action(webkit_context_menu_get_item_at_position(menu, 2))),
        "Pegar");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(menu);
}
