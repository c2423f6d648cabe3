// The fetcher against a real `openssl s_server` on port 443 of loopback. Each
// case runs in a forked child with a network namespace of its own, where 443
// can be bound without privilege and nothing else listens.

#include "site/certificate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Child processes

bool write_file(fs::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Runs a program without a shell; its output goes nowhere.
int run_quietly(std::vector<std::string> const& args)
{
    // The result is the program's exit code, 127 when it could not be executed, and -1 when fork
    // failed or a signal ended it. Callers here treat anything but 0 as failure.
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto const& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns why the child cannot have its own loopback, or nothing once it has.
// Root without namespaces (some containers) keeps the shared loopback.
std::optional<std::string> enter_private_network()
{
    // The ids are read before unshare, because inside a new user namespace without a mapping the
    // process no longer sees its real ones.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // Root can make a network namespace directly. Everyone else needs a user namespace with it,
    // which grants the rights over the new network that binding port 443 takes.
    bool isolated = uid == 0 && unshare(CLONE_NEWNET) == 0;
    if (!isolated) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            // The order matters: Linux lets an unprivileged process write gid_map only after
            // setgroups is denied. A map line reads "inside outside count", so "0 1000 1" makes
            // user 1000 appear as root in the namespace and maps nobody else.
            isolated = write_file("/proc/self/setgroups", "deny")
                && write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                && write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            if (!isolated)
                return "could not map the user into a private network namespace";
        } else if (uid != 0) {
            return std::string("no private network namespace (unshare: ") + std::strerror(errno)
                + ") and not root: port 443 cannot be bound";
        }
    }
    if (isolated) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request {};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        // The current flags are fetched first so that IFF_UP is added to them and does not replace
        // them.
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags |= IFF_UP;
        up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0)
            close(fd);
        if (!up)
            return std::string("could not bring up the private loopback: ") + std::strerror(errno);
    }
    return std::nullopt;
}

// What a child reports: the body's text, or why the case cannot run here.
struct ChildReport {
    // When this is set the case is skipped and `text` stays empty.
    std::optional<std::string> skip;
    std::string text;
};

using ChildBody = std::function<std::expected<std::string, std::string>()>;

// Forks, moves the child into its own network and runs `body` there. The child's memory is a copy,
// so neither variables it changes nor test assertions made in it would reach the parent; the
// returned text is the one thing that comes back. It travels through a pipe with a leading letter:
// "T" for text to compare, "S" for a reason to skip.
ChildReport run_in_private_network(ChildBody const& body)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {"pipe failed", {}};
    pid_t pid = fork();
    if (pid < 0)
        return {"fork failed", {}};
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // SIGALRM ends a child that hangs for 30 seconds, which closes its end of the pipe and
        // releases the parent from its read loop.
        alarm(30);
        std::string report;
        if (auto problem = enter_private_network()) {
            report = "S" + *problem;
        } else {
            auto outcome = body();
            report = outcome ? "T" + *outcome : "S" + outcome.error();
        }
        std::size_t written = 0;
        // A pipe may take part of a long report, so the rest is written in further rounds.
        while (written < report.size()) {
            ssize_t n = write(fds[1], report.data() + written, report.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        // _exit leaves without running the exit handlers and static destructors that the child
        // copied from the test program.
        _exit(0);
    }
    // The read loop below ends at end of file, which comes only when no write end is open, this
    // one included.
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A report has at least its leading letter, so an empty one means that the child died early.
    // This goes into the text and not into `skip`, so the comparison fails instead of hiding a
    // crash; a child ended by the alarm shows status 14.
    if (report.empty())
        return {std::nullopt, "child ended without a report, status " + std::to_string(status)};
    if (report[0] == 'S')
        return {report.substr(1), {}};
    return {std::nullopt, report.substr(1)};
}

