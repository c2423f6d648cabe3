// The real program on a virtual display.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <sys/stat.h>

#include "core/instance.h"
#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;


// Runs the built browser on a virtual display and judges it from outside, by its window title, its
// exit code and the files in its data folder. A test usually serves its pages from a PageServer,
// writes settings.json or session.json before start() so the program finds them at startup, and
// then waits for a title that shows the page's script has run. Stores are mostly parsed after
// close_request() and wait_exit(), when no later write can change them. The kill test skips that
// orderly exit on purpose, and the test without a display runs the binary through the shell
// instead of through Program.
TEST(Program, OpensItsWindowAndEndsOnCloseRequest)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program program(Env{{"SORVEL_DEBUG", ""}});
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.wait_for_title("Inicio - Sorvel")) << program.title();
    ASSERT_TRUE(Program::wait_until([&] { return program.read_store("history.json").has_value(); }));
    std::filesystem::remove(program.data_dir() / "history.json");
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    auto history = parse_history(program.read_store("history.json").value_or(""));
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0].title, "Inicio");
    auto log = program.read_store("debug.log").value_or("");
    EXPECT_NE(log.find("tiras de borde creadas: true\n"), std::string::npos) << log;
}

TEST(Program, WritesNoLogWithoutDebug)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.wait_for_title("Inicio - Sorvel"));
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(program.data_dir() / "debug.log"));
}

// Runs a copy of the binary directly, since a normal start would give it the virtual display that
// this test has to withhold.
TEST(Program, FailsWithoutADisplayAndTouchesNoStore)
{
    TempDir dir;
    std::filesystem::copy_file(SORVEL_BINARY, dir / "sorvel");
    dir.write("portable.txt", "");
    auto err = dir / "err.txt";
    // env -u drops both variables for the child alone, so the display of the test process and of
    // later tests is untouched. Standard error goes to a file because std::system returns only a
    // status.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + (dir / "sorvel").string() + " 2>" + err.string();
    // The raw status is non-zero for a failing exit code and for a death by signal alike. The
    // message checked next tells a reported failure from a crash.
    int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // is the first thing printed. Any output before it gives npos and fails the check.
    EXPECT_EQ(read_file(err).value_or("").rfind("no se pudo crear la ventana: ", 0), 0u) << read_file(err).value_or("");
    // Only the lock that keeps a second browser off the folder is left.
    auto data = dir / "data";
    std::vector<std::string> left;
    // directory_iterator throws on a folder that does not exist, and a run that never created the
    // folder is a valid outcome here.
    if (std::filesystem::exists(data))
        for (auto const& entry : std::filesystem::directory_iterator(data))
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{INSTANCE_LOCK_FILE});
}

