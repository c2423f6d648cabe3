#include "tabs/tabs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/command_line.h"
#include "core/model.h"
#include "site/tracking.h"
#include "tabs/address.h"
#include "tabs/tab_view.h"

namespace sorvel {

namespace {

// Each live view holds a web process and a display connection, and a display
// takes a few hundred clients at most: beyond this many, background tabs give
// their views up and load again when they are shown.
constexpr std::size_t LIVE_VIEW_LIMIT = 100;

void mark_shown(AppState& state, Tab& tab) { tab.last_shown = ++state.show_clock; }

void limit_live_views(AppState& state)
{
    auto live = static_cast<std::size_t>(
        std::count_if(state.tabs.begin(), state.tabs.end(), [](Tab const& t) { return t.view != nullptr; }));
    while (live > LIVE_VIEW_LIMIT) {
        Tab* oldest = nullptr;
        for (auto& tab : state.tabs) {
            // The settings page's text lives with the interface: it keeps its view.
            if (!tab.view || tab.id == state.active || tab.settings_page)
                continue;
            if (!oldest || tab.last_shown < oldest->last_shown)
                oldest = &tab;
        }
        if (!oldest)
            return;
        auto view = std::move(oldest->view);
        // Its back and forward pages come back with its next view.
        oldest->saved_history = view->session_state();
        oldest->loading = false;
        oldest->playing_audio = false;
        view.reset();
        --live;
    }
}

}  // namespace

bool ensure_tab_view(AppState& state, Tab& tab)
{
    if (tab.view)
        return true;
    TabId const id = tab.id;
    std::string const address = tab.url;
    bool const is_private = tab.is_private;
    std::string const history = std::exchange(tab.saved_history, {});
    // With a history to give it, the view loads the page that history was
    // on, and its address only when the engine refuses the history.
    auto view = build_tab_view(state, id, address, std::nullopt, is_private, !history.empty());
    if (!view) {
        tell(state, "No se pudo crear la pestaña: " + view.error());
        return false;
    }
    if (!history.empty() && !(*view)->restore_session_state(history))
        (*view)->start_content();
    apply_tracking_level(state, **view);
    // Building the view ran no handler, so the tab is still where it was.
    auto* again = find_tab(state, id);
    if (!again)
        return false;
    if (again->muted)
        (*view)->set_muted(true);
    again->view = std::move(*view);
    again->loading = true;
    limit_live_views(state);
    return true;
}

void activate_tab(AppState& state, TabId id)
{
    state.active = id;
    if (auto* tab = find_tab(state, id)) {
        mark_shown(state, *tab);
        ensure_tab_view(state, *tab);
    }
}

namespace {

constexpr std::size_t CLOSED_TAB_LIMIT = 25;

// create_tab at a place of the strip; a tab opened in the background leaves
// the active one where it is.
void insert_tab(AppState& state, std::string const& address, std::optional<std::string> const& page_text,
                bool is_private, std::size_t position, bool activate, TabId opener)
{
    close_overlay(state);
    TabId id = state.next_tab_id++;
    auto view = build_tab_view(state, id, address, page_text, is_private);
    if (!view) {
        tell(state, "No se pudo crear la pestaña: " + view.error());
        return;
    }
    apply_tracking_level(state, **view);

    Tab tab;
    tab.view = std::move(*view);
    tab.title = page_text ? "Configuración" : "";
    tab.url = address;
    tab.id = id;
    tab.loading = !page_text;
    tab.settings_page = page_text.has_value();
    tab.is_private = is_private;
    tab.opener = opener;
    state.tabs.insert(state.tabs.begin() + static_cast<std::ptrdiff_t>(std::min(position, state.tabs.size())),
                      std::move(tab));
    if (activate)
        activate_tab(state, id);
    limit_live_views(state);
    mark_layout(state);
    mark_store(state, StoreId::session);
}

// Links a page hands over may open only what the page could have opened in
// its own tab: no local file from a web page, no script.
bool link_may_open(std::string const& from, std::string const& link)
{
    auto scheme = [](std::string const& url) {
        auto colon = url.find(':');
        std::string name = colon == std::string::npos ? std::string() : url.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return name;
    };
    auto const target = scheme(link);
    if (target == "http" || target == "https")
        return true;
    return target == "file" && scheme(from) == "file";
}

}  // namespace

void create_tab(AppState& state, std::string const& address, std::optional<std::string> const& page_text,
                bool is_private)
{
    insert_tab(state, address, page_text, is_private, state.tabs.size(), true, 0);
}

void open_tab(AppState& state, std::string const& address) { create_tab(state, address, std::nullopt, false); }

void open_link(AppState& state, LinkOpenRequested const& request)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [&](Tab const& t) { return t.id == request.tab; });
    if (it == state.tabs.end() || !link_may_open(it->url, request.url))
        return;
    // After the tab and the tabs already opened from it, in the order they came.
    auto position = static_cast<std::size_t>(it - state.tabs.begin()) + 1;
    while (position < state.tabs.size() && state.tabs[position].opener == request.tab)
        ++position;
    using platform::LinkTarget;
    bool const is_private = request.target == LinkTarget::PrivateTab;
    bool const foreground = request.target != LinkTarget::BackgroundTab;
    // A private page's links stay private.
    insert_tab(state, request.url, std::nullopt, is_private || it->is_private, position, foreground, request.tab);
    if (foreground)
        hand_focus_to_page(state);
}

