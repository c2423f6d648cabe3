#include "site/permissions.h"

namespace sorvel {

// FIXME: decisions are answered once the permission store is wired in.
void register_permission_handler(AppState&, platform::WebView&) { }

}  // namespace sorvel
