#pragma once
// The one step after the events of a turn of the loop have been handled:
// what their handlers marked (AppState::changes) reaches the disk and the
// screen, always in this order, so that no page is told of a change whose
// store has not been handed to the writer:
//   1. the marked stores are serialised and handed to the store writer;
//   2. the window follows the model's full screen, and the views of closed
//      tabs go (only now, out of any full screen they held);
//   3. the views are placed again;
//   4. the interface pages are told, with the toast of the turn and what the
//      store writer reported; then the address field takes the keyboard
//      when a handler gave it to it.

#include "core/app_state.h"

namespace sorvel {

void commit(AppState& state);

}  // namespace sorvel
