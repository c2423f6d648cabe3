// The browser's keys while a page has the keyboard, links opened where the
// user asks, and find in page, on the real program.

#include <gtest/gtest.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// Without the bookmarks bar the page starts 80 pixels down the window.
constexpr int PAGE_TOP = 80;

struct Keys {
    PageServer server;
    Program program;

    explicit Keys(std::string const& home)
    {
        server.add("/inicio", test_page("Inicio"));
        server.add("/dos", test_page("Dos"));
        server.add("/tres", test_page("Tres"));
        server.add("/uno", test_page("Uno"));
        server.add("/teclas", test_page("Teclas", "<p>teclas</p>", "p{font:40px sans-serif}") +
                                  "<script>addEventListener('keydown', e => {"
                                  " if (e.key === 'a' || e.key === 'Escape') document.title = 'Teclas ' + e.key; });"
                                  "</script>");
        program.write_store("settings.json", R"({"show_bookmarks_bar":false,"home":")" + server.url(home) + "\"}");
    }

    bool start(std::string const& title) { return program.start() && program.wait_for_title(title + " - Sorvel"); }

    std::optional<Session> session() const { return parse_session(program.read_store("session.json").value_or("")); }

    // The session once it has `count` tabs and the active one at `active`.
    bool wait_for_tabs(std::size_t count, std::size_t active) const
    {
        return Program::wait_until([&] {
            auto s = session();
            return s && s->tabs.size() == count && s->active == active;
        });
    }

    std::string tab(std::size_t i) const
    {
        auto s = session();
        return s && i < s->tabs.size() ? s->tabs[i] : std::string();
    }

    // Gives the page the keyboard: a click into it, which the chrome page gives up.
    void focus_page() const
    {
        program.click(600, 500);
        EXPECT_TRUE(program.wait_for_page(Page::Chrome, "body", [](PageQuery const& q) { return !q.focus; }));
    }

    // The address field has the keyboard and shows `value` (anything, when empty).
    bool field(std::string const& value = {}) const
    {
        return program.wait_for_page(Page::Chrome, "#addr", [&](PageQuery const& q) {
            return q.focus && !q.elements.empty() && q.elements[0].focused &&
                   (value.empty() || q.elements[0].value == value);
        });
    }

    void go(std::string const& path) const
    {
        program.key("ctrl+l");
        EXPECT_TRUE(field());
        program.type(server.url(path));
        program.key("Return");
    }

    // What the find bar's count says, once it says `text`.
    bool find_count(std::string const& text) const
    {
        return program.wait_for_page(Page::Overlay, "#fc", [&](PageQuery const& q) {
            return !q.elements.empty() && q.elements[0].text == text;
        });
    }

    void shot(std::string const& name) const { program.screenshot(screenshot_dir() / name); }
};

}  // namespace

