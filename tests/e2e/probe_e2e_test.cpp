// The test probe on the real program: what the interface pages show, read
// from their documents, and a socket that is not the user's own refused.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/e2e.h"
#include "support/page_probe.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

TEST(ProbeE2E, ReadsTheChromeThePanelAndTheSettingsPage)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program p;
    p.write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(p.wait_for_text(Page::Chrome, "#tablist .tab", "Inicio"));
    auto addr = p.wait_for_element(Page::Chrome, "#addr");
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->value, server.url("/inicio"));
    EXPECT_FALSE(p.query(Page::Overlay, "body")) << "no panel is open";

    // The panel's items, placed in the window where a click reaches them.
    ASSERT_TRUE(p.click_element(Page::Chrome, "#menu"));
    ASSERT_TRUE(p.click_element(Page::Overlay, "button.item", 1, "Configuración"));
    // Its fields fill once its first state has come.
    EXPECT_TRUE(p.wait_for_page(Page::Settings, "#home", [&](PageQuery const& q) {
        return !q.shown().empty() && q.shown()[0].value == server.url("/inicio");
    }));
    EXPECT_TRUE(p.wait_for_count(Page::Chrome, "#tablist .tab", 2));
    EXPECT_FALSE(p.query(Page::Overlay, "body")) << "the panel closes after its item";

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A socket in a folder that others may change could be anybody's: the
// program never connects to it.
TEST(ProbeE2E, ASocketOthersCouldReplaceIsRefused)
{
    REQUIRE_DISPLAY();
    TempDir open_dir;
    ::chmod(open_dir.path().c_str(), 0777);
    ProbeSocket socket(open_dir.path() / "probe");
    Program p(Env{{"SORVEL_TEST_PROBE", (open_dir.path() / "probe").string()}, {"SORVEL_DEBUG", ""}});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(Program::wait_until([&] {
        return p.read_store("debug.log").value_or("").find("sonda de pruebas rechazada") != std::string::npos;
    }));
    // The program decides once, at start: nothing is waiting to be taken.
    EXPECT_FALSE(socket.ask("chrome", "body", 200ms));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
