// The SORVEL_TEST_FS self-test on the recording double: its schedule, and
// what each step does to the browser and writes to the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "diagnostics/selftest.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Delays asked for, without waiting them out.
struct RecordedSleep {
    // Both members sit behind shared pointers, so a copy of this struct or a closure made by
    // sleep() writes to the same list that the test reads.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::chrono::milliseconds>> delays =
        std::make_shared<std::vector<std::chrono::milliseconds>>();

    Sleep sleep() const
    {
        // The closure captures the two pointers by copy and not this, so the thread can go on
        // calling it whatever becomes of the struct. It returns at once, so the schedule is
        // recorded without being lived through.
        return [mutex = mutex, delays = delays](std::chrono::milliseconds d) {
            std::lock_guard lock(*mutex);
            delays->push_back(d);
        };
    }
    std::vector<std::chrono::milliseconds> taken() const
    {
        // The copy is made under the lock, so the caller can compare it while the thread may still
        // be adding delays.
        std::lock_guard lock(*mutex);
        return *delays;
    }
};

// The thread is done once it has let go of its proxy.
bool thread_done(Proxy const& proxy)
{
    // Waits at most 1000 times 10 ms, ten seconds. The count is the sign that the thread has
    // ended, so the caller must hold exactly one reference: a second copy in the test would make
    // this time out and return false.
    for (int i = 0; i < 1000 && proxy.use_count() > 1; ++i)
        std::this_thread::sleep_for(10ms);
    return proxy.use_count() == 1;
}

std::vector<std::uint8_t> posted_steps(Proxy const& proxy)
{
    std::vector<std::uint8_t> codes;
    // This empties the queue, so a second call finds nothing. std::get throws on an event of
    // another kind, which fails the test instead of skipping the event.
    while (auto event = proxy->pop())
        codes.push_back(std::get<DiagnosticStep>(std::get<AppEvent>(*event)).code);
    return codes;
}

// The probe lines of the log: the ones in square brackets.
std::vector<std::string> probe_lines(AppFixture const& f)
{
    // A log that does not exist reads as empty text and gives no lines, the same as a log without
    // probes.
    std::istringstream in(read_file(f.data_dir() / "debug.log").value_or(""));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("["))
            lines.push_back(line);
    return lines;
}

std::size_t scripts_run(FakeToolkit const& toolkit)
{
    // Sums over all views of the toolkit, so a script counts whichever page it was sent to.
    std::size_t n = 0;
    for (auto* view : toolkit.views)
        n += view->scripts.size();
    return n;
}

void run_steps(AppFixture& f, std::uint8_t from, std::uint8_t to)
{
    // Both ends are included. The counter is an int because a std::uint8_t would wrap from 255 to
    // 0 and not end the loop if to were 255.
    for (int step = from; step <= to; ++step)
        f.raise(DiagnosticStep{static_cast<std::uint8_t>(step)});
}

}  // namespace

TEST(Selftest, PostsTheTwentyFourStepsOnItsSchedule)
{
    ScopedEnv test_fs("SORVEL_TEST_FS", "");
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    RecordedSleep sleep;
    ASSERT_TRUE(start_selftest_if_asked(proxy, sleep.sleep()));
    // Has to come before the queue and the delays are read; with the thread still running, both
    // lists could be cut short.
    ASSERT_TRUE(thread_done(proxy));

    std::vector<std::uint8_t> expected;
    std::vector<std::chrono::milliseconds> delays;
    for (std::uint8_t step = 1; step <= 24; ++step) {
        expected.push_back(step);
        // One delay goes before each step: 7 seconds before the first and 2 before each of the
        // other 23, 53 seconds in all.
        delays.push_back(step == 1 ? 7000ms : 2000ms);
    }
    EXPECT_EQ(posted_steps(proxy), expected);
    EXPECT_EQ(sleep.taken(), delays);
}

