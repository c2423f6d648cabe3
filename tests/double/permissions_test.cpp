// Site permission decisions: how requests are answered from the shared map,
// and how setperm changes the map and permissions.json.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model.h"
#include "site/permissions.h"
#include "support/app_fixture.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;
using platform::PermissionAnswer;
using platform::PermissionRequest;

namespace {

struct Browser : AppFixture {
    Browser() { start(); }

    json stored_permissions()
    {
        auto text = read_store("permissions.json");
        return text ? json::parse(*text) : json();
    }
};

}  // namespace

TEST(PermissionDecide, AnswersFromTheRequestingHost)
{
    SitePermissions permissions;
    permissions.map = {
        // "ask" is never written by the program, but a hand-edited file may hold it.
        {"a.example", {{"camera", "allow"}, {"microphone", "block"}, {"geolocation", "ask"}, {"clipboard", "allow"}}},
        {"b.example", {{"camera", "allow"}, {"microphone", "allow"}}},
        {"c.example", {{"camera", "allow"}}},
    };
    struct Case {
        std::vector<int> kinds;
        char const* origin;
        PermissionAnswer expected;
    } const cases[] = {
        {{2}, "https://a.example", PermissionAnswer::Allow},
        {{2}, "http://a.example:8080", PermissionAnswer::Allow},
        {{2}, "https://A.EXAMPLE", PermissionAnswer::Allow},
        {{1}, "https://a.example", PermissionAnswer::Deny},
        {{6}, "https://a.example", PermissionAnswer::Allow},
        {{3}, "https://a.example", PermissionAnswer::Default},
        {{4}, "https://a.example", PermissionAnswer::Default},
        {{2}, "https://sub.a.example", PermissionAnswer::Default},
        {{2}, "https://other.example", PermissionAnswer::Default},
        // An opaque origin has no host, and setperm never stores the empty one.
        {{2}, "null", PermissionAnswer::Default},
        {{0}, "https://a.example", PermissionAnswer::Default},
        {{7}, "https://a.example", PermissionAnswer::Default},
        {{2, 1}, "https://a.example", PermissionAnswer::Deny},
        {{2, 1}, "https://b.example", PermissionAnswer::Allow},
        {{2, 1}, "https://c.example", PermissionAnswer::Default},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " kind " + std::to_string(c.kinds.front()));
        EXPECT_EQ(decide_permission(permissions, PermissionRequest{c.kinds.front(), c.kinds, c.origin}), c.expected);
    }
}

TEST(Permission, EveryPageViewAnswersFromTheSharedMap)
{
    Browser b;
    b.command(R"({"cmd":"newprivate"})");
    auto const request = PermissionRequest{2, {2}, "https://a.example"};
    for (auto id : b.tab_ids()) {
        ASSERT_TRUE(b.view_of(id).options.on_permission);
        EXPECT_EQ(b.view_of(id).options.on_permission(request), PermissionAnswer::Default);
    }
    EXPECT_FALSE(b.chrome().options.on_permission);

    // A decision made after the views exist reaches their handlers.
    b.command(R"({"cmd":"setperm","host":"a.example","kind":"camera","value":"block"})");
    for (auto id : b.tab_ids())
        EXPECT_EQ(b.view_of(id).options.on_permission(request), PermissionAnswer::Deny);
}

TEST(Permission, SetpermStoresAndForgetsDecisions)
{
    Browser b;
    struct Step {
        char const* command;
        char const* file;  // permissions.json afterwards
    } const steps[] = {
        {R"({"cmd":"setperm","host":"a.example","kind":"camera","value":"allow"})",
         R"({"a.example":{"camera":"allow"}})"},
        {R"({"cmd":"setperm","host":"a.example","kind":"microphone","value":"block"})",
         R"({"a.example":{"camera":"allow","microphone":"block"}})"},
        {R"({"cmd":"setperm","host":"a.example","kind":"camera","value":"block"})",
         R"({"a.example":{"camera":"block","microphone":"block"}})"},
        // Kind names are kept as given.
        {R"({"cmd":"setperm","host":"b.example","kind":"teleport","value":"allow"})",
         R"({"a.example":{"camera":"block","microphone":"block"},"b.example":{"teleport":"allow"}})"},
        {R"({"cmd":"setperm","host":"a.example","kind":"camera","value":"ask"})",
         R"({"a.example":{"microphone":"block"},"b.example":{"teleport":"allow"}})"},
        {R"({"cmd":"setperm","host":"c.example","kind":"camera","value":"ask"})",
         R"({"a.example":{"microphone":"block"},"b.example":{"teleport":"allow"}})"},
        // A missing value forgets like "ask", and the emptied host goes with it.
        {R"({"cmd":"setperm","host":"a.example","kind":"microphone"})", R"({"b.example":{"teleport":"allow"}})"},
        {R"({"cmd":"setperm","host":"b.example","kind":"teleport","value":7})", R"({})"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.command);
        auto pushes = b.chrome().states().size();
        b.command(step.command);
        EXPECT_EQ(b.stored_permissions(), json::parse(step.file));
        EXPECT_EQ(json(b.state->permissions->map), json::parse(step.file));
        EXPECT_EQ(b.chrome().states().size(), pushes + 1);
        EXPECT_EQ(json::parse(b.chrome().last_state())["toast"], nullptr);
    }
}

