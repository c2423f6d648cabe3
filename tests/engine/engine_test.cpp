/*
 * Runs the WebKitGTK toolkit against a live engine and local HTTP servers, and checks navigation
 * pinning, refused pop-ups, permission answers, cookies and the sharing of web processes. A test
 * usually makes a view, waits until its log counts a finished load, runs script in the page, and
 * compares either the value eval returns or the messages the page sends with report. Page work is
 * asynchronous, so results are polled with wait_until, while settle gives time for something that
 * must not happen. eval returns JSON text, which is why expected strings carry their own quotes.
 * The permission bar is not part of the page, so its tests walk the GTK widgets and press the
 * buttons directly.
 */
#include "engine/harness.h"
#include "support/processes.h"

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <webkit2/webkit2.h>

using namespace sorvel;
using namespace sorvel::test;
using platform::PermissionAnswer;

namespace {

class EngineTest : public GtkTest { };

// Counts from the test's own process down, so that web processes of other programs on the machine
// do not enter the totals.
int web_processes() { return static_cast<int>(web_processes_below(getpid()).size()); }

// Gives a view the options of one of the program's own pages: a fixed text, pinned so that the
// page cannot leave it, and marked as interface, which the process counts below depend on. The
// hooks already set in the options are kept.
platform::WebViewOptions interface_options(platform::WebViewOptions options, std::string html)
{
    options.html = std::move(html);
    options.pin_content = true;
    options.interface_page = true;
    return options;
}

TEST_F(EngineTest, TheEmptySchemeAnswersNotFoundInNormalAndPrivateViews)
{
    // A private view keeps its own session, so the answer in a normal view does not settle what a
    // private one gets.
    for (bool private_mode : {false, true}) {
        auto log = std::make_shared<ViewLog>();
        auto options = options_for(log);
        options.url = "sorvel-vacio://x/";
        options.private_mode = private_mode;
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        EXPECT_EQ(log->loads.back().second, "sorvel-vacio://x/");

        EXPECT_EQ(eval(*view, "document.documentElement.textContent"), "\"\"");
        // Same origin as the document, so the status is visible to the page.
        view->evaluate_script("fetch('sorvel-vacio://x/y').then(r => r.text().then(t => "
                              "report(r.status + ':' + t.length)), e => report('error ' + e))");
        ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
        // The message is the status and the length of the body: not found, with nothing in it.
        EXPECT_EQ(log->messages.front(), "404:0") << private_mode;
    }
}

TEST_F(EngineTest, TheWebContextLivesInTheDataFolder)
{
    auto log = std::make_shared<ViewLog>();
    HttpServer server;
    // Storing a value gives the engine something to write to disk. The "webview" folder is
    // expected at once, while its "data" folder is waited for.
    server.add("/", "<script>localStorage.setItem('k', 'v');</script>");
    auto view = load_view(log, server.url("/"));
    EXPECT_TRUE(std::filesystem::is_directory(data->path() / "webview"));
    EXPECT_TRUE(wait_until([&] { return std::filesystem::is_directory(data->path() / "webview" / "data"); }));

    TempDir other;
    other.write("file", "x");
    auto failing = platform::make_gtk_toolkit();
    // The path given is a regular file, so no "webview" folder can be made below it and the call
    // must fail. A separate toolkit is used, which leaves the fixture's own out of it.
    auto made = failing->create_web_context((other.path() / "file").string());
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().find("webview"), std::string::npos) << made.error();
}

// The unpinned case is the control: it shows that the same attempts do get through, so that a
// pinned view staying put is due to the pin and not to a dead address.
struct PinCase {
    bool pinned;
    bool left;   // whether the page's own navigation went through
};

