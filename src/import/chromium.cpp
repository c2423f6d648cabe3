#include "import/chromium.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "core/data_dir.h"
#include "core/json_reader.h"
#include "import/file_text.h"

namespace sorvel {

namespace {

// ---------------------------------------------------------------------------
// Reading
//
// The file is pulled through the stores' JSON reader one value at a time and
// the walk is done on the way: no tree of the document is built. Each open object keeps
// only the few members the walk looks at ("type", "name", "url" of a node;
// "children" and "name" of a root), and dates, GUIDs and meta data, most of a
// real file, are skipped as they stream past. A folder's "name" may come after
// its "children" (the browsers write members in name order), so the bookmarks
// of a folder carry their path relative to it ("/inner/..." or "" when they
// lie in it directly) until the folder closes and its own name goes in front.
// The path is kept backwards while it grows, so a name going in front is an
// append (putting it in front at every level moved the whole path each time,
// depth times the size of the result), and turned round once at the root.

struct Entries {
    std::vector<Bookmark> bookmarks;
    void clear() { bookmarks.clear(); }
};

class WalkingReader {
public:
    explicit WalkingReader(std::string_view browser_name) : base_("Importados de " + std::string(browser_name)) {}

    // A number, a boolean or null: the walk only needs to know it is no string.
    bool other_scalar() { return scalar(nullptr); }
    bool string(std::string& value) { return scalar(&value); }
    bool key(std::string const& value)
    {
        if (skipping_ > 0)
            return true;
        auto& frame = open_.back();
        frame.member = Member::other;
        switch (frame.kind) {
        case Kind::top:
            if (value == "roots")
                frame.member = Member::roots;
            break;
        case Kind::roots:
            frame.member = Member::root;
            frame.root_name = value;
            break;
        case Kind::root:
        case Kind::node:
            if (value == "children")
                frame.member = Member::children;
            else if (value == "name")
                frame.member = Member::name;
            else if (value == "type" && frame.kind == Kind::node)
                frame.member = Member::type;
            else if (value == "url" && frame.kind == Kind::node)
                frame.member = Member::url;
            break;
        default:
            break;
        }
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool found_roots() const { return found_roots_; }
    std::vector<Bookmark> take_result()
    {
        std::vector<Bookmark> result;
        // The roots in ascending byte order of their member names.
        for (auto& [name, entries] : roots_)
            for (auto& bookmark : entries.bookmarks)
                result.push_back(std::move(bookmark));
        return result;
    }

    std::string error_;

private:
    enum class Kind : std::uint8_t { top, roots, root, children, node };
    enum class Member : std::uint8_t { other, roots, root, children, type, name, url };
    // What a node's member holds: absent, a string, or something else.
    struct Text {
        bool present = false;
        bool is_string = false;
        std::string value;
        void set(std::string* text)
        {
            present = true;
            is_string = text != nullptr;
            if (text)
                value = std::move(*text);
            else
                value.clear();
        }
    };
    struct Frame {
        Kind kind = Kind::top;
        Member member = Member::other;
        std::string root_name;  // roots: the member being read
        Text type, name, url;   // root and node
        bool has_children = false;
        Entries entries;  // root and node: what their last "children" array gave
    };

    bool scalar(std::string* text)
    {
        if (skipping_ > 0 || open_.empty())
            return true;
        auto& frame = open_.back();
        switch (frame.kind) {
        case Kind::top:
            if (frame.member == Member::roots)
                set_roots(false);
            break;
        case Kind::roots:
            roots_[frame.root_name].clear();
            break;
        case Kind::root:
        case Kind::node:
            take_member(frame, text);
            break;
        default:
            break;
        }
        return true;
    }

    void take_member(Frame& frame, std::string* text)
    {
        switch (frame.member) {
        case Member::type: frame.type.set(text); break;
        case Member::name: frame.name.set(text); break;
        case Member::url: frame.url.set(text); break;
        case Member::children:
            // The later of two equal names counts, here and everywhere.
            frame.has_children = false;
            frame.entries.clear();
            break;
        default: break;
        }
    }

    void set_roots(bool is_object)
    {
        found_roots_ = is_object;
        roots_.clear();
    }

    bool open(bool is_object)
    {
        if (open_.size() + skipping_ >= CHROMIUM_MAX_NESTING) {
            error_ = "anidamiento de más de " + std::to_string(CHROMIUM_MAX_NESTING) + " niveles";
            return false;
        }
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        std::optional<Kind> kind;
        if (open_.empty()) {
            if (is_object)
                kind = Kind::top;
        } else {
            auto& parent = open_.back();
            switch (parent.kind) {
            case Kind::top:
                if (parent.member == Member::roots) {
                    set_roots(is_object);
                    if (is_object)
                        kind = Kind::roots;
                }
                break;
            case Kind::roots:
                roots_[parent.root_name].clear();
                if (is_object)
                    kind = Kind::root;
                break;
            case Kind::root:
            case Kind::node:
                take_member(parent, nullptr);
                if (parent.member == Member::children && !is_object) {
                    parent.has_children = true;
                    kind = Kind::children;
                }
                break;
            case Kind::children:
                if (is_object)
                    kind = Kind::node;
                break;
            }
        }
        if (!kind) {
            ++skipping_;
            return true;
        }
        open_.emplace_back();
        open_.back().kind = *kind;
        return true;
    }

    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Frame frame = std::move(open_.back());
        open_.pop_back();
        switch (frame.kind) {
        case Kind::root: return close_root(frame);
        case Kind::node: return close_node(frame);
        case Kind::children: {
            // The array's bookmarks become those of the object holding it.
            auto& owner = open_.back();
            owner.entries = std::move(frame.entries);
            break;
        }
        default: break;
        }
        return true;
    }

