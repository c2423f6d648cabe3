#include "tabs/tab_view.h"

#include "core/model.h"
#include "core/url.h"
#include "library/history.h"
#include "site/permissions.h"
#include "tabs/new_window.h"

namespace sorvel {

char const PAGE_BRIDGE[] = R"JS((function () {
  // Runs in the bridge's own script world: the page's scripts cannot reach
  // window.ipc, and only the user's own presses count.
  window.addEventListener('mousedown', function (e) {
    if (!e.isTrusted) return;
    try { window.ipc.postMessage('__click'); } catch (err) { }
  }, true);
  // The retry button of the browser's error page. Any page may name a button
  // so: all it can get is its own tab loading its own address again, and
  // only while that tab shows an error page.
  window.addEventListener('click', function (e) {
    if (!e.isTrusted || !e.target || !e.target.closest || !e.target.closest('#sorvel-reintentar')) return;
    try { window.ipc.postMessage('__retry'); } catch (err) { }
  }, true);
  // The same for the button of the page about a secure connection that
  // cannot be had: only the tab's own http address, only on that page.
  window.addEventListener('click', function (e) {
    if (!e.isTrusted || !e.target || !e.target.closest || !e.target.closest('#sorvel-http')) return;
    try { window.ipc.postMessage('__http'); } catch (err) { }
  }, true);
})();)JS";

std::expected<std::unique_ptr<platform::WebView>, std::string>
build_tab_view(AppState& state, TabId id, std::string const& address, std::optional<std::string> const& page_text,
               bool is_private, bool defer_content)
{
    if (!state.toolkit || !state.window)
        return std::unexpected(std::string("no hay ventana"));
    platform::WebViewOptions options;
    options.bounds = {0, 0, 100, 100};
    options.private_mode = is_private;
    options.defer_content = defer_content;
    options.on_permission = permission_handler(state);
    options.on_permission_remembered = permission_memory(state.proxy);
    auto proxy = state.proxy;
    options.on_permission_bar = [proxy, id](bool shown) { post(proxy, TabPermissionBar{id, shown}); };
    options.on_new_window = new_window_handler(proxy);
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
        options.on_open_link = [proxy, id](std::string const& uri, platform::LinkTarget target) {
            post(proxy, LinkOpenRequested{id, uri, target});
        };
        options.on_message = [proxy, id](std::string const& text) {
            if (auto event = bridge_event(id, text))
                post(proxy, std::move(*event));
        };
    }
    options.on_title = [proxy, id](std::string const& title) { post(proxy, TabTitleChanged{id, title}); };
    options.on_navigation_starting = [proxy, id](std::string const& uri) {
        post(proxy, TabUrlChanged{id, uri, LoadingState::Unchanged});
    };
    options.on_find = [proxy, id](std::uint32_t matches) { post(proxy, FindResult{id, matches}); };
    options.on_fullscreen = [proxy, id](bool on) { post(proxy, PageFullscreen{id, on}); };
    options.on_security = [proxy, id](bool secure) { post(proxy, TabSecurityChanged{id, secure}); };
    // Until a load commits, the address field and the lock stay with the
    // document on screen: that one takes what the user types.
    options.on_provisional_uri = [proxy, id](std::string const& uri) {
        post(proxy, TabUrlChanged{id, uri, LoadingState::Unchanged, true});
    };
    options.on_commit = [proxy, id](std::string const& uri) {
        post(proxy, TabUrlChanged{id, uri, LoadingState::Unchanged, false, true});
    };
    options.on_load = [proxy, id](bool started, std::string const& uri) {
        // A start names the load's address, not the document's.
        post(proxy, TabUrlChanged{id, uri, started ? LoadingState::Started : LoadingState::Finished, started});
    };
    if (!page_text)
        options.on_load_failed = [proxy, id](platform::LoadFailure const& failure) {
            post(proxy, TabLoadFailed{id, failure});
        };
    options.on_close_answer = [proxy, id](platform::CloseAnswer answer) { post(proxy, TabCloseAnswered{id, answer}); };
    options.on_process_ended = [proxy, id] { post(proxy, TabProcessEnded{id}); };
    options.on_notice = [proxy](std::string const& text) { post(proxy, PageNotice{text}); };
    options.on_question_waiting = [proxy, id](bool waiting) { post(proxy, TabQuestionWaiting{id, waiting}); };
    options.on_icon = [proxy, id](std::string const& png) { post(proxy, TabIconChanged{id, png}); };
    options.on_audio = [proxy, id](bool playing) { post(proxy, TabAudioChanged{id, playing}); };
    options.on_link_hover = [proxy, id](std::string const& uri) { post(proxy, TabLinkHovered{id, uri}); };
    return state.toolkit->create_web_view(*state.window, std::move(options));
}

