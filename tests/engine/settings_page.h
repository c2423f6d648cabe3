#pragma once
// The settings page in a web view of its own, as the program shows it, with the
// state document the program pushes to it; shared by its engine tests and its benchmark.

#include "engine/harness.h"

#include "chrome/pages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace sorvel::test {

using nlohmann::json;


// A settings variant of the state document as the program builds it.
inline json settings_document()
{
    return {
        {"active", 1},
        {"bookmarks", json::array()},
        {"browsers", json::array()},
        {"history", json::array()},
        {"maximized", false},
        {"perms", json::object()},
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

    std::shared_ptr<ViewLog> log;
    std::unique_ptr<platform::WebView> view;
};

}  // namespace sorvel::test
