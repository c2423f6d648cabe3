#pragma once
// The commands the interface pages post, as one table from command name to
// handler. Each feature registers its own commands next to their code; the
// interface layer builds the table once and dispatches through it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "core/app_event.h"

namespace sorvel {

struct AppState;

// The arguments of one command: the members of its JSON object. Every getter
// checks the member's type itself, so a handler states its own fallbacks. Only
// the object's own strings, booleans and numbers are kept: no command reads
// anything nested, so nested values are checked and passed over.
class CommandArgs {
public:
    // Nullopt unless `text` is one JSON object (well-formed, within JSON_MAX_DEPTH).
    static std::optional<CommandArgs> parse(std::string_view text,
                                            std::optional<TabId> settings_tab = std::nullopt);

    std::optional<std::string> string(char const* key) const;
    std::optional<bool> boolean(char const* key) const;
    double number(char const* key, double fallback) const;
    bool boolean(char const* key, bool fallback) const { return boolean(key).value_or(fallback); }
    // The member "id" as a tab identifier: a non-negative integer.
    std::optional<TabId> id() const;
    // The settings-page tab that sent the command; nullopt for the chrome
    // page and the overlay panel.
    std::optional<TabId> settings_tab() const { return m_settings_tab; }

private:
    enum class Kind : std::uint8_t { string, boolean, number, other };
    struct Member {
        std::string key;
        Kind kind = Kind::other;
        std::string text;
        bool flag = false;
        double number = 0;
        std::optional<std::uint64_t> whole;  // a number written as an unsigned integer
    };
    // A key given twice counts with its last value.
    Member const* find(std::string_view key) const;

    std::vector<Member> m_members;
    std::optional<TabId> m_settings_tab;
};

using CommandHandler = void (*)(AppState&, CommandArgs const&);

class CommandTable {
public:
    // Registering a name twice is a programming error; the first stays.
    void add(std::string_view name, CommandHandler handler);
    CommandHandler find(std::string_view name) const;

private:
    std::map<std::string, CommandHandler, std::less<>> m_handlers;
};

}  // namespace sorvel
