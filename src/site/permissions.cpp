/*
 * Decides, stores and lays out per-site permission answers. A page's request goes through the
 * handler to decide_permission, which looks up each requested kind under the host of the origin.
 * Answers the user asked to keep are posted as an event and written by remember_permission, while
 * the setperm command writes through set_permission. These paths share one host-to-kind-to-text
 * map, read and changed under its mutex, and each writer raises its version and marks the store.
 * The bar functions only split a tab's area and track whether the bar shows.
 */
#include "site/permissions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/model.h"
#include "core/stores.h"
#include "core/url.h"

namespace sorvel {

namespace {

using platform::PermissionAnswer;

// The remembered decision on one kind: Allow, Deny, or Default when there is
// none (a hand-edited file may hold other texts; they count as none).
PermissionAnswer remembered(PermissionMap const& map, std::string const& host, std::string_view kind)
{
    auto site = map.find(host);
    if (site == map.end())
        return PermissionAnswer::Default;
    auto decision = site->second.find(std::string(kind));
    if (decision == site->second.end())
        return PermissionAnswer::Default;
    // The map holds "allow" and "block", the same two texts that set_permission and
    // remember_permission write, so a change to either word has to be made in all three places.
    if (decision->second == "allow")
        return PermissionAnswer::Allow;
    if (decision->second == "block")
        return PermissionAnswer::Deny;
    return PermissionAnswer::Default;
}

}  // namespace

std::optional<PermissionKind> permission_kind(int engine_kind)
{
    // The bounds keep the cast below on a named enumerator: 0 and 7 both give nullopt. A new kind
    // needs this range widened and a case added to the name switch.
    if (engine_kind < 1 || engine_kind > 6)
        return std::nullopt;
    return static_cast<PermissionKind>(engine_kind);
}

std::string_view permission_kind_name(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Geolocation: return "geolocation";
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::Sensors: return "sensors";
    case PermissionKind::Clipboard: return "clipboard";
    }
    return {};
}

std::optional<std::string_view> permission_kind_name(int kind)
{
    auto known = permission_kind(kind);
    if (!known)
        return std::nullopt;
    return permission_kind_name(*known);
}

PermissionAnswer decide_permission(SitePermissions& permissions, platform::PermissionRequest const& request)
{
    std::vector<std::string_view> names;
    // A request that lists no kinds falls back to its single kind, so there is at least one name
    // to look up.
    auto const& kinds = request.kinds.empty() ? std::vector<int>{request.kind} : request.kinds;
    for (int kind : kinds) {
        auto name = permission_kind_name(kind);
        // One kind outside the known range hands the whole request to the prompt, even if another
        // kind in it is blocked: kinds {2, 9} give Default whatever is stored for the camera.
        if (!name)
            return PermissionAnswer::Default;
        names.push_back(*name);
    }

    // The key comes from the origin the request names.
    std::string host = host_key(request.origin);
    std::vector<PermissionAnswer> answers;
    {
        // One lock spans all the lookups, so a request for several kinds can't see half of an
        // update. The answers are copied out and combined after the lock is released.
        std::lock_guard lock(permissions.mutex);
        for (auto name : names)
            answers.push_back(remembered(permissions.map, host, name));
    }

    bool all_allowed = !answers.empty();
    for (auto answer : answers) {
        if (answer == PermissionAnswer::Deny)
            return PermissionAnswer::Deny;
        // Deny returns at once, but a Default only clears the flag, because a later kind may still
        // be blocked: Default then Deny gives Deny, Allow then Default gives Default.
        all_allowed = all_allowed && answer == PermissionAnswer::Allow;
    }
    return all_allowed ? PermissionAnswer::Allow : PermissionAnswer::Default;
}

std::function<PermissionAnswer(platform::PermissionRequest const&)> permission_handler(AppState& state)
{
    // Captures a copy of the permissions pointer and not `state`, so the handler never touches the
    // rest of the model. With a null pointer each request is left to the prompt.
    return [permissions = state.permissions](platform::PermissionRequest const& request) {
        return permissions ? decide_permission(*permissions, request) : PermissionAnswer::Default;
    };
}

std::function<void(platform::PermissionRequest const&, bool)> permission_memory(Proxy proxy)
{
    return [proxy](platform::PermissionRequest const& request, bool allowed) {
        auto kinds = request.kinds.empty() ? std::vector<int>{request.kind} : request.kinds;
        post(proxy, PermissionRemembered{request.origin, std::move(kinds), allowed});
    };
}

void set_permission(AppState& state, std::string const& host, std::string const& kind, std::string const& value)
{
    if (!host.empty() && state.permissions) {
        std::lock_guard lock(state.permissions->mutex);
        auto& map = state.permissions->map;
        if (value == "allow" || value == "block") {
            // Creates the host's entry on first use and overwrites any earlier choice for the
            // kind.
            map[host][kind] = value;
        } else if (auto site = map.find(host); site != map.end()) {
            site->second.erase(kind);
            // Forgetting a site's last decision drops the site too, so no empty entry stays behind
            // in the map.
            if (site->second.empty())
                map.erase(site);
        }
        ++state.permissions->version;
        mark_store(state, StoreId::permissions);
    }
    mark_pages(state);
}

void remember_permission(AppState& state, PermissionRemembered const& answer)
{
    std::string host = host_key(answer.origin);
    std::vector<std::string_view> names;
    // Unknown kinds are skipped here instead of voiding the answer: kinds {2, 9} remember only the
    // camera.
    for (int kind : answer.kinds)
        if (auto name = permission_kind_name(kind))
            names.push_back(*name);
    if (host.empty() || names.empty() || !state.permissions)
        return;
    {
        std::lock_guard lock(state.permissions->mutex);
        auto& map = state.permissions->map;
        for (auto name : names)
            map[host][std::string(name)] = answer.allowed ? "allow" : "block";
        ++state.permissions->version;
    }
    mark_store(state, StoreId::permissions);
}

PermissionBarRects permission_bar_rects(platform::Rect area, bool shown, double scale)
{
    // Scales below 1 count as 1, so the bar is never planned under 48 pixels. At scale 1.5 and an
    // area 600 high, the bar takes 72 and the page 528; at scale 1 and 40 high, the clamp leaves
    // 39 and 1.
    std::int64_t height = std::llround(PERMISSION_BAR_HEIGHT * std::max(scale, 1.0));
    // A window too low for both keeps at least a pixel of the page.
    height = std::clamp<std::int64_t>(height, 1, std::max<std::int64_t>(1, std::int64_t(area.height) - 1));
    platform::Rect bar{area.x, area.y, area.width, static_cast<std::int32_t>(height)};
    if (!shown)
        return {bar, area};
    platform::Rect page{area.x, static_cast<std::int32_t>(area.y + height), area.width,
                        static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t(area.height) - height))};
    return {bar, page};
}

void handle_tab_permission_bar(AppState& state, TabPermissionBar const& event)
{
    auto* tab = find_tab(state, event.tab);
    // A repeated event with the same value stops here and causes no new layout.
    if (!tab || tab->permission_bar == event.shown)
        return;
    tab->permission_bar = event.shown;
    mark_layout(state);
}

void register_permission_commands(CommandTable& table)
{
    table.add("setperm", [](AppState& state, CommandArgs const& args) {
        // A missing value counts as "ask", which set_permission treats as forgetting the decision.
        set_permission(state, args.string("host").value_or(""), args.string("kind").value_or(""),
                       args.string("value").value_or("ask"));
    });
}

}  // namespace sorvel
