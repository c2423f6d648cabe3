/*
 * Builds the HTML of the interface's own pages and brings a page back when its document is lost.
 * The panel is made anew from the model, while the chrome view is reloaded in place.
 */
#include "chrome/pages.h"

#include "chrome/overlay.h"
#include "core/assets.h"
#include "core/model.h"

namespace sorvel {

std::string interface_page(std::string_view file_name)
{
    constexpr std::string_view marker = "<!--ICONS-->";
    std::string_view const page = asset(file_name);
    std::string_view const icons = asset("icons.svg");

    std::string out;
    out.reserve(page.size() + icons.size());
    std::size_t pos = 0;
    // The search goes on after the marker in `page`, never in `out`, so a marker inside the sprite
    // would not be expanded.
    for (std::size_t hit; (hit = page.find(marker, pos)) != std::string_view::npos; pos = hit + marker.size()) {
        out.append(page, pos, hit - pos);
        out.append(icons);
    }
    out.append(page, pos);
    return out;
}

void handle_interface_page_ended(AppState& state, InterfacePageEnded const& event)
{
    auto const now = std::chrono::steady_clock::now();
    if (event.page == InterfacePage::Overlay) {
        if (!state.overlay)
            return;
        // When the rebuilds are refused the panel closes; the chrome view simply stays as it is.
        if (rebuild_allowed(state.overlay_rebuilds, now, "del panel"))
            rebuild_overlay(state);
        else
            close_overlay(state);
        return;
    }
    // Its page announces itself with `ready` and gets the whole state again.
    if (state.chrome_view && rebuild_allowed(state.chrome_rebuilds, now, "de la barra"))
        state.chrome_view->reload();
}

}  // namespace sorvel