bool reopen_closed_tab(AppState& state)
{
    if (state.closed_tabs.empty())
        return false;
    auto address = std::move(state.closed_tabs.back());
    state.closed_tabs.pop_back();
    open_tab(state, address);
    hand_focus_to_page(state);
    return true;
}

void select_tab(AppState& state, TabId id)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->evaluate_script("document.exitFullscreen&&document.exitFullscreen()");
    set_fullscreen(state, false);
    activate_tab(state, id);
    mark_layout(state);
    mark_store(state, StoreId::session);
    state.address_focused = false;
    focus_active_tab(state);
}

void close_tab(AppState& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    if (it == state.tabs.end())
        return;
    auto position = static_cast<std::size_t>(it - state.tabs.begin());
    // The page may hold full screen: the window leaves it at the commit,
    // and only then does the view go.
    set_fullscreen(state, false);
    if (it->view)
        state.closed_views.push_back(std::move(it->view));
    if (!it->is_private && !it->settings_page && !it->url.empty()) {
        state.closed_tabs.push_back(it->url);
        if (state.closed_tabs.size() > CLOSED_TAB_LIMIT)
            state.closed_tabs.erase(state.closed_tabs.begin());
    }
    state.tabs.erase(state.tabs.begin() + static_cast<std::ptrdiff_t>(position));
    if (state.tabs.empty()) {
        open_tab(state, state.settings.home);
        return;
    }
    if (id == state.active)
        activate_tab(state, state.tabs[std::min(position, state.tabs.size() - 1)].id);
    mark_layout(state);
    mark_store(state, StoreId::session);
}

void request_tab_close(AppState& state, TabId id)
{
    auto* tab = find_tab(state, id);
    if (!tab)
        return;
    // The page may ask whether to leave first; close_tab follows its answer.
    if (tab->view && !tab->settings_page) {
        tab->view->try_close(true);
        return;
    }
    close_tab(state, id);
}

namespace {

void ask_next_page_or_exit(AppState& state)
{
    auto& closing = *state.closing;
    while (!closing.waiting.empty()) {
        TabId id = closing.waiting.front();
        closing.waiting.erase(closing.waiting.begin());
        auto* tab = find_tab(state, id);
        if (!tab || !tab->view || tab->settings_page)
            continue;
        closing.asking = id;
        tab->view->try_close(!closing.asked);
        return;
    }
    state.closing.reset();
    state.exit_requested = true;
}

}  // namespace

