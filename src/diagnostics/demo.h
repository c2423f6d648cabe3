#pragma once
// The one demo action of SORVEL_DEMO: it drives the interface as a user
// would, nine seconds after start. The same DiagnosticStep carries the
// self-test's steps (diagnostics/selftest.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// The codes of the DiagnosticStep the demo thread posts; the self-test's own
// steps are numbered from 1 and never reach these.
enum class DemoAction : std::uint8_t { Menu = 101, Site = 102, Shield = 103, Settings = 104, EdgeProbe = 105 };

// Posted by the edge probe's own timer: the window has not arrived where the
// probe moved it, and the probe looks all the same. No SORVEL_DEMO value names it.
inline constexpr std::uint8_t EDGE_PROBE_TIME_UP = 106;
inline constexpr std::chrono::milliseconds EDGE_PROBE_WAIT{3000};

// The action a SORVEL_DEMO value names ("menu", "site", "shield", "settings", "borde").
std::optional<DemoAction> demo_action(std::string_view value);
// Its DiagnosticStep code; 0 for none.
std::uint8_t demo_code(std::string_view value);

// Starts the thread that posts the demo's step after nine seconds.
void start_demo_thread(Proxy proxy, DemoAction action);

// A DiagnosticStep as the loop receives it.
void handle_diagnostic(AppState& state, DiagnosticStep const& step);

}  // namespace sorvel