TEST(Permission, SetpermWithoutHostWritesNothing)
{
    struct Case {
        char const* command;
    } const cases[] = {
        {R"({"cmd":"setperm","host":"","kind":"camera","value":"allow"})"},
        {R"({"cmd":"setperm","host":5,"kind":"camera","value":"allow"})"},
        {R"({"cmd":"setperm","kind":"camera","value":"allow"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        Browser b;
        auto pushes = b.chrome().states().size();
        b.command(c.command);
        EXPECT_FALSE(b.read_store("permissions.json"));
        EXPECT_TRUE(b.state->permissions->map.empty());
        EXPECT_EQ(b.chrome().states().size(), pushes + 1);
    }
}

// An answer the user asked the prompt to keep is stored as a choice in the
// site panel would be: it answers the next request and is written at once.
TEST(Permission, RememberedPromptAnswersAreStored)
{
    struct Case {
        std::vector<int> kinds;
        char const* origin;
        bool allowed;
        char const* file;  // permissions.json afterwards
    } const cases[] = {
        {{4}, "http://127.0.0.1:8080", false, R"({"127.0.0.1":{"notifications":"block"}})"},
        {{3}, "https://a.example", true, R"({"a.example":{"geolocation":"allow"}})"},
        {{2, 1}, "https://a.example", true, R"({"a.example":{"camera":"allow","microphone":"allow"}})"},
        // No host to keep it under, and a kind the browser leaves to the engine.
        {{4}, "null", false, nullptr},
        {{0}, "https://a.example", true, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.origin);
        Browser b;
        auto const id = b.tab_ids().front();
        auto const& options = b.view_of(id).options;
        ASSERT_TRUE(options.on_permission_remembered);
        PermissionRequest const request{c.kinds.front(), c.kinds, c.origin};
        options.on_permission_remembered(request, c.allowed);
        b.drain();
        if (!c.file) {
            EXPECT_FALSE(b.read_store("permissions.json"));
            continue;
        }
        EXPECT_EQ(b.stored_permissions(), json::parse(c.file));
        EXPECT_EQ(options.on_permission(request), c.allowed ? PermissionAnswer::Allow : PermissionAnswer::Deny);
    }
}

// The prompt is a bar of the tab's own above its page, never over it: the
// page gives the bar the top of its area, in the window and in full screen,
// and takes the area back when the question is answered.
TEST(Permission, ThePromptBarTakesTheTopOfItsTabsArea)
{
    Browser b;
    auto const id = b.tab_ids().front();
    auto& view = b.view_of(id);
    ASSERT_TRUE(view.options.on_permission_bar);
    EXPECT_EQ(view.bounds, (platform::Rect{0, 108, 1200, 692}));
    EXPECT_EQ(view.permission_bar, (platform::Rect{0, 108, 1200, 48}));

    view.options.on_permission_bar(true);
    b.drain();
    EXPECT_TRUE(b.tab_at(0).permission_bar);
    EXPECT_EQ(view.permission_bar, (platform::Rect{0, 108, 1200, 48}));
    EXPECT_EQ(view.bounds, (platform::Rect{0, 156, 1200, 644}));

    set_fullscreen(*b.state, true);
    b.end_turn();
    EXPECT_EQ(view.permission_bar, (platform::Rect{0, 0, 1920, 48}));
    EXPECT_EQ(view.bounds, (platform::Rect{0, 48, 1920, 1032}));
    set_fullscreen(*b.state, false);
    b.end_turn();

    // Another tab has its whole area; the first keeps its bar for its return.
    b.command(R"({"cmd":"new"})");
    b.drain();
    ASSERT_EQ(b.state->tabs.size(), 2u);
    EXPECT_EQ(b.view_of(b.tab_at(1).id).bounds, (platform::Rect{0, 108, 1200, 692}));
    EXPECT_EQ(view.bounds, (platform::Rect{0, 156, 1200, 644}));

    view.options.on_permission_bar(false);
    b.drain();
    EXPECT_FALSE(b.tab_at(0).permission_bar);
    EXPECT_EQ(view.bounds, (platform::Rect{0, 108, 1200, 692}));
}

TEST(Permission, BarRectangles)
{
    struct Case {
        platform::Rect area;
        bool shown;
        double scale;
        platform::Rect bar, page;
    } const cases[] = {
        {{0, 80, 1200, 720}, false, 1, {0, 80, 1200, 48}, {0, 80, 1200, 720}},
        {{0, 80, 1200, 720}, true, 1, {0, 80, 1200, 48}, {0, 128, 1200, 672}},
        {{0, 160, 2400, 1440}, true, 2, {0, 160, 2400, 96}, {0, 256, 2400, 1344}},
        // A window too low for the bar keeps a pixel of its page.
        {{0, 80, 500, 20}, true, 1, {0, 80, 500, 19}, {0, 99, 500, 1}},
        {{0, 80, 1, 1}, true, 1, {0, 80, 1, 1}, {0, 81, 1, 1}},
    };
    for (auto const& c : cases) {
        auto r = permission_bar_rects(c.area, c.shown, c.scale);
        EXPECT_EQ(r.bar, c.bar) << c.area.height << " " << c.shown;
        EXPECT_EQ(r.page, c.page) << c.area.height << " " << c.shown;
    }
}
