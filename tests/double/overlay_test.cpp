// The overlay panel: where it goes, what its page receives, when it opens and
// closes, and the two calls it gets afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "chrome/overlay.h"
#include "chrome/pages.h"
#include "core/model.h"
#include "site/certificate.h"
#include "support/app_fixture.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

// A program started with no seeded stores, with one chrome view and one tab. The tests recognise a
// panel by its view being on layer 2, and compare that view with state->overlay, since view and
// model have to open and close together.
struct Browser : AppFixture {
    Browser() { start(); }

    // The overlay's recording, or nullptr when no panel is open.
    FakeWebView* overlay()
    {
        // Looks through the live views alone, so a closed panel is not found even though its
        // recording still exists.
        FakeWebView* found = nullptr;
        for (auto* view : toolkit.live_views())
            if (view->options.layer == 2)
                found = view;
        return found;
    }
    // Counts closed panels as well, which tells a panel that was never made from one that was made
    // and then closed.
    std::size_t overlays_created() const
    {
        std::size_t n = 0;
        for (auto* view : toolkit.views)
            n += view->options.layer == 2;
        return n;
    }
    // The event goes through the loop's queue, as a real one would, and draining handles it before
    // this returns.
    void window_event(platform::WindowEvent::Kind kind)
    {
        proxy->post(LoopEvent(platform::WindowEvent{window().window_id, kind}));
        drain();
    }
};

}  // namespace

