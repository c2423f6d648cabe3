// The engine's sandbox around the pages, on the real program: run as an
// ordinary user, every web process sits under bubblewrap and the pages still
// upload, download, show local files and the interface; where bubblewrap
// cannot make its namespaces the pages run without it and the program says so.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "support/e2e.h"
#include "support/processes.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr uid_t NOBODY = 65534;

// The program's web processes, each with the names of its ancestors up to the program.
std::vector<std::vector<std::string>> web_process_ancestry(pid_t program)
{
    auto all = process_table();
    std::vector<std::vector<std::string>> found;
    for (auto const& [pid, info] : all) {
        if (info.name.rfind("WebKitWebProces", 0) != 0)
            continue;
        std::vector<std::string> chain;
        bool ours = false;
        for (pid_t up = info.parent; up > 1 && all.count(up); up = all[up].parent) {
            if (up == program) {
                ours = true;
                break;
            }
            chain.push_back(all[up].name);
        }
        if (ours)
            found.push_back(chain);
    }
    return found;
}

std::string seccomp_of_web_processes(pid_t program)
{
    auto all = process_table();
    std::string modes;
    for (auto const& [pid, info] : all) {
        if (info.name.rfind("WebKitWebProces", 0) != 0)
            continue;
        for (pid_t up = info.parent; up > 1 && all.count(up); up = all[up].parent) {
            if (up != program)
                continue;
            auto status = read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
            auto at = status.find("Seccomp:");
            if (at != std::string::npos)
                modes += status.substr(at, status.find('\n', at) - at) + "\n";
            break;
        }
    }
    return modes;
}

void chown_tree(std::filesystem::path const& root, uid_t uid)
{
    ::chown(root.c_str(), uid, uid);
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), uid, uid);
}

// Whether the user that `wrapper` runs as can start bubblewrap as the engine does.
bool bubblewrap_works(std::vector<std::string> wrapper)
{
    for (std::string word : {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                             "--unshare-all", "true"})
        wrapper.push_back(word);
    return run_command(wrapper).exit_code == 0;
}

// Chooses `path` in the file chooser that a click on the page opened.
bool choose_in_dialog(std::filesystem::path const& path)
{
    std::string dialog;
    if (!Program::wait_until([&] {
            dialog = trimmed(
                run_command({"xdotool", "search", "--onlyvisible", "--name", "^(Elegir archivo|Select File)$"}).out);
            return !dialog.empty();
        }, 10s))
        return false;
    dialog = dialog.substr(0, dialog.find('\n'));
    auto const open = [&] {
        return !trimmed(
                    run_command({"xdotool", "search", "--onlyvisible", "--name", "^(Elegir archivo|Select File)$"}).out)
                    .empty();
    };
    // The dialog shows nothing a test can read: the path goes in again until it closes.
    for (int attempt = 0; attempt < 3 && open(); ++attempt) {
        run_command({"xdotool", "windowactivate", "--sync", dialog});
        if (!Program::wait_until(
                [&] {
                    return trimmed(run_command({"xdotool", "getactivewindow"}).out) == dialog;
                },
                5s))
            continue;
        run_command({"xdotool", "key", "ctrl+l"});
        run_command({"xdotool", "type", "--delay", "20", path.string()});
        run_command({"xdotool", "key", "Return"});
        Program::wait_until([&] { return !open(); }, 5s);
    }
    return !open();
}

struct Browser {
    PageServer server;
    TempDir home;
    std::unique_ptr<Program> program;

    Browser(std::vector<std::string> wrapper, Env env = {})
    {
        env.emplace_back("HOME", home.path().string());
        env.emplace_back("XDG_CONFIG_HOME", (home.path() / "cfg").string());
        env.emplace_back("XDG_RUNTIME_DIR", "");
        env.emplace_back("SORVEL_DEBUG", "");
        program = std::make_unique<Program>(std::move(env), std::move(wrapper));
    }
    Program& p() { return *program; }

    // Through the address field, so the interface page is at work too. The
    // probe cannot reach a program run as another user: Ctrl+L gives the
    // field the keyboard before any key typed after it reaches the page.
    void go(std::string const& text)
    {
        p().key("ctrl+l");
        p().type(text);
        p().key("Return");
    }
};

}  // namespace