TEST_F(EngineTest, APinnedViewRefusesEveryNavigationThePageStartsUntilTheProgramNavigates)
{
    HttpServer server;
    server.add("/elsewhere", "<title>Fuera</title>");
    server.add("/later", "<title>Luego</title>");
    for (PinCase c : {PinCase{true, false}, PinCase{false, true}}) {
        auto log = std::make_shared<ViewLog>();
        auto options = options_for(log);
        options.html = "<title>Interfaz</title><a id=a href='#sec'>x</a><div id=sec></div>";
        options.pin_content = c.pinned;
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        // Both cases use one server, so its count is compared with the value from before this
        // case's attempts.
        int hits = server.hits("/elsewhere");
        // The mark lives on the document's window object. Moving to a fragment keeps it, while a
        // new document would lose it, so reading it back tells whether the page was replaced.
        eval(*view, "window.__mark = 1; location.hash = 'sec'; 1");
        EXPECT_EQ(eval(*view, "location.hash + ':' + window.__mark"), "\"#sec:1\"") << "moving inside the document is fine";
        // The page tries both ways out, its own location and a new window. The trailing 1 gives
        // each script a plain number as its result.
        eval(*view, "location.href = '" + server.url("/elsewhere") + "'; 1");
        eval(*view, "window.open('" + server.url("/elsewhere") + "'); 1");
        if (c.left) {
            ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"Fuera\""; }));
        } else {
            // That nothing happens cannot be waited for, so time is given and then each trace is
            // checked: the same document with its mark, no request at the server, no new window
            // reported.
            settle(1.0);
            EXPECT_EQ(eval(*view, "document.title + ':' + window.__mark"), "\"Interfaz:1\"");
            EXPECT_EQ(server.hits("/elsewhere"), hits);
            EXPECT_TRUE(log->new_windows.empty());
        }
        // The program itself may always send the view elsewhere, and after
        // that the page is an ordinary one.
        view->navigate(server.url("/later"));
        ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"Luego\""; }));
        EXPECT_EQ(eval(*view, "typeof window.ipc"), "\"undefined\"") << "the interface's channel stayed";
        eval(*view, "location.href = '" + server.url("/elsewhere") + "'; 1");
        EXPECT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"Fuera\""; })) << c.pinned;
    }
}

TEST_F(EngineTest, ReloadingAPinnedTextViewShowsItsTextAgain)
{
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.html = "<title>Configuración</title>";
    options.pin_content = true;
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    eval(*view, "window.__mark = 1");
    view->reload();
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    // The title shows that the text came back, and the missing mark shows that the document was
    // really made again and not just left as it was.
    EXPECT_EQ(eval(*view, "document.title + ':' + typeof window.__mark"), "\"Configuración:undefined\"");
}

TEST_F(EngineTest, APageFullScreenStaysInsideTheView)
{
    auto log = std::make_shared<ViewLog>();
    // Browsers grant requestFullscreen only on a user's gesture, so the page calls it from a
    // mousedown and the test sends a real click instead of running script.
    auto view = load_view(log, "", "<body style='margin:0'><div id=v style='width:100px;height:100px'></div>"
                                   "<script>document.onfullscreenchange = () => report("
                                   "'fs ' + !!document.fullscreenElement);"
                                   "onmousedown = () => document.getElementById('v').requestFullscreen();</script></body>");
    // xdotool clicks at screen positions. With the window at the origin, (50,50) falls inside the
    // 100 by 100 box.
    window->move_to(0, 0);
    ASSERT_TRUE(wait_until([&] { return window->client_origin() == std::pair<std::int32_t, std::int32_t>{0, 0}; }));
    auto before = window->client_size();
    // The Moved event of the move above may come in late; it is no change of the page's.
    auto const changes = [&] {
        return std::count_if(events.begin(), events.end(),
                             [](platform::WindowEvent const& e) { return e.kind != platform::WindowEvent::Kind::Moved; });
    };
    auto const mark = changes();
    run_command({"xdotool", "mousemove", "50", "50", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return log->has_message("fs true"); }));
    // The page is already in full screen here; the pause gives the window time to change too, if
    // it were going to.
    settle(0.5);
    EXPECT_EQ(window->client_size(), before);
    EXPECT_EQ(changes(), mark) << "the window changed for a page's full screen";
}

