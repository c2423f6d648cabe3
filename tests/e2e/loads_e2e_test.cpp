// Loads that do not end in a page, on the real program: files the engine
// cannot show, addresses it refuses, addresses of other programs, downloads
// nobody asked for, and failed loads of popups.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The program with its own home, so that its downloads land in a folder of
// the test's, and its debug log on.
struct Browser {
    TempDir home;
    PageServer server;
    Program program{Env{{"HOME", home.path().string()},
                        {"XDG_CONFIG_HOME", (home.path() / "cfg").string()},
                        {"XDG_DATA_HOME", (home.path() / "datos").string()},
                        {"SORVEL_DEBUG", ""}}};

    std::filesystem::path downloads() const { return home.path() / "Downloads"; }
    std::string log() const { return program.read_store("debug.log").value_or(""); }
    bool wait_for_log(std::string const& line) const
    {
        return Program::wait_until([&] { return log().find(line) != std::string::npos; });
    }
    // Started on `path`, once its page has its title and the chrome page its first state.
    bool start_at(std::string const& path, std::string const& title)
    {
        program.write_store("settings.json", R"({"home":")" + server.url(path) + "\"}");
        return program.start() && program.wait_for_title(title + " - Sorvel") && program.wait_for_chrome();
    }
    void type_address(std::string const& text)
    {
        program.click(600, 94);
        EXPECT_TRUE(program.wait_for_focus(Page::Chrome));
        program.key("ctrl+l");
        program.type(text);
        program.key("Return");
    }
    // A question window of the program, once the window manager has given it the keyboard.
    static void answer(std::string const& question, std::vector<std::string> const& keys)
    {
        run_command({"xdotool", "windowactivate", "--sync", question});
        EXPECT_TRUE(Program::wait_until(
            [&] { return trimmed(run_command({"xdotool", "getactivewindow"}).out) == question; }, 5s));
        std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        run_command(argv);
    }
    void finish()
    {
        program.close_request();
        EXPECT_EQ(program.wait_exit(), 0);
    }
};

// Two links side by side, each half of the page.
std::string two_links(std::string const& title, std::string const& left, std::string const& right,
                      std::string const& script = {})
{
    return test_page(title,
                     "<a id=izq " + left +
                         " style='position:fixed;left:0;top:0;width:50%;height:100%;background:#0a0'>a</a>"
                         "<a id=der " + right +
                         " style='position:fixed;right:0;top:0;width:50%;height:100%;background:#00a'>b</a>") +
           script;
}

}  // namespace

TEST(LoadsE2E, AFileTheEngineCannotShowIsDownloadedFromATabAndFromAPopupWhoseEmptyWindowCloses)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.server.add_file("/instalador.bin", "application/octet-stream", std::string(50000, 'b'));
    b.server.add_file("/archivo.tar.gz", "application/gzip", std::string(30000, 'z'));
    b.server.add("/enlaces", two_links("Enlaces", "href='/instalador.bin'", "target=_blank href='/archivo.tar.gz'"));
    ASSERT_TRUE(b.start_at("/enlaces", "Enlaces"));
    b.program.activate();
    b.program.click(300, 400);
    ASSERT_TRUE(b.wait_for_log("descarga: Descargado: instalador.bin\n")) << b.log();
    EXPECT_NE(b.log().find("descarga: Descargando instalador.bin…\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(b.downloads() / "instalador.bin"), 50000u);
    EXPECT_EQ(b.program.title(), "Enlaces - Sorvel");

    b.program.click(900, 400);
    ASSERT_TRUE(b.wait_for_log("descarga: Descargado: archivo.tar.gz\n")) << b.log();
    EXPECT_TRUE(b.wait_for_log("popup: cerrada\n")) << b.log();
    EXPECT_TRUE(Program::wait_until([&] { return popup_windows(b.program).empty(); }));
    EXPECT_EQ(std::filesystem::file_size(b.downloads() / "archivo.tar.gz"), 30000u);
    EXPECT_EQ(b.program.title(), "Enlaces - Sorvel");
    b.finish();
}

TEST(LoadsE2E, ABlockedPortShowsOurErrorPageOnce)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.server.add("/inicio", test_page("Inicio"));
    ASSERT_TRUE(b.start_at("/inicio", "Inicio"));
    b.type_address("127.0.0.1:1");
    EXPECT_TRUE(b.program.wait_for_title("No se puede acceder a 127.0.0.1 - Sorvel")) << b.program.title();
    ASSERT_TRUE(Program::wait_until([&] {
        auto s = parse_session(b.program.read_store("session.json").value_or(""));
        return s && s->tabs == std::vector<std::string>{"http://127.0.0.1:1"};
    }));
    ASSERT_TRUE(b.wait_for_log("carga fallida: http://127.0.0.1:1: ")) << b.log();
    // Watched for a second, time for a loop to show, were there one.
    EXPECT_FALSE(Program::wait_until([&] {
        auto log = b.log();
        return log.find("carga fallida:", log.find("carga fallida: http://127.0.0.1:1: ") + 1) != std::string::npos;
    }, 1s)) << b.log();
    b.program.screenshot(screenshot_dir() / "puerto_bloqueado.png");
    EXPECT_EQ(b.program.title(), "No se puede acceder a 127.0.0.1 - Sorvel");
    b.finish();
}

