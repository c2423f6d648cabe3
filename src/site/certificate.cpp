#include "site/certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>


#include "core/json_text.h"
#include "core/model.h"
#include "core/url.h"

namespace sorvel {

namespace {

// The most a server's certificate chain may take: 100 KiB (102400 bytes) of the handshake's
// Certificate message, as OpenSSL's own default, set here so that it stays ours. A longer chain
// fails the handshake ("excessive message size"); a certificate read from DER bytes is refused
// past the same size, since no fetch can hand over more.
constexpr long max_chain_bytes = 100 * 1024;

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) { }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// OpenSSL writes to the socket with write(2), so a server that drops the
// connection mid-handshake would raise SIGPIPE and end the whole browser.
// Blocking it on this thread turns that into EPIPE; a SIGPIPE raised here is
// consumed before the old mask comes back.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old_mask);
    }
    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;
    ~SigpipeGuard()
    {
        if (!m_was_pending) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            timespec no_wait {};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }

private:
    sigset_t m_old_mask {};
    bool m_was_pending = false;
};

std::string system_error_text(int error)
{
    return std::strerror(error);
}

// The earliest entry of this thread's OpenSSL error queue is the cause; the
// later ones only say where it passed through.
std::optional<std::string> openssl_error_text()
{
    unsigned long error = ERR_peek_error();
    ERR_clear_error();
    if (error == 0)
        return std::nullopt;
    if (char const* reason = ERR_reason_error_string(error))
        return std::string(reason);
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    return std::string(buffer);
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        std::uint32_t minimum;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xe0) == 0xc0) {
            length = 2, code = byte & 0x1f, minimum = 0x80;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3, code = byte & 0x0f, minimum = 0x800;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4, code = byte & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// Only string types whose bytes are already UTF-8 (or a subset of it) are
// shown; the wide and legacy types are left empty rather than converted.
std::string first_name_value(X509_NAME const* name, int nid)
{
    if (!name)
        return {};
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    ASN1_STRING const* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (!value)
        return {};
    switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
        break;
    default:
        return {};
    }
    std::string text(reinterpret_cast<char const*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
    return is_valid_utf8(text) ? text : std::string();
}

std::string validity_date(ASN1_TIME const* time)
{
    std::tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return {};
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return buffer;
}

// OpenSSL refuses an INTEGER with redundant leading octets when it reads the
// certificate, so encoding the parsed serial again gives back exactly the
// octets the certificate carries, the sign octet 00 included.
std::string serial_octets(ASN1_INTEGER const* serial)
{
    if (!serial)
        return {};
    int encoded_length = i2d_ASN1_INTEGER(serial, nullptr);
    if (encoded_length <= 0)
        return {};
    std::vector<unsigned char> encoded(static_cast<std::size_t>(encoded_length));
    unsigned char* out = encoded.data();
    i2d_ASN1_INTEGER(serial, &out);

    unsigned char const* content = encoded.data();
    long content_length = 0;
    int tag = 0;
    int xclass = 0;
    if (ASN1_get_object(&content, &content_length, &tag, &xclass, encoded_length) & 0x80) {
        ERR_clear_error();
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (long i = 0; i < content_length; ++i) {
        if (i > 0)
            text += ':';
        text += digits[content[i] >> 4];
        text += digits[content[i] & 0x0f];
    }
    return text;
}

// The chain is still built against the system's roots, but whatever the
// verdict, the handshake goes on: the panel shows what the server sent,
// not whether it can be trusted. Only a failure of the check itself stops it.
int accept_any_chain(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    int error = X509_STORE_CTX_get_error(store);
    return error == X509_V_ERR_OUT_OF_MEM || error == X509_V_ERR_UNSPECIFIED ? 0 : 1;
}

struct Endpoint {
    sockaddr_storage address {};
    socklen_t length = 0;
};

std::optional<Endpoint> address_literal(std::string const& host, std::uint16_t port)
{
    Endpoint endpoint;
    sockaddr_in v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&endpoint.address, &v4, sizeof v4);
        endpoint.length = sizeof v4;
        return endpoint;
    }
    sockaddr_in6 v6 {};
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&endpoint.address, &v6, sizeof v6);
        endpoint.length = sizeof v6;
        return endpoint;
    }
    return std::nullopt;
}

