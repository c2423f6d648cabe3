#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "chrome/dispatch.h"
#include "chrome/find.h"
#include "chrome/commit.h"
#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "chrome/pages.h"
#include "chrome/shortcuts.h"
#include "core/assets.h"
#include "core/command_line.h"
#include "core/data_dir.h"
#include "core/downloads.h"
#include "core/instance.h"
#include "core/model.h"
#include "core/store_writer.h"
#include "core/stores.h"
#include "core/window_store.h"
#include "diagnostics/demo.h"
#include "diagnostics/probe.h"
#include "diagnostics/selftest.h"
#include "edges.h"
#include "import/detect.h"
#include "popups/popups.h"
#include "site/permissions.h"
#include "tabs/address.h"
#include "tabs/load_failure.h"
#include "tabs/tab_view.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

constexpr std::uint32_t MIN_LOGICAL_WIDTH = 480;
constexpr std::uint32_t MIN_LOGICAL_HEIGHT = 320;

// Where the window is when it is neither maximised nor full screen.
std::optional<platform::Rect> current_normal_bounds(AppState const& state)
{
    // The window system's word counts too: on the way back from full screen
    // the window passes through sizes that are no place of the user's.
    if (!state.window || state.window->is_maximized() || state.fullscreen || state.window->is_fullscreen())
        return std::nullopt;
    auto origin = state.window->client_origin();
    auto size = state.window->client_size();
    if (!origin || size.width == 0 || size.height == 0)
        return std::nullopt;
    return platform::Rect{origin->first, origin->second, static_cast<std::int32_t>(size.width),
                          static_cast<std::int32_t>(size.height)};
}

void restore_window_geometry(AppState& state)
{
    auto stored = load_window_geometry(resolve_data_dir());
    if (!stored || !state.window)
        return;
    auto& window = *state.window;
    double scale = window.scale_factor();
    platform::Size minimum{static_cast<std::uint32_t>(MIN_LOGICAL_WIDTH * scale),
                           static_cast<std::uint32_t>(MIN_LOGICAL_HEIGHT * scale)};
    auto monitors = window.monitors();
    if (monitors.empty())
        if (auto size = window.monitor_size())
            monitors.push_back({0, 0, static_cast<std::int32_t>(size->width), static_cast<std::int32_t>(size->height)});
    // A place stored where the system never told one (Wayland), or one that
    // this system would not take, is left to the system.
    if (!window.knows_position())
        stored->placed = false;
    auto g = clamp_window_geometry(*stored, monitors, minimum);
    window.set_client_size({g.width, g.height});
    if (g.placed)
        window.move_to(static_cast<std::int32_t>(g.x), static_cast<std::int32_t>(g.y));
    state.normal_bounds = platform::Rect{static_cast<std::int32_t>(g.x), static_cast<std::int32_t>(g.y),
                                         static_cast<std::int32_t>(g.width), static_cast<std::int32_t>(g.height)};
    if (g.maximized)
        window.set_maximized(true);
}

void save_window_state(AppState const& state)
{
    if (!state.window)
        return;
    auto bounds = current_normal_bounds(state);
    if (!bounds)
        bounds = state.normal_bounds;
    if (!bounds)
        return;
    WindowGeometry g;
    g.x = static_cast<std::uint32_t>(std::max(0, bounds->x));
    g.y = static_cast<std::uint32_t>(std::max(0, bounds->y));
    g.width = static_cast<std::uint32_t>(bounds->width);
    g.height = static_cast<std::uint32_t>(bounds->height);
    g.maximized = state.fullscreen ? state.restore_maximized : state.window->is_maximized();
    if (!state.window->knows_position()) {
        g.placed = false;
        g.x = g.y = 0;
    }
    save_window_geometry(resolve_data_dir(), g);
}

void handle_window_event(AppState& state, platform::WindowEvent const& event)
{
    if (!state.window)
        return;
    if (event.window != state.window->id()) {
        handle_popup_window_event(state, event);
        return;
    }
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
    case Kind::Resized:
    case Kind::ScaleFactorChanged:
        if (auto bounds = current_normal_bounds(state))
            state.normal_bounds = bounds;
        close_overlay(state);
        mark_layout(state);
        mark_pages(state);
        break;
    case Kind::CloseRequested:
        request_window_close(state);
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
    case Kind::Moved:
        // A window moved without a resize is kept where the user put it.
        if (auto bounds = current_normal_bounds(state))
            state.normal_bounds = bounds;
        edge_probe_window_moved(state);
        break;
    }
}