TEST(LoadsE2E, AnAddressOfAnotherProgramIsAskedAboutAndThePageStays)
{
    REQUIRE_DISPLAY();
    Browser b;
    // A mail program of the desktop that writes down what it was given.
    auto handed = b.home.path() / "correo.txt";
    auto script = b.home.path() / "correo.sh";
    b.home.write("correo.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + handed.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(b.home.path() / "datos" / "applications");
    std::filesystem::create_directories(b.home.path() / "cfg");
    b.home.write("datos/applications/correo-prueba.desktop",
                 "[Desktop Entry]\nType=Application\nName=Correo de prueba\nExec=" + script.string() +
                     " %u\nMimeType=x-scheme-handler/mailto;\n");
    b.home.write("cfg/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=correo-prueba.desktop\n");
    b.server.add("/contacto", two_links("Contacto", "href='mailto:ana@correo.example'", "href='tel:+34600000000'"));
    ASSERT_TRUE(b.start_at("/contacto", "Contacto"));
    b.program.activate();
    b.program.click(300, 400);
    auto question = window_named("Abrir con la aplicaci");
    ASSERT_TRUE(question) << b.log();
    b.program.screenshot(screenshot_dir() / "abrir_correo.png");
    EXPECT_EQ(b.program.title(), "Contacto - Sorvel");
    b.answer(*question, {"Tab", "space"});  // Abrir
    EXPECT_TRUE(Program::wait_until([&] { return std::filesystem::exists(handed); }));
    EXPECT_TRUE(Program::wait_until([&] {
        std::ifstream in(handed);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text == "mailto:ana@correo.example";
    }));
    // No program for tel: the user learns it, and the page stays.
    b.program.activate();
    b.program.click(900, 400);
    EXPECT_TRUE(b.wait_for_log("aviso: Ninguna aplicación de este equipo abre las direcciones tel:\n")) << b.log();
    EXPECT_EQ(b.program.title(), "Contacto - Sorvel");
    EXPECT_EQ(b.log().find("carga fallida"), std::string::npos) << b.log();
    b.finish();
}

TEST(LoadsE2E, APopupThatCannotLoadShowsOurErrorPageAndItsTitle)
{
    REQUIRE_DISPLAY();
    Browser b;
    auto closed = "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/";
    b.server.add("/abre", two_links("Abre", "href='#'", "href='#'",
                                    "<script>onclick = e => { e.preventDefault(); window.open('" + closed +
                                        "', '', 'width=500,height=400'); };</script>"));
    ASSERT_TRUE(b.start_at("/abre", "Abre"));
    b.program.activate();
    b.program.click(300, 400);
    std::optional<std::string> popup;
    ASSERT_TRUE(Program::wait_until([&] {
        auto ids = popup_windows(b.program);
        if (ids.size() == 1)
            popup = ids.front();
        return popup && window_name(*popup) == "No se puede acceder a 127.0.0.1";
    })) << (popup ? window_name(*popup) : std::string("sin ventana"));
    b.program.screenshot(screenshot_dir() / "emergente_error.png");
    EXPECT_NE(b.log().find("popup: carga fallida: " + closed), std::string::npos) << b.log();
    b.finish();
}

TEST(LoadsE2E, ASecondDownloadWithoutAGestureIsAskedAbout)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.server.add_download("/primero.bin", "primero.bin", std::string(20000, 'p'));
    b.server.add_download("/segundo", "segundo.bin", std::string(20000, 's'));
    // A click downloads one file; the page then asks for another on its own.
    b.server.add("/varios", two_links("Varios", "href='/primero.bin'", "href='/primero.bin'",
                                      "<script>onclick = () => setTimeout(() => location = '/segundo', 2500);"
                                      "</script>"));
    ASSERT_TRUE(b.start_at("/varios", "Varios"));
    b.program.activate();
    b.program.click(300, 400);
    ASSERT_TRUE(b.wait_for_log("descarga: Descargado: primero.bin\n")) << b.log();
    auto question = window_named("Este sitio quiere descargar varios archivos");
    ASSERT_TRUE(question) << b.log();
    b.program.screenshot(screenshot_dir() / "descargas_varias.png");
    EXPECT_FALSE(std::filesystem::exists(b.downloads() / "segundo.bin"));
    EXPECT_EQ(b.log().find("Descargando segundo.bin"), std::string::npos) << b.log();
    b.answer(*question, {"Tab", "space"});  // Permitir
    EXPECT_TRUE(b.wait_for_log("descarga: Descargado: segundo.bin\n")) << b.log();
    EXPECT_EQ(b.program.title(), "Varios - Sorvel");
    b.finish();
}

