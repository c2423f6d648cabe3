// The tab strip and the menu as a screen reader reads them: the real program on its own
// session bus and accessibility bus, its tree walked through AT-SPI.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// A session bus of the test's own, as a desktop session has one: the accessibility bus is
// started on it on demand (org.a11y.Bus), and both go with it.
class SessionBus {
public:
    SessionBus()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::string const print = "--print-address=" + std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::fcntl(fds[1], F_SETFD, 0);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (address_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c[256];
            ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            address_.append(c, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        address_ = trimmed(address_);
    }
    ~SessionBus()
    {
        if (pid_ <= 0)
            return;
        // The bus and what it started for the test (the accessibility bus and its registry).
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    SessionBus(SessionBus const&) = delete;
    SessionBus& operator=(SessionBus const&) = delete;

    std::string const& address() const { return address_; }

    // A command run with this bus as its session bus.
    CommandResult run(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), {"env", "DBUS_SESSION_BUS_ADDRESS=" + address_});
        return run_command(argv);
    }

private:
    pid_t pid_ = -1;
    std::string address_;
};

struct Node {
    std::string role, name, states;
    bool has(std::string const& state) const
    {
        std::istringstream in(states);
        for (std::string s; std::getline(in, s, ',');)
            if (s == state)
                return true;
        return false;
    }
};

// What tests/support/a11y_tree.py found of the program's tree.
std::vector<Node> read_tree(SessionBus const& bus, pid_t pid)
{
    // The system's python, where the distribution's GObject bindings are.
    auto r = bus.run(
        {"/usr/bin/python3", std::string(SORVEL_SOURCE_DIR) + "/tests/support/a11y_tree.py", std::to_string(pid)});
    std::vector<Node> nodes;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        Node n;
        auto a = line.find('\t');
        if (a == std::string::npos)
            continue;
        auto b = line.find('\t', a + 1);
        n.role = line.substr(0, a);
        n.name = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos)
            n.states = line.substr(b + 1);
        nodes.push_back(n);
    }
    return nodes;
}

std::vector<Node> with_role(std::vector<Node> const& nodes, std::string const& role)
{
    std::vector<Node> out;
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(out), [&](Node const& n) { return n.role == role; });
    return out;
}

std::string describe(std::vector<Node> const& nodes)
{
    std::string s;
    for (auto const& n : nodes)
        s += n.role + " '" + n.name + "' [" + n.states + "]\n";
    return s.empty() ? "nothing on the accessibility bus\n" : s;
}

}  // namespace

TEST(A11yE2E, AScreenReaderFindsEachTabByItsTitleWithItsCloseButtonAndTheBarsState)
{
    REQUIRE_DISPLAY();
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon gave no address";
    // A screen reader's first word on a desktop: it tells applications that one is listening.
    bus.run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:true"});

    PageServer server;
    server.add("/uno", test_page("Primera"));
    server.add("/dos", test_page("Segunda"));
    Program p(Env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    p.write_store("settings.json", R"({"show_bookmarks_bar":true})");
    p.write_store("session.json",
                  "{\"tabs\":[\"" + server.url("/uno") + "\",\"" + server.url("/dos") + "\"],\"active\":1}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Segunda - Sorvel")) << p.title();
    ASSERT_TRUE(p.wait_for_count(Page::Chrome, "[role=tab]", 2));

    std::vector<Node> tree;
    bool const found = Program::wait_until(
        [&] {
            tree = read_tree(bus, p.pid());
            return with_role(tree, "tab").size() >= 2;
        },
        60s);
    ASSERT_TRUE(found) << describe(tree);

    auto lists = with_role(tree, "tablist");
    ASSERT_EQ(lists.size(), 1u) << describe(tree);
    EXPECT_EQ(lists[0].name, "Pestañas");

    // The tab behind is restored without loading: the strip names it by its address until then.
    auto const labels = p.query(Page::Chrome, "[role=tab]");
    ASSERT_TRUE(labels && labels->elements.size() == 2);
    auto tabs = with_role(tree, "tab");
    ASSERT_EQ(tabs.size(), 2u) << describe(tree);
    EXPECT_EQ(tabs[0].name, labels->elements[0].attr("aria-label")) << describe(tree);
    EXPECT_EQ(tabs[1].name, "Segunda") << describe(tree);
    EXPECT_FALSE(tabs[0].has("selected")) << describe(tree);
    EXPECT_TRUE(tabs[1].has("selected")) << describe(tree);

    auto buttons = with_role(tree, "button");
    auto closers =
        std::count_if(buttons.begin(), buttons.end(), [](Node const& n) { return n.name == "Cerrar pestaña"; });
    EXPECT_EQ(closers, 2) << describe(tree);

    // The other tab chosen: the reader hears the selection move, and the tab's title once it loaded.
    ASSERT_TRUE(p.click_element(Page::Chrome, "#tabs .tab:first-child [role=tab]"));
    ASSERT_TRUE(p.wait_for_title("Primera - Sorvel")) << p.title();
    bool const moved = Program::wait_until([&] {
        tree = read_tree(bus, p.pid());
        tabs = with_role(tree, "tab");
        return tabs.size() == 2 && tabs[0].name == "Primera" && tabs[0].has("selected") && !tabs[1].has("selected");
    });
    EXPECT_TRUE(moved) << describe(tree);

    // The menu's row for the bookmarks bar says whether the bar is shown, not only with the box it draws.
    ASSERT_TRUE(p.click_element(Page::Chrome, "#menu"));
    ASSERT_TRUE(p.wait_for_text(Page::Overlay, "button.item", "Mostrar barra de marcadores"));
    std::vector<Node> rows;
    bool const menu = Program::wait_until([&] {
        tree = read_tree(bus, p.pid());
        rows = with_role(tree, "checkitem");
        return !rows.empty();
    });
    ASSERT_TRUE(menu) << describe(tree);
    ASSERT_EQ(rows.size(), 1u) << describe(tree);
    EXPECT_EQ(rows[0].name, "Mostrar barra de marcadores");
    EXPECT_TRUE(rows[0].has("checked")) << describe(tree);

    p.key("Escape");
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
