#include "chrome/dispatch.h"

#include <cmath>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chrome/layout.h"
#include "chrome/snapshot.h"
#include "library/history.h"
#include "site/overlay.h"
#include "site/permissions.h"
#include "site/tracking.h"
#include "tabs/address.h"
#include "tabs/tab_view.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

using nlohmann::json;

struct Args {
    json const& doc;

    std::optional<std::string> string(char const* key) const
    {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    }
    double number(char const* key, double fallback) const
    {
        auto it = doc.find(key);
        return it != doc.end() && it->is_number() ? it->get<double>() : fallback;
    }
    bool boolean(char const* key, bool fallback) const
    {
        auto it = doc.find(key);
        return it != doc.end() && it->is_boolean() ? it->get<bool>() : fallback;
    }
    std::optional<TabId> id() const
    {
        auto it = doc.find("id");
        if (it == doc.end())
            return std::nullopt;
        if (it->is_number_unsigned())
            return static_cast<TabId>(it->get<std::uint64_t>());
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<TabId>(it->get<std::int64_t>());
        return std::nullopt;
    }
};

void go(AppState& state, std::string const& text)
{
    auto address = resolve_address(text, state.settings.home);
    auto* tab = active_tab(state);
    if (!tab) {
        open_tab(state, address);
        return;
    }
    tab->settings_page = false;
    tab->url = address;
    if (tab->view) {
        tab->view->navigate(address);
        tab->view->focus();
    }
}

void zoom(AppState& state, double delta)
{
    auto* tab = active_tab(state);
    if (!tab)
        return;
    if (delta == 0)
        tab->zoom = 1.0;
    else
        tab->zoom = std::min(3.0, std::max(0.3, std::round((tab->zoom + delta) * 10) / 10));
    if (tab->view)
        tab->view->set_zoom(tab->zoom);
    push_zoom(state, tab->zoom);
}

void evaluate_in_active(AppState& state, char const* script)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->evaluate_script(script);
}

void resize(AppState& state, std::string const& dir)
{
    if (!state.window || state.window->is_maximized())
        return;
    if (dir == "North")
        state.window->drag_resize(platform::HitTest::HTTOP);
    else if (dir == "NorthWest")
        state.window->drag_resize(platform::HitTest::HTTOPLEFT);
    else if (dir == "NorthEast")
        state.window->drag_resize(platform::HitTest::HTTOPRIGHT);
}

}  // namespace

void dispatch_command(AppState& state, std::string_view text)
{
    auto doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return;
    Args args{doc};
    auto name = args.string("cmd").value_or("");

    if (name == "ready") {
        save_and_push(state);
    } else if (name == "addrfocus") {
        // The engine blurs the field when the whole window loses the
        // keyboard; the field still holds the focus the window gives back.
        bool const value = args.boolean("value", false);
        if (value || state.window_active)
            state.address_focused = value;
    } else if (name == "new") {
        open_tab(state, state.settings.home);
        hand_focus_to_page(state);
    } else if (name == "newprivate") {
        create_tab(state, DEFAULT_HOME, std::nullopt, true);
        hand_focus_to_page(state);
    } else if (name == "menu") {
        open_overlay(state, "menu", 0, 0);
    } else if (name == "siteinfo") {
        open_overlay(state, "site", args.number("x", 0), args.number("y", 80));
    } else if (name == "shield") {
        open_overlay(state, "shield", args.number("x", 0), args.number("y", 80));
    } else if (name == "closeoverlay") {
        close_overlay(state);
    } else if (name == "f11") {
        toggle_fullscreen(state);
    } else if (name == "close") {
        if (auto id = args.id())
            close_tab(state, *id);
    } else if (name == "select") {
        if (auto id = args.id())
            select_tab(state, *id);
    } else if (name == "go") {
        go(state, args.string("text").value_or(""));
    } else if (name == "open") {
        if (auto url = args.string("url"))
            open_tab(state, *url);
    } else if (name == "back") {
        evaluate_in_active(state, "history.back()");
        hand_focus_to_page(state);
    } else if (name == "forward") {
        evaluate_in_active(state, "history.forward()");
        hand_focus_to_page(state);
    } else if (name == "reload") {
        if (auto* tab = active_tab(state); tab && tab->view)
            tab->view->reload();
        hand_focus_to_page(state);
    } else if (name == "zoom") {
        zoom(state, args.number("delta", 0));
    } else if (name == "print") {
        evaluate_in_active(state, "window.print()");
    } else if (name == "downloads") {
        if (state.toolkit)
            state.toolkit->open_downloads_folder();
    } else if (name == "settracking") {
        set_tracking(state, args.string("value").value_or(""));
    } else if (name == "clearsite") {
        clear_site_data(state);
    } else if (name == "clearhistory") {
        clear_history(state);
    } else if (name == "delhist") {
        if (auto url = args.string("url"))
            delete_history(state, *url);
    } else if (name == "setperm") {
        set_permission(state, args.string("host").value_or(""), args.string("kind").value_or(""),
                       args.string("value").value_or("ask"));
    } else if (name == "cert") {
        request_certificate(state);
    } else if (name == "drag") {
        if (state.window)
            state.window->drag();
    } else if (name == "minimize") {
        if (state.window)
            state.window->set_minimized(true);
    } else if (name == "maximize") {
        if (state.window)
            state.window->set_maximized(!state.window->is_maximized());
    } else if (name == "winclose") {
        state.exit_requested = true;
    } else if (name == "resize") {
        if (auto dir = args.string("dir"))
            resize(state, *dir);
    }
}

}  // namespace sorvel
