#include "core/stores.h"

#include "core/json_reader.h"
#include "core/json_text.h"
#include "core/record_fields.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/data_dir.h"
#include "core/store_writer.h"

namespace sorvel {

namespace {

// ---------------------------------------------------------------------------
// Reading
//
// Records are built straight from the reader, one member at a time: a value of
// the wrong type refuses the file where it stands, and unknown members are only
// checked, never kept.

// Keys of one record object, to refuse a key given twice (unknown ones too).
class KeySeen {
public:
    // False when `key` was already seen in this object.
    bool add(std::string const& key)
    {
        if (large_.empty()) {
            for (std::size_t i = 0; i < count_; ++i)
                if (small_[i] == key)
                    return false;
            if (count_ < small_.size()) {
                small_[count_++] = key;
                return true;
            }
            // Only a hostile file has this many members: past here each check is a lookup.
            large_.insert(small_.begin(), small_.end());
        }
        return large_.insert(key).second;
    }

private:
    std::array<std::string, 8> small_;
    std::size_t count_ = 0;
    std::unordered_set<std::string> large_;
};

// Keys are a few bytes: a plain loop beats a call to memcmp.
bool same_key(std::string_view a, std::string const& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool take_strings(JsonReader& reader, std::vector<std::string>& out)
{
    if (!reader.begin_array())
        return false;
    while (reader.next_element())
        if (!reader.read_string(out.emplace_back()))
            return false;
    return !reader.failed();
}

// The next value into the row's member, when it is of the row's kind.
template <class Record>
bool take_field(JsonReader& reader, Field<Record> const& field, Record& out)
{
    bool taken = false;
    switch (field.kind) {
    case FieldKind::string: taken = reader.read_string(out.*field.text); break;
    case FieldKind::boolean: taken = reader.read_bool(out.*field.flag); break;
    case FieldKind::count: taken = reader.read_unsigned(out.*field.number); break;
    case FieldKind::string_list: taken = take_strings(reader, out.*field.list); break;
    }
    return taken && (!field.accepts || field.accepts(out));
}

// A record is an object keyed by field name, or an array of the values in field
// order. Either way a missing required value, a value of the wrong type or (for
// objects) a repeated key refuses the record; unknown keys are ignored. An array
// longer than the record has no key for its extra values and is refused too.
template <class Record, std::size_t N>
bool take_record(JsonReader& reader, std::array<Field<Record>, N> const& fields, Record& out, std::string& key)
{
    std::array<bool, N> present{};
    switch (reader.peek()) {
    case JsonReader::Kind::object: {
        reader.begin_object();
        // Known keys are told apart by `present`; only unknown ones need a set.
        std::optional<KeySeen> unknown;
        while (reader.next_member(key)) {
            std::size_t i = 0;
            while (i < N && !same_key(fields[i].key, key))
                ++i;
            if (i == N) {
                if (!unknown)
                    unknown.emplace();
                if (!unknown->add(key) || !reader.skip_value())
                    return false;
            } else {
                if (present[i] || !take_field(reader, fields[i], out))
                    return false;
                present[i] = true;
            }
        }
        break;
    }
    case JsonReader::Kind::array: {
        reader.begin_array();
        std::size_t i = 0;
        while (reader.next_element()) {
            if (i == N || !take_field(reader, fields[i], out))
                return false;
            present[i++] = true;
        }
        break;
    }
    default:
        return false;
    }
    if (reader.failed())
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !present[i])
            return false;
    return true;
}

template <class Record, std::size_t N>
std::optional<Record> parse_record(std::string_view text, std::array<Field<Record>, N> const& fields)
{
    JsonReader reader(text);
    Record record;
    std::string key;
    if (!take_record(reader, fields, record, key) || !reader.at_end())
        return std::nullopt;
    return record;
}

// Room for the records of a list, so that a large store is not copied while it
// grows: records open with the brace (or bracket) the first one opens with.
// Never more than a pretty-printed record could fill (about fifty bytes each),
// whatever a hostile text holds.
std::size_t record_estimate(std::string_view text)
{
    auto first = text.find_first_of("{[", text.find('[') + 1);
    if (first == std::string_view::npos)
        return 0;
    char const opening = text[first];
    std::size_t count = 0;
    char const* at = text.data() + first;
    char const* end = text.data() + text.size();
    while ((at = static_cast<char const*>(std::memchr(at, opening, static_cast<std::size_t>(end - at))))) {
        ++count;
        ++at;
    }
    return std::min(count, text.size() / 48 + 1);
}

template <class Record, std::size_t N>
std::optional<std::vector<Record>> parse_record_list(std::string_view text,
                                                     std::array<Field<Record>, N> const& fields)
{
    JsonReader reader(text);
    if (!reader.begin_array())
        return std::nullopt;
    std::vector<Record> records;
    records.reserve(record_estimate(text));
    std::string key;
    while (reader.next_element())
        if (!take_record(reader, fields, records.emplace_back(), key))
            return std::nullopt;
    if (!reader.at_end())
        return std::nullopt;
    return records;
}

// ---------------------------------------------------------------------------
// What the program knows of each store file, by full path: the bytes it last
// wrote there, and the copy name of a damaged file it has not replaced yet.
// Loads and saves run on the event-loop thread; the lock only keeps tests that
// use threads honest.

// Which file a write left at a path: another one, or the same one changed,
// differs in one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(FileIdentity const&, FileIdentity const&) = default;
};

std::optional<FileIdentity> identity_of(char const* path)
{
    struct stat info {};
    if (::lstat(path, &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size,
                        std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

struct StoreFile {
    // Exactly what the last successful write_store put there. While the file it
    // made is still in place unchanged, the same bytes again need no write.
    std::optional<std::string> written;
    // Set once the store has been loaded or written: the file this program
    // last read or wrote at the name (nullopt: there was none). Anything else
    // found there at a write was put there by someone else.
    bool known = false;
    std::optional<FileIdentity> on_disk;
    // Set while a file that existed but could not be read is still in place: the
    // first write moves it to this name before anything replaces it.
    std::optional<std::string> aside;
};

struct StoreNotice {
    std::string key;
    std::string file_name;
    std::string aside;
    bool moved = false;
};

struct StoreBook {
    std::mutex mutex;
    std::map<std::string, StoreFile> files;
    std::vector<StoreNotice> notices;  // not yet handed to the user
};

StoreBook& store_book()
{
    static StoreBook book;
    return book;
}

std::string book_key(std::filesystem::path const& dir, std::string_view file_name)
{
    return (dir / file_name).lexically_normal().string();
}

bool entry_exists(int dir_fd, char const* name)
{
    struct stat info {};
    return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool entry_exists(std::filesystem::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string utc_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &parts);
    return stamp;
}

constexpr std::string_view DAMAGED_SUFFIX = ".bad-";
constexpr std::string_view CHANGED_SUFFIX = ".changed-";

// "<name><suffix><UTC time>", with "-2", "-3", ... when an earlier copy has the name.
std::string free_aside_name(std::filesystem::path const& dir, std::string_view file_name,
                            std::string_view suffix = DAMAGED_SUFFIX)
{
    std::string base = std::string(file_name) + std::string(suffix) + utc_stamp();
    for (std::size_t n = 1;; ++n) {
        std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (!entry_exists(dir / name))
            return name;
    }
}

// A store that was there but gave nothing usable: remember to keep it aside.
void mark_damaged(std::filesystem::path const& dir, std::string_view file_name)
{
    auto& book = store_book();
    std::lock_guard lock(book.mutex);
    auto key = book_key(dir, file_name);
    auto& file = book.files[key];
    file.written.reset();
    file.known = false;
    file.on_disk.reset();
    if (file.aside)
        return;
    file.aside = free_aside_name(dir, file_name);
    book.notices.push_back({key, std::string(file_name), *file.aside, false});
}

// A store read (or found missing) at start-up: what a write should find there.
void remember_loaded(std::filesystem::path const& dir, std::string_view file_name,
                     std::optional<FileIdentity> identity)
{
    auto& book = store_book();
    std::lock_guard lock(book.mutex);
    auto& file = book.files[book_key(dir, file_name)];
    file.written.reset();
    file.known = true;
    file.on_disk = identity;
}

// Moves a store to its copy name without ever replacing another entry. False
// (with errno set) when the store is still in place afterwards.
bool move_aside(int dir_fd, std::filesystem::path const& dir, std::string_view file_name, std::string& aside,
                std::string_view suffix = DAMAGED_SUFFIX)
{
    std::string name(file_name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::renameat2(dir_fd, name.c_str(), dir_fd, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == ENOENT)
            return !entry_exists(dir_fd, name.c_str());  // gone already: nothing left to keep
        if (errno == EEXIST) {
            aside = free_aside_name(dir, file_name, suffix);
            continue;
        }
        // A file system without RENAME_NOREPLACE: the check and the rename are two
        // steps, which is enough while this program is the folder's only writer.
        if (errno == EINVAL && !entry_exists(dir_fd, aside.c_str())
            && ::renameat(dir_fd, name.c_str(), dir_fd, aside.c_str()) == 0)
            return true;
        return false;
    }
    return false;
}

enum class ReadOutcome : std::uint8_t { absent, read, unreadable };

// Whole content of a regular file of at most STORE_SIZE_LIMIT bytes. Absent
// when nothing is at the name (or the folder is not there); unreadable for
// anything else that gives no text: a folder, a FIFO, a dangling link, a file
// the user may not read, an oversized one.
ReadOutcome read_store(std::filesystem::path const& dir, char const* file_name, std::string& text)
{
    auto path = dir / file_name;
    // O_NONBLOCK: a FIFO planted under a store's name must not hang start-up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return entry_exists(path) ? ReadOutcome::unreadable : ReadOutcome::absent;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(STORE_SIZE_LIMIT)) {
        ::close(fd);
        return ReadOutcome::unreadable;
    }
    // Sized without filling: every byte kept is one read from the file.
    text.clear();
    text.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [](char*, std::size_t n) { return n; });
    std::size_t filled = 0;
    auto read_some = [fd](char* into, std::size_t room) {
        for (;;) {
            auto got = ::read(fd, into, room);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    };
    while (filled < text.size()) {
        auto got = read_some(text.data() + filled, text.size() - filled);
        if (got < 0) {
            ::close(fd);
            return ReadOutcome::unreadable;
        }
        if (got == 0)
            break;  // shrunk since fstat
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    // Grown since fstat: read on, but never past the limit.
    for (;;) {
        char more[4096];
        auto got = read_some(more, sizeof more);
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > STORE_SIZE_LIMIT) {
            ::close(fd);
            return ReadOutcome::unreadable;
        }
        if (got == 0)
            break;
        text.append(more, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ReadOutcome::read;
}

// Reads and parses one store; a file that is there but yields no record is
// marked for keeping aside.
template <class Parse>
auto load_store(std::filesystem::path const& dir, char const* file_name, Parse parse)
    -> decltype(parse(std::string_view()))
{
    std::string text;
    auto outcome = read_store(dir, file_name, text);
    if (outcome == ReadOutcome::absent) {
        remember_loaded(dir, file_name, std::nullopt);
        return std::nullopt;
    }
    auto record = outcome == ReadOutcome::read ? parse(text) : std::nullopt;
    if (!record)
        mark_damaged(dir, file_name);
    else
        remember_loaded(dir, file_name, identity_of((dir / file_name).c_str()));
    return record;
}

// ---------------------------------------------------------------------------
// Writing

bool write_all(int fd, std::string const& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        auto wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The reason a write failed, as the user is told it.
std::string write_error_text(int error)
{
    switch (error) {
    case ENOSPC:
        return "no queda espacio en el disco";
    case EDQUOT:
        return "se ha agotado la cuota de disco";
    case EACCES:
    case EPERM:
        return "no hay permiso para escribir en la carpeta de datos";
    case EROFS:
        return "la carpeta de datos está en un disco de solo lectura";
    case ENOENT:
    case ENOTDIR:
        return "la carpeta de datos no existe";
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
        return "hay una carpeta con el nombre del archivo";
    case EIO:
        return "error de entrada/salida del disco";
    default:
        return std::strerror(error);
    }
}

StoreWrite failed_write(StoreWrite result, int error)
{
    result.ok = false;
    result.error = write_error_text(error);
    return result;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) { return parse_record(text, SETTINGS_FIELDS); }

std::optional<Session> parse_session(std::string_view text) { return parse_record(text, SESSION_FIELDS); }

std::optional<std::vector<HistoryEntry>> parse_history(std::string_view text)
{
    return parse_record_list(text, HISTORY_FIELDS);
}

std::optional<std::vector<Bookmark>> parse_bookmarks(std::string_view text)
{
    return parse_record_list(text, BOOKMARK_FIELDS);
}

std::optional<PermissionMap> parse_permissions(std::string_view text)
{
    JsonReader reader(text);
    if (!reader.begin_object())
        return std::nullopt;
    PermissionMap map;
    std::string host;
    std::string kind;
    // A host or a kind given twice keeps its last value: later members overwrite.
    while (reader.next_member(host)) {
        if (!reader.begin_object())
            return std::nullopt;
        std::map<std::string, std::string> kinds;
        while (reader.next_member(kind)) {
            std::string decision;
            if (!reader.read_string(decision))
                return std::nullopt;
            kinds.insert_or_assign(kind, std::move(decision));
        }
        if (reader.failed())
            return std::nullopt;
        map.insert_or_assign(host, std::move(kinds));
    }
    if (!reader.at_end())
        return std::nullopt;
    return map;
}

std::optional<std::vector<DownloadRecord>> parse_downloads(std::string_view text)
{
    auto downloads = parse_record_list(text, DOWNLOAD_FIELDS);
    if (!downloads)
        return std::nullopt;
    // Nothing finishes a download of an earlier run: it ended with that run.
    for (auto& download : *downloads)
        if (download.state == "running") {
            download.state = "failed";
            if (download.error.empty())
                download.error = "se interrumpió al cerrar Sorvel";
        }
    return downloads;
}

Session restorable_session(Session session)
{
    // The saving rule: only addresses that begin with these exact prefixes.
    auto web = [](std::string const& url) { return url.starts_with("http://") || url.starts_with("https://"); };
    bool active_in_range = session.active < session.tabs.size();
    bool active_kept = active_in_range && web(session.tabs[session.active]);
    std::uint64_t kept_before_active = 0;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < session.tabs.size(); ++i) {
        if (!web(session.tabs[i]))
            continue;
        if (i < session.active)
            ++kept_before_active;
        kept.push_back(std::move(session.tabs[i]));
    }
    // A dropped active tab makes the first one active, as saving does; a position
    // past the end stays past the end, so the last opened tab stays active.
    if (active_kept)
        session.active = kept_before_active;
    else if (active_in_range)
        session.active = 0;
    session.tabs = std::move(kept);
    return session;
}

Settings load_settings(std::filesystem::path const& dir)
{
    return load_store(dir, SETTINGS_FILE, parse_settings).value_or(Settings{});
}

std::optional<Session> load_session(std::filesystem::path const& dir)
{
    auto session = load_store(dir, SESSION_FILE, parse_session);
    if (!session)
        return std::nullopt;
    return restorable_session(std::move(*session));
}

std::vector<HistoryEntry> load_history(std::filesystem::path const& dir)
{
    auto history = load_store(dir, HISTORY_FILE, parse_history).value_or(std::vector<HistoryEntry>{});
    // Newest first: the oldest entries beyond the limit go, as at insertion.
    if (history.size() > STORED_HISTORY_LIMIT)
        history.resize(STORED_HISTORY_LIMIT);
    return history;
}

std::vector<Bookmark> load_bookmarks(std::filesystem::path const& dir)
{
    return load_store(dir, BOOKMARKS_FILE, parse_bookmarks).value_or(std::vector<Bookmark>{});
}

std::vector<DownloadRecord> load_downloads(std::filesystem::path const& dir)
{
    auto downloads = load_store(dir, DOWNLOADS_FILE, parse_downloads).value_or(std::vector<DownloadRecord>{});
    if (downloads.size() > STORED_DOWNLOADS_LIMIT)
        downloads.resize(STORED_DOWNLOADS_LIMIT);
    return downloads;
}

PermissionMap load_permissions(std::filesystem::path const& dir)
{
    return load_store(dir, PERMISSIONS_FILE, parse_permissions).value_or(PermissionMap{});
}

std::vector<DamagedStore> damaged_stores()
{
    auto& book = store_book();
    std::lock_guard lock(book.mutex);
    std::vector<DamagedStore> damaged;
    for (auto const& [path, file] : book.files)
        if (file.aside)
            damaged.push_back({path, *file.aside});
    return damaged;
}

std::optional<std::string> take_store_notice()
{
    auto& book = store_book();
    std::lock_guard lock(book.mutex);
    if (book.notices.empty())
        return std::nullopt;
    std::string text;
    for (auto const& notice : book.notices) {
        if (!text.empty())
            text += ". ";
        text += "No se pudo leer " + notice.file_name + "; " + (notice.moved ? "se guardó" : "se guardará")
              + " una copia como " + notice.aside;
    }
    book.notices.clear();
    return text;
}

bool migrate_home(Settings& settings)
{
    if (settings.home != EARLIER_DEFAULT_HOME)
        return false;
    settings.home = DEFAULT_HOME;
    return true;
}

Settings load_settings_migrated(std::filesystem::path const& dir, std::vector<StoreReport>* reports)
{
    auto settings = load_settings(dir);
    if (migrate_home(settings)) {
        auto write = save_settings_in(dir, settings);
        if (reports)
            reports->push_back({StoreId::settings, std::move(write)});
    }
    return settings;
}

std::string serialise_settings(Settings const& settings)
{
    std::string out;
    out.reserve(96 + settings.home.size() + settings.tracking.size());
    append_store_record<SETTINGS_FIELDS, 1>(out, settings);
    return out;
}

std::string serialise_session(Session const& session)
{
    std::string out;
    std::size_t size = 48;
    for (auto const& tab : session.tabs)
        size += tab.size() + 8;
    out.reserve(size);
    append_store_record<SESSION_FIELDS, 1>(out, session);
    return out;
}

std::string serialise_history(std::vector<HistoryEntry> const& history)
{
    return store_record_list<HISTORY_FIELDS>(history);
}

std::string serialise_bookmarks(std::vector<Bookmark> const& bookmarks)
{
    return store_record_list<BOOKMARK_FIELDS>(bookmarks);
}

std::string serialise_permissions(PermissionMap const& permissions)
{
    if (permissions.empty())
        return "{}";
    std::string out;
    std::size_t size = 4;
    for (auto const& [host, kinds] : permissions) {
        size += host.size() + 16;
        for (auto const& [kind, decision] : kinds)
            size += kind.size() + decision.size() + 12;
    }
    out.reserve(size);
    out.push_back('{');
    bool first_host = true;
    for (auto const& [host, kinds] : permissions) {
        out.append(first_host ? "\n  " : ",\n  ");
        first_host = false;
        append_json_string(out, host);
        if (kinds.empty()) {
            out.append(": {}");
            continue;
        }
        out.append(": {");
        bool first_kind = true;
        for (auto const& [kind, decision] : kinds) {
            out.append(first_kind ? "\n    " : ",\n    ");
            first_kind = false;
            append_json_string(out, kind);
            out.append(": ");
            append_json_string(out, decision);
        }
        out.append("\n  }");
    }
    out.append("\n}");
    return out;
}

std::string serialise_downloads(std::vector<DownloadRecord> const& downloads)
{
    return store_record_list<DOWNLOAD_FIELDS>(downloads);
}

StoreWrite write_store(std::filesystem::path const& dir, std::string_view file_name, std::string const& text)
{
    auto& book = store_book();
    auto const key = book_key(dir, file_name);
    std::optional<std::string> aside;
    // What should be at the name: nullopt while nothing is known of it.
    std::optional<std::optional<FileIdentity>> expected;
    {
        std::lock_guard lock(book.mutex);
        if (auto found = book.files.find(key); found != book.files.end()) {
            auto const& file = found->second;
            if (!file.aside && file.written == text && file.known && identity_of(key.c_str()) == file.on_disk)
                return {};
            aside = file.aside;
            if (file.known)
                expected = file.on_disk;
        }
    }

    StoreWrite result;
    std::string const name(file_name);
    std::string const temporary = std::filesystem::path(name).replace_extension("tmp").string();
    // Every step goes through this one handle of the folder, so the names are
    // resolved in the same place from the first step to the fsync.
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return failed_write(std::move(result), errno);
    auto give_up = [&](int error, bool remove_temporary) {
        if (remove_temporary)
            ::unlinkat(dir_fd, temporary.c_str(), 0);
        ::close(dir_fd);
        return failed_write(std::move(result), error);
    };

    // A leftover of a failed write, or a link someone planted: removed, never
    // written through. O_EXCL then refuses whatever appears there meanwhile.
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    int fd = ::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return give_up(errno, false);
    // The data must be on disk before the rename makes it the store: otherwise a
    // power cut can leave the store renamed but empty.
    int error = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return give_up(error, true);

    // A store that could not be read at start-up is kept under its copy name
    // before its replacement arrives; if it cannot be kept, it is not replaced.
    if (aside) {
        if (!move_aside(dir_fd, dir, file_name, *aside))
            return give_up(errno, true);
        // Gone before the save (someone removed it): there is no copy to tell of.
        bool kept = entry_exists(dir_fd, aside->c_str());
        std::lock_guard lock(book.mutex);
        auto& file = book.files[key];
        file.aside.reset();
        file.known = true;
        file.on_disk.reset();
        for (auto& notice : book.notices)
            if (notice.key == key) {
                notice.aside = *aside;
                notice.moved = true;
            }
        if (!kept)
            std::erase_if(book.notices, [&](StoreNotice const& notice) { return notice.key == key; });
    } else if (expected) {
        // Someone else's file in the store's place (a backup put back, an edit
        // by hand) is kept the same way, under a name that says why. Only a
        // regular file is a store someone meant: anything else stays where it
        // is and the rename below fails on it.
        struct stat info {};
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && identity_of(key.c_str()) != *expected) {
            std::string copy = free_aside_name(dir, file_name, CHANGED_SUFFIX);
            if (!move_aside(dir_fd, dir, file_name, copy, CHANGED_SUFFIX))
                return give_up(errno, true);
            if (entry_exists(dir_fd, copy.c_str()))
                result.changed_copy = copy;
            std::lock_guard lock(book.mutex);
            book.files[key].on_disk.reset();
        }
    }
    if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0)
        return give_up(errno, true);
    {
        std::lock_guard lock(book.mutex);
        auto& file = book.files[key];
        file.known = true;
        file.on_disk = identity_of(key.c_str());
    }
    // And the rename itself must reach the disk before the next save builds on it.
    bool synced = ::fsync(dir_fd) == 0;
    error = errno;
    ::close(dir_fd);
    if (!synced)
        return failed_write(std::move(result), error);
    std::lock_guard lock(book.mutex);
    book.files[key].written = text;
    return result;
}

bool tab_in_session(Tab const& tab)
{
    if (tab.settings_page || tab.is_private)
        return false;
    return tab.url.starts_with("http://") || tab.url.starts_with("https://");
}

std::optional<Session> session_to_save(AppState const& state)
{
    if (!state.settings.restore_session)
        return std::nullopt;
    Session session;
    for (auto const& tab : state.tabs) {
        if (!tab_in_session(tab))
            continue;
        if (tab.id == state.active)
            session.active = session.tabs.size();
        session.tabs.push_back(tab.url);
    }
    if (session.tabs.empty())
        return std::nullopt;
    return session;
}

StoreWrite save_settings_in(std::filesystem::path const& dir, Settings const& settings)
{
    return write_store(dir, SETTINGS_FILE, serialise_settings(settings));
}

std::optional<StoreWrite> save_session_in(std::filesystem::path const& dir, AppState const& state)
{
    auto session = session_to_save(state);
    if (!session)
        return std::nullopt;
    return write_store(dir, SESSION_FILE, serialise_session(*session));
}

StoreWrite save_history_in(std::filesystem::path const& dir, std::vector<HistoryEntry> const& history)
{
    return write_store(dir, HISTORY_FILE, serialise_history(history));
}

StoreWrite save_bookmarks_in(std::filesystem::path const& dir, std::vector<Bookmark> const& bookmarks)
{
    return write_store(dir, BOOKMARKS_FILE, serialise_bookmarks(bookmarks));
}

StoreWrite save_permissions_locked_in(std::filesystem::path const& dir, PermissionMap const& map)
{
    return write_store(dir, PERMISSIONS_FILE, serialise_permissions(map));
}

StoreWrite save_downloads_in(std::filesystem::path const& dir, std::vector<DownloadRecord> const& downloads)
{
    return write_store(dir, DOWNLOADS_FILE, serialise_downloads(downloads));
}

StoreWrite save_permissions_in(std::filesystem::path const& dir, SitePermissions& permissions)
{
    // Held through the write, so the file always matches one state of the map.
    std::lock_guard lock(permissions.mutex);
    return save_permissions_locked_in(dir, permissions.map);
}

namespace {

// The loop only serialises; the writer, when the program has one, does the
// slow part and its result comes back to the loop as an event. Without one
// (a model built for a check of its own) the write is done here.
void hand_over(AppState& state, StoreId store, char const* file_name, std::string text)
{
    auto dir = resolve_data_dir();
    if (state.store_writer)
        state.store_writer->save(store, std::move(dir), file_name, std::move(text));
    else
        state.store_reports.push_back({store, write_store(dir, file_name, text)});
}

}  // namespace

void save_settings(AppState& state)
{
    hand_over(state, StoreId::settings, SETTINGS_FILE, serialise_settings(state.settings));
}

void save_session(AppState& state)
{
    if (auto session = session_to_save(state))
        hand_over(state, StoreId::session, SESSION_FILE, serialise_session(*session));
}

void save_history(AppState& state)
{
    hand_over(state, StoreId::history, HISTORY_FILE, serialise_history(state.history));
}

void save_bookmarks(AppState& state)
{
    hand_over(state, StoreId::bookmarks, BOOKMARKS_FILE, serialise_bookmarks(state.bookmarks));
}

void save_permissions(AppState& state)
{
    // Handed over under the lock, so the writer's order is the map's order.
    std::lock_guard lock(state.permissions->mutex);
    hand_over(state, StoreId::permissions, PERMISSIONS_FILE, serialise_permissions(state.permissions->map));
}

void save_downloads(AppState& state)
{
    // A private tab's downloads stay out of the file, as its history does.
    std::vector<DownloadRecord> kept;
    for (auto const& download : state.downloads)
        if (!download.is_private && kept.size() < STORED_DOWNLOADS_LIMIT)
            kept.push_back(download.record);
    hand_over(state, StoreId::downloads, DOWNLOADS_FILE, serialise_downloads(kept));
}

void commit_store_writes(AppState& state)
{
    if (state.store_writer)
        state.store_writer->commit();
}

void flush_store_writes(AppState& state)
{
    if (state.store_writer)
        state.store_writer->flush();
}

std::vector<TabHistoryEntry> load_tab_history(std::filesystem::path const& dir)
{
    return load_store(dir, TAB_HISTORY_FILE, parse_tab_history).value_or(std::vector<TabHistoryEntry>{});
}

void save_tab_history(AppState& state)
{
    if (!session_to_save(state))
        return;
    std::vector<TabHistoryEntry> entries;
    for (auto const& tab : state.tabs)
        if (tab_in_session(tab))
            entries.push_back({tab.url, tab.view ? tab.view->session_state() : tab.saved_history});
    hand_over(state, StoreId::tab_history, TAB_HISTORY_FILE, serialise_tab_history(entries));
}

std::optional<std::string> take_store_reports(AppState& state)
{
    // "No se pudieron guardar los marcadores: " + the reason, and so on.
    static constexpr std::array<char const*, STORE_COUNT> FAILED = {
        "No se pudieron guardar los ajustes: ", "No se pudo guardar la sesión: ",
        "No se pudo guardar el historial: ",    "No se pudieron guardar los marcadores: ",
        "No se pudieron guardar los permisos: ",  "No se pudo guardar la lista de descargas: ",
        "No se pudo guardar el historial de las pestañas: ",
    };
    static constexpr std::array<char const*, STORE_COUNT> FILES = {
        SETTINGS_FILE, SESSION_FILE, HISTORY_FILE, BOOKMARKS_FILE, PERMISSIONS_FILE, DOWNLOADS_FILE,
        TAB_HISTORY_FILE,
    };
    std::string text;
    auto add = [&text](std::string const& line) {
        if (!text.empty())
            text += ". ";
        text += line;
    };
    for (auto& report : std::exchange(state.store_reports, {})) {
        auto const store = static_cast<std::size_t>(report.store);
        if (store >= STORE_COUNT)
            continue;
        if (report.write.changed_copy)
            add(std::string(FILES[store]) + " se cambió fuera de Sorvel; se guardó una copia como "
                + *report.write.changed_copy);
        bool& failing = state.failing_stores[store];
        if (report.write.ok) {
            failing = false;
        } else if (!failing) {
            failing = true;
            add(FAILED[store] + report.write.error);
        }
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace sorvel
