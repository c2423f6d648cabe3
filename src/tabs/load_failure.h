#pragma once
// A page that cannot be loaded: for a guessed https address that cannot
// connect, the offer of plain http; otherwise the browser's own error page.

#include <string>

#include "core/app_state.h"

namespace sorvel {

// The error page for a failed load of `failure.uri`, in Spanish, naming the
// host and the cause; every text from outside is escaped. Without `retry` it
// has no retry button (a page with no channel to the program).
std::string error_page_html(platform::LoadFailure const& failure, bool retry = true);

// What the error page says about the cause, e.g. "No se encuentra el servidor ...".
std::string failure_cause_text(platform::LoadFailure::Cause cause, std::string const& host);

// The page shown when the https guess for `host` cannot connect: the cause,
// and a button for the plain http version.
std::string insecure_offer_html(platform::LoadFailure const& failure, std::string const& host);

void handle_tab_load_failed(AppState& state, TabLoadFailed const& event);
// The button of that page: the host may go over http until the program
// ends, and the tab loads its http address.
void handle_page_insecure_continue(AppState& state, PageInsecureContinue const& event);
// The error page's retry button: the failed address loads again in that tab,
// and nothing else happens, whoever pressed what.
void handle_page_retry(AppState& state, PageRetry const& event);

// The page shown in place of one whose engine process ended, naming `uri`,
// with a button that loads it again.
std::string crash_page_html(std::string const& uri);
// A tab's page lost its process: a web page gives way to the crash page, the
// settings page is made again (within its rebuild limit).
void handle_tab_process_ended(AppState& state, TabProcessEnded const& event);

}  // namespace sorvel
