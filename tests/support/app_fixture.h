#pragma once
// A browser started on the recording double, with its data folder in a
// temporary directory.

#include <memory>
#include <string>

#include "app.h"
#include "core/app_state.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace sorvel::test {

struct AppFixture {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    ScopedEnv debug{"SORVEL_DEBUG", std::nullopt};
    FakeToolkit toolkit;
    Proxy proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    std::unique_ptr<AppState> state;

    std::filesystem::path data_dir() const { return home.path() / "Sorvel"; }
    // Writes a store before start().
    void write_store(std::string const& name, std::string const& text) const;
    std::optional<std::string> read_store(std::string const& name) const;

    void start();
    // Handles every queued event, waiting for the store writer between rounds
    // (read_store waits for it too); returns the exit code if one was asked for.
    std::optional<int> drain();
    std::optional<int> command(std::string const& json);
    std::optional<int> raise(AppEvent event);
    // Commits what a test changed by calling the model directly, as the loop
    // does after each turn.
    void end_turn();

    FakeWindow& window() { return *toolkit.window; }
    FakeWebView& chrome() { return *toolkit.views.front(); }
    FakeWebView& view_of(TabId id);
    Tab& tab_at(std::size_t i) { return state->tabs.at(i); }
    std::vector<TabId> tab_ids() const;

    ~AppFixture();
};

}  // namespace sorvel::test
