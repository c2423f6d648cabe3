#pragma once
// The new-window handler of a tab's web view: it asks the event loop for a
// popup and waits, on the backend's worker thread, for the answer.

#include <chrono>
#include <functional>

#include "core/app_event.h"
#include "platform/platform.h"

namespace sorvel {

// How long a request waits for the loop's answer, from the moment it is posted.
inline constexpr std::chrono::milliseconds POPUP_ANSWER_LIMIT = std::chrono::seconds(10);

// One handler per tab view: its requests are answered one at a time, while
// those of other tabs do not wait for them. Each request posts PopupRequested
// and returns the view the loop answers with, or null when the loop refuses,
// has ended, or gives no answer within `limit`.
std::function<platform::WebView*(platform::NewWindowRequest const&)>
new_window_handler(Proxy proxy, std::chrono::milliseconds limit = POPUP_ANSWER_LIMIT);

}  // namespace sorvel
