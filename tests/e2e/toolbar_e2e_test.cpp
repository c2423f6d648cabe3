// The toolbar's feedback on the real program: the stop button while a page
// is still coming, and Ctrl+D's bookmark panel.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

struct Toolbar {
    PageServer server;
    Program program;

    Toolbar()
    {
        server.add("/enlace", test_page("Enlace",
                                        "<a href='/destino-del-enlace' style='display:block;height:300px;"
                                        "font:40px sans-serif;color:#fff'>un enlace</a>",
                                        "body{background:#204080}"));
        server.add("/inicio", test_page("Inicio"));
        program.write_store("settings.json",
                            R"({"show_bookmarks_bar":false,"home":")" + server.url("/enlace") + "\"}");
    }

    bool start(std::string const& title) { return program.start() && program.wait_for_title(title + " - Sorvel"); }

    void go(std::string const& url) const
    {
        program.key("ctrl+l");
        std::this_thread::sleep_for(400ms);
        program.type(url);
        program.key("Return");
    }
};

}  // namespace

TEST(ToolbarE2E, StopEndsALoadThatTheServerHolds)
{
    REQUIRE_DISPLAY();
    Toolbar t;
    ASSERT_TRUE(t.start("Enlace"));
    auto& p = t.program;

    // A server that takes the request and never answers.
    auto held = bind_loopback(0, 16);
    t.go("http://127.0.0.1:" + std::to_string(held.port) + "/lenta");
    int connection = -1;
    ASSERT_TRUE(Program::wait_until([&] {
        pollfd listen{held.fd, POLLIN, 0};
        if (::poll(&listen, 1, 0) > 0)
            connection = ::accept(held.fd, nullptr, nullptr);
        return connection >= 0;
    })) << "the slow page was never asked for";
    std::this_thread::sleep_for(500ms);
    p.screenshot(screenshot_dir() / "barra_detener.png");

    // The reload button's place, now the stop button.
    auto const requests_before = t.server.requested().size();
    p.click(8 + 34 + 4 + 34 + 4 + 17, 36 + 22);
    // The engine gives the request up: the server sees the connection close.
    EXPECT_TRUE(Program::wait_until(
        [&] {
            // What the request sent is read away; an end of the stream is the answer.
            char buffer[4096];
            for (;;) {
                auto n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0)
                    return true;
                if (n < 0)
                    return false;
            }
        },
        10s))
        << "the load went on after the stop button";
    // Stopped, not reloaded: the page before is not asked for again.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(t.server.requested().size(), requests_before);
    p.screenshot(screenshot_dir() / "barra_detenida.png");
    ::close(connection);
    ::close(held.fd);

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ToolbarE2E, CtrlDStarsThePageAndItsPanelRenamesTheBookmark)
{
    REQUIRE_DISPLAY();
    Toolbar t;
    t.server.add("/marcar", test_page("Para marcar"));
    ASSERT_TRUE(t.start("Enlace"));
    auto& p = t.program;
    t.go(t.server.url("/marcar"));
    ASSERT_TRUE(p.wait_for_title("Para marcar - Sorvel"));
    p.click(600, 500);
    std::this_thread::sleep_for(300ms);

    p.key("ctrl+d");
    auto stored = [&](std::string const& text) {
        return Program::wait_until(
            [&] { return p.read_store("bookmarks.json").value_or("").find(text) != std::string::npos; });
    };
    ASSERT_TRUE(stored(t.server.url("/marcar"))) << p.read_store("bookmarks.json").value_or("");
    EXPECT_TRUE(stored("Para marcar"));
    std::this_thread::sleep_for(800ms);
    p.screenshot(screenshot_dir() / "barra_ctrl_d.png");

    // The name is selected in the panel: what is typed replaces it.
    p.type("Nombre nuevo");
    p.key("Return");
    EXPECT_TRUE(stored("Nombre nuevo")) << p.read_store("bookmarks.json").value_or("");

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