TEST(LoadsE2E, AGuessedHttpsAddressThatFailsItsHandshakeOffersHttpAndLoadsItOnlyWhenChosen)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.server.add("/inicio", test_page("Inicio"));
    b.server.add("/pagina", test_page("Sin cifrar"));
    ASSERT_TRUE(b.start_at("/inicio", "Inicio"));
    // A name under .localhost reaches this machine, yet is no address of a
    // local server the browser would take http for: the guess is https, and
    // the plain http server answers the handshake with bytes that are no TLS.
    auto port = b.server.url("").substr(std::string("http://127.0.0.1:").size());
    b.type_address("prueba.localhost:" + port + "/pagina");
    ASSERT_TRUE(b.program.wait_for_title("La conexión segura con prueba.localhost no está disponible - Sorvel"))
        << b.program.title() << b.log();
    // No step down to http comes on its own: watched for a second.
    EXPECT_FALSE(Program::wait_until([&] { return b.server.hits("/pagina") > 0; }, 1s));
    EXPECT_EQ(b.program.title(), "La conexión segura con prueba.localhost no está disponible - Sorvel");
    b.program.screenshot(screenshot_dir() / "sin_conexion_segura.png");
    // The page's second button: Reintentar, then the http version. The page has the keyboard
    // once the chrome page has given it up.
    b.program.click(60, 700);
    EXPECT_TRUE(b.program.wait_for_page(Page::Chrome, "body", [](PageQuery const& q) { return !q.focus; }));
    b.program.key("Tab");
    b.program.key("Tab");
    b.program.key("Return");
    EXPECT_TRUE(b.program.wait_for_title("Sin cifrar - Sorvel")) << b.program.title() << b.log();
    ASSERT_TRUE(Program::wait_until([&] {
        auto s = parse_session(b.program.read_store("session.json").value_or(""));
        return s && s->tabs == std::vector<std::string>{"http://prueba.localhost:" + port + "/pagina"};
    }));
    b.finish();
}

TEST(LoadsE2E, OneClickThatOpensTwoDownloadWindowsIsAskedAboutTheSecond)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.server.add_download("/uno", "uno.bin", std::string(10000, 'u'));
    b.server.add_download("/dos", "dos.bin", std::string(10000, 'd'));
    b.server.add("/dos_ventanas", two_links("Dos ventanas", "href='#'", "href='#'",
                                            "<script>onclick = e => { e.preventDefault(); window.open('/uno');"
                                            " window.open('/dos'); };</script>"));
    ASSERT_TRUE(b.start_at("/dos_ventanas", "Dos ventanas"));
    b.program.activate();
    b.program.click(300, 400);
    ASSERT_TRUE(b.wait_for_log("descarga: Descargado: uno.bin\n")) << b.log();
    auto question = window_named("Este sitio quiere descargar varios archivos");
    ASSERT_TRUE(question) << b.log();
    EXPECT_EQ(b.log().find("dos.bin"), std::string::npos) << b.log();
    b.answer(*question, {"space"});  // Bloquear
    EXPECT_TRUE(Program::wait_until([&] { return !window_named("Este sitio quiere descargar", 100ms); }));
    // Blocked is nothing to see: watched for half a second.
    EXPECT_FALSE(Program::wait_until([&] { return b.log().find("dos.bin") != std::string::npos; }, 500ms)) << b.log();
    EXPECT_FALSE(std::filesystem::exists(b.downloads() / "dos.bin"));
    // Both windows had nothing to show: both are gone.
    EXPECT_TRUE(Program::wait_until([&] {
        auto log = b.log();
        auto first = log.find("popup: cerrada\n");
        return first != std::string::npos && log.find("popup: cerrada\n", first + 1) != std::string::npos;
    })) << b.log();
    b.finish();
}
