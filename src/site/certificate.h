#pragma once
// The certificate a site presents on the port of its address, fetched over a TLS connection
// of our own for the site panel. It is a viewer: whatever the server sends is
// shown, valid or not.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/app_event.h"
#include "core/commands.h"

namespace sorvel {

// Each member is the empty string when the certificate does not carry it in
// a form we can show.
struct CertificateFields {
    std::string subject_cn;
    std::string subject_o;
    std::string issuer_cn;
    std::string issuer_o;
    std::string not_before;  // YYYY-MM-DD
    std::string not_after;   // YYYY-MM-DD
    std::string serial;      // colon-separated lower-case hex octets, e.g. 00:a1:3f

    bool operator==(CertificateFields const&) const = default;
};

// How long a fetch waits to connect, and again for each receive or send of the handshake.
inline constexpr std::chrono::milliseconds certificate_fetch_limit {6000};

// Blocks for up to `limit` to connect and `limit` for each receive or send of the
// handshake. The error is the text shown after "...certificado de <host>: ".
std::expected<CertificateFields, std::string>
fetch_certificate(std::string const& host, std::uint16_t port = 443,
                  std::chrono::milliseconds limit = certificate_fetch_limit);

// Reads the fields out of the DER bytes of one X.509 certificate.
std::expected<CertificateFields, std::string> parse_certificate_der(std::span<unsigned char const> der);

// Compact JSON of the seven fields.
std::string certificate_fields_json(CertificateFields const& fields);

// The object the overlay receives for a fetch made for `host`: the fields, or
// {"error": "No se pudo leer el certificado de <host>: <reason>"}.
std::string certificate_result_json(std::string const& host,
                                    std::expected<CertificateFields, std::string> const& outcome);

// The call evaluated in the overlay's page to show a result object.
std::string certificate_script(std::string const& result_json);

// Runs fetch_certificate on a detached worker that posts one
// CertificateResult{host, certificate_result_json(...)}. `host` is the host of
// the active tab's address as the URL parser serialises it; an empty host
// starts nothing, and neither does a thread that cannot be started.
void start_certificate_fetch(Proxy proxy, std::string host, std::uint16_t port = 443);

// The `cert` command: fetches, in the background, the certificate of the
// active tab's host; the result arrives as a CertificateResult event.
void request_certificate(AppState& state);
void register_certificate_commands(CommandTable& table);

}  // namespace sorvel
