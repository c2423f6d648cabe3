// Importing the bookmarks of another browser from the settings page, on the
// real program, with a Chromium profile in a private home and the mouse
// driven as a user would.

#include <gtest/gtest.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Importing {
    PageServer server;
    TempDir home;  // HOME of the program: the other browsers are looked for there
    std::unique_ptr<Program> program;

    Importing()
    {
        server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
        auto profile = home.path() / ".config" / "chromium" / "Default";
        fs::create_directories(profile);
        fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "tests/fixtures/import/chromium-Default-Bookmarks",
                      profile / "Bookmarks");
        program = std::make_unique<Program>(
            Env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}});
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    }

    Program& p() { return *program; }

    // A screenshot for a person to look at.
    void keep(std::string const& name) const { program->screenshot(screenshot_dir() / name); }

    // The labels the bookmarks bar shows (its "more" button aside).
    std::vector<PageElement> bar_labels() const
    {
        auto q = program->query(Page::Chrome, "#bm button:not(#bmmore)");
        return q ? q->shown() : std::vector<PageElement>{};
    }

    // The settings page shows the section `id` and no other.
    bool section_shown(std::string const& id) const
    {
        return program->wait_for_page(
            Page::Settings, "section",
            [&](PageQuery const& q) {
                auto shown = q.shown();
                return shown.size() == 1 && shown[0].id == id;
            },
            30s);
    }

    bool start()
    {
        return program->start() && program->wait_for_title("Inicio - Sorvel", 60s) && program->wait_for_chrome(60s);
    }
};

}  // namespace

TEST(ImportE2E, ChromiumProfileFromTheSettingsPage)
{
    REQUIRE_DISPLAY();
    Importing b;
    ASSERT_TRUE(b.start());
    auto& p = b.p();
    b.keep("importar_inicio.png");
    EXPECT_TRUE(b.bar_labels().empty()) << "the bookmarks bar shows something before the import";

    // The menu, then its "Configuración" item.
    ASSERT_TRUE(p.click_element(Page::Chrome, "#menu"));
    ASSERT_TRUE(p.wait_for_element(Page::Overlay, "button.item", 30s));
    b.keep("importar_menu.png");
    ASSERT_TRUE(p.click_element(Page::Overlay, "button.item", 1, "Configuración"));
    ASSERT_TRUE(p.wait_for_title("General - Sorvel", 60s)) << p.title();

    // It opens on "General". Its first state, which would take it back there,
    // has come once the home page address fills its field; only then is a
    // section chosen by hand.
    ASSERT_TRUE(b.section_shown("general"));
    ASSERT_TRUE(p.wait_for_page(
        Page::Settings, "#home",
        [&](PageQuery const& q) { return !q.elements.empty() && q.elements[0].value == b.server.url("/inicio"); },
        60s));
    b.keep("importar_configuracion.png");
    ASSERT_TRUE(p.click_element(Page::Settings, "#nav button", 1, "Marcadores"));
    ASSERT_TRUE(b.section_shown("bookmarks"));
    // The profile found in the private home offers its button.
    ASSERT_TRUE(p.wait_for_text(Page::Settings, "#imports button", "Importar de Chromium", 30s));
    b.keep("importar_marcadores.png");

    ASSERT_TRUE(p.click_element(Page::Settings, "#imports button", 1, "Importar de Chromium"));
    EXPECT_TRUE(p.wait_for_element(Page::Settings, "#toast", 30s)) << "no toast after the import";
    b.keep("importar_aviso.png");

    std::vector<Bookmark> const expected{
        {"Noticias", "https://example.com/news", "Importados de Chromium/Bookmarks bar"},
        {"Café & té <docs>", "https://docs.example.org/?a=1&b=2", "Importados de Chromium/Bookmarks bar/Trabajo"},
        {"Repositorio", "https://git.example.net/repo", "Importados de Chromium/Bookmarks bar/Trabajo/Proyectos"},
        {"", "https://sin-titulo.example.com/", "Importados de Chromium/Bookmarks bar"},
        {"Otro sitio", "http://other.example.com/page", "Importados de Chromium/Other bookmarks"},
    };
    auto stored = [&] { return parse_bookmarks(p.read_store("bookmarks.json").value_or("")); };
    EXPECT_TRUE(Program::wait_until([&] { return stored() == expected; }, 30s))
        << p.read_store("bookmarks.json").value_or("<ninguno>");

    // The bar: one label per bookmark (the untitled one shows its address),
    // in a row from the left.
    std::vector<PageElement> labels;
    EXPECT_TRUE(Program::wait_until([&] { return (labels = b.bar_labels()).size() == 5; }, 30s))
        << labels.size() << " labels in the bookmarks bar";
    b.keep("importar_barra.png");
    if (labels.size() == 5) {
        EXPECT_EQ(labels[0].text, "Noticias");
        EXPECT_EQ(labels[3].text, "https://sin-titulo.example.com/");
        EXPECT_LT(labels.front().x, 16) << "the first label is not at the bar's start";
        for (std::size_t i = 1; i < labels.size(); ++i)
            EXPECT_GT(labels[i].x, labels[i - 1].x) << i;
    }

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
