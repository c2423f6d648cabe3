// What the program makes of its arguments.

#include "core/command_line.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sorvel {
namespace {

// Each row runs parse_command_line once and checks all three results, so a refusal must also
// report the addresses it had collected.
TEST(CommandLine, OptionsAddressesAndRefusals)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> addresses;
        // Holds the option that caused the refusal, and stays empty for every other action.
        std::string unknown;
    };
    // The first unknown option is the one reported: "a.example", "-x", "--otra" keeps the address
    // and names "-x". A refusal outranks help, even when "--help" comes first. After "--"
    // everything is an address, "--help" included, and a lone "-" is an address anywhere. Options
    // match whole, so "--help=x" is unknown.
    std::vector<Case> const cases = {
        {{}, Action::run, {}, ""},
        {{"https://a.example/", "gatos"}, Action::run, {"https://a.example/", "gatos"}, ""},
        {{"--some-flag"}, Action::refused, {}, "--some-flag"},
        {{"a.example", "-x", "--otra"}, Action::refused, {"a.example"}, "-x"},
        {{"--help"}, Action::help, {}, ""},
        {{"-h", "a.example"}, Action::help, {"a.example"}, ""},
        {{"--version"}, Action::version, {}, ""},
        {{"--help", "--nada"}, Action::refused, {}, "--nada"},
        {{"--", "--some-flag", "-", "--help"}, Action::run, {"--some-flag", "-", "--help"}, ""},
        {{"-"}, Action::run, {"-"}, ""},
        {{"--help=x"}, Action::refused, {}, "--help=x"},
    };
    for (auto const& c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto line = parse_command_line(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.addresses, c.addresses);
        EXPECT_EQ(line.unknown, c.unknown);
    }
}

TEST(CommandLine, TheRefusalNamesTheOptionAndTheWayOut)
{
    auto text = refusal_text("--some-flag");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with this line.
    EXPECT_EQ(text.rfind("sorvel: opción desconocida: --some-flag\n", 0), 0u) << text;
    EXPECT_NE(text.find("Uso: sorvel "), std::string::npos);
    EXPECT_NE(text.find("«--»"), std::string::npos);
    EXPECT_EQ(usage_text().rfind("Uso: sorvel [OPCIÓN]… [DIRECCIÓN]…\n", 0), 0u);
    EXPECT_EQ(version_text(), std::string("Sorvel ") + SORVEL_VERSION + "\n");
}

// Plain paths, as a shell, xdg-open or a file manager hand them over.
TEST(CommandLine, ArgumentsThatNameFilesOpenThem)
{
    test::TempDir dir;
    dir.write("fichero.html", "<p>hola</p>");
    dir.write("sub/con espacio #1.html", "x");
    std::filesystem::create_directory(dir / "carpeta");
    // The link must keep its own name in the address, while "sub/.." is folded away: paths are
    // tidied but links are not followed to their target.
    std::filesystem::create_symlink(dir / "fichero.html", dir / "enlace.html");
    auto const base = dir.path().string();
    struct Case {
        std::string argument;
        // Relative arguments are looked up here. An absolute argument gives the same address
        // whatever this holds.
        std::string folder;
        std::string expected;
    };
    // A space becomes %20 and "#" becomes %23, since a bare "#" would start the URL's fragment and
    // cut the file name short.
    std::vector<Case> const cases = {
        {"fichero.html", base, "file://" + base + "/fichero.html"},
        {"./sub/../fichero.html", base, "file://" + base + "/fichero.html"},
        {base + "/fichero.html", "/", "file://" + base + "/fichero.html"},
        {"sub/con espacio #1.html", base, "file://" + base + "/sub/con%20espacio%20%231.html"},
        {"enlace.html", base, "file://" + base + "/enlace.html"},
        // Relative to the caller's folder only: elsewhere the same name is no file.
        {"fichero.html", "/", "fichero.html"},
        {"fichero.html", "", "fichero.html"},
        {"fichero.html", "relativa", "fichero.html"},
        // Not files: kept for address resolution.
        {"carpeta", base, "carpeta"},
        {"no-existe.html", base, "no-existe.html"},
        {"ejemplo.com", base, "ejemplo.com"},
        {"https://a.example/fichero.html", base, "https://a.example/fichero.html"},
        {"file:///etc/hosts", base, "file:///etc/hosts"},
        {"about:blank", base, "about:blank"},
        {"", base, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.argument + " in " + c.folder);
        EXPECT_EQ(command_line_address(c.argument, c.folder), c.expected);
    }
    // Escaping works on UTF-8 bytes, so "ñ" gives two escapes, %C3%B1. Slashes stay as separators.
    EXPECT_EQ(file_address("/a/ñ b%.html"), "file:///a/%C3%B1%20b%25.html");
}

// Unlike command_line_address, which hands back what it can't open, typed_file_address answers
// nullopt.
TEST(CommandLine, TypedPathsOfExistingFilesOpenThem)
{
    test::TempDir dir;
    dir.write("casa/nota.html", "x");
    dir.write("casa/otra.txt", "x");
    // The home folder is passed in, so the tilde rows don't depend on who runs the test.
    auto const home = dir / "casa";
    auto const base = home.string();
    struct Case {
        std::string typed;
        std::optional<std::string> expected;
    };
    // Outer spaces are dropped before the lookup. Only absolute paths and "~/" count: "nota.html"
    // and "~nota.html" are refused although casa/nota.html exists, and a folder is no file.
    std::vector<Case> const cases = {
        {base + "/nota.html", "file://" + base + "/nota.html"},
        {"  " + base + "/otra.txt  ", "file://" + base + "/otra.txt"},
        {"~/nota.html", "file://" + base + "/nota.html"},
        {base + "/falta.html", std::nullopt},
        {base, std::nullopt},
        {"~/falta.html", std::nullopt},
        {"nota.html", std::nullopt},
        {"~nota.html", std::nullopt},
        {"ejemplo.com/ruta", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(typed_file_address(c.typed, home), c.expected);
    }
    // Without a home folder a tilde is no path.
    EXPECT_EQ(typed_file_address("~/nota.html", ""), std::nullopt);
}

}  // namespace
}  // namespace sorvel