    // Counts `prefix` going in front of `count` folders; false (the reading stops) past the limit.
    bool add_folder_text(std::size_t prefix, std::size_t count)
    {
        if (prefix > 0 && count > (CHROMIUM_FOLDER_TEXT_LIMIT - folder_bytes_) / prefix) {
            error_ = "carpetas de más de " + std::to_string(CHROMIUM_FOLDER_TEXT_LIMIT) + " bytes";
            return false;
        }
        folder_bytes_ += prefix * count;
        return true;
    }

    bool close_root(Frame& frame)
    {
        auto& entries = roots_[open_.back().root_name];
        entries.clear();
        if (!frame.has_children)
            return true;
        std::string folder = frame.name.is_string && !frame.name.value.empty() ? base_ + "/" + frame.name.value : base_;
        if (!add_folder_text(folder.size(), frame.entries.bookmarks.size()))
            return false;
        for (auto& bookmark : frame.entries.bookmarks) {
            bookmark.folder.append(folder.rbegin(), folder.rend());
            std::reverse(bookmark.folder.begin(), bookmark.folder.end());
        }
        entries = std::move(frame.entries);
        return true;
    }

    bool close_node(Frame& frame)
    {
        auto& parent = open_.back().entries.bookmarks;
        if (!frame.type.is_string)
            return true;
        if (frame.type.value == "url") {
            std::string url = frame.url.is_string ? std::move(frame.url.value) : std::string();
            if (!url.starts_with("http://") && !url.starts_with("https://"))
                return true;
            std::string title = frame.name.is_string ? std::move(frame.name.value) : url;
            parent.push_back({std::move(title), std::move(url), std::string()});
        } else if (frame.type.value == "folder" && frame.has_children) {
            std::string prefix = "/" + (frame.name.is_string ? frame.name.value : std::string());
            if (!add_folder_text(prefix.size(), frame.entries.bookmarks.size()))
                return false;
            std::reverse(prefix.begin(), prefix.end());
            for (auto& bookmark : frame.entries.bookmarks) {
                bookmark.folder.append(prefix);
                parent.push_back(std::move(bookmark));
            }
        }
        return true;
    }

    std::string const base_;
    std::vector<Frame> open_;
    std::size_t skipping_ = 0;
    std::size_t folder_bytes_ = 0;  // every folder text made so far, kept or not
    bool found_roots_ = false;
    std::map<std::string, Entries> roots_;
};

// Hands the walk each value of the text in order, as the reader pulls it, and
// each container's end; the open containers are a stack, never a recursion.
// False when the text is not one JSON value or the walk stops.
bool walk_text(JsonReader& reader, WalkingReader& walk)
{
    std::vector<bool> in_object;  // per open container: an object (else an array)
    std::string text;
    auto value = [&] {
        switch (reader.peek()) {
        case JsonReader::Kind::object:
            in_object.push_back(true);
            return reader.begin_object() && walk.start_object(0);
        case JsonReader::Kind::array:
            in_object.push_back(false);
            return reader.begin_array() && walk.start_array(0);
        case JsonReader::Kind::string: return reader.read_string(text) && walk.string(text);
        default: return reader.skip_value() && walk.other_scalar();
        }
    };
    if (!value())
        return false;
    while (!in_object.empty()) {
        bool const object = in_object.back();
        bool const more = object ? reader.next_member(text) : reader.next_element();
        if (reader.failed())
            return false;
        if (!more) {
            in_object.pop_back();
            if (!(object ? walk.end_object() : walk.end_array()))
                return false;
            continue;
        }
        if ((object && !walk.key(text)) || !value())
            return false;
    }
    return reader.at_end();
}

}  // namespace

std::expected<std::vector<Bookmark>, std::string> parse_chromium_bookmarks(std::string_view text,
                                                                           std::string_view browser_name)
{
    // No JSON text holds a raw NUL anywhere (in a string it must be escaped): such a
    // file is simply not JSON, whatever comes before or after the byte.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("JSON no válido"));
    // A byte-order mark is no JSON, but an editor may have put one in front.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    WalkingReader reader(browser_name);
    // One level more than the walk takes, so that the walk is the one that stops
    // at its bound and says so.
    static_assert(CHROMIUM_MAX_NESTING + 1 <= JSON_DEPTH_CAPACITY);
    JsonReader json(text, CHROMIUM_MAX_NESTING + 1);
    if (!walk_text(json, reader))
        return std::unexpected(reader.error_.empty() ? std::string("JSON no válido") : reader.error_);
    if (!reader.found_roots())
        return std::unexpected(std::string("sin objeto \"roots\""));
    return reader.take_result();
}

std::expected<std::vector<Bookmark>, std::string> import_chromium(std::string const& name,
                                                                  BrowserFolders const& where)
{
    auto browsers = known_browsers(where);
    auto row = std::find_if(browsers.begin(), browsers.end(), [&](auto const& b) { return b.name == name; });
    if (row == browsers.end())
        return std::unexpected(std::string("Navegador desconocido"));

    std::vector<Bookmark> result;
    for (auto const& file : find_profiles(row->data_folder)) {
        auto text = read_import_file(file);
        if (!text)
            return std::unexpected(text.error());
        if (!is_valid_utf8(*text))
            return std::unexpected(std::string(std::strerror(EILSEQ)));
        auto bookmarks = parse_chromium_bookmarks(*text, name);
        if (!bookmarks) {
            debug_log("marcadores no legibles en " + file.string() + ": " + bookmarks.error());
            continue;
        }
        result.insert(result.end(), std::make_move_iterator(bookmarks->begin()),
                      std::make_move_iterator(bookmarks->end()));
    }
    if (result.empty())
        return std::unexpected("No se encontraron marcadores de " + name);
    return result;
}

}  // namespace sorvel