// The paths a later start was given are of the folder it was started in,
// not of ours.
void handle_instance_request(AppState& state, InstanceRequest const& request)
{
    std::vector<std::string> addresses;
    for (auto const& argument : request.addresses)
        addresses.push_back(command_line_address(argument, request.folder));
    open_typed_tabs(state, addresses);
    if (!state.window)
        return;
    if (request.activation_token.empty())
        state.window->present();
    else
        state.window->present_activated(request.activation_token);
}

// The token a launcher hands a program for bringing its window to the front.
// Taken out of the environment, so that nothing the browser starts later
// (the pages' processes, a file manager) presents itself with it.
std::string take_activation_token()
{
    std::string token;
    for (char const* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (char const* value = std::getenv(name); value && *value && token.empty())
            token = value;
        ::unsetenv(name);
    }
    return token;
}

std::string current_folder()
{
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

// One handler per alternative: an event without one does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out for clang 16 (the fuzz build), which does not yet deduce an aggregate's arguments.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

void handle_app_event(AppState& state, AppEvent& event)
{
    std::visit(Overloaded{
                   [&](ChromeCommand& e) {
                       if (e.settings_tab) {
                           auto* tab = find_tab(state, *e.settings_tab);
                           if (!tab || !tab->settings_page)
                               return;
                       }
                       dispatch_command(state, e.text, e.settings_tab);
                   },
                   [&](PageFullscreen& e) { handle_page_fullscreen(state, e); },
                   [&](PageClicked&) { close_overlay(state); },
                   [&](PageF11&) { toggle_fullscreen(state); },
                   [&](TabTitleChanged& e) { handle_tab_title_changed(state, e); },
                   [&](TabUrlChanged& e) { handle_tab_url_changed(state, e); },
                   [&](TabSecurityChanged& e) { handle_tab_security_changed(state, e); },
                   [&](TabQuestionWaiting& e) { handle_tab_question_waiting(state, e); },
                   [&](TabIconChanged& e) { handle_tab_icon_changed(state, e); },
                   [&](TabAudioChanged& e) { handle_tab_audio_changed(state, e); },
                   [&](TabLinkHovered& e) { handle_tab_link_hovered(state, e); },
                   [&](FullscreenEdgeTouched&) { reveal_fullscreen_toolbar(state); },
                   [&](ChromePointer& e) { handle_chrome_pointer(state, e.inside); },
                   [&](PopupRequested& e) { handle_popup_requested(state, e); },
                   [&](PopupCloseRequested& e) { handle_popup_close_requested(state, e); },
                   [&](PopupTitleChanged& e) { handle_popup_title_changed(state, e); },
                   [&](PopupReady& e) { handle_popup_ready(state, e); },
                   [&](CertificateResult& e) { deliver_certificate(state, e.result); },
                   [&](EdgePressed& e) { handle_edge_pressed(state, e); },
                   [&](DiagnosticStep& e) { handle_diagnostic(state, e); },
                   [&](InstanceRequest& e) { handle_instance_request(state, e); },
                   [&](ShortcutPressed& e) { run_shortcut(state, e); },
                   [&](LinkOpenRequested& e) { open_link(state, e); },
                   [&](FindResult& e) { handle_find_result(state, e); },
                   [&](TabLoadFailed& e) { handle_tab_load_failed(state, e); },
                   [&](PageRetry& e) { handle_page_retry(state, e); },
                   [&](PageInsecureContinue& e) { handle_page_insecure_continue(state, e); },
                   [&](TabCloseAnswered& e) { handle_tab_close_answered(state, e); },
                   [&](TabProcessEnded& e) { handle_tab_process_ended(state, e); },
                   [&](InterfacePageEnded& e) { handle_interface_page_ended(state, e); },
                   [&](DownloadReported& e) {
                       if (auto toast = download_toast(e.download); !toast.empty())
                           debug_log("descarga: " + toast);
                       handle_download_reported(state, e.download);
                   },
                   [&](PopupLoadFailed& e) { handle_popup_load_failed(state, e); },
                   [&](PermissionRemembered& e) { remember_permission(state, e); },
                   [&](TabPermissionBar& e) { handle_tab_permission_bar(state, e); },
                   [&](PopupPermissionBar& e) { handle_popup_permission_bar(state, e); },
                   [&](PageNotice& e) {
                       debug_log("aviso: " + e.text);
                       tell(state, e.text);
                   },
                   [&](StoreWritten& e) {
                       for (auto& report : e.reports)
                           state.store_reports.push_back(std::move(report));
                   },
                   [&](ProbeQuery& e) { answer_probe(state, {e.id, e.page, e.selector}, std::move(e.reply)); },
               },
               event);
}

bool is_popup_request(LoopEvent const& event)
{
    auto const* app_event = std::get_if<AppEvent>(&event);
    return app_event && std::holds_alternative<PopupRequested>(*app_event);
}

// The addresses given to the program open after the restored session, the
// last one active; without a session to restore they are the only tabs.
void open_start_tabs(AppState& state, std::vector<std::string> const& addresses)
{
    if (addresses.empty()) {
        open_first_tabs(state);
        return;
    }
    if (state.settings.restore_session && !state.loaded_session.tabs.empty())
        open_first_tabs(state, false);
    open_typed_tabs(state, addresses);
}

}  // namespace