TEST(Selftest, WithoutTheVariableNothingStarts)
{
    ScopedEnv test_fs("SORVEL_TEST_FS", std::nullopt);
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    RecordedSleep sleep;
    EXPECT_FALSE(start_selftest_if_asked(proxy, sleep.sleep()));
    // A count of one shows that no thread took a copy of the proxy.
    EXPECT_EQ(proxy.use_count(), 1);
    EXPECT_TRUE(sleep.taken().empty());
    EXPECT_TRUE(posted_steps(proxy).empty());
}

TEST(Selftest, ALoopThatHasEndedIsNoObstacle)
{
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    // Closed before the thread starts, so every post meets a loop that has ended. The thread must
    // still take its 24 delays and let go of the proxy.
    proxy->close();
    RecordedSleep sleep;
    // Started directly, so the environment variable plays no part here.
    start_selftest_thread(proxy, sleep.sleep());
    ASSERT_TRUE(thread_done(proxy));
    EXPECT_EQ(sleep.taken().size(), 24u);
    EXPECT_TRUE(posted_steps(proxy).empty());
}

TEST(Selftest, TheWholeRunOnTheDouble)
{
    AppFixture f;
    ScopedEnv debug("SORVEL_DEBUG", "");
    f.start();
    f.command(R"({"cmd":"new"})");
    auto& window = f.window();
    // With equal sizes, a log line that swapped inner and outer would still match. The extra 30
    // gives 800 against 830.
    window.frame = {0, 30};  // the outer size is not the client size

    // The steps run in consecutive slices with the state checked in between. Their order matters,
    // since later steps work on the window, panel and tabs that earlier ones left.
    run_steps(f, 1, 1);
    EXPECT_TRUE(f.state->fullscreen);
    run_steps(f, 2, 3);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_TRUE(window.maximized);
    run_steps(f, 4, 8);
    ASSERT_TRUE(f.state->overlay);
    EXPECT_EQ(f.state->overlay->mode, OverlayMode::Menu);
    // Good for the check after step 9; by step 13 another panel has taken the menu's place.
    auto& menu = fake(*f.state->overlay->view);
    run_steps(f, 9, 9);
    ASSERT_EQ(menu.scripts.size(), 1u);
    EXPECT_TRUE(menu.scripts[0].starts_with("document.getElementById('root').children.length+' filas; zoom='"));
    run_steps(f, 10, 13);
    ASSERT_TRUE(f.state->overlay);
    EXPECT_EQ(f.state->overlay->mode, OverlayMode::Shield);
    run_steps(f, 14, 14);
    EXPECT_FALSE(f.state->overlay);
    ASSERT_EQ(f.state->tabs.size(), 3u);
    EXPECT_TRUE(f.tab_at(2).settings_page);
    EXPECT_EQ(f.state->active, f.tab_at(2).id);
    EXPECT_EQ(f.state->settings_section, "history");
    run_steps(f, 15, 17);

    // The first tab that is no settings page comes to front and gets the key,
    // once at 18 and once at 20; a key a page makes up changes nothing.
    std::string const key = "document.dispatchEvent(new KeyboardEvent('keydown',{key:'F11',bubbles:true}))";
    // Looks the view up again at each call and counts exact matches, so other scripts sent to the
    // tab do not disturb the number.
    auto const keys = [&] { return std::ranges::count(f.view_of(1).scripts, key); };
    run_steps(f, 18, 18);
    EXPECT_EQ(f.state->active, 1u);
    EXPECT_EQ(keys(), 1);
    run_steps(f, 19, 24);
    EXPECT_EQ(keys(), 2);
    EXPECT_FALSE(f.state->fullscreen);
    EXPECT_EQ(f.state->active, 1u);

    auto lines = probe_lines(f);
    std::vector<std::string> const expected = {
        "[A pantalla completa (desde normal)] inner=1200x800 outer=1200x830 maximizada=false pantalla completa=true",
        "[B maximizada] inner=1200x800 outer=1200x830 maximizada=true pantalla completa=false",
        "[B pantalla completa (desde maximizada)] inner=1200x800 outer=1200x830 maximizada=false pantalla "
        "completa=true",
        "[B restaurada] inner=1200x800 outer=1200x830 maximizada=true pantalla completa=false",
        "[panel menú] null",
        "[panel sitio] null",
        "[panel escudo] null",
        "[página interna] null",
        "[interfaz] null",
        "[certificado localhost] ",
        "[D tras F11 (manual=false)] inner=1200x800 outer=1200x830 maximizada=true pantalla completa=false",
        "[D tras segundo F11] inner=1200x800 outer=1200x830 maximizada=true pantalla completa=false",
    };
    // Must stop the test on a mismatch, because the loop below indexes expected by the number of
    // lines found.
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The text after this label is not fixed, so the line has to begin with it and carry
        // something more.
        if (expected[i].starts_with("[certificado"))
            EXPECT_TRUE(lines[i].starts_with(expected[i]) && lines[i].size() > expected[i].size()) << lines[i];
        else
            EXPECT_EQ(lines[i], expected[i]);
    }
}

