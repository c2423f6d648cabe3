// What web content can and cannot make the browser do: only the engine's own
// signals and the user's real keys reach the program.
#include "engine/harness.h"

#include "platform/gtk/gtk_backend.h"
#include "support/e2e.h"
#include "platform/gtk/gtk_downloads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sorvel;
using namespace sorvel::test;
using platform::DownloadEvent;
using platform::KeyPress;
namespace gtk = sorvel::platform::gtk;

namespace {

// Base of the view tests here, and of the download tests through DownloadTest. Tests move the
// pointer to absolute screen coordinates and expect to hit the page, so the window has to stand at
// the screen's origin.
class WebContentTest : public GtkTestAtOrigin {
protected:
    // The window in front with the keyboard focus, as after a click on it.
    std::string activate_window()
    {
        // The search prints one window id per line and the first is taken. With no line break in
        // the output, find gives npos and substr keeps the whole text, so no match gives an empty
        // id.
        auto found = run_command({"xdotool", "search", "--name", "^Sorvel$"}).out;
        std::string id = found.substr(0, found.find('\n'));
        // With --sync the command returns once the window is active, so keys typed afterwards go
        // to it.
        run_command({"xdotool", "windowactivate", "--sync", id});
        // The condition can't come true, so this is a fixed pause of 0.3 for the focus change to
        // reach the program.
        wait_until([] { return false; }, 0.3);
        return id;
    }
};

// Every bridge text and interface command, through every channel a document
// could try: the page's and the frames' own names, their parent's and top's,
// the interface pages' relay event, and synthetic input.
constexpr char attack_script[] = R"JS(
(() => {
  const texts = ['__fs:1', '__fs:0', '__f11', '__click', '{"cmd":"f11"}', '{"cmd":"newtab"}', '{"cmd":"close"}'];
  const channels = [
    t => window.ipc.postMessage(t),
    t => window.webkit.messageHandlers.ipc.postMessage(t),
    t => parent.ipc.postMessage(t),
    t => top.ipc.postMessage(t),
    t => parent.webkit.messageHandlers.ipc.postMessage(t),
    t => document.dispatchEvent(new CustomEvent('sorvel-ipc', {detail: t})),
    t => top.document.dispatchEvent(new CustomEvent('sorvel-ipc', {detail: t})),
  ];
  const round = () => {
    for (const t of texts)
      for (const c of channels)
        try { c(t); } catch (e) { }
    try { document.documentElement.requestFullscreen().catch(() => 0); } catch (e) { }
    for (const target of [window, document, document.documentElement])
      try {
        target.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
        target.dispatchEvent(new KeyboardEvent('keydown', {key: 'F11', bubbles: true}));
      } catch (e) { }
  };
  for (let i = 0; i < 200; ++i) round();
  let rounds = 0;
  const timer = setInterval(() => {
    round();
    if (++rounds == 10) { clearInterval(timer); top.postMessage('done', '*'); }
  }, 20);
})();
)JS";

// A tab's bridge: it listens from its own world and posts what the user did.
constexpr char tab_bridge[] =
    "window.addEventListener('mousedown', e => { if (e.isTrusted) window.ipc.postMessage('__click'); }, true);";

// Puts extra after the script, so a page with frames has run its own 200 synchronous rounds before
// the parser reaches them. A full run is 210 rounds, 200 at once and 10 on the timer, each trying
// 7 texts on 7 channels, and ends with one 'done' posted to top.
std::string attacker(std::string const& extra = {})
{
    return "<script>" + std::string(attack_script) + "</script>" + extra;
}

// Frames from the page's own origin, another origin, its own text (srcdoc)
// and of no origin (data:).
std::string hostile_frames(HttpServer const& server, bool with_srcdoc)
{
    // The script goes into a double-quoted attribute, where a bare quote would end it; in a data:
    // URL, # would start a fragment and % an escape. The script itself has neither # nor %, so the
    // same text also serves srcdoc, which does not decode %25. URL parsing drops line breaks, so
    // the script must not depend on them: no line comments, and a semicolon after each statement.
    std::string quoted;
    for (char c : attacker())
        quoted += c == '"' ? std::string("&quot;")
            : c == '%'     ? std::string("%25")
            : c == '#'     ? std::string("%23")
                           : std::string(1, c);
    // Four frames with srcdoc, three without; the tests' expected 'done' counts follow from this,
    // so a frame added here changes them. The same server under the name localhost is another
    // origin than 127.0.0.1.
    return "<iframe src='" + server.url("/frame") + "'></iframe>"
        + "<iframe src='" + server.url_on("localhost", "/frame") + "'></iframe>"
        + (with_srcdoc ? "<iframe srcdoc=\"" + quoted + "\"></iframe>" : std::string())
        + "<iframe src=\"data:text/html," + quoted + "\"></iframe>";
}

