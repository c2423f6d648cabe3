#include "chrome/pages.h"

#include "core/assets.h"

namespace sorvel {

std::string interface_page(std::string_view file_name)
{
    constexpr std::string_view marker = "<!--ICONS-->";
    std::string_view const page = asset(file_name);
    std::string_view const icons = asset("icons.svg");

    std::string out;
    out.reserve(page.size() + icons.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = page.find(marker, pos)) != std::string_view::npos; pos = hit + marker.size()) {
        out.append(page, pos, hit - pos);
        out.append(icons);
    }
    out.append(page, pos);
    return out;
}

}  // namespace sorvel