// A bracketed IPv6 host is not a literal here: it goes to the resolver as it
// stands, like any other name.
std::expected<Endpoint, std::string> resolve_endpoint(std::string const& host, std::uint16_t port)
{
    if (auto literal = address_literal(host, port))
        return *literal;

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0) {
        if (status == EAI_SYSTEM)
            return std::unexpected(system_error_text(errno));
        return std::unexpected(std::string(gai_strerror(status)));
    }
    std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    for (addrinfo const* entry = list.get(); entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        if (!entry->ai_addr || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
        endpoint.length = entry->ai_addrlen;
        return endpoint;
    }
    return std::unexpected(std::string("No se pudo resolver el servidor"));
}

std::expected<void, std::string> connect_within_limit(int fd, Endpoint const& endpoint,
                                                     std::chrono::milliseconds limit)
{
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&endpoint.address), endpoint.length) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(system_error_text(errno));

        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::unexpected(std::string("connection timed out"));
            pollfd watch {fd, POLLOUT, 0};
            int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return std::unexpected(system_error_text(errno));
            if (ready == 0)
                return std::unexpected(std::string("connection timed out"));
            break;
        }
        int error = 0;
        socklen_t error_length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0)
            return std::unexpected(system_error_text(errno));
        if (error != 0)
            return std::unexpected(system_error_text(error));
    }

    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(system_error_text(errno));

    // A zero time-out would mean "wait for ever" to the kernel.
    auto io_ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
    timeval io_limit {static_cast<time_t>(io_ms / 1000), static_cast<suseconds_t>((io_ms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_limit, sizeof io_limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_limit, sizeof io_limit);
    return {};
}

std::string handshake_error_text(SSL* ssl, int status, int saved_errno)
{
    int kind = SSL_get_error(ssl, status);
    // A blocking socket only reports "would block" when its receive or send
    // limit ran out; that is a time-out, and it is said as one.
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == 0)
            return system_error_text(ETIMEDOUT);
        return system_error_text(saved_errno);
    }
    if (kind == SSL_ERROR_SYSCALL && saved_errno != 0) {
        ERR_clear_error();
        return system_error_text(saved_errno);
    }
    if (auto text = openssl_error_text())
        return *text;
    return "TLS handshake failed";
}

}  // namespace

std::expected<CertificateFields, std::string> parse_certificate_der(std::span<unsigned char const> der)
{
    ERR_clear_error();
    if (der.size() > static_cast<std::size_t>(max_chain_bytes))
        return std::unexpected(std::string("certificate too large"));
    unsigned char const* cursor = der.data();
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert)
        return std::unexpected(openssl_error_text().value_or("not an X.509 certificate"));

    CertificateFields fields;
    X509_NAME const* subject = X509_get_subject_name(cert.get());
    X509_NAME const* issuer = X509_get_issuer_name(cert.get());
    fields.subject_cn = first_name_value(subject, NID_commonName);
    fields.subject_o = first_name_value(subject, NID_organizationName);
    fields.issuer_cn = first_name_value(issuer, NID_commonName);
    fields.issuer_o = first_name_value(issuer, NID_organizationName);
    fields.not_before = validity_date(X509_get0_notBefore(cert.get()));
    fields.not_after = validity_date(X509_get0_notAfter(cert.get()));
    fields.serial = serial_octets(X509_get0_serialNumber(cert.get()));
    return fields;
}