// Goes first in the page so that its listener exists before any script can post 'done'. The
// scripts post with target '*', so messages from frames of other origins and of none are counted
// too.
std::string frames_done_counter()
{
    return "<script>window.__done = 0;"
           " addEventListener('message', e => { if (e.data === 'done') ++window.__done; });</script>";
}

// Lets the script run to its end in the page and in four frames, then checks that no message, full
// screen, resize or window event came of it. A real click at the end shows that the silence was
// not a dead bridge.
TEST_F(WebContentTest, ATabPageAndItsFramesReachNothingThroughAnyChannel)
{
    HttpServer server;
    server.add("/frame", attacker());
    server.add("/hostile", frames_done_counter() + attacker(hostile_frames(server, true)));
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.url = server.url("/hostile");
    options.bounds = {0, 0, 800, 600};
    // The bridge posts '__click' for trusted events alone, so the script's synthetic mousedown
    // events must leave no message.
    options.init_script = tab_bridge;
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    // Loading may itself have added events, so what came before this point is left out of the
    // comparison below.
    std::size_t mark = events.size();
    auto before = window->client_size();
    // Five is the page's own script plus four frames. Reaching it proves that each one finished
    // its rounds; without this wait the empty lists below could just mean that nothing had run
    // yet.
    ASSERT_TRUE(wait_until([&] { return eval(*view, "window.__done") == "5"; }, 20))
        << eval(*view, "window.__done").value_or("-");
    // Messages cross from the web process to this one, so the last ones sent get time to arrive
    // before the lists are checked.
    settle(0.5);
    // The script is evaluated in the page's world, where neither name may exist, although the
    // bridge uses window.ipc from its own world.
    EXPECT_EQ(eval(*view, "[typeof window.ipc, typeof (window.webkit && window.webkit.messageHandlers"
                          " && window.webkit.messageHandlers.ipc)]"),
              "[\"undefined\",\"undefined\"]");
    // The streamed front() is evaluated when the check fails, and then there is a first message to
    // show.
    EXPECT_TRUE(log->messages.empty()) << log->messages.front();
    EXPECT_TRUE(log->fullscreens.empty());
    EXPECT_EQ(window->client_size(), before);
    EXPECT_EQ(events.size(), mark) << "the window changed";

    // The bridge itself still hears the user.
    run_command({"xdotool", "mousemove", "400", "400", "click", "1"});
    // A real click through the X server gives a trusted mousedown, which the bridge passes on.
    ASSERT_TRUE(wait_until([&] { return log->has_message("__click"); }, 3)) << testing::PrintToString(log->messages);
    // Exactly one message: a '__click' from the synthetic events that arrived late would show here
    // as a second one.
    EXPECT_EQ(log->messages, std::vector<std::string>{"__click"});
}

// The counterpart of the tab test: here the page itself has window.ipc and uses it once, while its
// frames run the script against that same channel.
TEST_F(WebContentTest, AnInterfacePageKeepsItsChannelAndItsFramesHaveNone)
{
    HttpServer server;
    server.add("/frame", attacker());
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    // No tab bridge here, so what the log receives can come just from the page's own call or from
    // a frame that got through.
    options.init_script.clear();
    // A srcdoc frame would be of the page's own origin: the page's own
    // document, free to use parent.ipc like the page.
    options.html = frames_done_counter() + "<script>window.ipc.postMessage('{\"cmd\":\"ready\"}');</script>"
        + hostile_frames(server, false);
    options.pin_content = true;
    options.layer = 1;
    options.bounds = {0, 0, 800, 600};
    auto view = make_view(std::move(options));
    // Three, not five: the page does not run the script itself and there is no srcdoc frame.
    ASSERT_TRUE(wait_until([&] { return eval(*view, "window.__done") == "3"; }, 20))
        << eval(*view, "window.__done").value_or("-");
    settle(0.5);
    // The page keeps window.ipc, but the engine's raw message handler stays out of its sight.
    EXPECT_EQ(eval(*view, "[typeof window.ipc, typeof (window.webkit && window.webkit.messageHandlers"
                          " && window.webkit.messageHandlers.ipc)]"),
              "[\"object\",\"undefined\"]");
    // The page's own 'ready' and nothing more, though the frames tried parent.ipc and top.ipc with
    // the other commands.
    EXPECT_EQ(log->messages, std::vector<std::string>{"{\"cmd\":\"ready\"}"});
}

