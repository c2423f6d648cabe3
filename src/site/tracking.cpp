/*
 * Turns the tracking setting into an engine level and applies it to web views, and clears browsing
 * data on command. The setting is kept as text in the state; set_tracking normalises it, marks the
 * settings store and then reapplies the level to each tab that has a view.
 */
#include "site/tracking.h"

#include "core/model.h"
#include "core/stores.h"

namespace sorvel {

platform::TrackingLevel tracking_level(std::string_view setting)
{
    if (setting == "off")
        return platform::TrackingLevel::None;
    if (setting == "strict")
        return platform::TrackingLevel::Strict;
    return platform::TrackingLevel::Balanced;
}

std::string normalise_tracking(std::string_view value)
{
    if (value == "off" || value == "strict")
        return std::string(value);
    // Unknown or empty text is stored as "balanced", matching the level tracking_level gives it.
    return "balanced";
}

void apply_tracking_level(AppState& state, platform::WebView& view)
{
    view.set_tracking_level(tracking_level(state.settings.tracking));
}

void set_tracking(AppState& state, std::string const& value)
{
    // Must come before the loop, since apply_tracking_level reads the level from the state and not
    // from `value`.
    state.settings.tracking = normalise_tracking(value);
    mark_store(state, StoreId::settings);
    // The level belongs to a profile, and normal and private tabs have one
    // each: going through every tab reaches both, whichever tab comes first.
    for (auto& tab : state.tabs)
        if (tab.view)
            apply_tracking_level(state, *tab.view);
    tell(state, "Protección contra rastreo actualizada");
}

void clear_site_data(AppState& state)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->clear_browsing_data();
    tell(state, "Cookies y caché borrados");
}

void register_tracking_commands(CommandTable& table)
{
    // A missing value becomes empty text and so selects "balanced".
    table.add("settracking",
              [](AppState& state, CommandArgs const& args) { set_tracking(state, args.string("value").value_or("")); });
    table.add("clearsite", [](AppState& state, CommandArgs const&) { clear_site_data(state); });
}

}  // namespace sorvel