// A TLS server for exactly one connection, killed with this object.
class TlsServer {
public:
    TlsServer(fs::path const& cert, fs::path const& key, std::vector<std::string> const& extra,
              std::string const& port = "443")
    {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", port, "-cert",
                                          cert.string(), "-key", key.string(), "-naccept", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto const& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        // s_server ends at the end of its input, so its input is a pipe
        // that stays open and silent while the server lives.
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        // The server is a child of the process that runs the test body, so it inherits that
        // process's network namespace and can be reached on its loopback.
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy of the write end closed, a server that exits before listening
        // gives end of file, and the wait below ends at once instead of running to its deadline.
        close(out[1]);
        m_input = in[1];
        m_ready = m_pid > 0 && wait_for_accept_line(out[0]);
        close(out[0]);
    }
    TlsServer(TlsServer const&) = delete;
    TlsServer& operator=(TlsServer const&) = delete;
    ~TlsServer()
    {
        // The kill is followed by a wait so that no zombie is left. If the constructor returned
        // early, both members still hold -1 and nothing is done.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_input >= 0)
            close(m_input);
    }
    bool ready() const { return m_ready; }

private:
    // s_server prints ACCEPT once it listens; it exits instead when it cannot bind.
    static bool wait_for_accept_line(int fd)
    {
        // Output is collected over several reads because the word may be split between two of
        // them.
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 200 ms lets the loop check its 10 second deadline even when the
            // server prints nothing.
            pollfd watch {fd, POLLIN, 0};
            if (poll(&watch, 1, 200) <= 0)
                continue;
            char buffer[512];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen.append(buffer, static_cast<std::size_t>(n));
            if (seen.find("ACCEPT") != std::string::npos)
                return true;
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    bool m_ready = false;
};

// ---------------------------------------------------------------------------
// Certificates made with the openssl command

struct CertRecipe {
    // Base name of the files made from this recipe: "ca" gives ca.pem, ca.key and the working
    // folder ca.db.
    std::string name;
    std::string subject;      // -subj text, UTF-8
    std::string string_mask;  // "default" lets a non-Latin-1 name become a BMPString
    // Hex digits as the openssl serial file takes them, in full pairs: "0102" is shown later as
    // "01:02".
    std::string serial_hex;
    std::string start;  // validity as YYYYMMDDHHMMSSZ
    std::string end;
    // When false the certificate is signed with its own key, so its issuer equals its subject.
    bool signed_by_ca = false;
};

// "ca" has to stay ahead of "wrong_host", because the certificates are made in this order and
// "wrong_host" is signed with the files of "ca".
std::vector<CertRecipe> const recipes = {
    {"ca", "/CN=Autoridad de Pruebas/O=Sorvel CA", "utf8only", "01", "20240101000000Z",
     "20991231235959Z"},
    {"expired", "/CN=caducado.example/O=Pruebas Sorvel", "utf8only", "FF", "20240101000000Z",
     "20240201000000Z"},
    {"wrong_host", "/CN=otro.example/O=Otra Empresa", "utf8only", "A13F", "20240315120000Z",
     "20991231235959Z", true},
    {"no_org", "/CN=sin-org.example", "utf8only", "0102", "20240101000000Z", "20991231235959Z"},
    {"bmp_cn", "/CN=Ωmega/O=Org", "default", "7F", "20240101000000Z", "20991231235959Z"},
    {"utf8_cn", "/CN=Año Ñandú/O=Compañía", "utf8only", "123456", "20240101000000Z",
     "20991231235959Z"},
};

// Makes a key and a certificate with the openssl command, returning false at the first step that
// fails. It goes through "openssl ca", which takes exact dates and reads the serial from a file,
// so the tests can compare fixed values. That command needs a small database on disk, and each
// recipe gets its own.
bool make_certificate(fs::path const& dir, CertRecipe const& recipe)
{
    fs::path db = dir / (recipe.name + ".db");
    fs::create_directories(db);
    // Both name parts are optional in the policy, so "no_org" can be signed without an
    // organization.
    std::string config = "[ca]\ndefault_ca = test\n[test]\n"
                         "database = " + (db / "index.txt").string() + "\n"
                         "new_certs_dir = " + db.string() + "\n"
                         "serial = " + (db / "serial").string() + "\n"
                         "default_md = sha256\npolicy = any\nunique_subject = no\n"
                         "string_mask = " + recipe.string_mask + "\n"
                         "[any]\ncommonName = optional\norganizationName = optional\n";
    fs::path config_path = db / "ca.cnf";
    if (!write_file(db / "index.txt", "") || !write_file(db / "serial", recipe.serial_hex + "\n")
        || !write_file(config_path, config))
        return false;

    fs::path key = dir / (recipe.name + ".key");
    fs::path request = db / "request.csr";
    fs::path cert = dir / (recipe.name + ".pem");
    if (run_quietly({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-out", key.string()}) != 0)
        return false;
    // The subject given here is a placeholder; the signing step replaces it through its own -subj.
    if (run_quietly({"openssl", "req", "-new", "-key", key.string(), "-subj", "/CN=request", "-out",
                     request.string()}) != 0)
        return false;
    // -notext keeps the readable dump out of the output, leaving a plain PEM block. -utf8 makes
    // openssl read the subject as UTF-8, which names such as "Año Ñandú" need.
    std::vector<std::string> sign = {"openssl", "ca", "-config", config_path.string(), "-batch",
                                     "-notext", "-utf8", "-preserveDN", "-in", request.string(),
                                     "-subj", recipe.subject, "-startdate", recipe.start,
                                     "-enddate", recipe.end, "-out", cert.string()};
    if (recipe.signed_by_ca) {
        sign.insert(sign.end(), {"-cert", (dir / "ca.pem").string(), "-keyfile",
                                 (dir / "ca.key").string()});
    } else {
        sign.insert(sign.end(), {"-selfsign", "-keyfile", key.string()});
    }
    return run_quietly(sign) == 0;
}

// ---------------------------------------------------------------------------
// Fetches from a live server

struct ServedCase {
    std::string label;
    // Name of the recipe whose certificate and key the server starts with.
    std::string cert;
    std::string host;
    std::vector<std::string> server_options;  // "%name" is a file of the certificate folder
    // Either the fields that must be read or the error text that the fetch must give.
    std::expected<CertificateFields, std::string> expected;
};

std::ostream& operator<<(std::ostream& out, ServedCase const& c)
{
    // googletest prints a parameter through this operator in its messages, where it would
    // otherwise dump raw bytes.
    return out << c.label;
}

// Holds the certificates for the tests that fetch from a live server. Making them takes several
// openssl runs each, so this happens once per suite and not per test. The statics are shared with
// the derived chain fixture, and each suite fills them again with a new folder. Tests must look at
// s_setup_problem before they use any file.
class CertificateServedTest : public ::testing::TestWithParam<ServedCase> {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/sorvel_cert_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        s_dir = pattern;
        for (auto const& recipe : recipes) {
            if (!make_certificate(s_dir, recipe)) {
                s_setup_problem = "could not make the test certificate \"" + recipe.name
                    + "\" with the openssl command";
                return;
            }
        }
        // Reached only after each recipe has succeeded, so an empty text means that the files are
        // complete.
        s_setup_problem.clear();
    }
    static void TearDownTestSuite()
    {
        if (!s_dir.empty()) {
            // Removal reports into `ignored`, so a folder that cannot be deleted does not throw.
            std::error_code ignored;
            fs::remove_all(s_dir, ignored);
        }
    }

    static inline fs::path s_dir;
    // Not empty means that tests skip with this text. It starts with a reason, which stands if the
    // first folder cannot be made.
    static inline std::string s_setup_problem = "no temporary folder";
};

TEST_P(CertificateServedTest, ShowsWhatTheServerSends)
{
    if (!s_setup_problem.empty())
        GTEST_SKIP() << s_setup_problem;
    ServedCase const& c = GetParam();
    fs::path cert = s_dir / (c.cert + ".pem");
    fs::path key = s_dir / (c.cert + ".key");
    std::vector<std::string> options;
    // Options name certificate files as "%no_org.pem" because the folder is not known when the
    // parameters are written; here that becomes the path inside s_dir.
    for (auto const& option : c.server_options)
        options.push_back(option.starts_with('%') ? (s_dir / option.substr(1)).string() : option);

    // Server and fetch both run in the child, since the parent's network cannot reach the child's
    // loopback. `server` is destroyed when the lambda returns, after the result has been turned
    // into text.
    auto report = run_in_private_network([&]() -> std::expected<std::string, std::string> {
        TlsServer server(cert, key, options);
        if (!server.ready())
            return std::unexpected("openssl s_server could not listen on port 443");
        return certificate_result_json(c.host, fetch_certificate(c.host));
    });
    if (report.skip)
        GTEST_SKIP() << *report.skip;
    // The parsed fields cannot cross the pipe as objects, so both sides are compared as the JSON
    // made by one function. This also covers the cases that expect an error.
    EXPECT_EQ(report.text, certificate_result_json(c.host, c.expected));
}

// A site on another port has its certificate there, and nothing on 443.
TEST_F(CertificateServedTest, IsFetchedFromThePortOfTheAddress)
{
    if (!s_setup_problem.empty())
        GTEST_SKIP() << s_setup_problem;
    auto report = run_in_private_network([&]() -> std::expected<std::string, std::string> {
        TlsServer server(s_dir / "no_org.pem", s_dir / "no_org.key", {}, "8443");
        if (!server.ready())
            return std::unexpected("openssl s_server could not listen on port 8443");
        // This attempt goes to a port where nothing listens, so it does not use up the single
        // connection that the server on 8443 accepts.
        auto on_443 = fetch_certificate("127.0.0.1");
        auto on_8443 = fetch_certificate("127.0.0.1", 8443);
        // "443 refused" stands for any failed fetch, whatever its error; the text just has to show
        // that the default port gave no certificate.
        return (on_443 ? std::string("443 answered") : "443 refused") + "; "
            + certificate_result_json("127.0.0.1", on_8443);
    });
    if (report.skip)
        GTEST_SKIP() << *report.skip;
    EXPECT_EQ(report.text, "443 refused; "
                               + certificate_result_json("127.0.0.1",
                                                         CertificateFields {"sin-org.example", "", "sin-org.example", "",
                                                                            "2024-01-01", "2099-12-31", "01:02"}));
}

// Serials appear as the octets of a signed DER integer: FF has its top bit set and needs a zero
// octet in front, giving "00:ff", while 7F stays "7f". In the self-signed cases subject and issuer
// match. The "bmp_cn" case expects an empty common name beside a readable organization, so one
// unreadable attribute must not spoil the others.
INSTANTIATE_TEST_SUITE_P(
    Certificate, CertificateServedTest,
    ::testing::Values(
        // Expired and self-signed, reached by address without resolution.
        ServedCase {"expired_self_signed", "expired", "127.0.0.1", {},
                    CertificateFields {"caducado.example", "Pruebas Sorvel", "caducado.example", "Pruebas Sorvel",
                     "2024-01-01", "2024-02-01", "00:ff"}},
        // Issued by an authority no one trusts, for another host.
        ServedCase {"wrong_host_unknown_issuer", "wrong_host", "localhost", {},
                    CertificateFields {"otro.example", "Otra Empresa", "Autoridad de Pruebas", "Sorvel CA",
                     "2024-03-15", "2099-12-31", "00:a1:3f"}},
        ServedCase {"subject_without_organization", "no_org", "127.0.0.1", {},
                    CertificateFields {"sin-org.example", "", "sin-org.example", "", "2024-01-01", "2099-12-31",
                     "01:02"}},
        ServedCase {"common_name_as_bmp_string", "bmp_cn", "127.0.0.1", {},
                    CertificateFields {"", "Org", "", "Org", "2024-01-01", "2099-12-31", "7f"}},
        ServedCase {"common_name_as_utf8_string", "utf8_cn", "localhost", {},
                    CertificateFields {"Año Ñandú", "Compañía", "Año Ñandú", "Compañía", "2024-01-01", "2099-12-31",
                     "12:34:56"}},
        // The name the server is asked for picks its second certificate.
        ServedCase {"server_name_is_the_host", "expired", "localhost",
                    {"-servername", "localhost", "-cert2", "%no_org.pem", "-key2", "%no_org.key"},
                    CertificateFields {"sin-org.example", "", "sin-org.example", "", "2024-01-01",
                                       "2099-12-31", "01:02"}},
        ServedCase {"tls_1_2_server", "no_org", "127.0.0.1", {"-tls1_2"},
                    CertificateFields {"sin-org.example", "", "sin-org.example", "", "2024-01-01",
                                       "2099-12-31", "01:02"}},
        // TLS 1.1 and older are never offered, so such a server refuses us.
        ServedCase {"tls_1_1_server", "no_org", "127.0.0.1",
                    {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
                    std::unexpected(std::string("tlsv1 alert protocol version"))}),
    [](auto const& info) { return info.param.label; });

// The chain a server sends may take 100 KiB of the Certificate message (TLS 1.3: a context octet,
// the list's 3-octet length and, per certificate, a 3-octet length, its DER and 2 octets of
// extensions). A chain of copies of the authority after the leaf is built to end just under and
// just over it.
class CertificateChainTest : public CertificateServedTest {
protected:
    static std::size_t der_size(fs::path const& pem)
    {
        // The smart pointers close the file and free the certificate on each way out.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "r"), std::fclose);
        if (!file)
            return 0;
        std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
        // With a null output i2d_X509 writes nothing and returns the encoded length. A file that
        // cannot be read gives 0, which the test catches with its ASSERT_GT checks.
        return cert ? static_cast<std::size_t>(i2d_X509(cert.get(), nullptr)) : 0;
    }

    // Serves "wrong_host" followed by `copies` of the authority's certificate and returns the JSON
    // of the fetch. A case that cannot run gives "skip: " and the reason, so the caller has to
    // look for that prefix before comparing.
    static std::string fetch_with_chain(std::size_t copies)
    {
        // The count is part of the file name, so the two chains of the test do not overwrite each
        // other.
        fs::path chain = s_dir / ("chain_" + std::to_string(copies) + ".pem");
        std::ifstream in(s_dir / "ca.pem");
        std::string ca((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        for (std::size_t i = 0; i < copies; ++i)
            text += ca;
        write_file(chain, text);
        auto report = run_in_private_network([&]() -> std::expected<std::string, std::string> {
            TlsServer server(s_dir / "wrong_host.pem", s_dir / "wrong_host.key",
                             {"-tls1_3", "-cert_chain", chain.string()});
            if (!server.ready())
                return std::unexpected("openssl s_server could not listen on port 443");
            return certificate_result_json("localhost", fetch_certificate("localhost"));
        });
        return report.skip ? "skip: " + *report.skip : report.text;
    }
};

TEST_F(CertificateChainTest, AChainJustOverTheLimitFailsTheHandshake)
{
    if (!s_setup_problem.empty())
        GTEST_SKIP() << s_setup_problem;
    std::size_t const limit = 100 * 1024;
    // The 5 is the 3-octet length and the 2 octets of extensions around each certificate. An
    // unreadable file would give exactly 5, which the assertions below rule out.
    std::size_t const leaf = der_size(s_dir / "wrong_host.pem") + 5;
    std::size_t const copy = der_size(s_dir / "ca.pem") + 5;
    ASSERT_GT(leaf, 5u);
    ASSERT_GT(copy, 5u);
    // The 4 is the context octet and the 3-octet list length. With a leaf and a copy of 405 octets
    // each, (102400 - 4 - 405) / 405 rounds down to 251 copies; they make 102064 octets, and one
    // more copy makes 102469, past the limit.
    std::size_t const fitting = (limit - 4 - leaf) / copy;
    ASSERT_LE(4 + leaf + fitting * copy, limit);
    ASSERT_GT(4 + leaf + (fitting + 1) * copy, limit);

    auto under = fetch_with_chain(fitting);
    if (under.starts_with("skip: "))
        GTEST_SKIP() << under;
    EXPECT_EQ(under, certificate_result_json("localhost",
                                             CertificateFields {"otro.example", "Otra Empresa", "Autoridad de Pruebas",
                                                                "Sorvel CA", "2024-03-15", "2099-12-31", "00:a1:3f"}));
    // The chain differs from the one just accepted by a single certificate, so the size alone
    // accounts for the failure. The error is the TLS library's own text for a message that exceeds
    // its limit.
    EXPECT_EQ(fetch_with_chain(fitting + 1),
              certificate_result_json("localhost", std::unexpected(std::string("excessive message size"))));
}

// ---------------------------------------------------------------------------
// Failures of the connection

enum class Listener { None, Silent };

struct FailureCase {
    std::string label;
    // None leaves port 443 closed, so a connection is refused; Silent keeps a listening socket
    // that nobody accepts from.
    Listener listener;
    std::string host;
    std::function<std::string()> reason;  // evaluated in the child, where the fetch runs
};

std::ostream& operator<<(std::ostream& out, FailureCase const& c)
{
    return out << c.label;
}

// Asks the system resolver for the same name and returns its error text. The message depends on
// the machine and its network, so the expected value is worked out at run time and not written
// down. A name that resolves after all gives a text that will not match an error of the fetch.
std::string resolver_reason(std::string const& host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), "443", &hints, &found);
    // `found` stays null when the lookup fails, and then there is nothing to free.
    if (found)
        freeaddrinfo(found);
    return status == 0 ? "resolved unexpectedly" : gai_strerror(status);
}

int loopback_listener_443()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result of socket is checked here, ahead of bind; with -1 the setsockopt call above just
    // fails and has no effect.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

class CertificateFailureTest : public ::testing::TestWithParam<FailureCase> { };

TEST_P(CertificateFailureTest, ReportsTheReason)
{
    FailureCase const& c = GetParam();
    auto report = run_in_private_network([&]() -> std::expected<std::string, std::string> {
        // Binding first proves that 443 is free, and for the silent server
        // keeps the socket open: the connection completes in the backlog and
        // no byte ever comes back.
        int listener = loopback_listener_443();
        if (listener < 0)
            return std::unexpected("port 443 of loopback cannot be bound here");
        // Closing the socket leaves a port that is known to be free, so the connection is refused.
        if (c.listener == Listener::None)
            close(listener);
        // The reason is evaluated inside the child because a lookup must see the same private
        // network as the fetch.
        std::string expected = certificate_result_json(c.host, std::unexpected(c.reason()));
        // On loopback every answer but silence is immediate, so a short limit only shortens the
        // wait for the server that never answers.
        auto outcome = fetch_certificate(c.host, 443, std::chrono::milliseconds(300));
        std::string actual = certificate_result_json(c.host, outcome);
        if (c.listener == Listener::Silent)
            close(listener);
        // Both results travel in one report with a newline between them, expected first; the
        // parent splits at the first newline, so the expected text must not contain one.
        return expected + "\n" + actual;
    });
    if (report.skip)
        GTEST_SKIP() << *report.skip;
    auto split = report.text.find('\n');
    // A child that died early reports a single line, which is shown here as the message.
    ASSERT_NE(split, std::string::npos) << report.text;
    EXPECT_EQ(report.text.substr(split + 1), report.text.substr(0, split));
}

// strerror supplies the texts for refusal and timeout, so the cases follow the C library's
// wording. The silent server must give the ETIMEDOUT text even though it is the 300 ms limit of
// the call that ends the wait.
INSTANTIATE_TEST_SUITE_P(
    Certificate, CertificateFailureTest,
    ::testing::Values(
        FailureCase {"closed_port", Listener::None, "127.0.0.1",
                     [] { return std::string(std::strerror(ECONNREFUSED)); }},
        FailureCase {"server_never_answers", Listener::Silent, "127.0.0.1",
                     [] { return std::string(std::strerror(ETIMEDOUT)); }},
        FailureCase {"name_does_not_resolve", Listener::None, "nohost.invalid",
                     [] { return resolver_reason("nohost.invalid"); }},
        // The host text of an IPv6 address keeps its brackets, so it is a
        // name for the resolver, never a literal.
        FailureCase {"bracketed_ipv6_goes_to_resolver", Listener::None, "[::1]",
                     [] { return resolver_reason("[::1]"); }}),
    [](auto const& info) { return info.param.label; });

TEST(CertificateWorker, PostsOneResultForTheHost)
{
    auto report = run_in_private_network([]() -> std::expected<std::string, std::string> {
        int listener = loopback_listener_443();
        if (listener < 0)
            return std::unexpected("port 443 of loopback cannot be bound here");
        close(listener);

        // The queue is held by shared_ptr and handed to each fetch, which posts its result there
        // while this thread polls.
        auto queue = std::make_shared<platform::EventQueue<LoopEvent>>();
        // An empty host must post nothing; the real fetch after it supplies the one event to wait
        // for.
        start_certificate_fetch(queue, "");
        start_certificate_fetch(queue, "127.0.0.1");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queue->empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The empty host started nothing, so a late second event cannot come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string seen;
        while (auto event = queue->pop()) {
            auto const* app = std::get_if<AppEvent>(&*event);
            auto const* result = app ? std::get_if<CertificateResult>(app) : nullptr;
            // An event of any other kind adds a line of its own, so the comparison fails on extra
            // events as well as on missing ones.
            seen += result ? result->host + " " + result->result + "\n" : "other event\n";
        }
        return seen;
    });
    if (report.skip)
        GTEST_SKIP() << *report.skip;
    EXPECT_EQ(report.text, "127.0.0.1 {\"error\":\"No se pudo leer el certificado de 127.0.0.1: "
                               + std::string(std::strerror(ECONNREFUSED)) + "\"}\n");
}

// ---------------------------------------------------------------------------
// Field rules on certificates built in memory

struct NameAttribute {
    int nid;
    // ASN.1 type under which the bytes are stored; it need not fit them, which lets a case build a
    // name that is badly encoded.
    int string_type;
    std::string bytes;
};

struct Validity {
    int type;  // V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME
    std::string text;
};

// Describes a certificate to build. The defaults are well formed, so a test changes just the part
// it is about and any difference in the result comes from that part.
struct Blueprint {
    std::vector<NameAttribute> subject = {{NID_commonName, V_ASN1_UTF8STRING, "a.example"}};
    std::vector<NameAttribute> issuer = {{NID_commonName, V_ASN1_UTF8STRING, "b.example"}};
    std::int64_t serial = 1;
    Validity not_before = {V_ASN1_GENERALIZEDTIME, "20240101000000Z"};
    Validity not_after = {V_ASN1_GENERALIZEDTIME, "20250101000000Z"};
};

// These deleters let unique_ptr release OpenSSL objects with their matching free functions.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

EVP_PKEY* signing_key()
{
    // Generated at the first call and kept until the program ends, so the many small certificates
    // share one key. The static keeps ownership, and callers must not free the pointer.
    static std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    return key.get();
}

bool fill_name(X509_NAME* name, std::vector<NameAttribute> const& attributes)
{
    for (auto const& a : attributes) {
        // Raw bytes with a plain string type go in unchecked, as a server could send them.
        if (!X509_NAME_add_entry_by_NID(name, a.nid, a.string_type,
                                        reinterpret_cast<unsigned char const*>(a.bytes.data()),
                                        static_cast<int>(a.bytes.size()), -1, 0))
            return false;
    }
    return true;
}

// Set as raw text so that a malformed time can be written too.
void set_time(ASN1_TIME* time, Validity const& v)
{
    // The string function copies the bytes without looking at them as a time, and the type is set
    // separately; the library's own time setters would refuse "not a time".
    ASN1_STRING_set(time, v.text.data(), static_cast<int>(v.text.size()));
    time->type = v.type;
}

// Builds the certificate in memory and returns its DER bytes, or an empty vector when encoding
// fails. Signing comes after the fields are filled in, because the signature covers them.
std::vector<unsigned char> build_der(Blueprint const& b)
{
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), b.serial);
    set_time(X509_getm_notBefore(cert.get()), b.not_before);
    set_time(X509_getm_notAfter(cert.get()), b.not_after);
    fill_name(X509_get_subject_name(cert.get()), b.subject);
    fill_name(X509_get_issuer_name(cert.get()), b.issuer);
    X509_set_pubkey(cert.get(), signing_key());
    X509_sign(cert.get(), signing_key(), EVP_sha256());
    // The first call measures and the second writes. i2d_X509 moves the pointer it is given past
    // the output, so it gets a copy in `out`.
    int length = i2d_X509(cert.get(), nullptr);
    if (length <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(cert.get(), &out);
    return der;
}

struct NameCase {
    std::string label;
    std::vector<NameAttribute> subject;
    std::string expected_cn;
    std::string expected_o;
};

std::ostream& operator<<(std::ostream& out, NameCase const& c)
{
    return out << c.label;
}

class CertificateNameTest : public ::testing::TestWithParam<NameCase> { };

// Changes just the subject. The issuer keeps its default, which also shows that the two names are
// not mixed up and that a missing organization becomes an empty text.
TEST_P(CertificateNameTest, TakesTheFirstAttributeOfReadableType)
{
    Blueprint blueprint;
    blueprint.subject = GetParam().subject;
    auto der = build_der(blueprint);
    ASSERT_FALSE(der.empty());
    auto fields = parse_certificate_der(der);
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(fields->subject_cn, GetParam().expected_cn);
    EXPECT_EQ(fields->subject_o, GetParam().expected_o);
    EXPECT_EQ(fields->issuer_cn, "b.example");
    EXPECT_EQ(fields->issuer_o, "");
}

// UTF-8, printable, IA5 and numeric strings are read, while Teletex, universal and BMP strings
// give an empty field without failing the certificate. Values with zero bytes are built with an
// explicit length, since a plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Certificate, CertificateNameTest,
    ::testing::Values(
        NameCase {"utf8", {{NID_commonName, V_ASN1_UTF8STRING, "Señal"}}, "Señal", ""},
        NameCase {"printable_and_ia5",
                  {{NID_commonName, V_ASN1_PRINTABLESTRING, "web"},
                   {NID_organizationName, V_ASN1_IA5STRING, "org@x"}},
                  "web", "org@x"},
        NameCase {"numeric", {{NID_commonName, V_ASN1_NUMERICSTRING, "123 45"}}, "123 45", ""},
        NameCase {"teletex", {{NID_commonName, V_ASN1_T61STRING, "caf\xe9"}}, "", ""},
        NameCase {"universal",
                  {{NID_commonName, V_ASN1_UNIVERSALSTRING, std::string("\0\0\0a", 4)}}, "", ""},
        NameCase {"first_in_encoding_order",
                  {{NID_organizationName, V_ASN1_UTF8STRING, "Primera"},
                   {NID_commonName, V_ASN1_UTF8STRING, "uno"},
                   {NID_organizationName, V_ASN1_UTF8STRING, "Segunda"},
                   {NID_commonName, V_ASN1_UTF8STRING, "dos"}},
                  "uno", "Primera"},
        // The first common name decides, even when a later one could be read.
        NameCase {"first_unreadable_later_readable",
                  {{NID_commonName, V_ASN1_BMPSTRING, std::string("\0a", 2)},
                   {NID_commonName, V_ASN1_UTF8STRING, "b"}},
                  "", ""},
        NameCase {"no_name", {}, "", ""}),
    [](auto const& info) { return info.param.label; });

struct SerialCase {
    std::int64_t value;
    std::string expected;
};

TEST(CertificateFields, SerialOctetsAsEncoded)
{
    // DER stores integers as signed octets in the shortest form. 0xa13f has its top bit set and
    // gains a leading 00, 0x7f does not need one, and -129 is ff:7f in two's complement.
    std::vector<SerialCase> const cases = {
        {0xff, "00:ff"}, {0xa13f, "00:a1:3f"}, {0x7f, "7f"}, {0, "00"},
        {-1, "ff"},      {-129, "ff:7f"},      {0x0102030405060708, "01:02:03:04:05:06:07:08"},
    };
    for (auto const& c : cases) {
        Blueprint blueprint;
        blueprint.serial = c.value;
        auto fields = parse_certificate_der(build_der(blueprint));
        ASSERT_TRUE(fields) << fields.error();
        EXPECT_EQ(fields->serial, c.expected) << c.value;
    }
}

struct DateCase {
    Validity time;
    std::string expected;
};

TEST(CertificateFields, ValidityDatesWithoutTimeOfDay)
{
    // UTCTime has a two-digit year: 50 means 1950 and 49 means 2049, the two edges of its range.
    // GeneralizedTime writes out all four digits. A time that cannot be read gives an empty date,
    // and the rest of the certificate still parses.
    std::vector<DateCase> const cases = {
        {{V_ASN1_UTCTIME, "240101000000Z"}, "2024-01-01"},
        {{V_ASN1_UTCTIME, "310704235959Z"}, "2031-07-04"},
        {{V_ASN1_UTCTIME, "500101000000Z"}, "1950-01-01"},
        {{V_ASN1_UTCTIME, "491231235959Z"}, "2049-12-31"},
        {{V_ASN1_GENERALIZEDTIME, "20240101000000Z"}, "2024-01-01"},
        {{V_ASN1_GENERALIZEDTIME, "99991231235959Z"}, "9999-12-31"},
        {{V_ASN1_UTCTIME, "not a time"}, ""},
    };
    for (auto const& c : cases) {
        Blueprint blueprint;
        // Both ends get the same time, so each rule is checked for either field.
        blueprint.not_before = c.time;
        blueprint.not_after = c.time;
        auto fields = parse_certificate_der(build_der(blueprint));
        ASSERT_TRUE(fields) << fields.error();
        EXPECT_EQ(fields->not_before, c.expected) << c.time.text;
        EXPECT_EQ(fields->not_after, c.expected) << c.time.text;
    }
}

TEST(CertificateFields, MalformedDerGivesTheParserReason)
{
    auto der = build_der({});
    ASSERT_GT(der.size(), 40u);
    // The outer length in the header still announces the full certificate, so 40 bytes end too
    // soon and the parser complains about the length.
    std::vector<unsigned char> truncated(der.begin(), der.begin() + 40);
    auto fields = parse_certificate_der(truncated);
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error(), "too long");

    // DER bytes are read up to the chain limit of 100 KiB (trailing bytes after the certificate are
    // ignored by the parser, so padding reaches the limit exactly); one byte more is refused.
    std::vector<unsigned char> padded = der;
    padded.resize(100 * 1024, 0);
    EXPECT_TRUE(parse_certificate_der(padded));
    padded.push_back(0);
    fields = parse_certificate_der(padded);
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error(), "certificate too large");

