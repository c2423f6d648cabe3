#pragma once
// The test probe of SORVEL_TEST_PROBE: an end-to-end test reads what the
// interface pages show instead of guessing it from pixels or waiting blindly.
//
// The test makes a unix socket, listens on it and starts the program with its
// path. Only then, and only when the socket and its folder belong to the user
// running the program and the listener is that user too, the program connects
// to it at start. Each line the test writes is a query, "<id> <page> <selector>",
// with a number of up to nine digits and a page of "chrome", "overlay" or
// "settings"; its answer, which may come after later ones, is one line:
//
//   {"id":<id>,"x":<view left>,"y":<view top>,"result":<what the expression gave, null without the page>}
//
// (id 0 for a line that is no query), where x and y place the view in the window (physical pixels) and the result
// is what one fixed, read-only expression (probe_expression) finds in the
// page's own world. No page script can reach the socket: the connection is
// the program's alone (close-on-exec, never in a web process), and nothing a
// query holds runs as code; the selector only ever is a string argument.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace sorvel {

inline constexpr char TEST_PROBE_VARIABLE[] = "SORVEL_TEST_PROBE";

struct ProbeRequest {
    std::uint32_t id = 0;
    std::string page;
    std::string selector;
};

// The query of one line; nullopt for a page not named above, an empty or a
// too long selector.
std::optional<ProbeRequest> parse_probe_request(std::string_view line);

// The fixed expression that describes the page and each element that
// matches `selector`, as a JSON value.
std::string probe_expression(std::string const& selector);

// Evaluates the request in its page and answers through `reply` (one line,
// without its line break), later when the page answers.
void answer_probe(AppState& state, ProbeRequest const& request, std::function<void(std::string)> reply);

// Start-up's part: connects to the socket named by SORVEL_TEST_PROBE, when
// it is set and sound, and starts the thread that posts its queries. Returns
// whether it did.
bool start_probe_if_asked(Proxy const& proxy);

}  // namespace sorvel