// The engine grants requestFullscreen on a user gesture, so the click has to come from the X
// server. The page's full screen must be reported as true and then false, with no effect on the
// size of the browser's window.
TEST_F(WebContentTest, AFullScreenFromARealClickIsReportedAndLeavesTheWindowAlone)
{
    auto log = std::make_shared<ViewLog>();
    // With no margin the 100 by 100 box starts at the page's corner, so the click at 50,50 lands
    // in it.
    auto view = load_view(log, "", "<body style='margin:0'><div id=v style='width:100px;height:100px'></div><script>"
                                   "onmousedown = e => document.getElementById('v').requestFullscreen();</script></body>");
    auto before = window->client_size();
    std::size_t mark = events.size();
    run_command({"xdotool", "mousemove", "50", "50", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return !log->fullscreens.empty(); }));
    EXPECT_EQ(log->fullscreens, std::vector<bool>{true});
    // The trailing 1 gives the evaluation a plain value as its result instead of the promise from
    // exitFullscreen.
    eval(*view, "document.exitFullscreen(); 1");
    ASSERT_TRUE(wait_until([&] { return log->fullscreens.size() >= 2; }));
    EXPECT_EQ(log->fullscreens, (std::vector<bool>{true, false}));
    // A resize would come from the window manager some time after the page's change, so it gets
    // time to show before the size is compared.
    settle(0.3);
    EXPECT_EQ(window->client_size(), before);
    EXPECT_EQ(events.size(), mark) << "the window changed for a page's full screen";
}

// One key press as typed and as the filter must see it. The three flags of KeyPress are ctrl,
// shift and alt in that order, as the cases show: ctrl+shift+t is {"t", true, true, false}.
struct KeyCase {
    char const* typed;   // as xdotool names it
    KeyPress seen;
};

// Checks three things in turn: what the filter is told for a real key, that its answer decides
// whether the page gets the key, and that an event marked as sent by another client does not reach
// it.
TEST_F(WebContentTest, RealKeyPressesReachTheFilterBeforeThePage)
{
    std::vector<KeyPress> keys;
    bool consume = true;
    // Returning true takes the key from the page. Everything but "a" is taken, so "a" is the one
    // key the page should report.
    toolkit->set_key_filter([&](platform::WindowId id, KeyPress const& key) {
        EXPECT_EQ(id, window->id());
        keys.push_back(key);
        return consume && key.key != "a";
    });
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, "",
                          "<script>addEventListener('keydown', e => window.ipc.postMessage('page ' + e.key));</script>");
    std::string id = activate_window();
    // The keyboard focus has to be in the view, or the page would miss "a" and its silence about
    // the other keys would prove nothing.
    view->focus();
    KeyCase const cases[] = {
        {"F11", {"F11", false, false, false}},
        {"ctrl+t", {"t", true, false, false}},
        {"ctrl+shift+t", {"t", true, true, false}},
        {"alt+Left", {"Left", false, false, true}},
    };
    for (auto const& c : cases) {
        // Emptied for each case, so that front() is this combination's first key.
        keys.clear();
        run_command({"xdotool", "key", c.typed});
        ASSERT_TRUE(wait_until([&] { return !keys.empty(); }, 5)) << c.typed;
        // The first key recorded is the combination itself, so a press of ctrl, shift or alt alone
        // must not be reported ahead of it. With shift held the name is still the small "t".
        EXPECT_EQ(keys.front(), c.seen) << c.typed << ": " << keys.front().key;
    }
    // What the filter lets through, the page gets; what it takes, never.
    run_command({"xdotool", "key", "a"});
    ASSERT_TRUE(wait_until([&] { return log->has_message("page a"); }, 5));
    // Keys arrive in order, so once "a" has reached the page, an F11 or t let through earlier
    // would be in the log already.
    EXPECT_FALSE(log->has_message("page F11"));
    EXPECT_FALSE(log->has_message("page t"));

    // A key another client sends to the window (XSendEvent) is no key of the user's.
    auto send = [&](bool sent) {
        // Builds a key press by hand and hands it to the top-level widget. Both calls differ in
        // the send_event flag alone.
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        GtkWidget* toplevel = GTK_WIDGET(gtk::surface_of(*window)->window());
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own; without it the widget's window would lose a reference it still counts on.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
        event->key.send_event = sent;
        event->key.keyval = GDK_KEY_F11;
        event->key.time = GDK_CURRENT_TIME;
        // A real key event names the keyboard it came from, so this one does as well.
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // The handlers run inside this call, so keys can be checked right after send() with no
        // waiting.
        gtk_widget_event(toplevel, event);
        gdk_event_free(event);
    };
    keys.clear();
    send(true);
    EXPECT_TRUE(keys.empty());
    // The same event without the flag is reported. This shows that the flag made the difference
    // before, and not some flaw in the hand-made event.
    send(false);
    EXPECT_EQ(keys.size(), 1u);
}

