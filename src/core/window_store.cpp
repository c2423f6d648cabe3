/*
 * Reads, checks, writes and fits the saved window geometry. Loading passes a small file's text to
 * a strict parser that gives a whole geometry or nothing, so a caller never sees a half-filled
 * one. Saving turns the geometry back into JSON and hands it to write_store. Fitting is a separate
 * step that neither of them performs: the overload for several monitors picks one, moves the
 * window into its coordinates and relies on the single-monitor overload for the limits.
 */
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

// `out` changes only on success. The cap of 100000 also means the narrowing cast loses nothing.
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
    // One bit per key already read: bits 0 to 4 follow the order of `fields`, bit 5 is "placed".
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
            // The null pointer marks "maximized", the one entry here that is read as a boolean.
            bool ok = fields[i].value ? read_dimension(reader, *fields[i].value) : reader.read_bool(geometry.maximized);
            if (!ok)
                return std::nullopt;
        }
        // Kept out of `fields` because it is optional: without it, `placed` stays true and the
        // check for required keys still passes.
        if (!known && key == "placed") {
            if ((seen & (1u << 5)) || !reader.read_bool(geometry.placed))
                return std::nullopt;
            seen |= 1u << 5;
            continue;
        }
        // An unknown key's value has to be consumed before the reader can go on to the next
        // member.
        if (!known && !reader.skip_value())
            return std::nullopt;
    }
    // 0x1f is bits 0 to 4, the five required keys. Text after the closing brace is refused too.
    if (!reader.at_end() || (seen & 0x1f) != 0x1f || geometry.width == 0 || geometry.height == 0)
        return std::nullopt;
    return geometry;
}

std::string serialise_window_geometry(WindowGeometry const& g)
{
    return "{\n  \"x\": " + std::to_string(g.x) + ",\n  \"y\": " + std::to_string(g.y) +
           ",\n  \"width\": " + std::to_string(g.width) + ",\n  \"height\": " + std::to_string(g.height) +
           ",\n  \"maximized\": " + (g.maximized ? "true" : "false") + (g.placed ? "" : ",\n  \"placed\": false") +
           "\n}";
}

WindowGeometry clamp_window_geometry(WindowGeometry g, platform::Size monitor, platform::Size minimum)
{
    // With no usable monitor size there is nothing to fit to, and going on would shrink the window
    // to 0.
    if (monitor.width == 0 || monitor.height == 0)
        return g;
    // std::clamp needs its lower bound not to exceed the upper one, so the minimum gives way on a
    // monitor smaller than it.
    g.width = std::clamp(g.width, std::min(minimum.width, monitor.width), monitor.width);
    g.height = std::clamp(g.height, std::min(minimum.height, monitor.height), monitor.height);
    // The size must be settled first, or this unsigned subtraction could wrap. On a 1920 wide
    // monitor, a window 2500 wide at x 300 becomes 1920 wide at x 0.
    g.x = std::min(g.x, monitor.width - g.width);
    g.y = std::min(g.y, monitor.height - g.height);
    return g;
}

WindowGeometry clamp_window_geometry(WindowGeometry g, std::vector<platform::Rect> const& monitors,
                                     platform::Size minimum)
{
    if (monitors.empty())
        return g;
    auto overlap = [&](platform::Rect const& m) {
        auto span = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
            // Without the floor at 0, a window apart from the monitor on both axes would have two
            // negative spans, whose product is a positive area.
            return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
        };
        return span(g.x, std::int64_t(g.x) + g.width, m.x, std::int64_t(m.x) + m.width)
            * span(g.y, std::int64_t(g.y) + g.height, m.y, std::int64_t(m.y) + m.height);
    };
    platform::Rect on = monitors.front();
    if (g.placed) {
        std::int64_t most = 0;
        // Strictly greater, so a tie keeps the earlier monitor and no overlap at all keeps the
        // first.
        for (auto const& m : monitors)
            if (auto area = overlap(m); area > most) {
                most = area;
                on = m;
            }
    }
    // The rectangle relative to that monitor, clamped there, and back.
    WindowGeometry local = g;
    // A window starting left of the monitor counts as starting at its edge. With a 1920 wide
    // monitor at x 1920, a window 1000 wide at x 3500 has left 1580, is clamped to 920 and goes
    // back to x 2840.
    std::int64_t const left = std::max<std::int64_t>(0, std::int64_t(g.x) - on.x);
    std::int64_t const top = std::max<std::int64_t>(0, std::int64_t(g.y) - on.y);
    local.x = static_cast<std::uint32_t>(std::min<std::int64_t>(left, UINT32_MAX));
    local.y = static_cast<std::uint32_t>(std::min<std::int64_t>(top, UINT32_MAX));
    auto size = platform::Size{static_cast<std::uint32_t>(std::max(0, on.width)),
                               static_cast<std::uint32_t>(std::max(0, on.height))};
    local = clamp_window_geometry(local, size, minimum);
    if (!g.placed) {
        // Restores the rule that an unplaced geometry has x and y of 0, and skips the way back to
        // screen coordinates.
        local.x = local.y = 0;
        return local;
    }
    local.x = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t(local.x) + on.x));
    local.y = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t(local.y) + on.y));
    return local;
}

std::optional<WindowGeometry> load_window_geometry(std::filesystem::path const& dir)
{
    auto path = dir / WINDOW_STORE;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // A file that does not exist lands here as well, through `error`.
    if (error || size > WINDOW_STORE_LIMIT)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream neither good nor at its end, so it is told apart from an
    // empty file.
    if (!in.good() && !in.eof())
        return std::nullopt;
    return parse_window_geometry(text);
}

void save_window_geometry(std::filesystem::path const& dir, WindowGeometry const& geometry)
{
    write_store(dir, WINDOW_STORE, serialise_window_geometry(geometry));
}

}  // namespace sorvel
