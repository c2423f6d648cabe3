/*
 * Turns a demo's name into a step code, posts that code to the event loop from a detached thread
 * and carries it out when the loop hands it back. The threads here only sleep and post; the
 * interface is touched in handle_diagnostic and what it calls. Self-test steps and the edge
 * probe's timeout share the same one-byte code, so their values must stay distinct.
 */
#include "diagnostics/demo.h"

#include <chrono>
#include <thread>

#include "chrome/overlay.h"
#include "chrome/settings_page.h"
#include "diagnostics/selftest.h"
#include "edges.h"

namespace sorvel {

namespace {

struct DemoName {
    std::string_view name;
    DemoAction action;
};

constexpr DemoName DEMO_NAMES[] = {
    {"menu", DemoAction::Menu},         {"site", DemoAction::Site},       {"shield", DemoAction::Shield},
    {"settings", DemoAction::Settings}, {"borde", DemoAction::EdgeProbe},
};

}  // namespace

std::optional<DemoAction> demo_action(std::string_view value)
{
    // The match is exact and case-sensitive; an empty value finds nothing.
    for (auto const& entry : DEMO_NAMES)
        if (entry.name == value)
            return entry.action;
    return std::nullopt;
}

std::uint8_t demo_code(std::string_view value)
{
    auto action = demo_action(value);
    // 0 is free to mean "none" because the actions start at 101.
    return action ? static_cast<std::uint8_t>(*action) : 0;
}

void start_demo_thread(Proxy proxy, DemoAction action)
{
    // The thread is detached and may outlive the caller, so it owns its proxy and refers to
    // nothing else.
    std::thread([proxy = std::move(proxy), action] {
        std::this_thread::sleep_for(std::chrono::seconds(9));
        post(proxy, DiagnosticStep{static_cast<std::uint8_t>(action)});
    }).detach();
}

namespace {

// The window system may never move the window (a maximised window it will
// not let go, a place it refuses): the probe then looks where the window is.
void start_edge_probe(AppState& state)
{
    // The timer starts only when run_edge_probe returns true; its code later leads to
    // finish_edge_probe.
    if (!run_edge_probe(state))
        return;
    std::thread([proxy = state.proxy] {
        std::this_thread::sleep_for(EDGE_PROBE_WAIT);
        post(proxy, DiagnosticStep{EDGE_PROBE_TIME_UP});
    }).detach();
}

}  // namespace

void handle_diagnostic(AppState& state, DiagnosticStep const& step)
{
    if (step.code >= SELFTEST_FIRST_STEP && step.code <= SELFTEST_LAST_STEP) {
        run_selftest_step(state, step.code);
        return;
    }
    // This code is no DemoAction, so it is compared as a number before the switch.
    if (step.code == EDGE_PROBE_TIME_UP) {
        finish_edge_probe(state);
        return;
    }
    switch (static_cast<DemoAction>(step.code)) {
    case DemoAction::Menu: open_overlay(state, OverlayMode::Menu, 0, 0); break;
    case DemoAction::Site: open_overlay(state, OverlayMode::Site, 90, 80); break;
    case DemoAction::Shield: open_overlay(state, OverlayMode::Shield, 60, 80); break;
    case DemoAction::Settings: open_settings(state, "bookmarks"); break;
    case DemoAction::EdgeProbe: start_edge_probe(state); break;
    // Any other code, such as the 0 of demo_code, does nothing.
    default: break;
    }
}

}  // namespace sorvel