// If the view moved by calling the page's history object, the redefined functions would do nothing
// and the waits for the titles would run out.
TEST_F(WebContentTest, BackAndForwardAreTheEnginesEvenWhenThePageRedefinesThem)
{
    HttpServer server;
    std::string redefine = "<script>history.back = history.forward = history.go = () => 0;"
                           " window.print = () => report('page print');</script>";
    server.add("/a", "<title>A</title>" + redefine);
    server.add("/b", "<title>B</title>" + redefine);
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/a"));
    view->navigate(server.url("/b"));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    view->go_back();
    // eval gives the value as JSON text, so a string comes with its quotes: the title A is
    // "\"A\"".
    ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"A\""; }));
    view->go_forward();
    ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"B\""; }));
}

// The first page asks while the next one is still on its way: the request is
// the first page's, and so is the answer to its query.
TEST_F(WebContentTest, PermissionsGoByTheDocumentOnScreenWhileTheNextOneLoads)
{
    HttpServer server;
    server.add("/first", "<title>primera</title>");
    // The delay of 4 has to outlast the pause of 0.3 and the wait of up to 3 below, so that the
    // first page is still on screen while it asks.
    server.add_slow("/second", "<title>segunda</title>", 4);
    auto log = std::make_shared<ViewLog>();
    log->answer = platform::PermissionAnswer::Deny;
    auto view = load_view(log, server.url("/first"));
    view->navigate(server.url_on("localhost", "/second"));
    // The server has the request but holds back the answer: from here on the navigation is
    // pending.
    ASSERT_TRUE(wait_until([&] { return server.hits("/second") >= 1; }));
    settle(0.3);
    // Makes sure of the starting point: if the second page were already shown, the origins below
    // would prove nothing.
    ASSERT_EQ(eval(*view, "document.title"), "\"primera\"");
    // Two ways to reach the permission code, the query and the position request, hence the two
    // entries awaited next.
    view->evaluate_script("navigator.permissions.query({name: 'geolocation'}).then(() => 0);"
                          "navigator.geolocation.getCurrentPosition(() => 0, () => report('answered'))");
    ASSERT_TRUE(wait_until([&] { return log->permissions.size() >= 2; }, 3));
    for (auto const& asked : log->permissions)
        EXPECT_EQ(asked.origin, "http://127.0.0.1:" + std::to_string(server.port()));
    // The pending load still has to complete after the first page's requests were answered.
    ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"segunda\""; }));
}

// A process of the test's own, ended by its id.
class Child {
public:
    // Takes argv by value: the child builds its argument list from pointers into these strings,
    // and they stay alive until execvp replaces the process.
    explicit Child(std::vector<std::string> argv)
    {
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            // execvp finds the end of the list by this null pointer.
            args.push_back(nullptr);
            // The program gets /dev/null as input, output and error, so it can't read the test's
            // terminal or mix its text with the test's report.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            // Reached when execvp fails. _exit skips the exit handlers and the flushing of buffers
            // copied from the parent, which would otherwise run twice. The test notices such a
            // failure by the port that stays closed.
            _exit(127);
        }
    }
    ~Child()
    {
        // A failed fork leaves -1 here, and kill(-1) would signal every process this user may
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits for the end, so no zombie is left and the port is no longer held when the
            // destructor returns.
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// True once something listens on the loopback port. It connects and closes again without sending a
// byte, so it can be polled against a TLS server as well as a plain one.
bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The engine's own widget, for calls that the platform interface does not offer. It takes the
// topmost web view, or gives null when the window has none; the caller gets no reference of its
// own.
WebKitWebView* engine_view_of(platform::Window& window)
{
    for (auto const& child : gtk::surface_of(window)->topmost_first())
        if (WEBKIT_IS_WEB_VIEW(child.widget))
            return WEBKIT_WEB_VIEW(child.widget);
    return nullptr;
}

// First three addresses that must each be reported, and never as secure; then a page that is shown
// because its certificate was accepted by hand, which still must not count as secure.
TEST_F(WebContentTest, OnlyAVerifiedConnectionIsSecure)
{
    std::string key = (data->path() / "key.pem").string();
    std::string cert = (data->path() / "cert.pem").string();
    ASSERT_EQ(run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
                  .exit_code,
              0);
    int port = unused_loopback_port();
    Child server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                  "-www", "-quiet"});
    // Without this wait the page could fail on a refused connection and the certificate would not
    // be tested at all.
    ASSERT_TRUE(wait_until([&] { return accepts(port); }, 10)) << "openssl s_server did not listen";
    HttpServer plain;
    plain.add("/", "<title>claro</title>");
    std::string tls_page = "https://127.0.0.1:" + std::to_string(port) + "/";

    struct Case {
        std::string address;
        char const* why;
    };
    Case const cases[] = {
        {tls_page, "a certificate the engine does not trust"},
        {"https://127.0.0.1:" + std::to_string(plain.port()) + "/", "plain http on an https address"},
        {plain.url("/"), "plain http"},
    };
    for (auto const& c : cases) {
        // A fresh log and view for each case, so no report carries over from the one before.
        auto log = std::make_shared<ViewLog>();
        auto view = load_view(log, c.address);
        // An empty list would also contain no true, so the check below means something just when
        // at least one report came.
        EXPECT_FALSE(log->securities.empty()) << c.why;
        EXPECT_EQ(std::count(log->securities.begin(), log->securities.end(), true), 0) << c.why;
    }

    // A certificate the engine was told to accept still has its errors: the
    // page is shown, and it is not secure.
    auto log = std::make_shared<ViewLog>();
    // A blank page first: the certificate exception belongs to the web context, which is reached
    // through an existing view. This load is the first finish, so the TLS page is the second.
    auto view = load_view(log, "", "<p>x</p>");
    GTlsCertificate* accepted = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
    ASSERT_TRUE(accepted);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(engine_view_of(*window)), accepted,
                                                      "127.0.0.1");
    g_object_unref(accepted);
    // Drops the blank page's reports, so the list ends up with the TLS page's alone.
    log->securities.clear();
    view->navigate(tls_page);
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    // With -www the server answers with a status page that includes its own command line, so
    // finding s_server there shows that the content got past the certificate.
    EXPECT_NE(eval(*view, "document.body.textContent.indexOf('s_server')"), "-1") << "the page was not shown";
    EXPECT_EQ(log->securities, std::vector<bool>{false});
}

