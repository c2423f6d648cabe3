/*
 * Forwards the calls that features make through state.ui to the chrome functions, so a feature
 * needs only the Interface type. The object has no fields of its own: each call works on the
 * AppState it is given.
 */
#include "chrome/interface.h"

#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "chrome/shortcuts.h"
#include "chrome/snapshot.h"

namespace sorvel {

namespace {

class ChromeInterface final : public Interface {
public:
    // The chrome:: prefix matters: a bare layout(state) would find this member first and call
    // itself without end.
    void layout(AppState& state) override { chrome::layout(state); }
    void push_state(AppState& state, Toast const& toast) override { chrome::push_state(state, toast); }
    void set_fullscreen(AppState& state, bool on) override { chrome::set_fullscreen(state, on); }
    void close_overlay(AppState& state) override { chrome::close_overlay(state); }
    void push_zoom(AppState& state, double zoom) override { chrome::push_zoom(state, zoom); }
    void focus_address(AppState& state) override { chrome::focus_address(state, true); }
    void deliver_certificate(AppState& state, std::string const& result_json) override
    {
        chrome::deliver_certificate(state, result_json);
    }
};

}  // namespace

void install_interface(AppState& state) { state.ui = std::make_unique<ChromeInterface>(); }

}  // namespace sorvel