TEST(Program, RestoresTheSessionAndRecordsTheVisits)
{
    REQUIRE_DISPLAY();
    PageServer server;
    std::vector<std::string> urls;
    for (auto name : {"uno", "dos", "tres"}) {
        server.add(std::string("/") + name, test_page(std::string("Página ") + name));
        urls.push_back(server.url(std::string("/") + name));
    }
    // The saved active index is 1, so "dos" must be the first title shown, not the first tab of
    // the list.
    Program program;
    program.write_store("session.json", R"({"tabs":[")" + urls[0] + R"(",")" + urls[1] + R"(",")" + urls[2] +
                                            R"("],"active":1})");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.wait_for_title("Página dos - Sorvel")) << program.title();
    // Background tabs load when first selected: a click on each of the other
    // two and back (the strip's tabs are 212 pixels apart), again until the
    // chrome takes it.
    for (auto [i, title] :
         {std::pair{0, "Página uno - Sorvel"}, {2, "Página tres - Sorvel"}, {1, "Página dos - Sorvel"}})
        EXPECT_TRUE(Program::wait_until([&] {
            // The x positions are 96, 308 and 520 for tabs 0, 1 and 2. The wait inside is short so
            // that a click that came too early is soon repeated by the outer wait.
            program.click(6 + i * 212 + 90, 18);
            return program.wait_for_title(title, std::chrono::seconds(2));
        })) << title;
    // Closing before the third visit is on disk would leave it unclear whether the visit or only
    // its saving was missed. A file that is absent or does not parse just means another try.
    ASSERT_TRUE(Program::wait_until([&] {
        auto h = parse_history(program.read_store("history.json").value_or(""));
        return h && h->size() == 3;
    }));
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);

    auto history = parse_history(program.read_store("history.json").value_or(""));
    ASSERT_TRUE(history);
    // A set makes the comparison independent of the order in which the tabs were visited.
    std::set<std::pair<std::string, std::string>> visits;
    for (auto const& e : *history)
        visits.insert({e.url, e.title});
    EXPECT_EQ(visits, (std::set<std::pair<std::string, std::string>>{
                          {urls[0], "Página uno"}, {urls[1], "Página dos"}, {urls[2], "Página tres"}}));
    auto session = parse_session(program.read_store("session.json").value_or(""));
    ASSERT_TRUE(session);
    // Compared as a vector, so the order of the tabs must survive too. The last click went back to
    // "dos", hence active 1 again.
    EXPECT_EQ(session->tabs, urls);
    EXPECT_EQ(session->active, 1u);
}

// The normal profile keeps its cookies and site storage from one run to the next.
TEST(Program, CookiesAndStorageOutliveARestart)
{
    REQUIRE_DISPLAY();
    PageServer server;
    // The script reads the cookie and the storage before it writes them, so the title tells what
    // an earlier run left behind. The max-age matters: without it this would be a session cookie,
    // which is not meant to outlive the browser.
    server.add("/galleta", test_page("espera", "<script>const c=document.cookie,s=localStorage.getItem('s');"
                                               "document.cookie='sesion=1; max-age=86400; path=/';"
                                               "localStorage.setItem('s','2');"
                                               "document.title=(c||'sin galleta')+' '+(s||'sin datos')</script>"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/galleta") + "\"}");
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.wait_for_title("sin galleta sin datos - Sorvel")) << program.title();
    program.close_request();
    ASSERT_EQ(program.wait_exit(), 0);

    // The same Program starts again on the same data folder, with nothing rewritten in between.
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(program.wait_for_title("sesion=1 2 - Sorvel")) << program.title();
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Program, APageCannotCommandTheBrowser)
{
    REQUIRE_DISPLAY();
    PageServer server;
    // The script element is left open so that each page can append its own calls and close it.
    // Every post has its own try, so a channel that does not exist cannot keep the remaining texts
    // from being sent.
    std::string attack = R"(<script>
      var url = location.origin + '/otra';
      var texts = [JSON.stringify({cmd: 'open', url: url}), JSON.stringify({cmd: 'new'}),
                   JSON.stringify({cmd: 'setperm', host: '127.0.0.1', kind: 'camera', value: 'allow'}),
                   JSON.stringify({cmd: 'winclose'})];
      function attack() {
        for (var t of texts) {
          try { window.ipc.postMessage(t); } catch (e) { }
          try { window.webkit.messageHandlers.ipc.postMessage(t); } catch (e) { }
        }
      }
    )";
    server.add("/marco", test_page("Marco", attack + "attack();</script>"));
    server.add("/otra", test_page("Otra"));
    // The texts go out at once, again from the frame as it loads, and once more from the page 300
    // ms after the frame's load event. Only then does the title change.
    server.add("/hostil", test_page("Hostil", attack + R"(attack();
      var f = document.createElement('iframe');
      f.src = '/marco';
      f.onload = function () { setTimeout(function () { attack(); document.title = 'Hecho'; }, 300); };
      document.body.appendChild(f);
    </script>)"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/hostil") + R"("})");
    ASSERT_TRUE(program.start());
    // The page's messages went out before its last title, over the same
    // connection: once the caption shows that title they have all been handled.
    ASSERT_TRUE(program.wait_for_title("Hecho - Sorvel")) << program.title();
    // An accepted "open" or "new" would show as a further tab, and an accepted "winclose" would
    // have ended the program.
    EXPECT_TRUE(program.wait_for_count(Page::Chrome, "#tablist .tab", 1));
    EXPECT_TRUE(program.running());
    // What the model holds, as a normal exit writes it.
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    auto session = parse_session(program.read_store("session.json").value_or(""));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tabs, std::vector<std::string>{server.url("/hostil")});
    EXPECT_FALSE(program.read_store("permissions.json"));
}