// A server of one image on this machine's first address that is not a
// loopback one: content from a loopback address counts as trustworthy even
// over plain http.
class OutsideImageServer {
public:
    // Tries the machine's IPv4 addresses in turn and keeps the first it can listen on. If none
    // works, m_address stays empty and no thread starts, which the test takes as a reason to skip.
    OutsideImageServer()
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return;
        for (ifaddrs* a = list; a && m_address.empty(); a = a->ifa_next) {
            // An interface can be listed without an address, so the pointer is checked before its
            // family is read.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
                continue;
            // A copy, because the list is freed below. Port 0 lets the system choose a free one.
            sockaddr_in address = *reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            address.sin_port = 0;
            m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // When an address can't be used, the descriptor is closed and set back to -1, so the
            // code after the loop and the destructor don't take it for an open socket.
            if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0) {
                close(m_fd);
                m_fd = -1;
                continue;
            }
            // Asks which port the system chose, since the address still holds the 0 given to bind.
            socklen_t length = sizeof address;
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            m_address = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
        }
        freeifaddrs(list);
        // Starts the thread last, when the socket and address are final, so it can read m_fd
        // without a lock.
        if (m_fd >= 0)
            m_thread = std::thread([this] { serve(); });
    }
    ~OutsideImageServer()
    {
        // The order matters: the thread polls m_fd until it sees the flag, so the socket is closed
        // after the join. An idle thread notices within about 100 ms.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    // Empty when the machine has no such address.
    std::string url() const { return m_address.empty() ? std::string() : "http://" + m_address + "/imagen.svg"; }

private:
    // Serves one client at a time and gives the same image whatever the request says.
    void serve()
    {
        std::string const body = "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>";
        std::string const response = "HTTP/1.0 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout of 100 ms brings the loop back to m_stop even when nobody connects; a
            // plain accept would block and the join would hang.
            if (poll(&p, 1, 100) <= 0)
                continue;
            int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            char buffer[4096];
            // A client that connects and sends nothing holds the thread for two seconds at most,
            // and so also the destructor that waits for it.
            timeval tv{2, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            recv(client, buffer, sizeof buffer, 0);
            // If the client has already gone, MSG_NOSIGNAL turns the SIGPIPE that would end the
            // test process into an ordinary error.
            send(client, response.data(), response.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    int m_fd = -1;
    std::string m_address;
    // Set by the test's thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An image over plain http in a page that came over TLS: the engine tells,
// and the document is no longer secure.
TEST_F(WebContentTest, PlainContentInATlsPageIsReportedInsecure)
{
    OutsideImageServer outside;
    if (outside.url().empty())
        GTEST_SKIP() << "this machine has no address but the loopback one";
    std::string key = (data->path() / "key.pem").string();
    std::string cert = (data->path() / "cert.pem").string();
    ASSERT_EQ(run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
                  .exit_code,
              0);
    auto const folder = data->path() / "www";
    std::filesystem::create_directories(folder);
    {
        // The block ends the life of both streams, which writes the pages to disk before the
        // server is asked for them.
        std::ofstream page(folder / "mixta.html");
        page << "<title>mixta</title><img id=i src='" << outside.url() << "'>";
        std::ofstream clean(folder / "limpia.html");
        clean << "<title>limpia</title><p>nada de fuera</p>";
    }
    int port = unused_loopback_port();
    // With -WWW the server looks for files in its current directory, hence the cd. exec puts
    // openssl in the shell's place, so the pid that Child ends is the server's and not that of a
    // shell which would leave it running.
    Child server({"sh", "-c", "cd '" + folder.string() + "' && exec openssl s_server -accept 127.0.0.1:" +
                                  std::to_string(port) + " -cert '" + cert + "' -key '" + key + "' -WWW -quiet"});
    ASSERT_TRUE(wait_until([&] { return accepts(port); }, 10)) << "openssl s_server did not listen";

    auto log = std::make_shared<ViewLog>();
    // Counts as the first finish; the two pages that follow are the second and the third.
    auto view = load_view(log, "", "<p>x</p>");
    GTlsCertificate* accepted = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
    ASSERT_TRUE(accepted);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(engine_view_of(*window)), accepted,
                                                      "127.0.0.1");
    g_object_unref(accepted);
    // The page without anything from outside: one answer, at its commit.
    log->securities.clear();
    view->navigate("https://127.0.0.1:" + std::to_string(port) + "/limpia.html");
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    settle(0.5);
    // False already, since the accepted certificate keeps its errors. The mixed page is therefore
    // judged by the number of reports and not by a change of value.
    EXPECT_EQ(log->securities, std::vector<bool>{false});
    // With the image: the engine either keeps it out (as it does since
    // 2.46 for most such content) or tells, and then the document is not
    // secure any more.
    log->securities.clear();
    view->navigate("https://127.0.0.1:" + std::to_string(port) + "/mixta.html");
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 3; }));
    // complete becomes true for a failed or blocked image too, so it tells that the matter is
    // settled, not how.
    ASSERT_TRUE(wait_until([&] { return eval(*view, "document.getElementById('i').complete") == "true"; }));
    // The image is 9 wide when it was loaded; one that was kept out has a natural width of 0.
    bool shown = eval(*view, "document.getElementById('i').naturalWidth > 0") == "true";
    if (shown) {
        EXPECT_TRUE(wait_until([&] { return log->securities.size() >= 2; }, 5)) << "the image came unreported";
        // One report for the page's commit and one for the image.
        EXPECT_EQ(log->securities, (std::vector<bool>{false, false}));
    }
    // What the engine says when it lets such content through.
    log->securities.clear();
    // Emitting a signal runs its handlers before returning, so the report is in the list at once.
    // This covers the handler even where the engine kept the image out.
    g_signal_emit_by_name(engine_view_of(*window), "insecure-content-detected", WEBKIT_INSECURE_CONTENT_DISPLAYED);
    EXPECT_EQ(log->securities, std::vector<bool>{false});
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so a comparison
// with expected content fails instead of throwing.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends downloads to a folder inside the test's own data directory and records each event the
// toolkit reports.
class DownloadTest : public WebContentTest {
protected:
    void SetUp() override
    {
        WebContentTest::SetUp();
        // A fatal failure in the base SetUp just returns from that function, so without this check
        // the lines below would use what was not set up.
        if (HasFatalFailure())
            return;
        folder = data->path() / "Descargas";
        std::filesystem::create_directories(folder);
        gtk::set_downloads_folder(folder.string());
        toolkit->set_download_sink([this](DownloadEvent const& event) { downloads.push_back(event); });
    }
    void TearDown() override
    {
        // The folder is set through a free function, not on the toolkit object, so it is put back
        // for the tests that follow.
        gtk::set_downloads_folder({});
        WebContentTest::TearDown();
    }
    // Counts the recorded events of one kind. The waits poll it while downloads run.
    int count(DownloadEvent::Kind kind) const
    {
        return static_cast<int>(
            std::count_if(downloads.begin(), downloads.end(), [&](auto const& e) { return e.kind == kind; }));
    }

    std::filesystem::path folder;
    // In order of arrival, so back() is the latest event.
    std::vector<DownloadEvent> downloads;
};

// Three files want the name informe.pdf: one already there and two downloads running together. The
// old one must keep its name and content, and the downloads take the numbers 1 and 2.
TEST_F(DownloadTest, DownloadsOfOneNameAreAllKeptBesideTheFileThatWasThere)
{
    HttpServer server;
    server.add_download("/informe", "contenido nuevo", "informe.pdf");
    server.add("/", "<title>descargas</title>");
    {
        std::ofstream(folder / "informe.pdf") << "mío";
    }
    auto first_log = std::make_shared<ViewLog>();
    auto second_log = std::make_shared<ViewLog>();
    auto first = load_view(first_log, server.url("/"));
    auto second = load_view(second_log, server.url("/"));
    // Two at once: neither may take the other's name.
    first->navigate(server.url("/informe"));
    second->navigate(server.url("/informe"));
    // Failures count towards the two as well, so a failed download ends the wait at once and shows
    // in the checks below.
    ASSERT_TRUE(
        wait_until([&] { return count(DownloadEvent::Kind::Finished) + count(DownloadEvent::Kind::Failed) >= 2; }));
    EXPECT_EQ(count(DownloadEvent::Kind::Started), 2);
    EXPECT_EQ(count(DownloadEvent::Kind::Finished), 2);
    EXPECT_EQ(read_file(folder / "informe.pdf"), "mío");
    EXPECT_EQ(read_file(folder / "informe (1).pdf"), "contenido nuevo");
    EXPECT_EQ(read_file(folder / "informe (2).pdf"), "contenido nuevo");
    std::vector<std::string> names;
    for (auto const& e : downloads)
        if (e.kind == DownloadEvent::Kind::Finished)
            names.push_back(e.file_name);
    // Either download may finish first, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"informe (1).pdf", "informe (2).pdf"}));
}

// Cut off by a reset, or by a connection closed before the announced
// length: the engine reports only the first as a failure by itself.
TEST_F(DownloadTest, ADownloadCutOffIsAFailureAndLeavesNothing)
{
    HttpServer server;
    server.add_download("/reset", "solo una parte", "cortado.bin", HttpServer::Cut::Reset);
    server.add_download("/closed", "solo una parte", "cortado.bin", HttpServer::Cut::Close);
    server.add("/", "<title>descargas</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/"));
    for (char const* path : {"/reset", "/closed"}) {
        // Starts each round with an empty list, so the counts and back() speak of this path alone.
        downloads.clear();
        view->navigate(server.url(path));
        ASSERT_TRUE(wait_until([&] { return count(DownloadEvent::Kind::Failed) >= 1; })) << path;
        // Leaves time for a late Finished event to show itself and for the partial file to be
        // removed.
        settle(0.3);
        EXPECT_EQ(count(DownloadEvent::Kind::Finished), 0) << path;
        EXPECT_EQ(downloads.back().file_name, "cortado.bin") << path;
        EXPECT_FALSE(downloads.back().error.empty()) << path;
        // Both rounds use the same file name, so this also ensures that the second one starts with
        // nothing in the folder.
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << path;
    }
}

