#pragma once
// The floating panel above the page: main menu, site information, tracking protection.

#include <string>

#include "core/app_state.h"

namespace sorvel {

void open_overlay(AppState& state, std::string const& mode, double x, double y);
void close_overlay(AppState& state);
void push_zoom(AppState& state, double zoom);

}  // namespace sorvel