TEST_F(EngineTest, ANewWindowRequestIsReportedAndRefused)
{
    HttpServer server;
    server.add("/popup", "<title>Emergente</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, "", "<p>x</p>");
    // The page sees the refusal as null from window.open. The request is expected in the log by
    // the time the script returns, so the next check does not wait.
    EXPECT_EQ(eval(*view, "window.open('" + server.url("/popup") + "') === null"), "true");
    ASSERT_EQ(log->new_windows.size(), 1u);
    EXPECT_EQ(log->new_windows.front(), server.url("/popup"));
}

// The machine has no location service: an allowed request ends in
// "position unavailable" (2), a denied one in "permission denied" (1).
struct LocationCase {
    PermissionAnswer answer;
    char const* query_state;
    char const* outcome;
};

TEST_F(EngineTest, LocationRequestsAndQueriesAreAnsweredByTheProgram)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    LocationCase const cases[] = {
        {PermissionAnswer::Allow, "granted", "error 2"},
        // The engine shows pages a denial as "prompt", so that a refusal
        // cannot be told from a question not yet asked.
        {PermissionAnswer::Deny, "prompt", "error 1"},
    };
    for (auto const& c : cases) {
        auto log = std::make_shared<ViewLog>();
        // Set before the view is made, so that both the query and the request below get this
        // answer.
        log->answer = c.answer;
        auto view = load_view(log, server.url("/"));
        view->evaluate_script("navigator.permissions.query({name: 'geolocation'}).then(s => report(s.state))");
        ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
        EXPECT_EQ(log->messages.back(), c.query_state);
        // Were neither a position nor a failure to come in time, the page would report code 3,
        // which matches neither case.
        view->evaluate_script("navigator.geolocation.getCurrentPosition(p => report('position'),"
                              " e => report('error ' + e.code), {timeout: 10000})");
        ASSERT_TRUE(wait_until([&] { return log->messages.size() >= 2; }));
        EXPECT_EQ(log->messages.back(), c.outcome);
        ASSERT_FALSE(log->permissions.empty());
        auto const& asked = log->permissions.back();
        // Location requests arrive as kind 3, both as the single kind and in the list. The origin
        // includes the port and has no slash at the end.
        EXPECT_EQ(asked.kind, 3);
        EXPECT_EQ(asked.kinds, std::vector<int>{3});
        EXPECT_EQ(asked.origin, "http://127.0.0.1:" + std::to_string(server.port()));
    }
}

// The permission bar of an unanswered request, found in the windows: never
// a window of its own.
GtkWidget* find_in(GtkWidget* widget)
{
    // Visibility is part of the match, so a bar that still exists but is hidden counts as no
    // prompt.
    if (GTK_IS_INFO_BAR(widget) && gtk_widget_get_visible(widget) &&
        std::string(gtk_widget_get_name(widget)) == "aviso-permiso")
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        // GTK returns a new list of widgets that the container still owns, so the list is freed
        // and the widgets are not. The head is kept in its own variable because the loop stops at
        // the first match.
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item && !found; item = item->next)
            found = find_in(GTK_WIDGET(item->data));
        g_list_free(children);
    }
    return found;
}

GtkWidget* find_prompt()
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = toplevels; item && !found; item = item->next) {
        // The failure is recorded without ending the search, so a dialog fails the test even if a
        // bar is found as well. The callers poll this function, and each poll looks again.
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            ADD_FAILURE() << "a dialog: " << gtk_window_get_title(GTK_WINDOW(item->data));
        found = find_in(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    return found;
}

// Every label and button text of the bar, in order.
void collect(GtkWidget* widget, std::vector<std::string>& texts, std::vector<GtkWidget*>& buttons)
{
    // The checks are not exclusive: a GTK button is also a container, so the walk goes on into it
    // and the label inside joins the texts. A check box derives from GtkButton and is therefore
    // among the buttons.
    if (GTK_IS_LABEL(widget))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_BUTTON(widget))
        buttons.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item; item = item->next)
            collect(GTK_WIDGET(item->data), texts, buttons);
        g_list_free(children);
    }
}

std::string prompt_text(GtkWidget* bar)
{
    std::vector<std::string> texts;
    std::vector<GtkWidget*> buttons;
    collect(bar, texts, buttons);
    // The walk is in order, so the first text is the bar's question, ahead of the labels inside
    // its buttons. A bar without labels gives an empty string.
    return texts.empty() ? std::string() : texts.front();
}

