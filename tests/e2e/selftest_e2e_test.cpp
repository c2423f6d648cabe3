// The SORVEL_TEST_FS self-test on the real program: a whole run of its 24
// steps, about a minute, and what it writes to the debug log.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "diagnostics/selftest.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Splits on newlines. Blank lines inside the text are kept, a final newline adds no extra entry,
// and empty text gives an empty list, so a position here is a line's position in the log.
std::vector<std::string> lines_of(std::string const& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first line that starts with `prefix`, and where it is.
std::pair<std::ptrdiff_t, std::string> find_line(std::vector<std::string> const& lines, std::string const& prefix)
{
    auto it = std::find_if(lines.begin(), lines.end(), [&](std::string const& l) { return l.starts_with(prefix); });
    // A missing line comes back as an empty string with the position one past the end, which still
    // looks like a late match. Callers must test the string before they trust the position.
    return {it - lines.begin(), it == lines.end() ? std::string() : *it};
}

// "WxH" of the screen and of the work area the window manager leaves to windows.
std::string screen_size()
{
    auto out = run_command({"xwininfo", "-root"}).out;
    std::smatch m;
    // Width and Height stand on different lines and "." stops at a newline, hence [\s\S]*.
    std::regex const re(R"(Width: (\d+)[\s\S]*Height: (\d+))");
    // The matches point into `out`, so it has to stay a named variable until the result is built.
    // No match gives an empty string.
    return std::regex_search(out, m, re) ? m[1].str() + "x" + m[2].str() : std::string();
}

std::string work_area_size()
{
    auto out = run_command({"xprop", "-root", "_NET_WORKAREA"}).out;
    std::smatch m;
    // The property lists x, y, width and height, and only the size is kept: "= 0, 27, 1920, 1053"
    // gives "1920x1053".
    std::regex const re(R"(= -?\d+, -?\d+, (\d+), (\d+))");
    return std::regex_search(out, m, re) ? m[1].str() + "x" + m[2].str() : std::string();
}

// One size serves for both inner and outer, so a window whose frame takes up room would not match.
std::string window_line(std::string const& label, std::string const& size, bool maximized, bool fullscreen)
{
    return "[" + label + "] inner=" + size + " outer=" + size + " maximizada=" + (maximized ? "true" : "false") +
           " pantalla completa=" + (fullscreen ? "true" : "false");
}

bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

TEST(SelftestE2E, AWholeRunWritesEveryProbeInOrder)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program program(Env{{"SORVEL_TEST_FS", ""}, {"SORVEL_DEBUG", ""}});
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Inicio - Sorvel"));
    // Reads the file afresh on each call; a log not yet written counts as empty, so polling can
    // begin early.
    auto const log = [&] { return program.read_store("debug.log").value_or(""); };
    // This marker is also the last entry of `expected`, so the log is compared only once the run
    // has got that far.
    ASSERT_TRUE(Program::wait_until([&] { return log().find("[D tras segundo F11]") != std::string::npos; }, 90s))
        << log();
    // Steps 22 to 24 leave the window be; the program goes on as before
    // through each of them.
    auto const rest = std::chrono::steady_clock::now() + 3 * selftest_delay(SELFTEST_LAST_STEP);
    // The wait also ends when the program exits, so its success alone doesn't show survival; the
    // check after it does.
    EXPECT_TRUE(
        Program::wait_until([&] { return !program.running() || std::chrono::steady_clock::now() >= rest; }, 30s));
    EXPECT_TRUE(program.running());

    auto const screen = screen_size();
    auto const work_area = work_area_size();
    ASSERT_FALSE(screen.empty());
    ASSERT_FALSE(work_area.empty());
    auto const lines = lines_of(log());
    struct Expected {
        std::string prefix;
        std::regex whole;
    };
    auto const exactly = [](std::string const& line, std::string prefix = {}) {
        // Escapes the regex signs, so "(desde normal)" is matched as text. Without a prefix the
        // whole line is searched for, and a wrong size then shows up as a missing line; a shorter
        // prefix finds the line and reports how it differs.
        return Expected{prefix.empty() ? line : prefix,
                        std::regex(std::regex_replace(line, std::regex(R"([()\[\].*+?^$|{}\\])"), R"(\$&)"))};
    };
    // Order matters here. Full screen takes the whole screen, maximized only the work area, and
    // leaving full screen from maximized must return to maximized.
    std::vector<Expected> const expected = {
        exactly(window_line("A pantalla completa (desde normal)", screen, false, true)),
        exactly(window_line("B maximizada", work_area, true, false)),
        exactly(window_line("B pantalla completa (desde maximizada)", screen, false, true)),
        exactly(window_line("B restaurada", work_area, true, false)),
        {"[panel menú] ", std::regex(R"(\[panel menú\] "[1-9]\d* filas; zoom=100%")")},
        {"[panel sitio] ", std::regex(R"(\[panel sitio\] "127\.0\.0\.1 http://127\.0\.0\.1:\d+/inicio .+")")},
        {"[panel escudo] ", std::regex(R"(\[panel escudo\] "Protección contra rastreo .+")")},
        {"[página interna] ",
         std::regex(R"(\[página interna\] "sección activa=history; marcadores=0; restaurar=true")")},
        {"[interfaz] ", std::regex(R"(\[interfaz\] "pestañas=2; candado=[^;"]*; barra marcadores=[^;"]*")")},
        {"[certificado localhost] ", std::regex(R"(\[certificado localhost\] .+)")},
        // A key the page makes up is refused like any page's: the window stays.
        exactly(window_line("D tras F11 (manual=false)", work_area, true, false), "[D tras F11 ("),
        exactly(window_line("D tras segundo F11", work_area, true, false)),
    };
    // Starts below zero so that a match on the very first log line passes.
    std::ptrdiff_t previous = -1;
    for (auto const& e : expected) {
        auto [at, line] = find_line(lines, e.prefix);
        ASSERT_FALSE(line.empty()) << e.prefix << "\n" << log();
        EXPECT_TRUE(std::regex_match(line, e.whole))
            << line << (e.prefix.starts_with("[D tras") ? "\n(the page bridge took a key the page made up)" : "");
        // Other lines may stand between the probes; only their relative order is checked.
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
}

TEST(SelftestE2E, WithoutTheDebugLogTheWindowStillChanges)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program program(Env{{"SORVEL_TEST_FS", "1"}});
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Inicio - Sorvel"));
    // Step 1 at 7 s, step 3 at 11 s.
    EXPECT_TRUE(Program::wait_until([&] { return has(program.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }, 20s));
    // Both atoms are tested on one reading, since a full-screen window may keep its maximized
    // atom.
    EXPECT_TRUE(Program::wait_until(
        [&] {
            auto state = program.wm_state();
            return !has(state, "_NET_WM_STATE_FULLSCREEN") && has(state, "_NET_WM_STATE_MAXIMIZED_VERT");
        },
        20s));
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    // Checked after the exit, so a log written while closing would be caught too.
    EXPECT_FALSE(std::filesystem::exists(program.data_dir() / "debug.log"));
}