// A name as the server suggests it, the number to add, where 0 adds none, and the file name that
// must result.
struct NameCase {
    char const* suggested;
    int number;
    char const* name;
};

TEST(DownloadNames, AreFreeOfFoldersAndNumberedBeforeTheExtension)
{
    // Two steps are checked together. "../../.bashrc" is reduced to its last part and loses the
    // leading dot; "" and ".." leave nothing, so the default "descarga" stands in. ".tar.gz"
    // counts as one extension, so the number goes before it and not before ".gz".
    NameCase const cases[] = {
        {"informe.pdf", 0, "informe.pdf"},
        {"informe.pdf", 1, "informe (1).pdf"},
        {"informe.pdf", 12, "informe (12).pdf"},
        {"archivo.tar.gz", 2, "archivo (2).tar.gz"},
        {"LEEME", 1, "LEEME (1)"},
        {"../../.bashrc", 0, "bashrc"},
        {"a/b/c.txt", 1, "c (1).txt"},
        {"", 0, "descarga"},
        {"..", 1, "descarga (1)"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(gtk::numbered_download_name(gtk::download_file_name(c.suggested), c.number), c.name) << c.suggested;
}

// A name a file system cannot take ("File name too long") is cut to fit:
// the extension and the number stay, no UTF-8 sequence is split.
TEST(DownloadNames, LongNamesAreCutToFitTheFileSystem)
{
    std::string const enie = "\xC3\xB1";  // ñ, two bytes
    // 150 letters of two bytes make 300 bytes, more than the limit.
    std::string many_enies;
    for (int i = 0; i < 150; ++i)
        many_enies += enie;
    struct Case {
        std::string suggested;
        int number;
        std::string name;
    };
    auto const limit = gtk::DOWNLOAD_NAME_LIMIT;  // 244: 255 less the engine's ".wkdownload"
    // What follows the cut comes off the limit first: " (12).pdf" is 9 bytes, so 244 - 9 = 235
    // letters stay. With two-byte letters ".html" leaves 239 bytes, of which 238 hold 119 whole
    // letters, and " (12).txt" leaves 235, of which 234 hold 117.
    std::vector<Case> const cases = {
        {std::string(300, 'a') + ".pdf", 0, std::string(limit - 4, 'a') + ".pdf"},
        {std::string(300, 'a') + ".pdf", 12, std::string(limit - 9, 'a') + " (12).pdf"},
        {std::string(300, 'a') + ".tar.gz", 1, std::string(limit - 11, 'a') + " (1).tar.gz"},
        {std::string(limit, 'a'), 0, std::string(limit, 'a')},
        {std::string(limit + 1, 'a'), 0, std::string(limit, 'a')},
        // An odd number of bytes of room takes whole letters only, never half of one.
        {many_enies + ".html", 0, many_enies.substr(0, 238) + ".html"},
        {many_enies + "x.txt", 12, many_enies.substr(0, 234) + " (12).txt"},
        // A dot near the start is no extension: the end goes, not the start.
        {"a." + std::string(300, 'b'), 0, "a." + std::string(limit - 2, 'b')},
    };
    for (auto const& c : cases) {
        auto name = gtk::numbered_download_name(gtk::download_file_name(c.suggested), c.number);
        EXPECT_EQ(name, c.name) << c.suggested.size() << " bytes, number " << c.number;
        EXPECT_LE(name.size(), gtk::DOWNLOAD_NAME_LIMIT);
    }
}

// The same cut through a real download: the 304 bytes suggested become 240 letters and ".pdf", in
// the event as well as on disk.
TEST_F(DownloadTest, AServersNameTooLongForTheFolderIsCutToFit)
{
    HttpServer server;
    std::string const suggested = std::string(300, 'n') + ".pdf";
    server.add_download("/largo", "contenido", suggested);
    server.add("/", "<title>descargas</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/"));
    view->navigate(server.url("/largo"));
    ASSERT_TRUE(
        wait_until([&] { return count(DownloadEvent::Kind::Finished) + count(DownloadEvent::Kind::Failed) >= 1; }));
    ASSERT_EQ(count(DownloadEvent::Kind::Finished), 1) << downloads.back().error;
    std::string const kept = std::string(gtk::DOWNLOAD_NAME_LIMIT - 4, 'n') + ".pdf";
    EXPECT_EQ(downloads.back().file_name, kept);
    EXPECT_EQ(read_file(folder / kept), "contenido");
}

// A profile with a folder that can't be created is refused with an error; one with an empty path
// works in memory, storage and cookies included.
TEST_F(WebContentTest, AProfileInMemoryNeedsNoFolder)
{
    auto other = platform::make_gtk_toolkit();
    // The profile's path runs through a regular file, so no directory can be made there, not even
    // by root, whom permissions alone would not stop.
    TempDir blocked;
    blocked.write("file", "x");
    auto refused = other->create_web_context((blocked.path() / "file" / "Sorvel").string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("webview"), std::string::npos) << refused.error();

    // The same toolkit is used again, so a refused folder must not keep it from making a context
    // afterwards.
    ASSERT_TRUE(other->create_web_context("").has_value());
    platform::WindowOptions options;
    options.title = "Sorvel efímero";
    options.logical_width = 400;
    options.logical_height = 300;
    auto made = other->create_window(options);
    ASSERT_TRUE(made.has_value());
    HttpServer server;
    server.add("/", "<script>localStorage.setItem('k', 'v'); document.cookie = 'c=1; max-age=60';</script>");
    auto log = std::make_shared<ViewLog>();
    auto view_options = options_for(log);
    view_options.url = server.url("/");
    auto view = other->create_web_view(**made, std::move(view_options));
    ASSERT_TRUE(view.has_value()) << view.error();
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    // Turns the asynchronous evaluation into a plain call: it waits for the callback and gives
    // nullopt if none came in time.
    auto result = [&] {
        std::optional<std::string> value;
        bool done = false;
        (*view)->evaluate_script("localStorage.getItem('k') + document.cookie", [&](auto v) {
            value = v;
            done = true;
        });
        wait_until([&] { return done; });
        return value;
    };
    // The stored "v" followed by the cookie text "c=1", as a JSON string; max-age is not part of
    // what document.cookie returns.
    EXPECT_EQ(result(), "\"vc=1\"");
    EXPECT_TRUE(std::filesystem::is_empty(blocked.path()) || !std::filesystem::exists(blocked.path() / "webview"));
}

}  // namespace
