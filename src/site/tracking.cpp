#include "site/tracking.h"

namespace sorvel {

// FIXME: the stored level is applied once tracking prevention is wired in.
void apply_tracking_level(AppState&, platform::WebView&) { }

}  // namespace sorvel