TEST(OverlayPlacement, ClampsAndScalesThePanel)
{
    // x and y are in unscaled pixels, while client and expected are in real ones. At scale 1.5 a
    // client 1800 wide is 1200 unscaled, the menu starts at 1200 - 320 - 8 = 872, and 872 times
    // 1.5 gives 1308. In the short window 400 - 84 - 8 leaves a height of 308; from y 300 just 92
    // would remain, so the height is raised to 120.
    struct Case {
        OverlayMode mode;
        double x, y;
        platform::Size client;
        double scale;
        platform::Rect expected;
    } const cases[] = {
        // The menu sits 8 pixels from the right edge, below the chrome, whatever x and y say.
        {OverlayMode::Menu, 500, 500, {1200, 800}, 1.0, {872, 80, 320, 476}},
        // Too narrow for the menu: it starts at the left edge.
        {OverlayMode::Menu, 0, 0, {320, 800}, 1.0, {0, 80, 320, 476}},
        {OverlayMode::Menu, 0, 0, {1800, 1200}, 1.5, {1308, 120, 480, 714}},
        // A lock button 300 pixels in, in a 600-pixel window: 4 pixels of margin on the right.
        {OverlayMode::Site, 300, 84, {600, 800}, 1.0, {246, 84, 350, 510}},
        // A short window ends the panel 8 pixels above the bottom, but never below 120 pixels.
        {OverlayMode::Site, 10, 84, {1200, 400}, 1.0, {10, 84, 350, 308}},
        {OverlayMode::Site, 10, 300, {1200, 400}, 1.0, {10, 300, 350, 120}},
        {OverlayMode::Site, -50, 80, {1200, 800}, 1.0, {0, 80, 350, 510}},
        {OverlayMode::Shield, 60, 80, {1200, 800}, 1.0, {60, 80, 350, 300}},
        // Halves round away from zero: 2.5 -> 3, 437.5 -> 438.
        {OverlayMode::Shield, 2, 80, {1500, 1000}, 1.25, {3, 100, 438, 375}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(overlay_mode_name(c.mode)) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(overlay_placement(c.mode, c.x, c.y, c.client, c.scale), c.expected);
    }
}

TEST(OverlayState, DocumentDescribesTheActiveTab)
{
    // The host comes out in lower case and without its port, while the url is passed on as it
    // stands. An https address counts as https when the engine verified it and as http when it did
    // not; addresses that are neither http nor https are other. Cases that leave out verified get
    // false.
    struct Case {
        char const* url;
        char const* host;
        char const* secure;
        bool verified = false;  // what the engine said of the connection
    } const cases[] = {
        {"https://Example.COM:8443/a?b", "example.com", "https", true},
        // An https page whose certificate the engine refused is not secure.
        {"https://Example.COM:8443/a?b", "example.com", "http", false},
        {"http://192.168.0.1/", "192.168.0.1", "http"},
        {"http://[::1]:8080/", "[::1]", "http"},
        {"sorvel://configuracion", "configuracion", "other"},
        {"file:///tmp/x.html", "", "other"},
        {"not an address", "", "other"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        // A bare model with no running program is enough, as the document is built from the state
        // alone.
        AppState state;
        Tab tab;
        tab.id = 1;
        tab.url = c.url;
        tab.secure = c.verified;
        state.tabs.push_back(std::move(tab));
        // Has to match the tab's id; otherwise the document would describe no tab.
        state.active = 1;
        auto doc = json::parse(overlay_state_document(state, OverlayMode::Site));
        EXPECT_EQ(doc["host"], c.host);
        EXPECT_EQ(doc["secure"], c.secure);
        EXPECT_EQ(doc["url"], c.url);
    }
}

TEST(OverlayState, DocumentCarriesDecisionsSettingsAndZoom)
{
    AppState state;
    Tab tab;
    tab.id = 4;
    tab.url = "https://a.example/x";
    tab.secure = true;
    tab.zoom = 1.3;
    state.tabs.push_back(std::move(tab));
    state.active = 4;
    state.settings.tracking = "strict";
    state.settings.show_bookmarks_bar = false;
    // Two hosts have decisions, and just those of the active tab's host may reach the panel.
    state.permissions->map = {{"a.example", {{"camera", "allow"}}}, {"b.example", {{"camera", "block"}}}};

    // Compares the whole document, so an extra or missing key fails too.
    EXPECT_EQ(json::parse(overlay_state_document(state, OverlayMode::Shield)),
              json::parse(R"({"bar":false,"host":"a.example","mode":"shield","perms":{"camera":"allow"},
                              "secure":"https","tracking":"strict","url":"https://a.example/x","zoom":1.3})"));

    // No tab has id 0. The tab's fields fall back to empty text, null permissions and a zoom of 1,
    // while the settings still show their real values.
    state.active = 0;
    EXPECT_EQ(json::parse(overlay_state_document(state, OverlayMode::Site)),
              json::parse(R"({"bar":false,"host":"","mode":"site","perms":null,
                              "secure":"other","tracking":"strict","url":"","zoom":1.0})"));
}

TEST(OverlayState, SubstitutionCannotCloseTheScript)
{
    // The document goes in as a quoted string. A slash right after a less-than sign gets a
    // backslash, and the sign that opens a comment is written as a unicode escape. The last case
    // shows that a less-than sign and an exclamation mark without the two dashes stay as they are.
    struct Case {
        char const* document;
        char const* script;
    } const cases[] = {
        {R"({"url":"https://a.test/</script><b>"})", R"("{\"url\":\"https://a.test/<\/script><b>\"}")"},
        // An opened comment followed by a script tag would otherwise make the
        // parser take the page's own </script> as part of the text.
        {R"({"url":"data:text/html,a<!--<script>b"})", R"("{\"url\":\"data:text/html,a\u003c!--<script>b\"}")"},
        {R"({"url":"<!<!--</"})", R"("{\"url\":\"<!\u003c!--<\/\"}")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.document);
        // The null after the marker is replaced along with it, so the template is valid script
        // before the substitution as well.
        EXPECT_EQ(render_overlay_page("<script>const S=/*STATE*/null;</script>", c.document),
                  std::string("<script>const S=") + c.script + ";</script>");
        // Still the same document to the page, which reads the string as JSON.
        EXPECT_EQ(json::parse(c.script).get<std::string>(), c.document);
    }
    // A page without the marker comes back unchanged, and the document is dropped.
    EXPECT_EQ(render_overlay_page("<p>no marker</p>", "{}"), "<p>no marker</p>");
}

TEST(Overlay, MenuOpensAsAPinnedPanelAboveEverything)
{
    Browser b;
    // An address that contains a closing script tag, so the escaping is exercised through the real
    // panel page too.
    b.tab_at(0).url = "https://a.test/</script>";
    b.tab_at(0).secure = true;
    b.command(R"({"cmd":"menu"})");

    auto* panel = b.overlay();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Menu);
    EXPECT_TRUE(panel->options.pin_content);
    EXPECT_TRUE(panel->options.interface_page);
    EXPECT_FALSE(panel->options.private_mode);
    EXPECT_EQ(panel->bounds, (platform::Rect{872, 80, 320, 476}));
    EXPECT_EQ(panel->focus_count, 1);
    // The expected page is compared as text, so the keys have to be in alphabetical order, the
    // order in which the JSON library writes them.
    std::string document = R"({"bar":true,"host":"a.test","mode":"menu","perms":null,"secure":"https",)"
                           R"("tracking":"balanced","url":"https://a.test/</script>","zoom":1.0})";
    EXPECT_EQ(panel->options.html, render_overlay_page(interface_page("overlay.html"), document));

    // What the page posts is an ordinary chrome command.
    panel->options.on_message(R"({"cmd":"closeoverlay"})");
    // The posted message is handled on the loop, so the queue is drained before looking for the
    // panel.
    b.drain();
    EXPECT_EQ(b.overlay(), nullptr);
}

TEST(Overlay, SitePanelTakesItsPositionFromTheCommand)
{
    // Fractions are rounded, so 84.5 becomes 85. Coordinates that are missing or not numbers end
    // up at 0 and 80, the left edge just below the chrome.
    struct Case {
        char const* command;
        platform::Rect bounds;
    } const cases[] = {
        {R"({"cmd":"siteinfo","x":90,"y":84.5})", {90, 85, 350, 510}},
        {R"({"cmd":"siteinfo","x":"90","y":null})", {0, 80, 350, 510}},
        {R"({"cmd":"shield"})", {0, 80, 350, 300}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        // A new program for each case, because a second siteinfo in the same one would close the
        // panel instead of moving it.
        Browser b;
        b.command(c.command);
        ASSERT_NE(b.overlay(), nullptr);
        EXPECT_EQ(b.overlay()->bounds, c.bounds);
    }
}

TEST(Overlay, SameButtonClosesAnotherReplaces)
{
    Browser b;
    auto& tab = b.view_of(b.state->active);
    b.command(R"({"cmd":"menu"})");
    // Counted while the menu is open, so the single extra focus comes from closing it.
    int focus_before = tab.focus_count;
    b.command(R"({"cmd":"menu"})");
    EXPECT_EQ(b.overlay(), nullptr);
    EXPECT_FALSE(b.state->overlay);
    // Still one: the second press closed the panel without building another.
    EXPECT_EQ(b.overlays_created(), 1u);
    EXPECT_EQ(tab.focus_count, focus_before + 1);

    b.command(R"({"cmd":"menu"})");
    // The pointer stays usable after the panel closes because the toolkit keeps its recordings,
    // which is how alive can be checked below.
    auto* menu = b.overlay();
    b.command(R"({"cmd":"siteinfo","x":10,"y":80})");
    EXPECT_FALSE(menu->alive);
    ASSERT_NE(b.overlay(), nullptr);
    EXPECT_EQ(b.state->overlay->mode, OverlayMode::Site);
    EXPECT_EQ(b.toolkit.live_views().size(), 3u);  // chrome, tab, panel
}

TEST(Overlay, NothingOpensInFullScreenOrWithoutAView)
{
    Browser b;
    b.command(R"({"cmd":"f11"})");
    b.command(R"({"cmd":"shield","x":60,"y":80})");
    // No view was made at all, as opposed to one that was made and closed.
    EXPECT_EQ(b.overlays_created(), 0u);
    b.command(R"({"cmd":"f11"})");

    // A view that cannot be made leaves the panel closed, silently.
    auto pushes = b.chrome().states().size();
    // Makes the next attempt to create a view fail, after full screen has been left so that it
    // cannot be the reason.
    b.toolkit.fail_web_view = "sin vista";
    b.command(R"({"cmd":"shield","x":60,"y":80})");
    EXPECT_FALSE(b.state->overlay);
    EXPECT_EQ(b.chrome().states().size(), pushes);
}

TEST(Overlay, ClosesOnEveryTriggerButMoveAndFocusLoss)
{
    using Kind = platform::WindowEvent::Kind;
    // Each action runs against an open site panel. The tab switch selects tab 1, the tab the
    // program starts with, so choosing the tab already shown closes the panel too.
    struct Case {
        char const* name;
        std::function<void(Browser&)> act;
        bool closes;
    } const cases[] = {
        {"closeoverlay", [](Browser& b) { b.command(R"({"cmd":"closeoverlay"})"); }, true},
        {"page click", [](Browser& b) { b.raise(PageClicked{}); }, true},
        {"new tab", [](Browser& b) { b.command(R"({"cmd":"new"})"); }, true},
        {"tab switch", [](Browser& b) { b.command(R"({"cmd":"select","id":1})"); }, true},
        {"tab close", [](Browser& b) { b.command(R"({"cmd":"close","id":1})"); }, true},
        {"full screen", [](Browser& b) { b.raise(PageFullscreen{b.state->active, true}); }, true},
        {"resize", [](Browser& b) { b.window_event(Kind::Resized); }, true},
        {"scale change", [](Browser& b) { b.window_event(Kind::ScaleFactorChanged); }, true},
        {"focus lost", [](Browser& b) { b.window_event(Kind::FocusLost); }, false},
        {"zoom", [](Browser& b) { b.command(R"({"cmd":"zoom","delta":0.1})"); }, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Browser b;
        b.command(R"({"cmd":"siteinfo","x":90,"y":80})");
        ASSERT_NE(b.overlay(), nullptr);
        c.act(b);
        EXPECT_EQ(b.overlay() == nullptr, c.closes);
        // Checked apart from the view, since a panel gone from the screen but still in the model
        // would make the next press of its button close nothing.
        EXPECT_EQ(!b.state->overlay, c.closes);
    }
}

TEST(Overlay, ZoomReachesTheOpenMenu)
{
    Browser b;
    // This zoom goes from 1 to 1.2 and is not replayed when the menu opens. Adding 0.3 then gives
    // 1.5, and a delta of 0 resets to 1. The script carries the resulting level, not the step.
    b.command(R"({"cmd":"zoom","delta":0.2})");  // no panel: nothing to tell
    b.command(R"({"cmd":"menu"})");
    b.command(R"({"cmd":"zoom","delta":0.3})");
    b.command(R"({"cmd":"zoom","delta":0})");
    ASSERT_NE(b.overlay(), nullptr);
    EXPECT_EQ(b.overlay()->scripts, (std::vector<std::string>{"window.__zoom(1.5)", "window.__zoom(1)"}));
}

TEST(Overlay, CertificateResultGoesToWhateverPanelIsOpen)
{
    Browser b;
    // The result is discarded, not held back for the next panel, so the list below has a single
    // entry.
    b.raise(CertificateResult{"a.test", R"({"error":"antes"})"});  // dropped: no panel

    b.command(R"({"cmd":"menu"})");
    // The menu gets the result although it is not the site panel. The JSON is placed in the call
    // as it is, so the page receives an object and not a string.
    b.raise(CertificateResult{"a.test", R"({"serial":"00:ff"})"});
    ASSERT_NE(b.overlay(), nullptr);
    EXPECT_EQ(b.overlay()->scripts, (std::vector<std::string>{R"(window.__cert({"serial":"00:ff"}))"}));
}

TEST(Overlay, CertCommandFetchesTheActiveTabsHost)
{
    Browser b;
    // Nothing listens on port 443 of loopback here, whatever port the page used,
    // so the fetch ends quickly with an error result.
    b.tab_at(0).url = "https://127.0.0.1:8443/pagina";
    b.command(R"({"cmd":"siteinfo","x":90,"y":80})");
    b.command(R"({"cmd":"cert"})");

    // The event is popped by hand instead of drained, so its content can be checked before the
    // program handles it. The fetch runs outside the loop, so the test polls for up to 3000 times
    // 10 ms, about 30 seconds.
    std::optional<LoopEvent> event;
    for (int i = 0; i < 3000 && !event; ++i) {
        event = b.proxy->pop();
        if (!event)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(event);
    auto* result = std::get_if<CertificateResult>(&std::get<AppEvent>(*event));
    ASSERT_NE(result, nullptr);
    // The host goes without the page's port 8443.
    EXPECT_EQ(result->host, "127.0.0.1");
    // Either outcome passes, so a machine that does answer on that port does not fail the test.
    EXPECT_EQ(json::parse(result->result).contains("error") || json::parse(result->result).contains("serial"), true);

    // Computed before the event is moved, because result points inside it and must not be read
    // afterwards.
    std::string expected = certificate_script(result->result);
    handle_loop_event(*b.state, std::move(*event));
    ASSERT_NE(b.overlay(), nullptr);
    EXPECT_EQ(b.overlay()->scripts, (std::vector<std::string>{expected}));
}