TEST(SandboxE2E, AnOrdinaryUsersPagesRunUnderBubblewrapAndStillWork)
{
    REQUIRE_DISPLAY();
    std::vector<std::string> wrapper;
    if (::geteuid() == 0)
        wrapper = {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                   "--clear-groups"};
    if (!bubblewrap_works(wrapper))
        GTEST_SKIP() << "bubblewrap cannot make its namespaces here (no unprivileged user namespaces)";
    Browser b(wrapper);
    b.server.add("/inicio", test_page("Inicio"));
    b.server.add("/subir", test_page("Subir", "<input id=f type=file style='width:100%;height:100%'><script>"
                                              "f.onchange=()=>f.files[0].text().then(t=>document.title='subido:'+t)"
                                              "</script>"));
    b.server.add_download("/informe", "informe.pdf", std::string(50000, 'a'));
    b.server.add("/abre", test_page("Abre", "<div id=d style='width:100%;height:100%'></div><script>"
                                            "d.onclick=()=>window.open('/emergente','','width=400,height=300')"
                                            "</script>"));
    b.server.add("/emergente", test_page("Emergente"));
    b.home.write("subir.txt", "contenido local");
    b.home.write("local/pagina.html", "<title>Local</title><img id=i src='punto.svg' "
                                      "onload=\"document.title='imagen:'+i.naturalWidth\">");
    b.home.write("local/punto.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='7' height='5'/>");
    b.p().write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + R"("})");
    if (::geteuid() == 0) {
        chown_tree(b.home.path(), NOBODY);
        chown_tree(b.p().data_dir().parent_path(), NOBODY);
    }
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel")) << b.p().title();

    std::vector<std::vector<std::string>> ancestry;
    ASSERT_TRUE(Program::wait_until([&] {
        ancestry = web_process_ancestry(b.p().pid());
        return ancestry.size() >= 2;  // the interface's and the tab's
    }));
    for (auto const& chain : ancestry)
        EXPECT_NE(std::find(chain.begin(), chain.end(), "bwrap"), chain.end()) << ::testing::PrintToString(chain);
    EXPECT_EQ(seccomp_of_web_processes(b.p().pid()).find("Seccomp:\t0"), std::string::npos)
        << seccomp_of_web_processes(b.p().pid());

    b.go(b.server.url("/subir"));
    ASSERT_TRUE(b.p().wait_for_title("Subir - Sorvel")) << b.p().title();
    b.p().click(600, 400);
    ASSERT_TRUE(choose_in_dialog(b.home / "subir.txt"));
    EXPECT_TRUE(b.p().wait_for_title("subido:contenido local - Sorvel")) << b.p().title();

    b.go(b.server.url("/informe"));
    EXPECT_TRUE(Program::wait_until([&] {
        std::error_code error;
        return std::filesystem::file_size(b.home / "Downloads" / "informe.pdf", error) == 50000u;
    })) << b.p().read_store("debug.log").value_or("");

    b.go("file://" + (b.home / "local" / "pagina.html").string());
    EXPECT_TRUE(b.p().wait_for_title("imagen:7 - Sorvel")) << b.p().title();

    // The other contexts: a private tab from the menu, and a popup of it.
    // The menu, from its button, once it is drawn over the page: its left border crosses a point of it.
    auto const menu_border = [&] {
        auto path = screenshot_dir() / "tmp_aislamiento_menu.png";
        b.p().screenshot(path);
        auto g = b.p().geometry();
        return Program::pixel(path, g.x + g.width - 328, g.y + 400);
    };
    auto const under = menu_border();
    b.p().click(1200 - 25, 58);
    ASSERT_TRUE(Program::wait_until([&] { return menu_border() != under; }, 10s));
    b.p().click(1000, 141);  // "Nueva pestaña privada"
    // Its first page fails at once, and the focus its error page then takes goes first.
    ASSERT_TRUE(Program::wait_until([&] {
        auto t = b.p().title();
        return t.starts_with("No se puede acceder") || t.starts_with("La conexión segura");
    })) << b.p().title();
    b.go(b.server.url("/abre"));
    ASSERT_TRUE(b.p().wait_for_title("Abre - Sorvel")) << b.p().title();
    b.p().click(600, 400);
    EXPECT_TRUE(Program::wait_until([&] {
        return !trimmed(run_command({"xdotool", "search", "--onlyvisible", "--name", "^Emergente"}).out).empty();
    }));
    ancestry = web_process_ancestry(b.p().pid());
    EXPECT_GE(ancestry.size(), 3u);  // the interface's, the normal tabs', the private tab's
    for (auto const& chain : ancestry)
        EXPECT_NE(std::find(chain.begin(), chain.end(), "bwrap"), chain.end()) << ::testing::PrintToString(chain);

    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
    EXPECT_EQ(b.p().errors().find("sin aislamiento"), std::string::npos) << b.p().errors();
}

// Two nested user namespaces, the outer allowing just the inner one: inside,
// an ordinary user for whom bubblewrap cannot make any, as in a container.
TEST(SandboxE2E, WithoutUserNamespacesThePagesRunUnsandboxedAndTheProgramSaysSo)
{
    REQUIRE_DISPLAY();
    std::vector<std::string> const wrapper = {
        "unshare", "--user", "--map-root-user", "sh", "-c",
        "echo 1 > /proc/sys/user/max_user_namespaces && exec unshare --user --map-user=65534 --map-group=65534 "
        "\"$@\"",
        "sh"};
    if (run_command({"unshare", "--user", "--map-root-user", "true"}).exit_code != 0)
        GTEST_SKIP() << "no user namespaces here to take away from the program";
    Browser b(wrapper);
    b.server.add("/inicio", test_page("Inicio"));
    b.p().write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + R"("})");
    ASSERT_TRUE(b.p().start());
    EXPECT_TRUE(b.p().wait_for_title("Inicio - Sorvel")) << b.p().title() << b.p().errors();
    for (auto const& chain : web_process_ancestry(b.p().pid()))
        EXPECT_EQ(std::find(chain.begin(), chain.end(), "bwrap"), chain.end()) << ::testing::PrintToString(chain);
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);

    std::string const said = "páginas sin aislamiento del motor: ";
    auto errors = b.p().errors();
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_EQ(errors.find(said), errors.rfind(said)) << errors;
    auto log = b.p().read_store("debug.log").value_or("");
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
}

// The engine does not leave the sandbox out for root: bubblewrap needs no
// user namespace there.
TEST(SandboxE2E, RootsPagesRunUnderBubblewrapToo)
{
    REQUIRE_DISPLAY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run as root";
    if (!bubblewrap_works({}))
        GTEST_SKIP() << "bubblewrap cannot make its namespaces here";
    Browser b({});
    b.server.add("/inicio", test_page("Inicio"));
    b.p().write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + R"("})");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel")) << b.p().title();
    std::vector<std::vector<std::string>> ancestry;
    ASSERT_TRUE(Program::wait_until([&] {
        ancestry = web_process_ancestry(b.p().pid());
        return ancestry.size() >= 2;
    }));
    for (auto const& chain : ancestry)
        EXPECT_NE(std::find(chain.begin(), chain.end(), "bwrap"), chain.end()) << ::testing::PrintToString(chain);
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}