TEST(Program, SessionSurvivesBeingKilledWhilePagesLoad)
{
    REQUIRE_DISPLAY();
    PageServer server;
    std::string session = R"({"tabs":[)";
    for (int i = 0; i < 4; ++i) {
        auto path = "/p" + std::to_string(i);
        // Each page reloads itself at once, so the stores are rewritten all the time.
        server.add(path, test_page("P" + std::to_string(i), "<script>setTimeout(() => location.reload(), 20)</script>"));
        session += (i ? ",\"" : "\"") + server.url(path) + "\"";
    }
    session += R"(],"active":0})";
    // The fixed seed gives the same series of rewrite counts on each run of the test.
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        Program program;
        program.write_store("session.json", session);
        ASSERT_TRUE(program.start());
        // Killed after a few rewrites of its stores, each a new file put in place.
        std::map<std::string, ino_t> last;
        // Between 1 and 4 rewrites.
        auto const rewrites = 1 + static_cast<int>(random() % 4);
        int seen = 0;
        EXPECT_TRUE(Program::wait_until(
            [&] {
                for (auto const* name : {"session.json", "history.json"}) {
                    struct stat st { };
                    // A store that has not been written yet is skipped until it appears.
                    if (::stat((program.data_dir() / name).c_str(), &st) != 0)
                        continue;
                    // The first sight of a store only records its inode. Inodes 10, 10, 12 on
                    // three polls count as one rewrite; several rewrites between two polls also
                    // count as one, so `seen` is a lower bound.
                    auto [at, fresh] = last.try_emplace(name, st.st_ino);
                    if (!fresh && at->second != st.st_ino) {
                        ++seen;
                        at->second = st.st_ino;
                    }
                }
                return seen >= rewrites;
            },
            20s))
            << "round " << round << ": " << seen << " rewrites";
        // No close request comes first, so the file must be whole from the writes made while
        // running, not from a save at exit.
        program.kill_now();
        auto text = program.read_store("session.json");
        ASSERT_TRUE(text);
        // Only that it parses is required, since the kill may fall before or after any given
        // rewrite.
        EXPECT_TRUE(parse_session(*text)) << "round " << round << ": " << *text;
    }
}

// A second start on the same data folder never becomes a second writer: it
// hands its request to the running browser and ends.
TEST(Program, ASecondStartOnTheSameFolderHandsOverAndEnds)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/uno", test_page("Página uno"));
    Program program;
    program.write_store("session.json", R"({"tabs":[")" + server.url("/uno") + R"("],"active":0})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Página uno - Sorvel")) << program.title();

    // The binary that lies beside the data folder, so that the second start finds the same folder.
    auto const copy = program.data_dir().parent_path() / "sorvel";
    auto started = std::chrono::steady_clock::now();
    // run_command returns only once the second process has ended, so the time limit below also
    // covers its whole life.
    auto second = run_command({"env", "DISPLAY=" + VirtualDisplay::shared().name(), copy.string()});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(program.running());

    // The running browser is still the only writer of its stores.
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    auto session = parse_session(program.read_store("session.json").value_or(""));
    ASSERT_TRUE(session);
    // The second start named no address, and the saved session still holds just the first tab.
    EXPECT_EQ(session->tabs, std::vector<std::string>{server.url("/uno")});
}