void request_window_close(AppState& state)
{
    // Asked again while a page has not answered: that page does not get to
    // keep the window open.
    if (state.closing) {
        state.closing.reset();
        state.exit_requested = true;
        return;
    }
    state.closing.emplace();
    for (auto const& tab : state.tabs)
        state.closing->waiting.push_back(tab.id);
    ask_next_page_or_exit(state);
}

void handle_tab_close_answered(AppState& state, TabCloseAnswered const& event)
{
    using Answer = platform::CloseAnswer;
    if (state.closing && state.closing->asking == event.tab) {
        if (event.answer == Answer::Stayed) {
            state.closing.reset();
            return;
        }
        state.closing->asked = state.closing->asked || event.answer == Answer::ClosedAfterAsking;
        ask_next_page_or_exit(state);
        return;
    }
    if (event.answer != Answer::Stayed)
        close_tab(state, event.tab);
}

namespace {

// A path typed in the address field opens the file it names; everything else
// is resolved as an address or a search.
std::string resolve_typed(AppState const& state, std::string const& text)
{
    char const* home = std::getenv("HOME");
    if (auto file = typed_file_address(text, home ? home : ""))
        return *file;
    return resolve_address(text, state.settings.home);
}

}  // namespace

void open_typed(AppState& state, std::string const& text)
{
    auto address = resolve_typed(state, text);
    open_tab(state, address);
    if (auto* tab = find_tab(state, state.active); tab && tab->url == address)
        tab->http_retry = insecure_retry_address(text, address);
}

void open_typed_tabs(AppState& state, std::vector<std::string> const& texts)
{
    if (texts.empty())
        return;
    // Each view costs a web process and display connections: a few hundred
    // addresses at once would use up the display's clients. Only the last
    // one is shown; the others wait for their view like restored tabs.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        Tab tab;
        tab.id = state.next_tab_id++;
        tab.url = resolve_typed(state, texts[i]);
        tab.http_retry = insecure_retry_address(texts[i], tab.url);
        state.tabs.push_back(std::move(tab));
    }
    open_typed(state, texts.back());
}

void open_first_tabs(AppState& state, bool activate)
{
    auto const& session = state.loaded_session;
    if (!state.settings.restore_session || session.tabs.empty()) {
        open_tab(state, state.settings.home);
        return;
    }
    // Only the active tab loads now; every other tab shows its address and
    // gets its view when it is first selected, so a session of hundreds of
    // tabs starts as quickly as one of a single tab.
    auto& histories = state.loaded_tab_history;
    for (std::size_t i = 0; i < session.tabs.size(); ++i) {
        Tab tab;
        tab.id = state.next_tab_id++;
        tab.url = session.tabs[i];
        // Only the history written for this very tab: the two files are
        // written one after the other, and either may be older.
        if (i < histories.size() && histories[i].url == tab.url)
            tab.saved_history = std::move(histories[i].state);
        state.tabs.push_back(std::move(tab));
    }
    histories.clear();
    // The addresses given to the program follow, the last of them active.
    if (!activate)
        return;
    auto position = session.active < state.tabs.size() ? session.active : state.tabs.size() - 1;
    activate_tab(state, state.tabs[position].id);
    mark_layout(state);
    mark_store(state, StoreId::session);
}

namespace {

// The settings page's view lives in an engine process of the interface, and
// its page may command the browser: no web page may ever run there. A
// settings-page tab sent to any other address keeps its place and its id,
// and gets a tab view of its own instead.
void give_up_interface_view(Tab& tab)
{
    tab.view.reset();
    tab.title.clear();
}

}  // namespace

