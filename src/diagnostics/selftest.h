#pragma once
// The scripted self-test of SORVEL_TEST_FS: a run through full screen,
// maximise and the interface panels, driven as a user would drive them, with
// what it sees written to the debug log. A thread only keeps time; every
// step runs on the event loop as a DiagnosticStep.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/app_state.h"

namespace sorvel {

inline constexpr std::uint8_t SELFTEST_FIRST_STEP = 1;
inline constexpr std::uint8_t SELFTEST_LAST_STEP = 24;

// The host whose certificate step 17 fetches. It is the machine itself: a
// self-test run must never reach out to anyone else's server.
inline constexpr char SELFTEST_CERTIFICATE_HOST[] = "localhost";

// How long the thread waits before posting `step`: 7 s before the first, 2 s before each other.
std::chrono::milliseconds selftest_delay(std::uint8_t step);

using Sleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds duration);

// Starts the detached thread that posts the steps 1 to 24 on the schedule
// and then lets go of its proxy. A post the loop no longer takes is ignored.
void start_selftest_thread(Proxy proxy, Sleep sleep = sleep_for);
// Start-up's part: the thread runs when SORVEL_TEST_FS is defined, whatever
// its value. Returns whether it was started.
bool start_selftest_if_asked(Proxy proxy, Sleep sleep = sleep_for);

// "[label] inner=WxH outer=WxH maximizada=… pantalla completa=…", sizes in physical pixels.
std::string window_probe_line(std::string const& label, platform::Size inner, platform::Size outer, bool maximized,
                              bool fullscreen);
// Writes the window probe line of the main window.
void probe_window(AppState& state, std::string const& label);

// The DiagnosticStep `step` (1 to 24); any other number does nothing.
void run_selftest_step(AppState& state, std::uint8_t step);

}  // namespace sorvel
