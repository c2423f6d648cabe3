#pragma once
// What the features ask of the interface layer once they have changed the
// model. The features never see the interface pages or the window's layout:
// they call these operations, and the interface layer (src/chrome), installed
// in AppState at start-up, decides how. Without an installed interface the
// calls do nothing, so the model can be driven on its own.

#include <optional>
#include <string>

namespace sorvel {

struct AppState;
using Toast = std::optional<std::string>;

class Interface {
public:
    virtual ~Interface() = default;
    virtual void layout(AppState&) = 0;
    virtual void push_state(AppState&, Toast const&) = 0;
    virtual void set_fullscreen(AppState&, bool on) = 0;
    virtual void close_overlay(AppState&) = 0;
    virtual void push_zoom(AppState&, double zoom) = 0;
    // `result_json` is the certificate object (or its error object) as JSON text.
    virtual void deliver_certificate(AppState&, std::string const& result_json) = 0;
    // The keyboard goes to the address field, its text selected.
    virtual void focus_address(AppState&) {}
};

// Places the views for the current window, chrome height and full-screen state.
void layout(AppState& state);
// Sets the caption and delivers the state to the interface pages; the toast
// goes to exactly one page.
void push_state(AppState& state, Toast const& toast = std::nullopt);
// Writes session.json, then push_state: the order every change ends with.
void save_and_push(AppState& state, Toast const& toast = std::nullopt);
void set_fullscreen(AppState& state, bool on);
void close_overlay(AppState& state);
void push_zoom(AppState& state, double zoom);
void deliver_certificate(AppState& state, std::string const& result_json);
// The keyboard to the address field with its text selected, so that what is
// typed next goes there (a new tab: the user is about to say where to).
void focus_address(AppState& state);

}  // namespace sorvel
