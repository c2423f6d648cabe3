#include "diagnostics/demo.h"

#include <chrono>
#include <thread>

#include "chrome/overlay.h"
#include "chrome/settings_page.h"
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
    for (auto const& entry : DEMO_NAMES)
        if (entry.name == value)
            return entry.action;
    return std::nullopt;
}

std::uint8_t demo_code(std::string_view value)
{
    auto action = demo_action(value);
    return action ? static_cast<std::uint8_t>(*action) : 0;
}

void start_demo_thread(Proxy proxy, DemoAction action)
{
    std::thread([proxy = std::move(proxy), action] {
        std::this_thread::sleep_for(std::chrono::seconds(9));
        post(proxy, DiagnosticStep{static_cast<std::uint8_t>(action)});
    }).detach();
}

void handle_diagnostic(AppState& state, DiagnosticStep const& step)
{
    switch (static_cast<DemoAction>(step.code)) {
    case DemoAction::Menu: open_overlay(state, OverlayMode::Menu, 0, 0); break;
    case DemoAction::Site: open_overlay(state, OverlayMode::Site, 90, 80); break;
    case DemoAction::Shield: open_overlay(state, OverlayMode::Shield, 60, 80); break;
    case DemoAction::Settings: open_settings(state, "general"); break;
    case DemoAction::EdgeProbe: run_edge_probe(state); break;
    default: break;  // FIXME: the self-test's steps.
    }
}

}  // namespace sorvel