void go(AppState& state, std::string const& text)
{
    auto address = resolve_typed(state, text);
    auto* tab = active_tab(state);
    if (!tab) {
        open_tab(state, address);
        return;
    }
    bool const leaves_interface = tab->settings_page;
    if (leaves_interface) {
        if (address == tab->url) {
            if (tab->view)
                tab->view->focus();
            return;
        }
        give_up_interface_view(*tab);
    }
    tab->settings_page = false;
    tab->url = address;
    tab->pending = true;
    tab->http_retry = insecure_retry_address(text, address);
    tab->failed_url.clear();
    if (tab->view)
        tab->view->navigate(address);
    else if (!ensure_tab_view(state, *tab))
        return;
    if (leaves_interface) {
        if (auto* shown = active_tab(state); shown && shown->view)
            shown->view->set_zoom(shown->zoom);  // the tab's zoom, which its old view had
        mark_layout(state);
    }
    if (auto* shown = active_tab(state); shown && shown->view)
        shown->view->focus();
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
    mark_zoom(state);
}

namespace {

// The user's own commands go to the engine, never through the page's script,
// which may have redefined history.back or window.print.
template <class Operation>
void in_active_view(AppState& state, Operation operation)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        operation(*tab->view);
}

}  // namespace

void new_tab(AppState& state)
{
    open_tab(state, state.settings.home);
    give_keyboard_to_address(state);
}

void new_private_tab(AppState& state)
{
    create_tab(state, DEFAULT_HOME, std::nullopt, true);
    hand_focus_to_page(state);
}

void go_back(AppState& state)
{
    in_active_view(state, [](platform::WebView& view) { view.go_back(); });
    hand_focus_to_page(state);
}

void go_forward(AppState& state)
{
    in_active_view(state, [](platform::WebView& view) { view.go_forward(); });
    hand_focus_to_page(state);
}

void reload(AppState& state)
{
    if (auto* tab = active_tab(state); tab && tab->view) {
        tab->failed_url.clear();  // the page may come this time: then it is a visit
        tab->view->reload();
    }
    hand_focus_to_page(state);
}

void stop_loading(AppState& state)
{
    if (auto* tab = active_tab(state); tab && tab->loading && tab->view)
        tab->view->stop();
}

void go_to_history_item(AppState& state, int offset)
{
    close_overlay(state);
    if (offset != 0)
        in_active_view(state, [offset](platform::WebView& view) { view.go_to_history_item(offset); });
    hand_focus_to_page(state);
}

void print(AppState& state) { in_active_view(state, [](platform::WebView& view) { view.print(); }); }

std::optional<std::size_t> tab_position(AppState const& state, TabId id)
{
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [id](Tab const& t) { return t.id == id; });
    if (it == state.tabs.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - state.tabs.begin());
}

void move_tab(AppState& state, TabId id, std::size_t position)
{
    auto from = tab_position(state, id);
    if (!from)
        return;
    auto const to = std::min(position, state.tabs.size() - 1);
    if (to == *from)
        return;
    auto const at = state.tabs.begin();
    if (to < *from)
        std::rotate(at + static_cast<std::ptrdiff_t>(to), at + static_cast<std::ptrdiff_t>(*from),
                    at + static_cast<std::ptrdiff_t>(*from) + 1);
    else
        std::rotate(at + static_cast<std::ptrdiff_t>(*from), at + static_cast<std::ptrdiff_t>(*from) + 1,
                    at + static_cast<std::ptrdiff_t>(to) + 1);
    mark_store(state, StoreId::session);
}

void toggle_tab_muted(AppState& state, TabId id)
{
    auto* tab = find_tab(state, id);
    if (!tab)
        return;
    tab->muted = !tab->muted;
    if (tab->view)
        tab->view->set_muted(tab->muted);
    mark_pages(state);
}

void new_tab_right_of(AppState& state, TabId id)
{
    auto position = tab_position(state, id);
    if (!position)
        return;
    insert_tab(state, state.settings.home, std::nullopt, false, *position + 1, true, 0);
    hand_focus_to_page(state);
}

void duplicate_tab(AppState& state, TabId id)
{
    auto position = tab_position(state, id);
    // There is one settings page at most.
    if (!position || state.tabs[*position].settings_page)
        return;
    Tab const& tab = state.tabs[*position];
    auto const address = tab.url;
    bool const is_private = tab.is_private;
    insert_tab(state, address, std::nullopt, is_private, *position + 1, true, 0);
    hand_focus_to_page(state);
}