GtkWidget* prompt_button(GtkWidget* bar, char const* label)
{
    std::vector<std::string> texts;
    std::vector<GtkWidget*> buttons;
    collect(bar, texts, buttons);
    for (GtkWidget* button : buttons) {
        // The label is null for a button made without one. Otherwise it is the raw text, with the
        // underscore that marks the mnemonic, so callers have to pass "_Recordar esta decisión"
        // with it.
        char const* text = gtk_button_get_label(GTK_BUTTON(button));
        if (text && std::string(text) == label)
            return button;
    }
    return nullptr;
}

struct PromptCase {
    char const* button;
    bool remember;  // "Recordar esta decisión" left ticked
    char const* outcome;
};

TEST_F(EngineTest, WithoutADecisionTheUserIsAskedInABarAboveThePage)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    // The outcome in the page depends on the button alone, and the remembered count on the tick
    // alone. Blocking is run with and without the tick to keep the two apart.
    for (PromptCase c : {PromptCase{"Permitir", false, "error 2"}, PromptCase{"Bloquear", false, "error 1"},
                         PromptCase{"Bloquear", true, "error 1"}}) {
        SCOPED_TRACE(std::string(c.button) + (c.remember ? " recordado" : ""));
        auto log = std::make_shared<ViewLog>();
        std::vector<std::pair<platform::PermissionRequest, bool>> remembered;
        auto options = options_for(log);
        options.url = server.url("/");
        // The hook refers to a local of this pass. The view is declared after it and so is
        // destroyed first, which keeps the reference valid for as long as the view can call it.
        options.on_permission_remembered = [&](platform::PermissionRequest const& request, bool allowed) {
            remembered.emplace_back(request, allowed);
        };
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        view->evaluate_script("navigator.permissions.query({name: 'geolocation'}).then(s => report(s.state))");
        ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
        EXPECT_EQ(log->messages.back(), "prompt");
        view->evaluate_script("navigator.geolocation.getCurrentPosition(p => report('position'),"
                              " e => report('error ' + e.code), {timeout: 10000})");
        GtkWidget* prompt = nullptr;
        // The condition also stores the bar it finds, and the checks that follow use that pointer.
        ASSERT_TRUE(wait_until([&] { return (prompt = find_prompt()) != nullptr; })) << "no prompt";
        // Exactly one entry means that the request raised one bar and the state query before it
        // raised none.
        EXPECT_EQ(log->permission_bars, std::vector<bool>{true});
        EXPECT_EQ(prompt_text(prompt), "127.0.0.1 quiere usar tu ubicación");
        GtkWidget* remember = prompt_button(prompt, "_Recordar esta decisión");
        ASSERT_TRUE(remember);
        // The box starts ticked, so a user who only presses a button has the decision remembered.
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember)));
        ASSERT_TRUE(prompt_button(prompt, "Bloquear"));
        ASSERT_TRUE(prompt_button(prompt, "Permitir"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), c.remember);
        // Emits the clicked signal directly, so neither the pointer nor the window's position
        // matters here.
        gtk_button_clicked(GTK_BUTTON(prompt_button(prompt, c.button)));
        // The limit is above the page's own timeout of 10 seconds, so a late outcome still arrives
        // and can be compared.
        ASSERT_TRUE(wait_until([&] { return log->messages.size() >= 2; }, 30)) << "no outcome after the prompt";
        EXPECT_EQ(log->messages.back(), c.outcome);
        EXPECT_FALSE(find_prompt());
        EXPECT_EQ(log->permission_bars, (std::vector<bool>{true, false}));
        EXPECT_EQ(remembered.size(), c.remember ? 1u : 0u);
    }
}

