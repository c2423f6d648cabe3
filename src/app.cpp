#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "chrome/dispatch.h"
#include "chrome/layout.h"
#include "chrome/pages.h"
#include "chrome/snapshot.h"
#include "core/assets.h"
#include "core/data_dir.h"
#include "core/stores.h"
#include "edges.h"
#include "site/overlay.h"
#include "tabs/tab_view.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

void handle_window_event(AppState& state, platform::WindowEvent const& event)
{
    if (!state.window || event.window != state.window->id())
        return;  // FIXME: popup windows join with the popups.
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
    case Kind::Resized:
    case Kind::ScaleFactorChanged:
        close_overlay(state);
        layout(state);
        push_state(state);
        break;
    case Kind::CloseRequested:
        state.exit_requested = true;
        break;
    case Kind::FocusGained:
        state.window_active = true;
        focus_active_tab(state);
        break;
    case Kind::FocusLost:
        state.window_active = false;
        break;
    case Kind::ThemeChanged:
        state.window->set_background(background_colour(state.window->theme()));
        break;
    }
}

void handle_diagnostic(AppState& state, std::uint8_t code)
{
    switch (code) {
    case 101: open_overlay(state, "menu", 0, 0); break;
    case 102: open_overlay(state, "site", 90, 80); break;
    case 103: open_overlay(state, "shield", 60, 80); break;
    case 104: break;  // FIXME: the settings page arrives with the library.
    case 105: run_edge_probe(state); break;
    default: break;
    }
}

void handle_app_event(AppState& state, AppEvent& event)
{
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ChromeCommand>) {
                if (e.settings_tab) {
                    auto* tab = find_tab(state, *e.settings_tab);
                    if (!tab || !tab->settings_page)
                        return;
                }
                dispatch_command(state, e.text);
            } else if constexpr (std::is_same_v<E, PageFullscreen>) {
                handle_page_fullscreen(state, e);
            } else if constexpr (std::is_same_v<E, PageClicked>) {
                close_overlay(state);
            } else if constexpr (std::is_same_v<E, PageF11>) {
                toggle_fullscreen(state);
            } else if constexpr (std::is_same_v<E, TabTitleChanged>) {
                handle_tab_title_changed(state, e);
            } else if constexpr (std::is_same_v<E, TabUrlChanged>) {
                handle_tab_url_changed(state, e);
            } else if constexpr (std::is_same_v<E, PopupRequested>) {
                if (e.reply)
                    e.reply->set_value(false);  // FIXME: popup windows.
            } else if constexpr (std::is_same_v<E, EdgePressed>) {
                handle_edge_pressed(state, e);
            } else if constexpr (std::is_same_v<E, DiagnosticStep>) {
                handle_diagnostic(state, e.code);
            } else if constexpr (std::is_same_v<E, CertificateResult>) {
                deliver_cert_result(state, e.result);
            } else {
                // Popup windows join with their feature.
            }
        },
        event);
}

}  // namespace

std::uint8_t demo_code(std::string_view value)
{
    if (value == "menu")
        return 101;
    if (value == "site")
        return 102;
    if (value == "shield")
        return 103;
    if (value == "settings")
        return 104;
    if (value == "borde")
        return 105;
    return 0;
}

std::expected<std::unique_ptr<AppState>, std::string> start_up(platform::Toolkit& toolkit, Proxy proxy)
{
    platform::WindowOptions window_options;
    window_options.title = "Sorvel";
    window_options.logical_width = 1200;
    window_options.logical_height = 800;
    window_options.min_logical_width = 480;
    window_options.min_logical_height = 320;
    window_options.decorated = false;
    window_options.shadow = true;
    window_options.background = background_colour(platform::Theme::Light);
    window_options.icon_png = std::string(asset("icon.png"));
    auto window = toolkit.create_window(window_options);
    if (!window)
        return std::unexpected("no se pudo crear la ventana: " + window.error());
    (*window)->set_background(background_colour((*window)->theme()));

    auto data_dir = resolve_data_dir();
    if (auto context = toolkit.create_web_context(data_dir.string()); !context)
        return std::unexpected("no se pudo crear la interfaz: " + context.error());

    platform::WebViewOptions chrome_options;
    chrome_options.bounds = {0, 0, 100, 100};
    chrome_options.html = interface_page("chrome.html");
    chrome_options.pin_content = true;
    chrome_options.interface_page = true;
    chrome_options.layer = 1;
    chrome_options.on_message = [proxy](std::string const& text) { post(proxy, ChromeCommand{text, std::nullopt}); };
    auto chrome_view = toolkit.create_web_view(**window, std::move(chrome_options));
    if (!chrome_view)
        return std::unexpected("no se pudo crear la interfaz: " + chrome_view.error());

    auto state = std::make_unique<AppState>();
    state->settings = load_settings_migrated(resolve_data_dir());
    state->loaded_session = load_session(resolve_data_dir()).value_or(Session{});
    // FIXME: importable browsers are detected once the importers exist.
    state->bookmarks = load_bookmarks(resolve_data_dir());
    state->history = load_history(resolve_data_dir());
    state->permissions->map = load_permissions(resolve_data_dir());

    state->proxy = std::move(proxy);
    state->toolkit = &toolkit;
    state->window = std::move(*window);
    state->chrome_view = std::move(*chrome_view);

    bool edges = create_edge_windows(*state);
    debug_log(std::string("tiras de borde creadas: ") + (edges ? "true" : "false"));
    open_first_tabs(*state);
    return state;
}

std::optional<int> handle_loop_event(AppState& state, LoopEvent event)
{
    if (auto* app_event = std::get_if<AppEvent>(&event))
        handle_app_event(state, *app_event);
    else
        handle_window_event(state, std::get<platform::WindowEvent>(event));
    if (!state.exit_requested)
        return std::nullopt;
    save_session(state);
    save_history(state);
    return 0;
}

int run_browser(platform::Toolkit& toolkit)
{
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>(toolkit.waker());
    toolkit.set_window_event_sink([proxy](platform::WindowEvent event) { proxy->post(LoopEvent(event)); });
    auto state = start_up(toolkit, proxy);
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (char const* demo = std::getenv("SORVEL_DEMO")) {
        std::uint8_t code = demo_code(demo);
        std::thread([proxy, code] {
            std::this_thread::sleep_for(std::chrono::seconds(9));
            post(proxy, DiagnosticStep{code});
        }).detach();
    }
    // FIXME: SORVEL_TEST_FS starts the self-test once diagnostics exist.

    auto& app = **state;
    int code = toolkit.run([&]() -> std::optional<int> {
        while (auto event = proxy->pop()) {
            if (auto exit_code = handle_loop_event(app, std::move(*event)))
                return exit_code;
        }
        return std::nullopt;
    });
    proxy->close();
    return code;
}

}  // namespace sorvel
