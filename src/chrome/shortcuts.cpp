#include "chrome/shortcuts.h"

#include <string_view>

namespace sorvel {

namespace {

struct Shortcut {
    std::string_view key;
    bool ctrl, shift, alt;
    AppEvent (*event)();
};

constexpr Shortcut SHORTCUTS[] = {
    {"F11", false, false, false, [] { return AppEvent(PageF11{}); }},
};

}  // namespace

std::optional<AppEvent> shortcut_event(platform::KeyPress const& key)
{
    for (auto const& s : SHORTCUTS)
        if (s.key == key.key && s.ctrl == key.ctrl && s.shift == key.shift && s.alt == key.alt)
            return s.event();
    return std::nullopt;
}

void install_shortcuts(platform::Toolkit& toolkit, Proxy proxy, platform::WindowId main_window)
{
    toolkit.set_key_filter([proxy = std::move(proxy), main_window](platform::WindowId window,
                                                                    platform::KeyPress const& key) {
        if (window != main_window)
            return false;
        auto event = shortcut_event(key);
        if (!event)
            return false;
        post(proxy, std::move(*event));
        return true;
    });
}

}  // namespace sorvel