// Going away, the view answers its open question no, remembering nothing,
// and so does a new document in it.
TEST_F(EngineTest, AViewGoingAwayOrOnDeniesItsOpenPrompt)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    server.add("/otra", "<title>otra</title>");
    // The question is lost in two ways: first the view itself is destroyed, then it stays and
    // loads another document.
    for (bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed);
        auto log = std::make_shared<ViewLog>();
        bool remembered = false;
        auto options = options_for(log);
        options.url = server.url("/");
        options.on_permission_remembered = [&](platform::PermissionRequest const&, bool) { remembered = true; };
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        // The callbacks do nothing, because the page that asked is gone by the time of the checks.
        // The result is read from the widgets and the log.
        view->evaluate_script("navigator.geolocation.getCurrentPosition(() => 0, () => 0)");
        ASSERT_TRUE(wait_until([&] { return find_prompt() != nullptr; }));
        if (destroyed)
            view.reset();
        else
            view->navigate(server.url("/otra"));
        EXPECT_TRUE(wait_until([&] { return find_prompt() == nullptr; }));
        // The log is shared with the test, so it can still be read after the view is destroyed.
        // Closing the bar must be reported in both cases.
        EXPECT_EQ(log->permission_bars, (std::vector<bool>{true, false}));
        EXPECT_FALSE(remembered);
    }
}

TEST_F(EngineTest, NotificationRequestsFromAClickAreKindFour)
{
    HttpServer server;
    // The permission is asked for from a mousedown, so the request carries the user's gesture that
    // a script run by the test would lack.
    server.add("/", "<body style='margin:0;height:100vh' onmousedown=\"Notification.requestPermission()"
                    ".then(s => report(s))\"></body>");
    auto log = std::make_shared<ViewLog>();
    log->answer = PermissionAnswer::Deny;
    auto view = load_view(log, server.url("/"));
    window->move_to(0, 0);
    ASSERT_TRUE(wait_until([&] { return window->client_origin() == std::pair<std::int32_t, std::int32_t>{0, 0}; }));
    // The window was put at the origin first, so this screen position lies inside the page, whose
    // body fills the view.
    run_command({"xdotool", "mousemove", "100", "100", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
    // Here the page is told of the denial as it is, unlike the location query, which shows it as
    // "prompt".
    EXPECT_EQ(log->messages.back(), "denied");
    ASSERT_FALSE(log->permissions.empty());
    EXPECT_EQ(log->permissions.back().kind, 4);
}

// A cookie set by a frame from another site (localhost against 127.0.0.1).
struct TrackingCase {
    platform::TrackingLevel level;
    char const* frame_sees;
};

TEST_F(EngineTest, TrackingLevelsDecideOnThirdPartyCookies)
{
    HttpServer server;
    // The frame sets a cookie and reads it back. A blocked one leaves document.cookie empty, and
    // 'none' is sent in its place. The frame has another origin than the page around it, so it
    // posts the value to its parent, which does the reporting.
    server.add("/frame", "<script>document.cookie = 'k=v; SameSite=None';"
                         "parent.postMessage(document.cookie || 'none', '*');</script>");
    server.add("/top", "<script>onmessage = e => report(e.data);</script><iframe src='"
                       + server.url_on("localhost", "/frame") + "'></iframe>");
    // The order matters: the first case leaves a cookie stored, and the second must not find it.
    for (TrackingCase c : {TrackingCase{platform::TrackingLevel::None, "k=v"},
                           TrackingCase{platform::TrackingLevel::Strict, "none"}}) {
        // Two views share this log. The first one's page reports nothing, so the first message can
        // only come from the page with the frame.
        auto log = std::make_shared<ViewLog>();
        auto setup = load_view(log, "", "<p>x</p>");
        // The level is set through one view and has to hold for the next. Clearing the data
        // removes what an earlier case stored, so that "none" cannot be confused with an old
        // cookie being read.
        setup->set_tracking_level(c.level);
        setup->clear_browsing_data();
        settle(0.5);
        auto view = load_view(log, server.url("/top"));
        ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
        EXPECT_EQ(log->messages.back(), c.frame_sees) << static_cast<int>(c.level);
    }
}

TEST_F(EngineTest, ClearingBrowsingDataRemovesCookiesAndPrivateViewsKeepTheirOwn)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/"));
    // The max-age makes it a lasting cookie and not one for the session only.
    eval(*view, "document.cookie = 'a=1; max-age=3600'; 1");
    auto private_log = std::make_shared<ViewLog>();
    auto options = options_for(private_log);
    options.url = server.url("/");
    options.private_mode = true;
    auto private_view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return private_log->finished() >= 1; }));
    // The private view is on the same site and was opened after the cookie was set, yet it must
    // see none.
    EXPECT_EQ(eval(*private_view, "document.cookie"), "\"\"");

    view->clear_browsing_data();
    // Clearing ends at some later time, so each poll loads the page again and reads its cookies.
    // The inner wait lets that reload finish first; otherwise the script could still run in the
    // old document.
    ASSERT_TRUE(wait_until([&] {
        view->reload();
        int finished = log->finished();
        wait_until([&] { return log->finished() > finished; });
        return eval(*view, "document.cookie") == "\"\"";
    }));
}

