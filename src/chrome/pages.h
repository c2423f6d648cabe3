#pragma once
// The browser's own interface pages, ready to load into a web view.

#include <string>
#include <string_view>

namespace sorvel {

// The embedded page named file_name (for example "chrome.html") with every
// <!--ICONS--> marker replaced by the icon sprite; empty when there is no such page.
std::string interface_page(std::string_view file_name);

}  // namespace sorvel