TEST(Selftest, AStepWithoutItsTargetDoesNothing)
{
    // Each case prepares a fresh browser, takes a snapshot and raises a single step; the snapshot
    // must then still hold.
    struct Case {
        char const* name;
        std::function<void(AppFixture&)> prepare;
        std::uint8_t step;
    } const cases[] = {
        {"no panel for the menu probe", [](AppFixture&) { }, 9},
        {"no panel for the site probe", [](AppFixture&) { }, 11},
        {"no panel for the shield probe", [](AppFixture&) { }, 13},
        {"settings page closed before 15",
         [](AppFixture& f) {
             // Step 14 opens the settings page and makes it active, so the active id is the one to
             // close.
             run_steps(f, 14, 14);
             f.command(R"({"cmd":"close","id":)" + std::to_string(f.state->active) + "}");
         },
         15},
        {"only settings pages at 18",
         [](AppFixture& f) {
             // Tab 1 is the one the browser starts with; closing it leaves the settings page alone
             // in the strip.
             run_steps(f, 14, 14);
             f.command(R"({"cmd":"close","id":1})");
         },
         18},
        {"no tab at 20",
         [](AppFixture& f) {
             // Emptied in the model itself, without the closing commands, so that the step meets a
             // state with no tab.
             f.state->tabs.clear();
             f.state->active = 0;
         },
         20},
    };
    for (auto const& c : cases) {
        AppFixture f;
        ScopedEnv debug("SORVEL_DEBUG", "");
        f.start();
        c.prepare(f);
        // The snapshot comes after prepare, so what the preparation changed is not blamed on the
        // step.
        TabId const active = f.state->active;
        auto const tabs = f.tab_ids();
        auto const pushes = f.chrome().states().size();
        auto const scripts = scripts_run(f.toolkit);
        bool const fullscreen = f.window().fullscreen, maximized = f.window().maximized;
        run_steps(f, c.step, c.step);
        // This covers the preparation too: step 14, run there by two cases, writes no probe line
        // either.
        EXPECT_TRUE(probe_lines(f).empty()) << c.name;
        EXPECT_EQ(f.state->active, active) << c.name;
        EXPECT_EQ(f.tab_ids(), tabs) << c.name;
        EXPECT_FALSE(f.state->overlay) << c.name;
        EXPECT_EQ(f.window().fullscreen, fullscreen) << c.name;
        EXPECT_EQ(f.window().maximized, maximized) << c.name;
        EXPECT_EQ(f.chrome().states().size(), pushes) << c.name;
        // The one script left: the made-up key goes to the settings page, which has no bridge.
        EXPECT_EQ(scripts_run(f.toolkit), scripts + (c.step == 18 ? 1 : 0)) << c.name;
    }
}
