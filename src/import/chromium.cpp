#include "import/chromium.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/data_dir.h"
#include "import/file_text.h"

namespace sorvel {

namespace {

// ---------------------------------------------------------------------------
// Reading
//
// The file is read through the JSON library's SAX interface into a slim tree
// that keeps only what the walk looks at: "roots", every member of "roots",
// and of each node its "type", "url", "name" and "children". Dates, GUIDs and
// meta data, most of a real file, are skipped as they stream past.

struct Node {
    enum class Kind : std::uint8_t { other, string, array, object };
    Node() = default;
    explicit Node(Kind k) : kind(k) {}

    Kind kind = Kind::other;
    std::string key;  // the member's name, when the node is a member of an object
    std::string text;
    std::vector<Node> items;

    // As in the browsers' own reader, the last of two equal names counts.
    Node const* member(std::string_view name) const
    {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->key == name)
                return &*it;
        return nullptr;
    }
    bool is_string() const { return kind == Kind::string; }
};

bool is_walked_container(std::string_view key) { return key == "roots" || key == "children"; }

bool is_walked_member(std::string_view key)
{
    return is_walked_container(key) || key == "type" || key == "url" || key == "name";
}

class SlimTreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return scalar(Node{}); }
    bool boolean(bool) { return scalar(Node{}); }
    bool number_integer(json::number_integer_t) { return scalar(Node{}); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(Node{}); }
    bool number_float(json::number_float_t, json::string_t const&) { return scalar(Node{}); }
    bool string(json::string_t& value)
    {
        if (!wanted())
            return true;
        Node node{Node::Kind::string};
        node.text = value;
        return scalar(std::move(node));
    }
    bool binary(json::binary_t&) { return false; }
    bool key(json::string_t& value)
    {
        if (skipping_ > 0)
            return true;
        auto const& frame = open_.back();
        keep_member_ = frame.keep_contents && (frame.is_roots || is_walked_member(value));
        if (keep_member_)
            key_ = value;
        return true;
    }
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        error_ = error.what();
        return false;
    }

    Node root;
    std::string error_;

private:
    struct Frame {
        Node node;
        bool keep_contents = false;
        bool is_roots = false;
    };

    // Whether the value that starts now is kept in the tree.
    bool wanted() const
    {
        if (skipping_ > 0)
            return false;
        if (open_.empty())
            return true;
        auto const& frame = open_.back();
        return frame.keep_contents && (frame.node.kind == Node::Kind::array || keep_member_);
    }

    bool scalar(Node&& node)
    {
        if (!wanted())
            return true;
        if (!open_.empty() && open_.back().node.kind == Node::Kind::object)
            node.key = std::move(key_);
        attach(std::move(node));
        return true;
    }

    bool open(Node::Kind kind)
    {
        if (open_.size() + skipping_ >= CHROMIUM_MAX_NESTING) {
            error_ = "anidamiento de más de " + std::to_string(CHROMIUM_MAX_NESTING) + " niveles";
            return false;
        }
        if (!wanted()) {
            ++skipping_;
            return true;
        }
        Frame frame;
        frame.node.kind = kind;
        if (open_.empty()) {
            frame.keep_contents = kind == Node::Kind::object;
        } else if (open_.back().node.kind == Node::Kind::array) {
            frame.keep_contents = true;
        } else {
            auto const& parent = open_.back();
            frame.node.key = std::move(key_);
            // A root is walked like a folder; "type", "url" or "name" holding a
            // container only needs to be known as not a string.
            frame.keep_contents = parent.is_roots || is_walked_container(frame.node.key);
            frame.is_roots = open_.size() == 1 && frame.node.key == "roots" && kind == Node::Kind::object;
        }
        open_.push_back(std::move(frame));
        return true;
    }

    bool close()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        Node node = std::move(open_.back().node);
        open_.pop_back();
        attach(std::move(node));
        return true;
    }

    void attach(Node&& node)
    {
        if (open_.empty()) {
            root = std::move(node);
            return;
        }
        open_.back().node.items.push_back(std::move(node));
    }

    std::vector<Frame> open_;
    std::string key_;
    bool keep_member_ = false;
    std::size_t skipping_ = 0;
};

// ---------------------------------------------------------------------------
// The walk

void walk(Node const& node, std::string const& path, std::vector<Bookmark>& out)
{
    if (node.kind != Node::Kind::object)
        return;
    auto const* type = node.member("type");
    if (!type || !type->is_string())
        return;
    auto const* name = node.member("name");
    if (type->text == "url") {
        auto const* url_member = node.member("url");
        std::string url = url_member && url_member->is_string() ? url_member->text : std::string();
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            return;
        std::string title = name && name->is_string() ? name->text : url;
        out.push_back({std::move(title), std::move(url), path});
    } else if (type->text == "folder") {
        std::string folder_name = name && name->is_string() ? name->text : std::string();
        std::string inner = path.empty() ? folder_name : path + "/" + folder_name;
        auto const* children = node.member("children");
        if (children && children->kind == Node::Kind::array)
            for (auto const& child : children->items)
                walk(child, inner, out);
    }
}

}  // namespace

std::expected<std::vector<Bookmark>, std::string> parse_chromium_bookmarks(std::string_view text,
                                                                           std::string_view browser_name)
{
    SlimTreeBuilder builder;
    try {
        if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                       nlohmann::json::input_format_t::json, true, false))
            return std::unexpected(builder.error_.empty() ? std::string("JSON no válido") : builder.error_);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
    Node const* roots = builder.root.kind == Node::Kind::object ? builder.root.member("roots") : nullptr;
    if (!roots || roots->kind != Node::Kind::object)
        return std::unexpected(std::string("sin objeto \"roots\""));

    std::map<std::string_view, Node const*> ordered;
    for (auto const& root : roots->items)
        ordered[root.key] = &root;  // the later of two equal names replaces the earlier

    std::vector<Bookmark> result;
    std::string const base = "Importados de " + std::string(browser_name);
    for (auto const& [key, root] : ordered) {
        if (root->kind != Node::Kind::object)
            continue;
        auto const* children = root->member("children");
        if (!children || children->kind != Node::Kind::array)
            continue;
        auto const* name = root->member("name");
        std::string folder = name && name->is_string() && !name->text.empty() ? base + "/" + name->text : base;
        for (auto const& child : children->items)
            walk(child, folder, result);
    }
    return result;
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
