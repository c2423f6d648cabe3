#include "site/overlay.h"

#include "core/json_text.h"
#include "tabs/tab_view.h"

namespace sorvel {

// FIXME: the panel itself arrives with the overlay page.
void open_overlay(AppState&, std::string const&, double, double) { }

void close_overlay(AppState& state)
{
    if (!state.overlay)
        return;
    state.overlay.reset();
    focus_active_tab(state);
}

void push_zoom(AppState& state, double zoom)
{
    if (state.overlay && state.overlay->view)
        state.overlay->view->evaluate_script("window.__zoom(" + shortest_number(zoom) + ")");
}

}  // namespace sorvel
