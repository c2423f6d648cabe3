#include "core/interface.h"

#include "core/app_state.h"
#include "core/stores.h"

namespace sorvel {

void layout(AppState& state)
{
    if (state.ui)
        state.ui->layout(state);
}

void push_state(AppState& state, Toast const& toast)
{
    // What the stores have to tell goes with this push, ahead of the
    // command's own message (which it may qualify: a setting "saved" that
    // could not be written).
    Toast told = take_store_reports(state);
    if (told && toast)
        *told += ". " + *toast;
    else if (!told)
        told = toast;
    if (state.ui)
        state.ui->push_state(state, told);
}

void save_and_push(AppState& state, Toast const& toast)
{
    save_session(state);
    push_state(state, toast);
}

void set_fullscreen(AppState& state, bool on)
{
    if (state.ui)
        state.ui->set_fullscreen(state, on);
}

void close_overlay(AppState& state)
{
    if (state.ui)
        state.ui->close_overlay(state);
}

void push_zoom(AppState& state, double zoom)
{
    if (state.ui)
        state.ui->push_zoom(state, zoom);
}

void deliver_certificate(AppState& state, std::string const& result_json)
{
    if (state.ui)
        state.ui->deliver_certificate(state, result_json);
}

void focus_address(AppState& state)
{
    if (state.ui)
        state.ui->focus_address(state);
}

}  // namespace sorvel
