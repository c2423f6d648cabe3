#include "import/firefox.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "import/file_text.h"

namespace sorvel {

namespace {

namespace fs = std::filesystem;

// The whole query; it takes no input at all, so nothing from outside can
// change what it does.
constexpr char BOOKMARKS_QUERY[] =
    "SELECT b.title, p.url, COALESCE(f.title, '') FROM moz_bookmarks b JOIN moz_places p ON b.fk = p.id "
    "LEFT JOIN moz_bookmarks f ON b.parent = f.id WHERE b.type = 1 AND (p.url LIKE 'http://%' OR p.url "
    "LIKE 'https://%')";

// A private folder of our own: mkdtemp makes it with mode 0700 under a name
// nobody could have planted beforehand, where a name made of the process id
// alone could be taken by another user of a shared /tmp.
std::expected<fs::path, std::string> make_private_folder()
{
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sorvel_places_"
                          + std::to_string(::getpid()) + "_XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(std::string(std::strerror(errno)));
    return fs::path(pattern);
}

// Removes the folder when the import leaves, whichever way it leaves.
class FolderRemoval {
public:
    explicit FolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
    ~FolderRemoval()
    {
        std::error_code ec;
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
    }
    FolderRemoval(FolderRemoval const&) = delete;
    FolderRemoval& operator=(FolderRemoval const&) = delete;

private:
    fs::path folder_;
};

// Copies a regular file into a new file that must not exist yet. Returns the
// system's description of the first failure.
std::optional<std::string> copy_private(fs::path const& from, fs::path const& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return std::strerror(errno);
    struct stat st {};
    int error = 0;
    if (::fstat(in, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error) {
        ::close(in);
        return std::strerror(error);
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return std::strerror(error);
    }
    std::optional<std::string> failure;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                failure = std::strerror(errno);
                break;
            }
            done += put;
        }
        if (failure)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && !failure)
        failure = std::strerror(errno);
    return failure;
}

// Column `i` as text; nullopt when it holds anything else (a blob, or a number
// in a column without text affinity), which fails the row.
std::optional<std::string> text_column(sqlite3_stmt* statement, int i)
{
    if (sqlite3_column_type(statement, i) != SQLITE_TEXT)
        return std::nullopt;
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(statement, i));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
    // Firefox writes UTF-8, but the file is another program's: a stray byte
    // becomes U+FFFD like everywhere else in the program.
    return repair_utf8(std::string_view(bytes ? bytes : "", bytes ? size : 0));
}

}  // namespace

std::optional<fs::path> newest_firefox_profile(std::vector<fs::path> const& profiles)
{
    std::optional<fs::path> best;
    std::optional<fs::file_time_type> best_time;
    for (auto const& profile : profiles) {
        std::error_code ec;
        auto time = fs::last_write_time(profile / "places.sqlite", ec);
        std::optional<fs::file_time_type> known = ec ? std::nullopt : std::optional(time);
        bool wins = !best || (known && (!best_time || *known >= *best_time)) || (!known && !best_time);
        if (wins) {
            best = profile;
            best_time = known;
        }
    }
    return best;
}

std::expected<std::vector<Bookmark>, std::string> read_firefox_bookmarks(fs::path const& database)
{
    sqlite3* db = nullptr;
    // Read-only: the copy is ours and only read. A write-ahead log beside it is
    // still applied to what the query sees.
    int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return std::unexpected(error);
    }
    sqlite3_busy_timeout(db, 5000);
    // The file is another program's: functions named in its schema (views,
    // triggers, generated columns) must not run, and nothing may alter it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, BOOKMARKS_QUERY, -1, &statement, nullptr) != SQLITE_OK) {
        std::string error = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return std::unexpected(error);
    }
    std::vector<Bookmark> result;
    std::optional<std::string> failure;
    for (;;) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            failure = sqlite3_errmsg(db);
            break;
        }
        bool title_null = sqlite3_column_type(statement, 0) == SQLITE_NULL;
        auto title = title_null ? std::optional<std::string>("") : text_column(statement, 0);
        auto url = text_column(statement, 1);
        auto folder = text_column(statement, 2);
        if (!title || !url || !folder) {
            failure = sqlite3_errstr(SQLITE_MISMATCH);
            break;
        }
        result.push_back({title->empty() ? *url : std::move(*title), *url,
                          folder->empty() ? "Importados de Firefox" : "Importados de Firefox/" + *folder});
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (failure)
        return std::unexpected(*failure);
    return result;
}

std::expected<std::vector<Bookmark>, std::string> import_firefox(BrowserFolders const& where)
{
    auto profile = newest_firefox_profile(find_firefox_profiles(where));
    if (!profile)
        return std::unexpected(std::string("No se encontró ningún perfil de Firefox"));

    // Without its private folder there is nowhere safe to copy to; the reason is
    // the system's, as for a copy that fails.
    auto folder = make_private_folder();
    if (!folder)
        return std::unexpected(folder.error());
    FolderRemoval removal(*folder);
    fs::path copy = *folder / "places.sqlite";
    if (auto failure = copy_private(*profile / "places.sqlite", copy))
        return std::unexpected(*failure);
    // Without its log the copy would lack what Firefox has not yet written back.
    std::error_code ec;
    if (fs::exists(*profile / "places.sqlite-wal", ec))
        copy_private(*profile / "places.sqlite-wal", *folder / "places.sqlite-wal");
    return read_firefox_bookmarks(copy);
}

}  // namespace sorvel
