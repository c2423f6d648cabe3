#include "core/commands.h"

#include <cassert>

#include <nlohmann/json.hpp>

namespace sorvel {

std::optional<std::string> CommandArgs::string(char const* key) const
{
    auto it = m_doc.find(key);
    if (it == m_doc.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> CommandArgs::boolean(char const* key) const
{
    auto it = m_doc.find(key);
    if (it == m_doc.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

double CommandArgs::number(char const* key, double fallback) const
{
    auto it = m_doc.find(key);
    return it != m_doc.end() && it->is_number() ? it->get<double>() : fallback;
}

std::optional<TabId> CommandArgs::id() const
{
    auto it = m_doc.find("id");
    if (it == m_doc.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return static_cast<TabId>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<TabId>(it->get<std::int64_t>());
    return std::nullopt;
}

void CommandTable::add(std::string_view name, CommandHandler handler)
{
    [[maybe_unused]] bool added = m_handlers.emplace(std::string(name), handler).second;
    assert(added && "a command name is registered once");
}

CommandHandler CommandTable::find(std::string_view name) const
{
    auto it = m_handlers.find(name);
    return it == m_handlers.end() ? nullptr : it->second;
}

}  // namespace sorvel
