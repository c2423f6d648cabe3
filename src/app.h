#pragma once
// Start-up and the event-loop handler: the browser's whole flow, from the
// first window to the exit code.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/platform.h"

namespace sorvel {

// Steps up to the point where the event loop takes over. Returns the state,
// or the text for standard error when the window or the interface cannot be made.
// `addresses` (as typed, e.g. from the command line) open as tabs after the first ones.
std::expected<std::unique_ptr<AppState>, std::string> start_up(platform::Toolkit& toolkit, Proxy proxy,
                                                               std::vector<std::string> const& addresses = {});

// Applies one event to the model, marking what it changed.
void handle_event(AppState& state, LoopEvent event);
// The end of a turn of the loop: the one commit of what the turn's events
// changed; returns the exit code once the browser is to end.
std::optional<int> end_turn(AppState& state);
// One event as a turn of its own: handle_event, then end_turn.
std::optional<int> handle_loop_event(AppState& state, LoopEvent event);
// What the loop does when it wakes: the events waiting in `queue` are handled
// as one turn with one commit (a burst of them lays out and pushes once), in
// turns of at most 64 events until the queue is empty or the browser is to
// end; returns the exit code then.
std::optional<int> handle_queued_events(AppState& state, platform::EventQueue<LoopEvent>& queue);

// Runs the browser on `toolkit` until its window closes; the process exit code.
// A browser already running on the data folder gets the addresses instead.
int run_browser(platform::Toolkit& toolkit, std::vector<std::string> const& addresses = {});

}  // namespace sorvel
