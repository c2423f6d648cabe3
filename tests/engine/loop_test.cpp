/*
 * Checks how work crosses from posting threads into the GTK main loop. Threads put events into a
 * platform::EventQueue built on the toolkit's waker, and the handler passed to toolkit->run drains
 * it with pop until nothing is left. The handler returns nullopt to keep the loop turning and a
 * number to end it; run hands that number back. Queue, counters and threads are locals captured by
 * reference, so they have to outlive the run, and the threads are joined before they go.
 */
#include "engine/harness.h"

#include "platform/event_queue.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

class LoopTest : public GtkTest { };

// One event: the index of the thread that posted it and its place in that thread's own count, 0 to
// 499. Order can so be checked within a thread; between threads none is expected.
struct Posted {
    int thread = 0;
    int seq = 0;
};

TEST_F(LoopTest, EventsFromSeveralThreadsArriveOnceEachInPostingOrder)
{
    int const threads = 4;
    int const per_thread = 500;
    platform::EventQueue<Posted> queue(toolkit->waker());
    std::vector<std::vector<int>> seen(threads);
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&queue, t] {
            for (int i = 0; i < per_thread; ++i)
                queue.post(Posted{t, i});
        });
    int code = toolkit->run([&]() -> std::optional<int> {
        while (auto event = queue.pop()) {
            seen[event->thread].push_back(event->seq);
            ++total;
        }
        // 4 threads times 500 events make 2000. The turn that takes the last one ends the loop
        // with 7, a number that can only come from here.
        if (total == threads * per_thread)
            return 7;
        return std::nullopt;
    });
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(code, 7);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread)) << "thread " << t;
        for (int i = 0; i < per_thread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    // After the loop the program closes the queue; later posts go nowhere.
    queue.close();
    EXPECT_FALSE(queue.post(Posted{0, 0}));
    EXPECT_TRUE(queue.empty());
}

TEST_F(LoopTest, EventsPostedBeforeTheLoopStartsAreHandledAtOnce)
{
    platform::EventQueue<int> queue(toolkit->waker());
    // Posted before run, so there is no turning loop to wake yet.
    queue.post(1);
    std::vector<int> got;
    int code = toolkit->run([&]() -> std::optional<int> {
        while (auto event = queue.pop())
            got.push_back(*event);
        return got.empty() ? std::nullopt : std::optional<int>(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, std::vector<int>{1});
}

// A modal dialog runs a nested main loop inside a handler; the queue must not
// be drained from inside it, and is drained right after.
TEST_F(LoopTest, ANestedLoopInsideTheHandlerDoesNotDrainTheQueue)
{
    platform::EventQueue<int> queue(toolkit->waker());
    // Handler calls in progress. Both ways out of the handler lower it again, so `deepest` stays
    // at 1 unless the nested loop calls the handler a second time.
    int depth = 0;
    int deepest = 0;
    std::vector<int> got;
    std::thread poster;
    queue.post(1);
    int code = toolkit->run([&]() -> std::optional<int> {
        ++depth;
        deepest = std::max(deepest, depth);
        while (auto event = queue.pop()) {
            got.push_back(*event);
            if (*event == 1) {
                poster = std::thread([&queue] { queue.post(2); });
                // A null context means GLib's default one, so this loop serves the sources
                // attached there and could run the handler again if nothing held it back.
                GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
                g_timeout_add(300, [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    // One shot: the loop is unreferenced right after it ends, and a second firing
                    // would use a dead pointer.
                    return G_SOURCE_REMOVE;
                }, nested);
                g_main_loop_run(nested);
                g_main_loop_unref(nested);
                EXPECT_EQ(got, std::vector<int>{1}) << "drained inside the nested loop";
                // Handled on the next turn, not in this one.
                --depth;
                return std::nullopt;
            }
        }
        --depth;
        return got.size() == 2 ? std::optional<int>(3) : std::nullopt;
    });
    poster.join();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

// The engine's print dialog runs its own nested loop inside an engine signal,
// outside any handler; the queue waits for it all the same. The program's
// print is the engine's too, whatever the page made of window.print.
TEST_F(LoopTest, ThePrintDialogHoldsTheQueueUntilItCloses)
{
    for (bool by_program : {false, true}) {
        auto log = std::make_shared<ViewLog>();
        auto options = options_for(log);
        options.html = by_program ? "<title>imprimir</title><body>hoja</body>"
                                    "<script>window.print = () => window.ipc.postMessage('page print');</script>"
                                  : "<title>imprimir</title><body>hoja</body>";
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));

        platform::EventQueue<int> queue(toolkit->waker());
        std::atomic<bool> dialog_open = false;
        std::atomic<bool> handled_while_open = false;
        std::atomic<bool> dialog_seen = false;
        std::thread user;
        queue.post(1);
        int code = toolkit->run([&]() -> std::optional<int> {
            while (auto event = queue.pop()) {
                if (*event == 1) {
                    // Plays the user, since the handler's thread is inside the dialog's loop until
                    // someone closes it.
                    user = std::thread([&] {
                        std::string dialog;
                        for (int i = 0; i < 200 && dialog.empty(); ++i) {
                            dialog = run_command({"xdotool", "search", "--onlyvisible", "--name", "Print|Imprimir"}).out;
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                        dialog_seen = !dialog.empty();
                        dialog_open = dialog_seen.load();
                        // Posted even when no dialog was found, so the handler still ends the loop
                        // and the assertion further down can report it. dialog_open is set before
                        // this post and cleared just before Escape is sent, so a handler that ran
                        // during the 700 ms would read true.
                        queue.post(2);
                        std::this_thread::sleep_for(std::chrono::milliseconds(700));
                        dialog_open = false;
                        if (dialog_seen) {
                            auto id = dialog.substr(0, dialog.find('\n'));
                            run_command({"xdotool", "windowactivate", "--sync", id});
                            run_command({"xdotool", "key", "Escape"});
                        }
                    });
                    // The program's print runs the dialog right here.
                    if (by_program)
                        view->print();
                    else
                        view->evaluate_script("window.print()");
                } else {
                    handled_while_open = dialog_open.load();
                    return 0;
                }
            }
            return std::nullopt;
        });
        user.join();
        EXPECT_EQ(code, 0);
        ASSERT_TRUE(dialog_seen) << "no print dialog appeared" << by_program;
        EXPECT_FALSE(handled_while_open) << by_program;
        EXPECT_FALSE(log->has_message("page print"));
    }
}

}  // namespace
