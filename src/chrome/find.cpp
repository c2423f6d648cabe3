/*
 * Searches the active tab's page and keeps the match counter of the find bar. A search is asked of
 * the tab's view and answered later, so state.find.pending holds one step per request until its
 * FindResult comes in. The result brings the match count; the position is worked out here from the
 * previous one and the oldest queued step.
 */
#include "chrome/find.h"

#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "core/model.h"

namespace sorvel {

namespace {

bool find_bar_open(AppState const& state) { return state.overlay && state.overlay->mode == OverlayMode::Find; }

void find(AppState& state, std::string const& text, int step)
{
    auto* tab = active_tab(state);
    if (!find_bar_open(state) || !tab || !tab->view)
        return;
    // Another text is a search of its own, whatever the bar asked.
    if (text != state.find.text)
        step = 0;
    state.find.text = text;
    // Queued before the view is asked, so the step is already there when the result is handled.
    state.find.pending.push_back(step);
    tab->view->find(text, step);
}

}  // namespace

void open_find_bar(AppState& state)
{
    if (find_bar_open(state)) {
        state.overlay->view->focus();
        state.overlay->view->evaluate_script("window.__findfocus&&window.__findfocus()");
        return;
    }
    if (!active_tab(state))
        return;
    // Below the chrome, over the page.
    double const top = chrome_height(1.0, state.settings.show_bookmarks_bar) + 4;
    open_overlay(state, OverlayMode::Find, 0, top);
    // A step left from an earlier opening would be taken for the first result of this one.
    state.find.pending.clear();
    state.find.matches = 0;
    state.find.current = 0;
    // The bar comes back with the last text, already searched.
    if (find_bar_open(state) && !state.find.text.empty())
        find(state, state.find.text, 0);
}

std::uint32_t find_position(std::uint32_t current, std::uint32_t matches, int step)
{
    if (matches == 0)
        return 0;
    // A count that shrank restarts too: current 7 of 3 matches gives 1.
    if (step == 0 || current == 0 || current > matches)
        return 1;
    // With 5 matches, 4 goes to 4 % 5 + 1 = 5, and 5 to 1.
    if (step > 0)
        return current % matches + 1;
    return current == 1 ? matches : current - 1;
}

void handle_find_result(AppState& state, FindResult const& result)
{
    if (!find_bar_open(state) || result.tab != state.active || state.find.pending.empty())
        return;
    // Results are paired with steps in the order they were asked.
    int const step = state.find.pending.front();
    state.find.pending.erase(state.find.pending.begin());
    state.find.matches = result.matches;
    state.find.current = find_position(state.find.current, result.matches, step);
    state.overlay->view->evaluate_script("window.__find&&window.__find(" + std::to_string(state.find.current) + "," +
                                         std::to_string(state.find.matches) + ")");
}

void register_find_commands(CommandTable& table)
{
    table.add("findbar", [](AppState& state, CommandArgs const&) { open_find_bar(state); });
    table.add("find", [](AppState& state, CommandArgs const& args) {
        double const dir = args.number("dir", 0);
        // Only the sign of `dir` counts; without one the search starts afresh.
        find(state, args.string("text").value_or(""), dir > 0 ? 1 : dir < 0 ? -1 : 0);
    });
}

}  // namespace sorvel