std::expected<std::unique_ptr<AppState>, std::string> start_up(platform::Toolkit& toolkit, Proxy proxy,
                                                               std::vector<std::string> const& addresses)
{
    platform::WindowOptions window_options;
    window_options.title = "Sorvel";
    window_options.logical_width = 1200;
    window_options.logical_height = 800;
    window_options.min_logical_width = MIN_LOGICAL_WIDTH;
    window_options.min_logical_height = MIN_LOGICAL_HEIGHT;
    window_options.decorated = false;
    window_options.shadow = true;
    window_options.background = background_colour(platform::Theme::Light);
    window_options.icon_png = std::string(asset("icon.png"));
    auto window = toolkit.create_window(window_options);
    if (!window)
        return std::unexpected("no se pudo crear la ventana: " + window.error());
    (*window)->set_background(background_colour((*window)->theme()));
    auto keys = std::make_shared<KeyGate>();
    install_shortcuts(toolkit, proxy, (*window)->id(), keys);
    // No download is silent: the sink only posts, the loop shows the toast.
    toolkit.set_download_sink([proxy](platform::DownloadEvent const& download) {
        post(proxy, DownloadReported{download});
    });

    // A data folder that cannot hold the engine's profile does not stop the
    // browser: it runs on a profile kept in memory, and says so.
    std::optional<std::string> start_toast;
    auto data_dir = resolve_data_dir();
    if (auto context = toolkit.create_web_context(data_dir.string()); !context) {
        debug_log("perfil en memoria: " + context.error());
        if (auto in_memory = toolkit.create_web_context(""); !in_memory)
            return std::unexpected("no se pudo crear la interfaz: " + in_memory.error());
        start_toast = "No se puede usar la carpeta de datos: esta vez no se guardarán cookies ni datos de los sitios";
    }
    // Said once per start, where a developer and a user running it from a
    // terminal both look: the pages still show, only without the sandbox.
    if (auto problem = toolkit.sandbox_problem()) {
        std::string line = "páginas sin aislamiento del motor: " + *problem;
        debug_log(line);
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    platform::WebViewOptions chrome_options;
    chrome_options.bounds = {0, 0, 100, 100};
    chrome_options.html = interface_page("chrome.html");
    chrome_options.pin_content = true;
    chrome_options.interface_page = true;
    chrome_options.layer = 1;
    // Made now, so that a failure touches no store; loaded once the first
    // tabs have started theirs, which the user waits for.
    chrome_options.defer_content = true;
    chrome_options.on_message = [proxy](std::string const& text) { post(proxy, ChromeCommand{text, std::nullopt}); };
    chrome_options.on_process_ended = [proxy] { post(proxy, InterfacePageEnded{InterfacePage::Chrome}); };
    chrome_options.on_pointer_inside = [proxy](bool inside) { post(proxy, ChromePointer{inside}); };
    auto chrome_view = toolkit.create_web_view(**window, std::move(chrome_options));
    if (!chrome_view)
        return std::unexpected("no se pudo crear la interfaz: " + chrome_view.error());

    auto state = std::make_unique<AppState>();
    state->settings = load_settings_migrated(resolve_data_dir(), &state->store_reports);
    state->loaded_session = load_session(resolve_data_dir()).value_or(Session{});
    state->loaded_tab_history = load_tab_history(resolve_data_dir());
    state->browsers = detect_browsers(browser_folders_from_environment());
    state->bookmarks = load_bookmarks(resolve_data_dir());
    state->history = load_history(resolve_data_dir());
    state->permissions->map = load_permissions(resolve_data_dir());
    load_download_list(*state, load_downloads(resolve_data_dir()));

    if (auto notice = take_store_notice())
        start_toast = start_toast ? *start_toast + ". " + *notice : *notice;
    state->pending_toast = start_toast;
    state->keys = std::move(keys);
    state->proxy = std::move(proxy);
    state->store_writer = std::make_shared<StoreWriter>(
        [proxy = state->proxy](std::vector<StoreReport> reports) { post(proxy, StoreWritten{std::move(reports)}); });
    state->toolkit = &toolkit;
    state->window = std::move(*window);
    state->chrome_view = std::move(*chrome_view);
    restore_window_geometry(*state);

    bool edges = create_edge_windows(*state);
    debug_log(std::string("tiras de borde creadas: ") + (edges ? "true" : "false"));
    open_start_tabs(*state, addresses);
    state->chrome_view->start_content();
    commit(*state);
    update_key_gate(*state);
    return state;
}

void handle_event(AppState& state, LoopEvent event)
{
    if (auto* app_event = std::get_if<AppEvent>(&event))
        handle_app_event(state, *app_event);
    else
        handle_window_event(state, std::get<platform::WindowEvent>(event));
}

std::optional<int> end_turn(AppState& state)
{
    if (state.exit_requested) {
        mark_store(state, StoreId::session);
        mark_store(state, StoreId::history);
    }
    commit(state);
    update_key_gate(state);
    if (!state.exit_requested)
        return std::nullopt;
    save_window_state(state);
    // Everything handed to the writer reaches the disk before the process ends.
    flush_store_writes(state);
    return 0;
}

std::optional<int> handle_loop_event(AppState& state, LoopEvent event)
{
    handle_event(state, std::move(event));
    return end_turn(state);
}

std::optional<int> handle_queued_events(AppState& state, platform::EventQueue<LoopEvent>& queue)
{
    // A turn takes a bounded number of events, so that a flood of them still
    // reaches the screen now and then.
    constexpr int TURN_EVENTS = 64;
    while (!queue.empty()) {
        for (int taken = 0; taken < TURN_EVENTS && !state.exit_requested; ++taken) {
            auto event = queue.pop();
            if (!event)
                break;
            handle_event(state, std::move(*event));
        }
        if (auto exit_code = end_turn(state))
            return exit_code;
    }
    return std::nullopt;
}

int run_browser(platform::Toolkit& toolkit, std::vector<std::string> const& addresses)
{
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>(toolkit.waker());
    // One browser per data folder: a later start hands its request to this
    // one and ends, so the stores never have two writers.
    HandOver hand_over{addresses, current_folder(), take_activation_token()};
    auto instance = start_instance(resolve_data_dir(), hand_over, [proxy](HandOver request) {
        post(proxy, InstanceRequest{std::move(request.addresses), std::move(request.folder),
                                    std::move(request.activation_token)});
    });
    if (instance.role == InstanceStart::Role::handed_over)
        return EXIT_SUCCESS;
    if (instance.role == InstanceStart::Role::refused) {
        std::fprintf(stderr, "%s\n", instance.message.c_str());
        return EXIT_FAILURE;
    }
    toolkit.set_window_event_sink([proxy](platform::WindowEvent event) { proxy->post(LoopEvent(event)); });
    std::vector<std::string> start_addresses;
    for (auto const& argument : addresses)
        start_addresses.push_back(command_line_address(argument, hand_over.folder));
    auto state = start_up(toolkit, proxy, start_addresses);
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().c_str());
        std::fflush(stderr);
        instance.primary.reset();  // the socket goes; the lock ends with the process
        std::_Exit(EXIT_FAILURE);
    }
    if (char const* demo = std::getenv("SORVEL_DEMO"))
        start_demo_thread(proxy, demo_action(demo).value_or(DemoAction{0}));
    start_selftest_if_asked(proxy);
    start_probe_if_asked(proxy);

    auto& app = **state;
    auto drain = [&]() -> std::optional<int> { return handle_queued_events(app, *proxy); };
    // Inside the engine's new-window request, which waits for its answer:
    // only popup requests, never an event that could destroy the view whose
    // signal is still running.
    auto waiting = [&]() -> std::optional<int> {
        while (auto event = proxy->take_first(is_popup_request))
            handle_app_event(app, std::get<AppEvent>(*event));
        return std::nullopt;
    };
    int code = toolkit.run(drain, waiting);
    proxy->close();
    return code;
}

}  // namespace sorvel