void reload_tab(AppState& state, TabId id)
{
    auto* tab = find_tab(state, id);
    if (!tab)
        return;
    if (!tab->view) {
        // A restored tab that was never shown has nothing to reload yet.
        ensure_tab_view(state, *tab);
        mark_pages(state);
        return;
    }
    tab->failed_url.clear();
    tab->view->reload();
}

namespace {

// Each tab is closed as its own close button would: its page may ask first.
void request_tab_closes(AppState& state, std::vector<TabId> const& ids)
{
    for (TabId id : ids)
        request_tab_close(state, id);
}

}  // namespace

void close_other_tabs(AppState& state, TabId id)
{
    if (!find_tab(state, id))
        return;
    std::vector<TabId> others;
    for (auto const& tab : state.tabs)
        if (tab.id != id)
            others.push_back(tab.id);
    request_tab_closes(state, others);
}

void close_tabs_right_of(AppState& state, TabId id)
{
    auto position = tab_position(state, id);
    if (!position)
        return;
    std::vector<TabId> right;
    for (auto i = *position + 1; i < state.tabs.size(); ++i)
        right.push_back(state.tabs[i].id);
    request_tab_closes(state, right);
}

namespace {

void on_named_tab(AppState& state, CommandArgs const& args, void (*operation)(AppState&, TabId))
{
    if (auto id = args.id())
        operation(state, *id);
}

}  // namespace

void register_tab_commands(CommandTable& table)
{
    // The tab strip's own commands, each on the tab it names.
    table.add("mute", [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, toggle_tab_muted); });
    table.add("newright",
              [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, new_tab_right_of); });
    table.add("duplicate", [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, duplicate_tab); });
    table.add("reloadtab", [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, reload_tab); });
    table.add("closeothers",
              [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, close_other_tabs); });
    table.add("closeright",
              [](AppState& state, CommandArgs const& args) { on_named_tab(state, args, close_tabs_right_of); });
    table.add("movetab", [](AppState& state, CommandArgs const& args) {
        auto id = args.id();
        double const index = args.number("index", -1);
        if (id && index >= 0 && index < 1e9)
            move_tab(state, *id, static_cast<std::size_t>(index));
    });
    table.add("reopen", [](AppState& state, CommandArgs const&) { reopen_closed_tab(state); });

    table.add("new", [](AppState& state, CommandArgs const&) { new_tab(state); });
    table.add("newprivate", [](AppState& state, CommandArgs const&) { new_private_tab(state); });
    table.add("close", [](AppState& state, CommandArgs const& args) {
        if (auto id = args.id())
            request_tab_close(state, *id);
    });
    table.add("select", [](AppState& state, CommandArgs const& args) {
        if (auto id = args.id())
            select_tab(state, *id);
    });
    table.add("go", [](AppState& state, CommandArgs const& args) { go(state, args.string("text").value_or("")); });
    table.add("open", [](AppState& state, CommandArgs const& args) {
        if (auto url = args.string("url"))
            open_tab(state, *url);
    });
    table.add("back", [](AppState& state, CommandArgs const&) { go_back(state); });
    table.add("forward", [](AppState& state, CommandArgs const&) { go_forward(state); });
    table.add("reload", [](AppState& state, CommandArgs const&) { reload(state); });
    table.add("stop", [](AppState& state, CommandArgs const&) { stop_loading(state); });
    table.add("navgo", [](AppState& state, CommandArgs const& args) {
        go_to_history_item(state, static_cast<int>(args.number("offset", 0)));
    });
    table.add("zoom", [](AppState& state, CommandArgs const& args) { zoom(state, args.number("delta", 0)); });
    table.add("print", [](AppState& state, CommandArgs const&) { print(state); });
}

}  // namespace sorvel
