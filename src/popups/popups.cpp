#include "popups/popups.h"

#include <algorithm>

#include "core/assets.h"
#include "core/data_dir.h"
#include "site/permissions.h"
#include "tabs/load_failure.h"

namespace sorvel {

namespace {

constexpr std::uint32_t DEFAULT_WIDTH = 520;
constexpr std::uint32_t DEFAULT_HEIGHT = 720;

platform::Rect client_bounds(platform::Size client)
{
    return {0, 0, static_cast<std::int32_t>(std::max<std::uint32_t>(client.width, 1)),
            static_cast<std::int32_t>(std::max<std::uint32_t>(client.height, 1))};
}

// The page fills the window, below the permission bar while it has one.
void place_popup_view(Popup& popup, platform::Size client)
{
    auto rects = permission_bar_rects(client_bounds(client), popup.permission_bar, popup.window->scale_factor());
    popup.view->set_bounds(rects.page);
    popup.view->place_permission_bar(rects.bar);
}

platform::WindowOptions popup_window_options(AppState& state, platform::NewWindowRequest const& features)
{
    platform::WindowOptions options;
    // Where the window system places every window itself and tells no
    // program where (Wayland), a popup belonging to no window comes up in a
    // corner of the screen: belonging to the browser's, it comes up over it.
    // Elsewhere the window manager places it as any new window, and keeps
    // it off the tab strip.
    if (state.window && !state.window->knows_position())
        options.transient_for = state.window.get();
    options.title = "Sorvel";
    auto size = popup_inner_size(features.width, features.height);
    options.logical_width = size.width;
    options.logical_height = size.height;
    options.decorated = true;
    options.background = {255, 255, 255, 255};
    options.icon_png = std::string(asset("icon.png"));
    // Shown once the engine knows the size the page asked for.
    options.hidden = true;
    return options;
}

platform::WebViewOptions popup_view_options(AppState& state, platform::WindowId id, platform::Size client,
                                            std::shared_ptr<platform::NewWindowOpener> opener)
{
    platform::WebViewOptions options;
    options.bounds = client_bounds(client);
    options.opener = std::move(opener);
    auto proxy = state.proxy;
    // The page has no channel to the program at all: the engine itself says
    // when it closes its window.
    options.on_close = [proxy, id] { post(proxy, PopupCloseRequested{id}); };
    options.on_title = [proxy, id](std::string const& title) { post(proxy, PopupTitleChanged{id, title}); };
    options.on_window_features = [proxy, id](platform::NewWindowRequest const& features) {
        post(proxy, PopupReady{id, features.width.value_or(0), features.height.value_or(0)});
    };
    // A popup cannot open further popups: without a handler every request is refused at once.
    options.on_new_window = nullptr;
    options.on_permission = permission_handler(state);
    options.on_permission_remembered = permission_memory(state.proxy);
    options.on_permission_bar = [proxy, id](bool shown) { post(proxy, PopupPermissionBar{id, shown}); };
    // The engine's own error text is English and names no page: a popup
    // gets the browser's error page, as a tab does.
    options.on_load_failed = [proxy, id](platform::LoadFailure const& failure) {
        post(proxy, PopupLoadFailed{id, failure});
    };
    options.on_notice = [proxy](std::string const& text) { post(proxy, PageNotice{text}); };
    return options;
}

}  // namespace

platform::Size popup_inner_size(std::optional<std::int32_t> width, std::optional<std::int32_t> height)
{
    auto side = [](std::optional<std::int32_t> asked, std::uint32_t otherwise) {
        return asked && *asked > 0 ? static_cast<std::uint32_t>(*asked) : otherwise;
    };
    return {side(width, DEFAULT_WIDTH), side(height, DEFAULT_HEIGHT)};
}

void handle_popup_requested(AppState& state, PopupRequested& event)
{
    auto answer = [&](platform::WebView* view) {
        if (event.reply)
            event.reply->set_value(view);
        // A handler that has given up no longer listens; the answer is dropped.
        event.reply.reset();
    };
    if (!state.toolkit) {
        answer(nullptr);
        return;
    }
    auto window = state.toolkit->create_window(popup_window_options(state, event.features));
    if (!window) {
        answer(nullptr);
        return;
    }
    platform::WindowId id = (*window)->id();
    auto view = state.toolkit->create_web_view(
        **window, popup_view_options(state, id, (*window)->client_size(), event.features.opener));
    if (!view) {
        debug_log("popup: error al crear webview: " + view.error());
        answer(nullptr);
        return;
    }
    platform::WebView* shown = view->get();
    // The view goes before its window.
    if (auto old = state.popups.find(id); old != state.popups.end()) {
        old->second.view.reset();
        state.popups.erase(old);
    }
    state.popups.emplace(id, Popup{std::move(*window), std::move(*view)});
    answer(shown);
}

void handle_popup_close_requested(AppState& state, PopupCloseRequested const& event)
{
    auto it = state.popups.find(event.window);
    if (it == state.popups.end())
        return;
    debug_log("popup: cerrada");
    it->second.view.reset();
    state.popups.erase(it);
}

void handle_popup_title_changed(AppState& state, PopupTitleChanged const& event)
{
    if (auto it = state.popups.find(event.window); it != state.popups.end())
        it->second.window->set_title(event.title);
}

void handle_popup_ready(AppState& state, PopupReady const& event)
{
    auto it = state.popups.find(event.window);
    if (it == state.popups.end())
        return;
    auto& window = *it->second.window;
    double scale = std::max(1.0, window.scale_factor());
    auto client = window.client_size();
    // A side the page left open keeps what the window has.
    auto physical = [scale](std::int32_t asked, std::uint32_t current) {
        return asked > 0 ? static_cast<std::uint32_t>(asked * scale) : current;
    };
    if (event.width > 0 || event.height > 0) {
        platform::Size asked{physical(event.width, client.width), physical(event.height, client.height)};
        window.set_client_size(asked);
        // The view takes the size before the window is first shown: a page's
        // script that runs before its first layout gets no resize event.
        place_popup_view(it->second, asked);
    }
    window.present();
}

void handle_popup_permission_bar(AppState& state, PopupPermissionBar const& event)
{
    auto it = state.popups.find(event.window);
    if (it == state.popups.end() || it->second.permission_bar == event.shown)
        return;
    it->second.permission_bar = event.shown;
    place_popup_view(it->second, it->second.window->client_size());
}

void handle_popup_load_failed(AppState& state, PopupLoadFailed const& event)
{
    auto it = state.popups.find(event.window);
    if (it == state.popups.end())
        return;
    debug_log("popup: carga fallida: " + event.failure.uri + ": " + event.failure.detail);
    // A popup's page has no channel to the program: a retry button would do nothing.
    it->second.view->show_error_page(error_page_html(event.failure, false), event.failure.uri);
}

void handle_popup_window_event(AppState& state, platform::WindowEvent const& event)
{
    auto it = state.popups.find(event.window);
    if (it == state.popups.end())
        return;
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
    case Kind::Resized:
        place_popup_view(it->second, it->second.window->client_size());
        break;
    case Kind::CloseRequested:
        handle_popup_close_requested(state, PopupCloseRequested{event.window});
        break;
    default:
        break;
    }
}

}  // namespace sorvel
