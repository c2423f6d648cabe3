/*
 * Turns the JSON text of a command into a flat list of typed members, and maps command names to
 * handlers. Parsing rejects malformed text as a whole; after that the getters only search the
 * list, and give nullopt or the caller's fallback when a key is absent or holds another type.
 */
#include "core/commands.h"

#include <cassert>

#include "core/json_reader.h"

namespace sorvel {

std::optional<CommandArgs> CommandArgs::parse(std::string_view text, std::optional<TabId> settings_tab)
{
    JsonReader reader(text);
    if (!reader.begin_object())
        return std::nullopt;
    CommandArgs args;
    args.m_settings_tab = settings_tab;
    std::string key;
    while (reader.next_member(key)) {
        Member member;
        member.key = key;
        JsonNumber number;
        bool ok = false;
        switch (reader.peek()) {
        case JsonReader::Kind::string:
            member.kind = Kind::string;
            ok = reader.read_string(member.text);
            break;
        case JsonReader::Kind::boolean:
            member.kind = Kind::boolean;
            ok = reader.read_bool(member.flag);
            break;
        case JsonReader::Kind::number:
            member.kind = Kind::number;
            ok = reader.read_number(number);
            member.number = number.value;
            if (number.is_unsigned)
                member.whole = number.whole;
            break;
        // Any other value is stepped over but still listed as Kind::other, so in {"a":1,"a":null}
        // the null hides the 1 and number("a", 5) gives 5.
        default:
            ok = reader.skip_value();
            break;
        }
        if (!ok)
            return std::nullopt;
        args.m_members.push_back(std::move(member));
    }
    if (!reader.at_end())
        return std::nullopt;
    return args;
}

CommandArgs::Member const* CommandArgs::find(std::string_view key) const
{
    // The pointer returned leads into m_members and lives no longer than these arguments.
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

std::optional<std::string> CommandArgs::string(char const* key) const
{
    auto const* member = find(key);
    if (!member || member->kind != Kind::string)
        return std::nullopt;
    return member->text;
}

std::optional<bool> CommandArgs::boolean(char const* key) const
{
    auto const* member = find(key);
    if (!member || member->kind != Kind::boolean)
        return std::nullopt;
    return member->flag;
}

double CommandArgs::number(char const* key, double fallback) const
{
    auto const* member = find(key);
    return member && member->kind == Kind::number ? member->number : fallback;
}

std::optional<TabId> CommandArgs::id() const
{
    auto const* member = find("id");
    // 7 is accepted; "7", -7 and 7.5 leave `whole` unset and give nullopt.
    if (!member || !member->whole)
        return std::nullopt;
    return static_cast<TabId>(*member->whole);
}

void CommandTable::add(std::string_view name, CommandHandler handler)
{
    // The emplace stays outside the assert, which vanishes under NDEBUG and would take the
    // registration with it.
    [[maybe_unused]] bool added = m_handlers.emplace(std::string(name), handler).second;
    assert(added && "a command name is registered once");
}

CommandHandler CommandTable::find(std::string_view name) const
{
    auto it = m_handlers.find(name);
    // An unknown name gives nullptr, so test the result before calling it.
    return it == m_handlers.end() ? nullptr : it->second;
}

}  // namespace sorvel
