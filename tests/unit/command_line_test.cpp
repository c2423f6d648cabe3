// What the program makes of its arguments.

#include "core/command_line.h"

#include <gtest/gtest.h>

namespace sorvel {
namespace {

TEST(CommandLine, OptionsAddressesAndRefusals)
{
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> addresses;
        std::string unknown;
    };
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
    EXPECT_EQ(text.rfind("sorvel: opción desconocida: --some-flag\n", 0), 0u) << text;
    EXPECT_NE(text.find("Uso: sorvel "), std::string::npos);
    EXPECT_NE(text.find("«--»"), std::string::npos);
    EXPECT_EQ(usage_text().rfind("Uso: sorvel [OPCIÓN]… [DIRECCIÓN]…\n", 0), 0u);
    EXPECT_EQ(version_text(), std::string("Sorvel ") + SORVEL_VERSION + "\n");
}

}  // namespace
}  // namespace sorvel
