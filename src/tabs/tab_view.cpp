#include "tabs/tab_view.h"

#include "chrome/layout.h"
#include "chrome/snapshot.h"
#include "library/history.h"
#include "site/permissions.h"
#include "tabs/tabs.h"

namespace sorvel {

char const PAGE_BRIDGE[] = R"JS((function () {
  var post = function (text) { try { window.ipc.postMessage(text); } catch (e) { } };
  window.addEventListener('mousedown', function () { post('__click'); }, true);
  window.addEventListener('keydown', function (e) {
    if (e.key === 'F11') { e.preventDefault(); post('__f11'); }
  }, true);
  if (window.top === window) {
    var report = function () {
      post(document.fullscreenElement || document.webkitFullscreenElement ? '__fs:1' : '__fs:0');
    };
    document.addEventListener('fullscreenchange', report);
    document.addEventListener('webkitfullscreenchange', report);
  }
})();)JS";

std::expected<std::unique_ptr<platform::WebView>, std::string>
build_tab_view(AppState& state, TabId id, std::string const& address, std::optional<std::string> const& page_text,
               bool is_private)
{
    if (!state.toolkit || !state.window)
        return std::unexpected(std::string("no hay ventana"));
    platform::WebViewOptions options;
    options.bounds = {0, 0, 100, 100};
    options.private_mode = is_private;
    options.on_permission = permission_handler(state);
    auto proxy = state.proxy;
    if (page_text) {
        options.html = *page_text;
        // The settings page may command the browser, so no other document may
        // inherit its view by navigating there on its own.
        options.pin_content = true;
        options.interface_page = true;
        options.on_message = [proxy, id](std::string const& text) { post(proxy, ChromeCommand{text, id}); };
    } else {
        options.url = address;
        options.init_script = PAGE_BRIDGE;
        options.on_message = [proxy, id](std::string const& text) {
            if (auto event = bridge_event(id, text))
                post(proxy, std::move(*event));
        };
    }
    options.on_title = [proxy, id](std::string const& title) { post(proxy, TabTitleChanged{id, title}); };
    options.on_navigation_starting = [proxy, id](std::string const& uri) {
        post(proxy, TabUrlChanged{id, uri, LoadingState::Unchanged});
    };
    options.on_load = [proxy, id](bool started, std::string const& uri) {
        post(proxy, TabUrlChanged{id, uri, started ? LoadingState::Started : LoadingState::Finished});
    };
    return state.toolkit->create_web_view(*state.window, std::move(options));
}

std::optional<AppEvent> bridge_event(TabId id, std::string const& text)
{
    if (text == "__fs:1")
        return PageFullscreen{id, true};
    if (text == "__fs:0")
        return PageFullscreen{id, false};
    if (text == "__click")
        return PageClicked{};
    if (text == "__f11")
        return PageF11{};
    return std::nullopt;
}

void handle_tab_title_changed(AppState& state, TabTitleChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page)
        return;
    tab->title = event.title;
    update_history_title(state, *tab);
    save_and_push(state);
}

void handle_tab_url_changed(AppState& state, TabUrlChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page)
        return;
    if (event.url != "about:blank")
        tab->url = event.url;
    if (event.loading != LoadingState::Unchanged)
        tab->loading = event.loading == LoadingState::Started;
    if (event.loading == LoadingState::Started)
        tab->visit_awaits_title = false;
    save_and_push(state);
    if (event.loading != LoadingState::Finished)
        return;
    // The push above may not have changed the list, but be safe against it.
    tab = find_tab(state, event.tab);
    if (!tab)
        return;
    if (!tab->is_private)
        record_visit(state, *tab);
    if (tab->id == state.active)
        focus_active_tab(state);
}

void handle_page_fullscreen(AppState& state, PageFullscreen const& event)
{
    if (event.tab != state.active)
        return;
    if (event.on || !state.fullscreen_by_f11)
        set_fullscreen(state, event.on);
}

void focus_active_tab(AppState& state)
{
    if (state.address_focused || state.overlay)
        return;
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->focus();
}

void hand_focus_to_page(AppState& state)
{
    state.address_focused = false;
    focus_active_tab(state);
}

}  // namespace sorvel