TEST(KeysE2E, BrowserKeysWorkWhileThePageHasTheKeyboard)
{
    REQUIRE_DISPLAY();
    Keys k("/inicio");
    ASSERT_TRUE(k.start("Inicio"));
    auto& p = k.program;

    k.focus_page();
    p.key("ctrl+t");
    ASSERT_TRUE(k.wait_for_tabs(2, 1));

    // Ctrl+L from the new page: the field takes what is typed next.
    k.focus_page();
    p.key("ctrl+l");
    ASSERT_TRUE(k.field());
    p.type(k.server.url("/dos"));
    EXPECT_TRUE(k.field(k.server.url("/dos")));
    k.shot("teclas_ctrl_l.png");
    p.key("Return");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    k.go("/tres");
    ASSERT_TRUE(p.wait_for_title("Tres - Sorvel")) << p.title();

    k.focus_page();
    p.key("alt+Left");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();

    k.focus_page();
    p.key("ctrl+Tab");
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    EXPECT_TRUE(k.wait_for_tabs(2, 0));
    k.shot("teclas_ctrl_tab.png");

    p.key("ctrl+w");
    ASSERT_TRUE(k.wait_for_tabs(1, 0));
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    k.focus_page();
    p.key("ctrl+shift+t");
    ASSERT_TRUE(k.wait_for_tabs(2, 1));
    EXPECT_EQ(k.tab(1), k.server.url("/inicio"));
    EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    k.shot("teclas_ctrl_mayus_t.png");

    // Other keys stay the page's, Escape too while nothing loads.
    k.go("/teclas");
    ASSERT_TRUE(p.wait_for_title("Teclas - Sorvel")) << p.title();
    k.focus_page();
    p.key("a");
    EXPECT_TRUE(p.wait_for_title("Teclas a - Sorvel")) << p.title();
    p.key("Escape");
    EXPECT_TRUE(p.wait_for_title("Teclas Escape - Sorvel")) << p.title();

    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] {
        return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN") && p.geometry().width == 1600;
    }));
    k.shot("teclas_f11.png");
    p.key("F11");
    EXPECT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(KeysE2E, LinksOpenWhereTheUserAsks)
{
    REQUIRE_DISPLAY();
    Keys k("/enlaces");
    std::string links;
    for (auto path : {"/uno", "/dos", "/tres"})
        links += "<a href='" + k.server.url(path) + "'>" + std::string(path + 1) + "</a>";
    k.server.add("/enlaces",
                 test_page("Enlaces", links, "a{display:block;height:100px;font:30px sans-serif;line-height:100px}"));
    ASSERT_TRUE(k.start("Enlaces"));
    auto& p = k.program;
    auto link_y = [](int i) { return PAGE_TOP + 50 + 100 * i; };

    p.click(60, link_y(0), 2);
    ASSERT_TRUE(k.wait_for_tabs(2, 0));
    EXPECT_EQ(k.tab(1), k.server.url("/uno"));
    p.click_with("ctrl", 60, link_y(1));
    ASSERT_TRUE(k.wait_for_tabs(3, 0));
    EXPECT_EQ(k.tab(2), k.server.url("/dos"));
    EXPECT_EQ(p.title(), "Enlaces - Sorvel");
    k.shot("enlaces_fondo.png");

    p.click_with("ctrl+shift", 60, link_y(2));
    ASSERT_TRUE(k.wait_for_tabs(4, 3));
    EXPECT_EQ(k.tab(3), k.server.url("/tres"));
    EXPECT_TRUE(p.wait_for_title("Tres - Sorvel")) << p.title();

    // The context menu's first item opens the link in a new background tab.
    p.key("ctrl+1");
    ASSERT_TRUE(p.wait_for_title("Enlaces - Sorvel"));
    p.click(60, link_y(2), 3);
    // The context menu is the toolkit's own window, out of the probe's reach: it is given
    // the moment it takes to map under the pointer.
    std::this_thread::sleep_for(800ms);
    k.shot("enlaces_menu_contextual.png");
    p.click(60 + 100, link_y(2) + 17);  // the first row, just below the pointer
    ASSERT_TRUE(k.wait_for_tabs(5, 0));
    EXPECT_EQ(k.tab(4), k.server.url("/tres"));  // after the tabs already opened from the page
    EXPECT_EQ(p.title(), "Enlaces - Sorvel");

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(KeysE2E, FindInPageCountsAndSteps)
{
    REQUIRE_DISPLAY();
    Keys k("/texto");
    std::string body;
    for (int i = 0; i < 12; ++i)
        body += "<p id=l" + std::to_string(i + 1) + ">línea " + std::to_string(i + 1) + ": gato</p>";
    // The title names the line the selection is in: the match found.
    body += "<script>document.addEventListener('selectionchange', () => { const n = getSelection().anchorNode;"
            " document.title = 'Texto ' + (n && n.parentNode && n.parentNode.id || ''); });</script>";
    k.server.add("/texto", test_page("Texto", body, "p{font:20px sans-serif;margin:4px}"));
    ASSERT_TRUE(k.start("Texto"));
    auto& p = k.program;

    k.focus_page();
    p.key("ctrl+f");
    ASSERT_TRUE(p.wait_for_page(Page::Overlay, "#fq", [](PageQuery const& q) {
        return q.focus && !q.elements.empty() && q.elements[0].focused;
    }));
    p.type("gato");
    EXPECT_TRUE(p.wait_for_title("Texto l1 - Sorvel")) << p.title();
    EXPECT_TRUE(k.find_count("1 de 12"));
    k.shot("buscar_1_de_12.png");
    p.key("Return");
    p.key("Return");
    EXPECT_TRUE(p.wait_for_title("Texto l3 - Sorvel")) << p.title();
    EXPECT_TRUE(k.find_count("3 de 12"));
    k.shot("buscar_3_de_12.png");
    p.key("shift+Return");
    EXPECT_TRUE(p.wait_for_title("Texto l2 - Sorvel")) << p.title();
    EXPECT_TRUE(k.find_count("2 de 12"));
    p.type("x");
    EXPECT_TRUE(k.find_count("Sin resultados"));
    k.shot("buscar_sin_resultados.png");
    p.key("BackSpace");
    EXPECT_TRUE(p.wait_for_title("Texto l1 - Sorvel")) << p.title();

    // Escape closes the bar and the match stays selected; the page has the keyboard again.
    p.key("Escape");
    EXPECT_TRUE(Program::wait_until([&] { return !p.query(Page::Overlay, "body"); }));
    k.shot("buscar_cerrado.png");
    EXPECT_EQ(p.title(), "Texto l1 - Sorvel");
    p.key("Escape");  // now the page's: nothing loads and the bar is closed
    // Nothing is to happen: a short look for a bar or a title that comes back.
    EXPECT_FALSE(Program::wait_until([&] { return p.query(Page::Overlay, "body") || p.title() != "Texto l1 - Sorvel"; },
                                     300ms));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
