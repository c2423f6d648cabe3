#pragma once
// The permission bar as the end-to-end tests see it: a strip in the colour
// of a question right under the chrome, across the window, with
// "Recordar esta decisión", "Bloquear" and "Permitir" at its right end
// (where the theme of the test display puts them).

#include <filesystem>
#include <string>

#include "support/e2e.h"

namespace sorvel::test {

struct PermissionBar {
    static constexpr int TOP = 108;  // under the chrome with its bookmarks bar
    static constexpr int HEIGHT = 48;

    // The question colour of the toolkit's theme (a light sand), which
    // neither the chrome nor the test pages use.
    static bool bar_colour(Rgb c)
    {
        return c.r >= 225 && c.r <= 250 && c.g >= 212 && c.g <= 240 && c.b >= 198 && c.b <= 228 && c.r > c.b + 12;
    }

    // Whether the strip under the chrome shows the bar, in the screenshot `png`.
    static bool in(Program const& p, std::filesystem::path const& png)
    {
        auto g = p.geometry();
        return bar_colour(Program::pixel(png, g.x + 4, g.y + TOP + 4)) &&
               bar_colour(Program::pixel(png, g.x + g.width / 2, g.y + TOP + HEIGHT - 4));
    }

    // Waits until the bar is shown (or, with shown false, gone); the last
    // screenshot is left at `png`.
    static bool wait(Program const& p, std::filesystem::path const& png, bool shown = true,
                     std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        return p.wait_for_screen(png, [&](auto const& shot) { return in(p, shot) == shown; }, limit);
    }

    // Its controls from the window's right edge: the buttons and the box.
    static int x_of(Program const& p, std::string const& control)
    {
        int const right = p.geometry().width;
        if (control == "Permitir")
            return right - PERMITIR_FROM_RIGHT;
        if (control == "Bloquear")
            return right - BLOQUEAR_FROM_RIGHT;
        return right - RECORDAR_FROM_RIGHT;
    }
    static void click(Program const& p, std::string const& control) { p.click(x_of(p, control), TOP + HEIGHT / 2); }

    static constexpr int PERMITIR_FROM_RIGHT = 65;
    static constexpr int BLOQUEAR_FROM_RIGHT = 163;
    static constexpr int RECORDAR_FROM_RIGHT = 387;
};

}  // namespace sorvel::test
