#include "core/stores.h"

#include "core/json_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/data_dir.h"

namespace sorvel {

namespace {

// ---------------------------------------------------------------------------
// Reading
//
// The file is parsed by the library's SAX interface into a small tree of our
// own, because the library's document silently keeps the last of two equal keys
// and the record objects must refuse them. No record looks deeper than three
// levels (the history array, an entry, its fields), so anything below that is
// only skipped: a huge or deeply nested unknown member costs nothing to hold.

constexpr std::size_t KEPT_DEPTH = 3;

struct Node {
    enum class Kind : std::uint8_t { null, boolean, negative, integer, fraction, string, array, object };
    Node() = default;
    explicit Node(Kind k) : kind(k) {}

    Kind kind = Kind::null;
    bool flag = false;
    std::uint64_t number = 0;
    std::string text;
    std::string key;  // the member's key, when the node is a member of an object
    std::vector<Node> items;
};

class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return scalar(Node{}); }
    bool boolean(bool value)
    {
        Node node{Node::Kind::boolean};
        node.flag = value;
        return scalar(std::move(node));
    }
    bool number_integer(json::number_integer_t value)
    {
        // The library hands non-negative integers to number_unsigned; only "-0"
        // arrives here as a non-negative value, and it is the integer 0.
        Node node{value < 0 ? Node::Kind::negative : Node::Kind::integer};
        node.number = value < 0 ? 0 : static_cast<std::uint64_t>(value);
        return scalar(std::move(node));
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        Node node{Node::Kind::integer};
        node.number = value;
        return scalar(std::move(node));
    }
    // A fraction, an exponent or an integer beyond 64 bits.
    bool number_float(json::number_float_t, json::string_t const&) { return scalar(Node{Node::Kind::fraction}); }
    bool string(json::string_t& value)
    {
        if (skipped())
            return true;
        // Copied, not moved: the lexer keeps its grown buffer for the next string,
        // and the copy is one exact allocation (none for short keys and texts).
        Node node{Node::Kind::string};
        node.text = value;
        return scalar(std::move(node));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    bool key(json::string_t& value)
    {
        if (!skipped())
            key_ = value;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

    Node root;

private:
    bool skipped() const { return skipping_ > 0 || open_.size() >= KEPT_DEPTH; }

    bool scalar(Node&& node)
    {
        if (!skipped()) {
            take_key(node);
            attach(std::move(node));
        }
        return true;
    }
    void take_key(Node& node)
    {
        if (!open_.empty() && open_.back().kind == Node::Kind::object)
            node.key = std::move(key_);
    }
    bool open(Node::Kind kind)
    {
        if (skipped()) {
            ++skipping_;
            return true;
        }
        Node node{kind};
        take_key(node);
        // Records have at most four members; one allocation holds them all.
        if (kind == Node::Kind::object)
            node.items.reserve(4);
        open_.push_back(std::move(node));
        return true;
    }
    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Node node = std::move(open_.back());
        open_.pop_back();
        attach(std::move(node));
        return true;
    }
    void attach(Node&& node)
    {
        if (open_.empty())
            root = std::move(node);
        else
            open_.back().items.push_back(std::move(node));
    }

    std::vector<Node> open_;
    std::string key_;
    std::size_t skipping_ = 0;
};

std::optional<Node> parse_tree(std::string_view text)
{
    // The library would skip a byte-order mark; a store never starts with one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    TreeBuilder builder;
    try {
        // strict: only whitespace may follow the value. The lexer also refuses
        // bytes that are not UTF-8, inside strings as well as outside them.
        if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                       nlohmann::json::input_format_t::json, true, false))
            return std::nullopt;
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

bool has_duplicate_keys(std::vector<Node> const& members)
{
    if (members.size() > 16) {
        std::vector<std::string_view> sorted;
        sorted.reserve(members.size());
        for (auto const& member : members)
            sorted.push_back(member.key);
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    for (std::size_t i = 1; i < members.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (members[i].key == members[j].key)
                return true;
    return false;
}

bool take_string(Node& node, std::string& out)
{
    if (node.kind != Node::Kind::string)
        return false;
    out = std::move(node.text);
    return true;
}

bool take_bool(Node& node, bool& out)
{
    if (node.kind != Node::Kind::boolean)
        return false;
    out = node.flag;
    return true;
}

bool take_unsigned(Node& node, std::uint64_t& out)
{
    if (node.kind != Node::Kind::integer)
        return false;
    out = node.number;
    return true;
}

template <class Record>
struct Field {
    std::string_view key;
    bool required;
    bool (*take)(Node&, Record&);
};

// A record is an object keyed by field name, or an array of the values in field
// order. Either way a missing required value, a value of the wrong type or (for
// objects) a repeated key refuses the record; unknown keys are ignored. An array
// longer than the record has no key for its extra values and is refused too.
template <class Record, std::size_t N>
bool take_record(Node& node, std::array<Field<Record>, N> const& fields, Record& out)
{
    if (node.kind == Node::Kind::object) {
        if (has_duplicate_keys(node.items))
            return false;
        for (auto const& field : fields) {
            std::size_t i = 0;
            while (i < node.items.size() && node.items[i].key != field.key)
                ++i;
            if (i == node.items.size()) {
                if (field.required)
                    return false;
            } else if (!field.take(node.items[i], out)) {
                return false;
            }
        }
        return true;
    }
    if (node.kind == Node::Kind::array) {
        if (node.items.size() > N)
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= node.items.size()) {
                if (fields[i].required)
                    return false;
            } else if (!fields[i].take(node.items[i], out)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

constexpr std::array<Field<Settings>, 4> SETTINGS_FIELDS{{
    {"restore_session", false, [](Node& n, Settings& s) { return take_bool(n, s.restore_session); }},
    {"home", false, [](Node& n, Settings& s) { return take_string(n, s.home); }},
    {"show_bookmarks_bar", false, [](Node& n, Settings& s) { return take_bool(n, s.show_bookmarks_bar); }},
    {"tracking", false, [](Node& n, Settings& s) { return take_string(n, s.tracking); }},
}};

bool take_tabs(Node& node, Session& session)
{
    if (node.kind != Node::Kind::array)
        return false;
    session.tabs.reserve(node.items.size());
    for (auto& item : node.items) {
        if (item.kind != Node::Kind::string)
            return false;
        session.tabs.push_back(std::move(item.text));
    }
    return true;
}

constexpr std::array<Field<Session>, 2> SESSION_FIELDS{{
    {"tabs", true, take_tabs},
    {"active", true, [](Node& n, Session& s) { return take_unsigned(n, s.active); }},
}};

constexpr std::array<Field<HistoryEntry>, 3> HISTORY_FIELDS{{
    {"url", true, [](Node& n, HistoryEntry& e) { return take_string(n, e.url); }},
    {"title", true, [](Node& n, HistoryEntry& e) { return take_string(n, e.title); }},
    {"ts", true, [](Node& n, HistoryEntry& e) { return take_unsigned(n, e.ts); }},
}};

constexpr std::array<Field<Bookmark>, 3> BOOKMARK_FIELDS{{
    {"title", true, [](Node& n, Bookmark& b) { return take_string(n, b.title); }},
    {"url", true, [](Node& n, Bookmark& b) { return take_string(n, b.url); }},
    {"folder", false, [](Node& n, Bookmark& b) { return take_string(n, b.folder); }},
}};

template <class Record, std::size_t N>
std::optional<std::vector<Record>> parse_record_list(std::string_view text,
                                                     std::array<Field<Record>, N> const& fields)
{
    auto root = parse_tree(text);
    if (!root || root->kind != Node::Kind::array)
        return std::nullopt;
    std::vector<Record> records(root->items.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!take_record(root->items[i], fields, records[i]))
            return std::nullopt;
    return records;
}

// Whole content of a regular file; nullopt when it is missing or unreadable.
std::optional<std::string> read_store(std::filesystem::path const& dir, char const* file_name)
{
    auto path = dir / file_name;
    // O_NONBLOCK: a FIFO planted under a store's name must not hang start-up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size())
            text.resize(text.size() + 4096);
        auto got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(filled);
    return text;
}

// ---------------------------------------------------------------------------
// Writing

void append_unsigned(std::string& out, std::uint64_t value)
{
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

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

bool fsync_folder(std::filesystem::path const& dir)
{
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text)
{
    auto root = parse_tree(text);
    Settings settings;
    if (!root || !take_record(*root, SETTINGS_FIELDS, settings))
        return std::nullopt;
    return settings;
}

std::optional<Session> parse_session(std::string_view text)
{
    auto root = parse_tree(text);
    Session session;
    if (!root || !take_record(*root, SESSION_FIELDS, session))
        return std::nullopt;
    return session;
}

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
    auto root = parse_tree(text);
    if (!root || root->kind != Node::Kind::object)
        return std::nullopt;
    PermissionMap map;
    // A host or a kind given twice keeps its last value: later members overwrite.
    for (std::size_t i = 0; i < root->items.size(); ++i) {
        auto& host = root->items[i];
        if (host.kind != Node::Kind::object)
            return std::nullopt;
        std::map<std::string, std::string> kinds;
        for (auto& kind : host.items) {
            if (kind.kind != Node::Kind::string)
                return std::nullopt;
            kinds[std::move(kind.key)] = std::move(kind.text);
        }
        map[std::move(host.key)] = std::move(kinds);
    }
    return map;
}

Settings load_settings(std::filesystem::path const& dir)
{
    auto text = read_store(dir, SETTINGS_FILE);
    auto settings = text ? parse_settings(*text) : std::nullopt;
    return settings ? std::move(*settings) : Settings{};
}

std::optional<Session> load_session(std::filesystem::path const& dir)
{
    auto text = read_store(dir, SESSION_FILE);
    return text ? parse_session(*text) : std::nullopt;
}

std::vector<HistoryEntry> load_history(std::filesystem::path const& dir)
{
    auto text = read_store(dir, HISTORY_FILE);
    auto history = text ? parse_history(*text) : std::nullopt;
    return history ? std::move(*history) : std::vector<HistoryEntry>{};
}

std::vector<Bookmark> load_bookmarks(std::filesystem::path const& dir)
{
    auto text = read_store(dir, BOOKMARKS_FILE);
    auto bookmarks = text ? parse_bookmarks(*text) : std::nullopt;
    return bookmarks ? std::move(*bookmarks) : std::vector<Bookmark>{};
}

PermissionMap load_permissions(std::filesystem::path const& dir)
{
    auto text = read_store(dir, PERMISSIONS_FILE);
    auto map = text ? parse_permissions(*text) : std::nullopt;
    return map ? std::move(*map) : PermissionMap{};
}

bool migrate_home(Settings& settings)
{
    if (settings.home != EARLIER_DEFAULT_HOME)
        return false;
    settings.home = DEFAULT_HOME;
    return true;
}

Settings load_settings_migrated(std::filesystem::path const& dir)
{
    auto settings = load_settings(dir);
    if (migrate_home(settings))
        save_settings_in(dir, settings);
    return settings;
}

std::string serialise_settings(Settings const& settings)
{
    std::string out;
    out.reserve(96 + settings.home.size() + settings.tracking.size());
    out.append("{\n  \"restore_session\": ");
    append_bool(out, settings.restore_session);
    out.append(",\n  \"home\": ");
    append_json_string(out, settings.home);
    out.append(",\n  \"show_bookmarks_bar\": ");
    append_bool(out, settings.show_bookmarks_bar);
    out.append(",\n  \"tracking\": ");
    append_json_string(out, settings.tracking);
    out.append("\n}");
    return out;
}

std::string serialise_session(Session const& session)
{
    std::string out;
    std::size_t size = 48;
    for (auto const& tab : session.tabs)
        size += tab.size() + 8;
    out.reserve(size);
    out.append("{\n  \"tabs\": ");
    if (session.tabs.empty()) {
        out.append("[]");
    } else {
        out.push_back('[');
        for (std::size_t i = 0; i < session.tabs.size(); ++i) {
            out.append(i ? ",\n    " : "\n    ");
            append_json_string(out, session.tabs[i]);
        }
        out.append("\n  ]");
    }
    out.append(",\n  \"active\": ");
    append_unsigned(out, session.active);
    out.append("\n}");
    return out;
}

std::string serialise_history(std::vector<HistoryEntry> const& history)
{
    if (history.empty())
        return "[]";
    std::string out;
    std::size_t size = 4;
    for (auto const& entry : history)
        size += entry.url.size() + entry.title.size() + 72;
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < history.size(); ++i) {
        auto const& entry = history[i];
        out.append(i ? ",\n  {\n    \"url\": " : "\n  {\n    \"url\": ");
        append_json_string(out, entry.url);
        out.append(",\n    \"title\": ");
        append_json_string(out, entry.title);
        out.append(",\n    \"ts\": ");
        append_unsigned(out, entry.ts);
        out.append("\n  }");
    }
    out.append("\n]");
    return out;
}

std::string serialise_bookmarks(std::vector<Bookmark> const& bookmarks)
{
    if (bookmarks.empty())
        return "[]";
    std::string out;
    std::size_t size = 4;
    for (auto const& bookmark : bookmarks)
        size += bookmark.title.size() + bookmark.url.size() + bookmark.folder.size() + 72;
    out.reserve(size);
    out.push_back('[');
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        auto const& bookmark = bookmarks[i];
        out.append(i ? ",\n  {\n    \"title\": " : "\n  {\n    \"title\": ");
        append_json_string(out, bookmark.title);
        out.append(",\n    \"url\": ");
        append_json_string(out, bookmark.url);
        out.append(",\n    \"folder\": ");
        append_json_string(out, bookmark.folder);
        out.append("\n  }");
    }
    out.append("\n]");
    return out;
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

bool write_store(std::filesystem::path const& dir, std::string_view file_name, std::string const& text)
{
    auto target = dir / file_name;
    auto temporary = target;
    temporary.replace_extension("tmp");

    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The data must be on disk before the rename makes it the store: otherwise a
    // power cut can leave the store renamed but empty.
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written)
        return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return false;
    // And the rename itself must reach the disk before the next save builds on it.
    return fsync_folder(dir);
}

std::optional<Session> session_to_save(AppState const& state)
{
    if (!state.settings.restore_session)
        return std::nullopt;
    Session session;
    for (auto const& tab : state.tabs) {
        if (tab.settings_page || tab.is_private)
            continue;
        if (!tab.url.starts_with("http://") && !tab.url.starts_with("https://"))
            continue;
        if (tab.id == state.active)
            session.active = session.tabs.size();
        session.tabs.push_back(tab.url);
    }
    if (session.tabs.empty())
        return std::nullopt;
    return session;
}

bool save_settings_in(std::filesystem::path const& dir, Settings const& settings)
{
    return write_store(dir, SETTINGS_FILE, serialise_settings(settings));
}

bool save_session_in(std::filesystem::path const& dir, AppState const& state)
{
    auto session = session_to_save(state);
    return session && write_store(dir, SESSION_FILE, serialise_session(*session));
}

bool save_history_in(std::filesystem::path const& dir, std::vector<HistoryEntry> const& history)
{
    return write_store(dir, HISTORY_FILE, serialise_history(history));
}

bool save_bookmarks_in(std::filesystem::path const& dir, std::vector<Bookmark> const& bookmarks)
{
    return write_store(dir, BOOKMARKS_FILE, serialise_bookmarks(bookmarks));
}

bool save_permissions_locked_in(std::filesystem::path const& dir, PermissionMap const& map)
{
    return write_store(dir, PERMISSIONS_FILE, serialise_permissions(map));
}

bool save_permissions_in(std::filesystem::path const& dir, SitePermissions& permissions)
{
    // Held through the write, so the file always matches one state of the map.
    std::lock_guard lock(permissions.mutex);
    return save_permissions_locked_in(dir, permissions.map);
}

void save_settings(Settings const& settings) { save_settings_in(resolve_data_dir(), settings); }
void save_settings(AppState const& state) { save_settings(state.settings); }

void save_session(AppState const& state) { save_session_in(resolve_data_dir(), state); }

void save_history(std::vector<HistoryEntry> const& history) { save_history_in(resolve_data_dir(), history); }
void save_history(AppState const& state) { save_history(state.history); }
void save_bookmarks(std::vector<Bookmark> const& bookmarks) { save_bookmarks_in(resolve_data_dir(), bookmarks); }
void save_bookmarks(AppState const& state) { save_bookmarks(state.bookmarks); }
void save_permissions(SitePermissions& permissions) { save_permissions_in(resolve_data_dir(), permissions); }
void save_permissions_locked(PermissionMap const& map) { save_permissions_locked_in(resolve_data_dir(), map); }

}  // namespace sorvel
