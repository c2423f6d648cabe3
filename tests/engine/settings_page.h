#pragma once
// The settings page in a web view of its own, as the program shows it, with the
// state document the program pushes to it; shared by its engine tests and its benchmark.

#include "engine/harness.h"

#include "chrome/pages.h"
#include "chrome/settings_lists.h"
#include "chrome/snapshot.h"
#include "core/app_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::test {

using nlohmann::json;


// A settings variant of the state document as the program builds it.
inline json settings_document()
{
    return {
        {"active", 1},
        {"browsers", json::array()},
        {"lists",
         {{"bookmarks", {{"count", 0}, {"version", 1}}},
          {"history", {{"count", 0}, {"version", 1}}},
          {"perms", {{"count", 0}, {"version", 1}}}}},
        {"maximized", false},
        {"section", "general"},
        {"section_seq", 0},
        {"settings",
         {{"home", "https://inicio.test/"},
          {"restore_session", true},
          {"show_bookmarks_bar", true},
          {"tracking", "balanced"}}},
        {"tabs", json::array({{{"id", 1}, {"loading", false}, {"private", false}, {"title", "Configuración"},
                               {"url", "sorvel://configuracion"}}})},
        {"toast", nullptr},
    };
}

inline json bookmark(std::string title, std::string url, std::string folder = "")
{
    return {{"folder", std::move(folder)}, {"title", std::move(title)}, {"url", std::move(url)}};
}

inline json visit(std::string title, std::string url, std::uint64_t ts)
{
    return {{"title", std::move(title)}, {"ts", ts}, {"url", std::move(url)}};
}

class SettingsPageTest : public GtkTest {
protected:
    void SetUp() override
    {
        GtkTest::SetUp();
        if (HasFatalFailure())
            return;
        log = std::make_shared<ViewLog>();
        view = load_view(log, "", interface_page("settings.html"), {0, 0, 1000, 700});
        ASSERT_TRUE(view);
        ASSERT_TRUE(wait_until([&] { return !log->messages.empty(); }));
        ASSERT_EQ(log->messages.front(), R"({"cmd":"ready"})");
        log->messages.clear();
    }

    void TearDown() override
    {
        view.reset();
        GtkTest::TearDown();
    }

    // As the program hands it over: the document as JSON text.
    void push(json const& doc)
    {
        ASSERT_TRUE(eval(*view, "window.__state(" + json(doc.dump()).dump() + "), 0").has_value());
    }

    // The state document the program builds from `state`, delivered as the
    // program does, and the rows the page then asks for answered from it.
    void push(AppState& state, std::string const& section = "", double quiet = 0.3)
    {
        if (!section.empty()) {
            state.settings_section = section;
            ++state.settings_section_seq;
        }
        std::string script;
        state_script(script, build_settings_snapshot(state, false, std::nullopt));
        ASSERT_TRUE(eval(*view, script + ", 0").has_value());
        serve(state, quiet);
    }

    // Answers every `rows` request of the page from `state`, as the program
    // does, until it asks no more; the page's other messages stay in the log.
    void serve(AppState const& state, double quiet = 0.3)
    {
        auto rows_asked = [&] {
            for (auto const& m : log->messages)
                if (m.find(R"("cmd":"rows")") != std::string::npos)
                    return true;
            return false;
        };
        while (wait_until(rows_asked, quiet)) {
            std::vector<std::string> others;
            auto messages = std::exchange(log->messages, {});
            for (auto const& m : messages) {
                auto cmd = json::parse(m);
                if (cmd.value("cmd", "") != "rows") {
                    others.push_back(m);
                    continue;
                }
                ++rows_requests;
                auto answer = build_rows_answer(state, cmd.value("list", ""), cmd.value("first", 0u),
                                                cmd.value("count", 0u), cmd.value("q", ""));
                ASSERT_TRUE(eval(*view, rows_script(answer) + ", 0").has_value());
            }
            log->messages.insert(log->messages.begin(), others.begin(), others.end());
        }
    }

    // The value of a page expression, read back as JSON.
    json page(std::string const& expression)
    {
        auto result = eval(*view, "(() => " + expression + ")()");
        EXPECT_TRUE(result.has_value()) << expression;
        return result ? json::parse(*result) : json();
    }

    void run(std::string const& script) { ASSERT_TRUE(eval(*view, "(() => { " + script + " })(), 0").has_value()); }

    // Runs the script and returns the one command it made the page post.
    json command_of(std::string const& script)
    {
        settle(0.05);
        log->messages.clear();
        run(script);
        EXPECT_TRUE(wait_until([&] { return !log->messages.empty(); }, 5)) << "nothing posted by " << script;
        settle(0.1);
        EXPECT_EQ(log->messages.size(), 1u) << script;
        return log->messages.empty() ? json() : json::parse(log->messages.front());
    }

    json visible_sections()
    {
        return page("[...document.querySelectorAll('section')]"
                    ".filter(s => getComputedStyle(s).display !== 'none').map(s => s.id)");
    }

    int rows_requests = 0;
    std::shared_ptr<ViewLog> log;
    std::unique_ptr<platform::WebView> view;
};

}  // namespace sorvel::test