TEST_F(EngineTest, TheChromeAndThePanelShareOneProcessAndTheSettingsPageHasItsOwn)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    auto page_log = std::make_shared<ViewLog>();
    auto page = load_view(page_log, server.url("/"));
    std::vector<std::shared_ptr<ViewLog>> logs;
    std::vector<std::unique_ptr<platform::WebView>> pages;
    // Besides the text, the layer is the only thing that differs between the three interface
    // pages, so it is what gives the settings page on layer 0 a process apart from layers 1 and 2.
    struct Kind {
        char const* text;
        int layer;
    };
    for (Kind kind :
         {Kind{"<title>barra</title>", 1}, Kind{"<title>panel</title>", 2}, Kind{"<title>ajustes</title>", 0}}) {
        logs.push_back(std::make_shared<ViewLog>());
        auto options = interface_options(options_for(logs.back()), kind.text);
        options.layer = kind.layer;
        pages.push_back(make_view(std::move(options)));
    }
    ASSERT_TRUE(wait_until([&] { return std::ranges::all_of(logs, [](auto& log) { return log->finished() >= 1; }); }));
    // The tab page's, one for the chrome page and the panel, one for the settings page.
    EXPECT_TRUE(wait_until([] { return web_processes() == 3; })) << web_processes();
    // The count could pass through three while processes are still starting; after a pause it must
    // still be three.
    settle(0.3);
    EXPECT_EQ(web_processes(), 3);
    EXPECT_EQ(eval(*pages[2], "document.title"), "\"ajustes\"");
    // The engine has one cache model for every context: the tabs keep theirs.
    EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_context_get_default()), WEBKIT_CACHE_MODEL_WEB_BROWSER);

    // With the first interface view closed, the others still work and a new one joins them.
    pages.erase(pages.begin());
    // The bar's view was just erased, so the front of the list is now the panel, followed by the
    // settings page, and the new view goes to the back.
    logs.push_back(std::make_shared<ViewLog>());
    auto another = interface_options(options_for(logs.back()), "<title>otro</title>");
    another.layer = 2;
    pages.push_back(make_view(std::move(another)));
    ASSERT_TRUE(wait_until([&] { return logs.back()->finished() >= 1; }));
    EXPECT_EQ(eval(*pages.back(), "document.title"), "\"otro\"");
    EXPECT_EQ(eval(*pages.front(), "document.title"), "\"panel\"");
}

TEST_F(EngineTest, AnInterfacePageClearsTheNormalProfile)
{
    HttpServer server;
    server.add("/", "<title>sitio</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/"));
    eval(*view, "document.cookie = 'a=1; max-age=3600'; 1");
    auto settings_log = std::make_shared<ViewLog>();
    // The settings page runs in a process of its own, apart from the tabs, so clearing from it
    // must reach the profile that the tab's view uses.
    auto settings = make_view(interface_options(options_for(settings_log), "<title>ajustes</title>"));
    ASSERT_TRUE(wait_until([&] { return settings_log->finished() >= 1; }));

    settings->clear_browsing_data();
    // As the clearing ends later, the tab is reloaded on each poll until its cookie is gone. The
    // count is read after asking for the reload and the inner wait needs one finish more.
    ASSERT_TRUE(wait_until([&] {
        view->reload();
        int finished = log->finished();
        wait_until([&] { return log->finished() > finished; });
        return eval(*view, "document.cookie") == "\"\"";
    }));
}

}  // namespace