std::expected<CertificateFields, std::string> fetch_certificate(std::string const& host, std::uint16_t port,
                                                                std::chrono::milliseconds limit)
{
    ERR_clear_error();
    SigpipeGuard sigpipe_guard;

    auto endpoint = resolve_endpoint(host, port);
    if (!endpoint)
        return std::unexpected(endpoint.error());

    Socket socket(::socket(endpoint->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0)
        return std::unexpected(system_error_text(errno));
    if (auto connected = connect_within_limit(socket.fd(), *endpoint, limit); !connected)
        return std::unexpected(connected.error());

    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return std::unexpected(openssl_error_text().value_or("TLS setup failed"));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_cert_list(context.get(), max_chain_bytes);
    // Without the system roots the chain would simply end at the leaf; the
    // verdict is overridden either way.
    SSL_CTX_set_default_verify_paths(context.get());
    ERR_clear_error();
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, accept_any_chain);

    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.fd()) != 1)
        return std::unexpected(openssl_error_text().value_or("TLS setup failed"));
    if (!host.empty() && host.size() <= TLSEXT_MAXLEN_host_name)
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());

    errno = 0;
    int status = SSL_connect(ssl.get());
    int saved_errno = errno;
    if (status != 1)
        return std::unexpected(handshake_error_text(ssl.get(), status, saved_errno));

    std::unique_ptr<X509, X509Free> peer(SSL_get1_peer_certificate(ssl.get()));
    if (!peer)
        return std::unexpected(std::string("El servidor no envió certificado"));

    int der_length = i2d_X509(peer.get(), nullptr);
    if (der_length <= 0)
        return std::unexpected(openssl_error_text().value_or("not an X.509 certificate"));
    std::vector<unsigned char> der(static_cast<std::size_t>(der_length));
    unsigned char* out = der.data();
    i2d_X509(peer.get(), &out);

    // No close_notify: nothing more is said to the server, the socket just closes.
    return parse_certificate_der(der);
}

std::string certificate_fields_json(CertificateFields const& fields)
{
    // In the order the panel lists them.
    std::pair<char const*, std::string const*> const members[] = {
        {"subject_cn", &fields.subject_cn}, {"subject_o", &fields.subject_o},   {"issuer_cn", &fields.issuer_cn},
        {"issuer_o", &fields.issuer_o},     {"not_before", &fields.not_before}, {"not_after", &fields.not_after},
        {"serial", &fields.serial},
    };
    std::string out = "{";
    for (auto const& [key, value] : members) {
        if (out.size() > 1)
            out.push_back(',');
        append_json_string(out, key);
        out.push_back(':');
        append_json_string(out, *value);
    }
    out.push_back('}');
    return out;
}

std::string certificate_result_json(std::string const& host,
                                    std::expected<CertificateFields, std::string> const& outcome)
{
    if (outcome)
        return certificate_fields_json(*outcome);
    std::string out = "{\"error\":";
    append_json_string(out, "No se pudo leer el certificado de " + host + ": " + outcome.error());
    out.push_back('}');
    return out;
}

std::string certificate_script(std::string const& result_json)
{
    return "window.__cert(" + result_json + ")";
}

void start_certificate_fetch(Proxy proxy, std::string host, std::uint16_t port)
{
    if (host.empty())
        return;
    try {
        std::thread worker([proxy = std::move(proxy), host = std::move(host), port]() mutable {
            pthread_setname_np(pthread_self(), "sorvel-cert");
            std::string result = certificate_result_json(host, fetch_certificate(host, port));
            post(proxy, CertificateResult {std::move(host), std::move(result)});
        });
        worker.detach();
    } catch (std::system_error const&) {
        // The user can press the row again; nothing else depends on this fetch.
    }
}

void request_certificate(AppState& state)
{
    auto const* tab = active_tab(state);
    if (!tab)
        return;
    // The host comes from the model, never from the page that asked.
    auto url = parse_url(tab->url);
    std::uint16_t port = url && url->port ? *url->port : 443;
    start_certificate_fetch(state.proxy, host_key(tab->url), port);
}

void register_certificate_commands(CommandTable& table)
{
    table.add("cert", [](AppState& state, CommandArgs const&) { request_certificate(state); });
}

}  // namespace sorvel