    // Empty input must give some error text; its wording is left open here.
    std::vector<unsigned char> empty;
    fields = parse_certificate_der(empty);
    ASSERT_FALSE(fields);
    EXPECT_FALSE(fields.error().empty());

    // The parser refuses a name that is not UTF-8 where its type says it is,
    // so such a certificate fails as a whole rather than with one empty field.
    for (std::string bad : {"ab\xc3\x28", "\xed\xa0\x80", "\xc0\xaf"}) {
        // The three values break UTF-8 in different ways: a lead byte without its continuation, an
        // encoded surrogate, and an overlong form of "/".
        Blueprint blueprint;
        blueprint.subject = {{NID_commonName, V_ASN1_UTF8STRING, bad}};
        fields = parse_certificate_der(build_der(blueprint));
        ASSERT_FALSE(fields);
        EXPECT_EQ(fields.error(), "invalid utf8string");
    }
}

// ---------------------------------------------------------------------------
// What the overlay receives

TEST(CertificateResultJson, FieldsErrorAndScript)
{
    // The quotes in the name test the escaping, and the empty organization shows that such a field
    // is sent as "" and not left out.
    CertificateFields fields {"a \"b\"", "", "Año", "O", "2024-01-01", "2025-01-01", "00:ff"};
    std::string json = certificate_result_json("x.example", fields);
    EXPECT_EQ(json, "{\"subject_cn\":\"a \\\"b\\\"\",\"subject_o\":\"\",\"issuer_cn\":\"Año\","
                    "\"issuer_o\":\"O\",\"not_before\":\"2024-01-01\",\"not_after\":\"2025-01-01\","
                    "\"serial\":\"00:ff\"}");

    std::string error = certificate_result_json("x.example", std::unexpected(std::string("Connection refused")));
    EXPECT_EQ(error, "{\"error\":\"No se pudo leer el certificado de x.example: Connection refused\"}");

    // The JSON is placed in the call as it is, as a JavaScript object literal and not as a quoted
    // string.
    EXPECT_EQ(certificate_script(error), "window.__cert(" + error + ")");
}

}  // namespace
}  // namespace sorvel
