#include "core/window_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/json_reader.h"
#include "core/stores.h"

namespace sorvel {

namespace {

// The file is a few dozen bytes; anything much larger is not ours.
constexpr std::uintmax_t WINDOW_STORE_LIMIT = 4096;

bool read_dimension(JsonReader& reader, std::uint32_t& out)
{
    std::uint64_t value = 0;
    if (!reader.read_unsigned(value) || value > 100000)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view text)
{
    JsonReader reader(text);
    if (!reader.begin_object())
        return std::nullopt;
    WindowGeometry geometry;
    unsigned seen = 0;
    std::string key;
    while (reader.next_member(key)) {
        struct Field {
            char const* name;
            std::uint32_t* value;
        };
        Field const fields[] = {{"x", &geometry.x},
                                {"y", &geometry.y},
                                {"width", &geometry.width},
                                {"height", &geometry.height},
                                {"maximized", nullptr}};
        bool known = false;
        for (unsigned i = 0; i < std::size(fields); ++i) {
            if (key != fields[i].name)
                continue;
            known = true;
            if (seen & (1u << i))
                return std::nullopt;  // a key given twice
            seen |= 1u << i;
            bool ok = fields[i].value ? read_dimension(reader, *fields[i].value) : reader.read_bool(geometry.maximized);
            if (!ok)
                return std::nullopt;
        }
        if (!known && !reader.skip_value())
            return std::nullopt;
    }
    if (!reader.at_end() || seen != 0x1f || geometry.width == 0 || geometry.height == 0)
        return std::nullopt;
    return geometry;
}

std::string serialise_window_geometry(WindowGeometry const& g)
{
    return "{\n  \"x\": " + std::to_string(g.x) + ",\n  \"y\": " + std::to_string(g.y) +
           ",\n  \"width\": " + std::to_string(g.width) + ",\n  \"height\": " + std::to_string(g.height) +
           ",\n  \"maximized\": " + (g.maximized ? "true" : "false") + "\n}";
}

WindowGeometry clamp_window_geometry(WindowGeometry g, platform::Size monitor, platform::Size minimum)
{
    if (monitor.width == 0 || monitor.height == 0)
        return g;
    g.width = std::clamp(g.width, std::min(minimum.width, monitor.width), monitor.width);
    g.height = std::clamp(g.height, std::min(minimum.height, monitor.height), monitor.height);
    g.x = std::min(g.x, monitor.width - g.width);
    g.y = std::min(g.y, monitor.height - g.height);
    return g;
}

std::optional<WindowGeometry> load_window_geometry(std::filesystem::path const& dir)
{
    auto path = dir / WINDOW_STORE;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > WINDOW_STORE_LIMIT)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return std::nullopt;
    return parse_window_geometry(text);
}

void save_window_geometry(std::filesystem::path const& dir, WindowGeometry const& geometry)
{
    write_store(dir, WINDOW_STORE, serialise_window_geometry(geometry));
}

}  // namespace sorvel