std::optional<AppEvent> bridge_event(TabId id, std::string const& text)
{
    if (text == "__retry")
        return PageRetry{id};
    if (text == "__http")
        return PageInsecureContinue{id};
    // Full screen comes from the engine and F11 from the window's keys: a
    // page can never claim either.
    if (text == "__click")
        return PageClicked{};
    return std::nullopt;
}

void handle_tab_title_changed(AppState& state, TabTitleChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page)
        return;
    tab->title = event.title;
    update_history_title(state, *tab);
    mark_pages(state);
}

namespace {

// The address field names the document on screen, or where the user sent the
// tab while that has not committed; a load a page started shows no address
// before its document is there.
void take_address(Tab& tab, TabUrlChanged const& event)
{
    if (event.provisional)
        return;
    if (event.committed) {
        tab.url = event.url;
        tab.pending = false;
        return;
    }
    // An about:blank the engine names on the way is no document of its own.
    if (event.url != "about:blank")
        tab.url = event.url;
}

}  // namespace

void handle_tab_url_changed(AppState& state, TabUrlChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page)
        return;
    take_address(*tab, event);
    // Gone elsewhere: the guess is over. Only a load that starts for another
    // host says so: an engine whose guessed load fails before it commits
    // reports the page still on screen as the address first, and the load
    // of the page that offers http starts before it commits.
    if (tab->http_retry && event.loading == LoadingState::Started && host_key(event.url) != host_key(*tab->http_retry))
        tab->http_retry.reset();
    if (event.loading != LoadingState::Unchanged)
        tab->loading = event.loading == LoadingState::Started;
    if (event.loading == LoadingState::Started)
        tab->visit_awaits_title = false;
    mark_store(state, StoreId::session);
    if (event.loading != LoadingState::Finished)
        return;
    // The push above may not have changed the list, but be safe against it.
    tab = find_tab(state, event.tab);
    if (!tab)
        return;
    // An error page is no visit.
    if (!tab->is_private && tab->failed_url != tab->url)
        record_visit(state, *tab);
    if (tab->id == state.active)
        focus_active_tab(state);
}

void handle_tab_security_changed(AppState& state, TabSecurityChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->secure == event.secure)
        return;
    tab->secure = event.secure;
    mark_pages(state);
}

void handle_tab_question_waiting(AppState& state, TabQuestionWaiting const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->question_waiting == event.waiting)
        return;
    tab->question_waiting = event.waiting;
    mark_pages(state);
}

namespace {

// The icon goes to the chrome page inside its state: a picture of at most a
// few kilobytes, and nothing but a PNG.
constexpr std::size_t TAB_ICON_LIMIT = 16 * 1024;

std::string png_data_address(std::string const& png)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (png.size() > TAB_ICON_LIMIT || !png.starts_with("\x89PNG\r\n\x1a\n"))
        return {};
    std::string out = "data:image/png;base64,";
    out.reserve(out.size() + (png.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < png.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(png[i]) << 16;
        if (i + 1 < png.size())
            n |= static_cast<unsigned char>(png[i + 1]) << 8;
        if (i + 2 < png.size())
            n |= static_cast<unsigned char>(png[i + 2]);
        out.push_back(digits[(n >> 18) & 63]);
        out.push_back(digits[(n >> 12) & 63]);
        out.push_back(i + 1 < png.size() ? digits[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < png.size() ? digits[n & 63] : '=');
    }
    return out;
}

}  // namespace

void handle_tab_icon_changed(AppState& state, TabIconChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page)
        return;
    auto icon = png_data_address(event.png);
    if (icon == tab->icon)
        return;
    tab->icon = std::move(icon);
    mark_pages(state);
}

void handle_tab_audio_changed(AppState& state, TabAudioChanged const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->playing_audio == event.playing)
        return;
    tab->playing_audio = event.playing;
    mark_pages(state);
}

std::string link_status_text(std::string const& uri)
{
    if (uri.empty())
        return {};
    // The line shows a few dozen characters at most; a data: address of
    // megabytes is no reason to carry them all to the view.
    bool const long_uri = uri.size() > LINK_STATUS_LIMIT;
    std::string text = display_address(long_uri ? uri.substr(0, LINK_STATUS_LIMIT) : uri);
    if (long_uri || text.size() > LINK_STATUS_LIMIT) {
        std::size_t cut = std::min(LINK_STATUS_LIMIT, text.size());
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += "…";
    }
    return text;
}

void handle_tab_link_hovered(AppState& state, TabLinkHovered const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || !tab->view)
        return;
    tab->view->set_link_status(link_status_text(event.uri));
}

void handle_page_fullscreen(AppState& state, PageFullscreen const& event)
{
    if (event.tab != state.active)
        return;
    if (event.on || !state.fullscreen_by_f11)
        set_fullscreen(state, event.on);
}

}  // namespace sorvel
