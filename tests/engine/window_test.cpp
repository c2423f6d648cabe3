/*
 * Checks GTK windows from two sides: the window's own getters and recorded events, and what X11
 * command-line tools such as xprop, xdotool and wmctrl see or request. Windows are matched to X
 * ids by title, so titles must be unique. Changes pass through the window manager and take effect
 * later, which is why most checks poll with wait_until. Where old events could mislead, a test
 * stores events.size() before acting and searches from that mark on. Cases that need their own
 * environment run in child processes and answer through exit codes.
 */
#include "engine/harness.h"

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

using namespace sorvel;
using namespace sorvel::test;
using platform::Size;
using platform::WindowEvent;

namespace {

// The process id keeps apart runs that share a display, and the counter keeps apart windows of one
// run, as in "Sorvel foco 4711-2".
std::string unique_title(char const* what)
{
    static int counter = 0;
    return std::string("Sorvel ") + what + " " + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Gives the first matching X id, or an empty string while no window matches. The anchors stop
// "Sorvel" from also matching "Sorvel foco 4711-2". The title is used as a regular expression, so
// it must not contain special characters.
std::string xid_of(std::string const& title)
{
    auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
    std::string id = found.out.substr(0, found.out.find('\n'));
    return id;
}

std::string xprop(std::string const& id, std::string const& property)
{
    return run_command({"xprop", "-id", id, property}).out;
}

// The colour of one screen pixel, as ImageMagick names it, e.g. "#CFD4DA".
std::string pixel_at(int x, int y)
{
    // Screenshots stall the X server; give the window time to draw between them.
    settle(0.2);
    // The txt: output starts with a header line whose "#" has no space before it, so searching for
    // " #" skips to the pixel's own line. Depth 8 gives two hex digits per channel, so the colour
    // is always seven characters with its "#".
    auto shot = run_command({"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                             "-depth", "8", "txt:-"});
    auto hash = shot.out.find(" #");
    return hash == std::string::npos ? std::string() : shot.out.substr(hash + 1, 7);
}

std::string png_icon()
{
    // The 64 by 64 size is what the icon test looks for in the window's property, so the two must
    // change together.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // The length is passed explicitly because PNG data contains zero bytes. The string holds a
    // copy, so GLib's buffer can be freed straight after.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

class WindowTest : public GtkTest {
protected:
    // Returns only once the X server lists the title and the window knows its origin, so callers
    // can query both at once. A failed creation is recorded and gives null, which callers must
    // check before use.
    std::unique_ptr<platform::Window> open(platform::WindowOptions const& options)
    {
        auto created = toolkit->create_window(options);
        EXPECT_TRUE(created.has_value());
        if (!created)
            return nullptr;
        auto made = std::move(*created);
        EXPECT_TRUE(wait_until([&] { return !xid_of(options.title).empty() && made->client_origin().has_value(); }));
        return made;
    }

    // Looks only at events of this window from index "from" on. The index is capped at the list's
    // size, so a mark beyond the end finds nothing instead of running past it.
    bool got(platform::WindowId id, WindowEvent::Kind kind, std::size_t from = 0) const
    {
        return std::any_of(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(),
                           [&](WindowEvent const& e) { return e.window == id && e.kind == kind; });
    }
};

struct FrameCase {
    bool decorated;
    bool has_frame;
};

TEST_F(WindowTest, CreatedWithTitleSizeMinimumSizeAndFrameAsAsked)
{
    for (FrameCase c : {FrameCase{false, false}, FrameCase{true, true}}) {
        platform::WindowOptions options;
        options.title = unique_title("marco");
        options.logical_width = 640;
        options.logical_height = 400;
        options.min_logical_width = 480;
        options.min_logical_height = 320;
        options.decorated = c.decorated;
        auto made = open(options);
        ASSERT_TRUE(made);
        std::string id = xid_of(options.title);
        // The scale is 1 here, so the client size in pixels equals the logical size asked for; the
        // scale-two test covers the other case.
        EXPECT_EQ(made->client_size(), (Size{640, 400}));
        EXPECT_EQ(made->scale_factor(), 1.0);
        EXPECT_NE(xprop(id, "WM_NORMAL_HINTS").find("minimum size: 480 by 320"), std::string::npos);
        // Until the window manager sets the property, xprop prints a line without "=". Without
        // this wait, that line would count as a frame below, because it lacks the four zeros too.
        ASSERT_TRUE(wait_until([&] { return xprop(id, "_NET_FRAME_EXTENTS").find("=") != std::string::npos; }));
        bool framed = xprop(id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0") == std::string::npos;
        EXPECT_EQ(framed, c.has_frame) << xprop(id, "_NET_FRAME_EXTENTS");
        made->set_title(options.title + " nuevo");
        EXPECT_TRUE(wait_until([&] { return !xid_of(options.title + " nuevo").empty(); }));
    }
}

// A window made hidden is mapped only by present(), at the size set meanwhile.
TEST_F(WindowTest, AHiddenWindowAppearsOnlyWhenPresentedAtTheSizeGivenMeanwhile)
{
    platform::WindowOptions options;
    options.title = unique_title("oculta");
    options.logical_width = 520;
    options.logical_height = 720;
    options.decorated = true;
    options.hidden = true;
    auto created = toolkit->create_window(options);
    ASSERT_TRUE(created);
    auto& made = **created;
    settle(0.3);
    // xdotool prints one numeric id per line, so any digit in its output means that a mapped
    // window has this title.
    auto visible = [&] {
        auto found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + options.title + "$"}).out;
        return found.find_first_of("0123456789") != std::string::npos;
    };
    EXPECT_FALSE(visible());
    // The size is changed while the window is still unmapped; 400 by 300 must replace the 520 by
    // 720 given at creation.
    made.set_client_size({400, 300});
    made.present();
    ASSERT_TRUE(wait_until(visible));
    std::string id = xid_of(options.title);
    // xwininfo reports the X server's view of the size; the getter below must agree with it.
    EXPECT_TRUE(wait_until([&] {
        auto info = run_command({"xwininfo", "-id", id}).out;
        return info.find("Width: 400") != std::string::npos && info.find("Height: 300") != std::string::npos;
    })) << run_command({"xwininfo", "-id", id}).out;
    EXPECT_EQ(made.client_size(), (Size{400, 300}));
}

TEST_F(WindowTest, IconIsSetOnlyFromAValidPng)
{
    struct IconCase {
        std::string png;
        bool has_icon;
    };
    // Bad or empty image data must not stop the window from being created; it only leaves the icon
    // unset.
    for (auto const& c : {IconCase{png_icon(), true}, IconCase{"not a png", false}, IconCase{"", false}}) {
        platform::WindowOptions options;
        options.title = unique_title("icono");
        options.logical_width = 300;
        options.logical_height = 300;
        options.icon_png = c.png;
        auto made = open(options);
        ASSERT_TRUE(made);
        bool has_icon = xprop(xid_of(options.title), "_NET_WM_ICON").find("Icon (64 x 64)") != std::string::npos;
        EXPECT_EQ(has_icon, c.has_icon) << c.png.size();
    }
}

TEST_F(WindowTest, BackgroundColourFillsWhatNoViewCovers)
{
    // Screen position (100, 100) lies inside the window only once the window sits at the origin,
    // so the move has to finish before a pixel is sampled.
    window->move_to(0, 0);
    window->set_background(platform::Rgba{207, 212, 218, 255});
    ASSERT_TRUE(wait_until([&] { return window->client_origin() == std::pair<std::int32_t, std::int32_t>{0, 0}; }));
    // The channels in hex give the expected text: 207 is CF, 212 is D4 and 218 is DA. The second
    // colour shows that a later change repaints a window already on screen.
    EXPECT_TRUE(wait_until([] { return pixel_at(100, 100) == "#CFD4DA"; })) << pixel_at(100, 100);
    window->set_background(platform::Rgba{16, 18, 20, 255});
    EXPECT_TRUE(wait_until([] { return pixel_at(100, 100) == "#101214"; })) << pixel_at(100, 100);
}

TEST_F(WindowTest, MaximiseMinimiseAndFullScreenEachBringAResize)
{
    auto const id = window->id();
    Size const normal = window->client_size();
    // The steps below rely on these sizes: full screen is recognised by 1600 by 1000, and the
    // return from each state by 900 by 700.
    EXPECT_EQ(normal, (Size{900, 700}));
    ASSERT_EQ(window->monitor_size(), (Size{1600, 1000}));

    // The mark is renewed before each change, so a Resized event left from an earlier step cannot
    // satisfy a later check.
    std::size_t mark = events.size();
    window->set_maximized(true);
    ASSERT_TRUE(wait_until([&] { return window->is_maximized() && window->client_size() != normal; }));
    EXPECT_TRUE(got(id, WindowEvent::Kind::Resized, mark));
    mark = events.size();
    window->set_maximized(false);
    ASSERT_TRUE(wait_until([&] { return !window->is_maximized() && window->client_size() == normal; }));
    EXPECT_TRUE(got(id, WindowEvent::Kind::Resized, mark));

    mark = events.size();
    window->set_fullscreen(true);
    ASSERT_TRUE(wait_until([&] { return window->client_size() == Size{1600, 1000}; }));
    EXPECT_TRUE(got(id, WindowEvent::Kind::Resized, mark));
    // The flag is polled apart from the size, as the two need not change at the same moment.
    EXPECT_TRUE(wait_until([&] { return window->is_fullscreen(); }));
    EXPECT_EQ(window->outer_size(), (Size{1600, 1000}));
    mark = events.size();
    window->set_fullscreen(false);
    ASSERT_TRUE(wait_until([&] { return window->client_size() == normal; }));
    EXPECT_TRUE(got(id, WindowEvent::Kind::Resized, mark));
    EXPECT_TRUE(wait_until([&] { return !window->is_fullscreen(); }));

    std::string xid = xid_of("Sorvel");
    mark = events.size();
    window->set_minimized(true);
    // The minimised state is read from the window manager's property, with no client size to
    // compare; a Resized event is still expected both on minimising and on restoring.
    ASSERT_TRUE(wait_until([&] { return xprop(xid, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
    EXPECT_TRUE(wait_until([&] { return got(id, WindowEvent::Kind::Resized, mark); }));
    mark = events.size();
    window->set_minimized(false);
    ASSERT_TRUE(wait_until([&] { return xprop(xid, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
    EXPECT_TRUE(wait_until([&] { return got(id, WindowEvent::Kind::Resized, mark); }));

    mark = events.size();
    window->set_client_size(Size{700, 500});
    ASSERT_TRUE(wait_until([&] { return window->client_size() == Size{700, 500} && got(id, WindowEvent::Kind::Resized, mark); }));
}

TEST_F(WindowTest, ACloseRequestReachesTheSinkAndTheWindowStays)
{
    std::string xid = xid_of("Sorvel");
    ASSERT_FALSE(xid.empty());
    // With -c, wmctrl asks for the window to be closed as a title bar button would, and -i makes
    // it take the id instead of a title.
    ASSERT_EQ(run_command({"wmctrl", "-i", "-c", xid}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return got(window->id(), WindowEvent::Kind::CloseRequested); }));
    settle(0.3);
    // The same id after the pause shows that the window was neither destroyed nor replaced, and
    // the Normal state that it was not withdrawn or minimised.
    EXPECT_EQ(xid_of("Sorvel"), xid);
    EXPECT_NE(xprop(xid, "WM_STATE").find("Normal"), std::string::npos);
}

TEST_F(WindowTest, FocusMovesBetweenWindowsWithTheirIds)
{
    platform::WindowOptions options;
    options.title = unique_title("foco");
    options.logical_width = 300;
    options.logical_height = 200;
    auto second = open(options);
    ASSERT_TRUE(second);
    // All windows report into one event list, so distinct ids are the only way to tell whose focus
    // changed.
    EXPECT_NE(second->id(), window->id());
    std::size_t mark = events.size();
    run_command({"wmctrl", "-i", "-a", xid_of(options.title)});
    ASSERT_TRUE(wait_until([&] { return got(second->id(), WindowEvent::Kind::FocusGained, mark); }));
    mark = events.size();
    run_command({"wmctrl", "-i", "-a", xid_of("Sorvel")});
    // Both events are awaited in one condition, so it does not matter whether the loss or the gain
    // is reported first.
    ASSERT_TRUE(wait_until([&] {
        return got(second->id(), WindowEvent::Kind::FocusLost, mark) && got(window->id(), WindowEvent::Kind::FocusGained, mark);
    }));
}

TEST_F(WindowTest, ThemeFollowsTheDarkPreferenceAndTheThemeName)
{
    // These settings belong to the whole process, so the theme name is saved here and put back at
    // the end; otherwise later tests would run under the last row's theme.
    GtkSettings* settings = gtk_settings_get_default();
    gchar* original_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &original_name, nullptr);
    struct ThemeCase {
        char const* name;
        gboolean prefer_dark;
        platform::Theme theme;
    };
    // The name counts as dark by its "-dark" or ":dark" ending. "Darkness" guards against a plain
    // search for the word, which would wrongly call it dark.
    ThemeCase const cases[] = {
        {"Adwaita", FALSE, platform::Theme::Light},
        {"Adwaita", TRUE, platform::Theme::Dark},
        {"Adwaita-dark", FALSE, platform::Theme::Dark},
        {"Adwaita:dark", FALSE, platform::Theme::Dark},
        {"Darkness", FALSE, platform::Theme::Light},
    };
    for (auto const& c : cases) {
        // Each row after the first changes the name or the preference, and each must bring its own
        // event, even from "Adwaita-dark" to "Adwaita:dark", where the theme stays dark.
        std::size_t mark = events.size();
        g_object_set(settings, "gtk-theme-name", c.name, "gtk-application-prefer-dark-theme", c.prefer_dark, nullptr);
        EXPECT_EQ(window->theme(), c.theme) << c.name << " " << c.prefer_dark;
        EXPECT_TRUE(wait_until([&] { return got(window->id(), WindowEvent::Kind::ThemeChanged, mark); })) << c.name;
    }
    g_object_set(settings, "gtk-theme-name", original_name, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    // g_object_get handed out a copy of the name, so it is freed here, after its last use.
    g_free(original_name);
}

// Answers the file chooser from inside its modal loop. The chooser checks an
// accepted file before it lets go, so the answer is repeated until it does.
struct ChooserAnswer {
    std::string path;   // empty: cancel
    std::string filter_name;
    int tries = 0;
};

// Runs from a timer while the chooser's modal loop blocks the test. It always asks to be kept, so
// the source is still there when the test removes it by id; until a visible chooser exists it does
// nothing.
gboolean answer_chooser(gpointer data)
{
    auto* answer = static_cast<ChooserAnswer*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialog = GTK_WIDGET(item->data);
    // Only the list itself is freed; the windows in it still belong to GTK.
    g_list_free(toplevels);
    if (!dialog)
        return G_SOURCE_CONTINUE;
    // The filter name is copied before the response is sent, since answering may end the dialog.
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog)))
        answer->filter_name = gtk_file_filter_get_name(filter);
    // Never leave a test stuck in the modal loop.
    if (answer->path.empty() || ++answer->tries > 200) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), answer->path.c_str());
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    return G_SOURCE_CONTINUE;
}

TEST_F(WindowTest, TheBookmarkFileChooserGivesTheChosenFileOrNothing)
{
    TempDir folder;
    auto file = folder.write("marcadores.html", "<!DOCTYPE NETSCAPE-Bookmark-file-1>");
    for (std::string path : {file.string(), std::string()}) {
        ChooserAnswer answer{path, {}, 0};
        // The timer has to start before the call below, which does not return until the chooser is
        // answered. The answer lives on this loop's stack, so the source is removed before it goes
        // out of scope.
        guint poll = g_timeout_add(50, answer_chooser, &answer);
        auto chosen = toolkit->choose_bookmark_file(*window);
        g_source_remove(poll);
        EXPECT_EQ(answer.filter_name, "Marcadores HTML");
        if (path.empty())
            EXPECT_EQ(chosen, std::nullopt);
        else
            EXPECT_EQ(chosen, path);
    }
    // The chooser brings up a session bus tied to the virtual display; it
    // goes with the display at exit and must not take the process along.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

// GTK reads the scale and opens its display once per process, so these run
// in a fresh child process each.
[[noreturn]] void create_without_display()
{
    // The environment must be changed before the toolkit is made, while GDK has not yet looked for
    // a display. Fixing the x11 backend keeps GDK from trying another one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    auto toolkit = platform::make_gtk_toolkit();
    auto created = toolkit->create_window(platform::WindowOptions{});
    // Exit code 0 means that creation failed with a reason, 1 that a window was made after all,
    // and 2 that the reason was empty.
    if (created.has_value())
        std::exit(1);
    std::fprintf(stderr, "error: %s\n", created.error().c_str());
    std::exit(created.error().empty() ? 2 : 0);
}

// Checks that a scale of two doubles sizes. Each failed step leaves with its own code from 10 to
// 17, because the parent sees only how the child ended; 14, for example, points to the client
// size.
[[noreturn]] void run_at_scale_two()
{
    // Set before anything opens the display, because GDK would not pick up a later change.
    setenv("GDK_SCALE", "2", 1);
    auto& display = VirtualDisplay::shared();
    if (!display.ok())
        std::exit(10);
    auto toolkit = platform::make_gtk_toolkit();
    platform::WindowOptions options;
    options.title = "Sorvel";
    options.logical_width = 600;
    options.logical_height = 400;
    options.decorated = false;
    auto window = std::move(toolkit->create_window(options).value());
    TempDir data;
    if (!toolkit->create_web_context(data.path().string()))
        std::exit(11);
    if (!wait_until([&] { return window->client_origin().has_value(); }))
        std::exit(12);
    if (window->scale_factor() != 2.0)
        std::exit(13);
    // Client sizes count device pixels: 600 by 400 logical at scale 2 gives 1200 by 800. The
    // monitor check below expects device pixels too, so 1600 by 1000 stays as it is.
    if (window->client_size() != Size{1200, 800})
        std::exit(14);
    if (window->monitor_size() != Size{1600, 1000})
        std::exit(15);
    bool loaded = false;
    platform::WebViewOptions view_options;
    view_options.html = "<p>x</p>";
    view_options.bounds = {0, 0, 800, 600};
    // The flag turns true at the first finished load and stays true, whatever starts afterwards.
    view_options.on_load = [&](bool started, std::string const&) { loaded = loaded || !started; };
    auto view = std::move(toolkit->create_web_view(*window, std::move(view_options)).value());
    if (!wait_until([&] { return loaded; }))
        std::exit(16);
    std::optional<std::string> size;
    // The page may answer before its final layout, so the script is sent again until the size
    // fits. The view is 800 by 600 device pixels, which at scale 2 is 400 by 300 for the page. The
    // last answer is kept for the error text.
    wait_until([&] {
        bool answered = false;
        view->evaluate_script("[innerWidth, innerHeight]", [&](std::optional<std::string> v) {
            size = v;
            answered = true;
        });
        wait_until([&] { return answered; });
        return size == "[400,300]";
    });
    if (size != "[400,300]") {
        std::fprintf(stderr, "size %s\n", size.value_or("-").c_str());
        std::exit(17);
    }
    std::exit(0);
}

TEST(WindowProcessTest, WithoutADisplayTheWindowFailsWithAReason)
{
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // GTK state set up by earlier tests is not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(create_without_display(), ::testing::ExitedWithCode(0), "error: .+");
}

TEST(WindowProcessTest, AtScaleTwoSizesAreTwiceTheLogicalOnes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_at_scale_two(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
