#pragma once
// The browser's own interface pages, ready to load into a web view.

#include <string>
#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// The embedded page named file_name (for example "chrome.html") with every
// <!--ICONS--> marker replaced by the icon sprite; empty when there is no such page.
std::string interface_page(std::string_view file_name);

// The chrome page or the panel lost its document with its engine process: it
// is made again at once from the model, unless it keeps losing it.
void handle_interface_page_ended(AppState& state, InterfacePageEnded const& event);

}  // namespace sorvel
