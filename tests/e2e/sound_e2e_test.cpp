// Sound on the real program: the engine tells which tab plays, its tab shows
// the speaker, and a click on the speaker mutes the tab and a second one
// gives it its sound back.

#include <gtest/gtest.h>

#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// A tone made in the page, so that no file and no decoder stand between the page and the sink.
constexpr char TONE[] = "<script>const c = new AudioContext(); const o = c.createOscillator();"
                        "o.connect(c.destination); o.start();</script>";

// The speaker of the tab that plays, once it is shown with `pressed` as its state.
std::optional<PageElement> speaker(Program const& p, char const* pressed)
{
    std::optional<PageElement> found;
    p.wait_for_page(Page::Chrome, ".tab .snd", [&](PageQuery const& q) {
        auto shown = q.shown();
        if (shown.size() == 1 && shown[0].attr("aria-pressed") == pressed)
            found = shown[0];
        return found.has_value();
    });
    return found;
}

}  // namespace

TEST(SoundE2E, APlayingTabShowsTheSpeakerAndAClickOnItMutesTheTab)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/silencio", test_page("Silencio"));
    server.add("/tono", test_page("Tono", TONE));
    Program p;
    p.write_store("session.json",
                  "{\"tabs\":[\"" + server.url("/silencio") + "\",\"" + server.url("/tono") + "\"],\"active\":1}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Tono - Sorvel")) << p.title();

    // Only the tab that plays has one.
    auto playing = speaker(p, "false");
    ASSERT_TRUE(playing) << "the engine never said the tab plays";
    auto tabs = p.query(Page::Chrome, "#tabs .tab");
    ASSERT_TRUE(tabs && tabs->elements.size() == 2);
    EXPECT_TRUE(tabs->elements[1].has_class("on"));
    EXPECT_GT(playing->x, tabs->elements[0].x + tabs->elements[0].width) << "the speaker is not in the playing tab";

    p.click(playing->center_x(), playing->center_y());
    auto muted = speaker(p, "true");
    ASSERT_TRUE(muted) << "the click did not mute the tab";
    EXPECT_EQ(muted->attr("aria-label"), "Silenciar pestaña");
    // The click was the speaker's, not the tab's: the tab chosen stays.
    EXPECT_EQ(p.title(), "Tono - Sorvel");

    p.click(muted->center_x(), muted->center_y());
    EXPECT_TRUE(speaker(p, "false")) << "the second click did not give the tab its sound back";

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
