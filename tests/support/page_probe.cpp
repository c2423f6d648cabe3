/*
 * Sends one-line queries over a Unix stream socket and reads the JSON that comes back. ProbeSocket
 * owns the listening end: ask() accepts a connection when it has none, writes a numbered line and
 * collects bytes until the line with that number arrives. The raw answer then goes through
 * parse_json(), a small recursive-descent parser, and page_query_from() turns the resulting tree
 * into elements placed in whole pixels. Failures come back as nullopt, while the Json accessors
 * give neutral values for absent or mistyped fields.
 */
#include "support/page_probe.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Works on a view, so the text must outlive the parser. The methods share one cursor, pos_, which
// moves forward only; a failed parse is given up, not rewound.
class JsonParser {
public:
    explicit JsonParser(std::string_view text)
        : text_(text)
    {
    }

    std::optional<Json> document()
    {
        auto v = value(0);
        space();
        // Anything but white space after the first value rejects the whole text, so "{} x" gives
        // nullopt.
        if (!v || pos_ != text_.size())
            return std::nullopt;
        return v;
    }

private:
    void space()
    {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]))
            ++pos_;
    }
    // Skips white space first, so callers may have blanks around punctuation. The blanks stay
    // consumed even when the character does not match.
    bool eat(char c)
    {
        space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Unlike eat(), skips no white space: string() uses it to look for an escape that must follow
    // directly. substr() clamps at the end of the text, so a shortened tail simply compares
    // unequal.
    bool word(std::string_view w)
    {
        if (text_.substr(pos_, w.size()) != w)
            return false;
        pos_ += w.size();
        return true;
    }
    // Encodes one code point in one to four bytes, the lead byte taking the high bits and each
    // later byte six more. For 0xE9, the second branch gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
    // 0x29).
    static void append_utf8(std::string& out, std::uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    std::optional<std::uint32_t> hex4()
    {
        // Checked once up front, so the loop can read four digits without testing the end each
        // time.
        if (pos_ + 4 > text_.size())
            return std::nullopt;
        std::uint32_t c = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            c <<= 4;
            if (h >= '0' && h <= '9')
                c |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                c |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                c |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return std::nullopt;
        }
        return c;
    }
    std::optional<std::string> string()
    {
        if (!eat('"'))
            return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return std::nullopt;
            char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                auto c1 = hex4();
                if (!c1)
                    return std::nullopt;
                std::uint32_t code = *c1;
                if (code >= 0xD800 && code < 0xDC00 && word("\\u")) {
                    auto c2 = hex4();
                    if (!c2)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*c2 - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves.
            default: out += e;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }
    std::optional<Json> value(int depth)
    {
        // Bounds the recursion, so deeply nested input returns nullopt instead of exhausting the
        // stack. The outermost value has depth 0.
        if (depth > 64)
            return std::nullopt;
        space();
        if (pos_ >= text_.size())
            return std::nullopt;
        char c = text_[pos_];
        Json j;
        if (c == '{') {
            ++pos_;
            Json::Object members;
            // The empty object is settled here, because the loop below demands a member on each
            // pass; that also makes a trailing comma an error.
            if (!eat('}')) {
                do {
                    auto key = string();
                    if (!key || !eat(':'))
                        return std::nullopt;
                    auto v = value(depth + 1);
                    if (!v)
                        return std::nullopt;
                    // A repeated key keeps its last value.
                    members[*key] = std::move(*v);
                } while (eat(','));
                if (!eat('}'))
                    return std::nullopt;
            }
            j.value = std::move(members);
        } else if (c == '[') {
            ++pos_;
            Json::Array items;
            if (!eat(']')) {
                do {
                    auto v = value(depth + 1);
                    if (!v)
                        return std::nullopt;
                    items.push_back(std::move(*v));
                } while (eat(','));
                if (!eat(']'))
                    return std::nullopt;
            }
            j.value = std::move(items);
        } else if (c == '"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            j.value = std::move(*s);
        } else if (word("true")) {
            j.value = true;
        } else if (word("false")) {
            j.value = false;
        } else if (word("null")) {
            j.value = nullptr;
        } else {
            std::size_t start = pos_;
            while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]))
                ++pos_;
            if (start == pos_)
                return std::nullopt;
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            j.value = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
        }
        return j;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// One shared null with static lifetime, so operator[] can return a reference even when nothing was
// found.
Json const& null_json()
{
    static Json const none;
    return none;
}

int rounded(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

Json const& Json::operator[](std::string const& key) const
{
    // A missing key and a value that is not an object both give null, so lookups can be chained
    // without checks between them.
    if (auto* object = std::get_if<Object>(&value))
        if (auto it = object->find(key); it != object->end())
            return it->second;
    return null_json();
}

double Json::number() const
{
    auto* n = std::get_if<double>(&value);
    return n ? *n : 0.0;
}

bool Json::boolean() const
{
    auto* b = std::get_if<bool>(&value);
    return b && *b;
}

std::string Json::text() const
{
    auto* s = std::get_if<std::string>(&value);
    return s ? *s : std::string();
}

Json::Array const& Json::items() const
{
    // Static because a reference is returned; a loop over a value of another kind then runs zero
    // times.
    static Array const none;
    auto* a = std::get_if<Array>(&value);
    return a ? *a : none;
}

Json::Object const& Json::members() const
{
    static Object const none;
    auto* o = std::get_if<Object>(&value);
    return o ? *o : none;
}

std::optional<Json> parse_json(std::string_view text) { return JsonParser(text).document(); }

std::optional<PageQuery> page_query_from(Json const& answer)
{
    auto const& result = answer["result"];
    // An absent "error" reads as null, so only an answer that carries one is refused here.
    if (result.is_null() || !result["error"].is_null())
        return std::nullopt;
    // A missing or non-positive ratio would collapse every element to nothing; 1.0 leaves the
    // sizes as reported.
    double ratio = result["ratio"].number() > 0 ? result["ratio"].number() : 1.0;
    double ox = answer["x"].number(), oy = answer["y"].number();
    PageQuery q;
    q.title = result["title"].text();
    q.focus = result["focus"].boolean();
    q.active = result["active"].text();
    for (auto const& e : result["elements"].items()) {
        PageElement el;
        el.tag = e["tag"].text();
        el.id = e["id"].text();
        el.cls = e["cls"].text();
        el.text = e["text"].text();
        el.value = e["value"].text();
        for (auto const& [name, v] : e["attrs"].members())
            el.attrs[name] = v.text();
        el.checked = e["checked"].boolean();
        el.disabled = e["disabled"].boolean();
        el.visible = e["visible"].boolean();
        el.focused = e["focused"].boolean();
        // Only the element's own offset is scaled; the answer's origin is added as it is. With
        // origin 100, offset 10.4 and ratio 1.5, x is 115.6, rounded to 116. Width and height take
        // the ratio but no origin.
        el.x = rounded(ox + e["x"].number() * ratio);
        el.y = rounded(oy + e["y"].number() * ratio);
        el.width = rounded(e["width"].number() * ratio);
        el.height = rounded(e["height"].number() * ratio);
        q.elements.push_back(std::move(el));
    }
    return q;
}

// Failure is not reported here: listener_ stays -1, and each later ask() returns nullopt.
ProbeSocket::ProbeSocket(std::filesystem::path path)
    : path_(std::move(path))
{
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto text = path_.string();
    // The name must leave room for its terminating zero, which the zeroed addr supplies after the
    // memcpy.
    if (text.size() >= sizeof addr.sun_path) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

ProbeSocket::~ProbeSocket()
{
    disconnect();
    if (listener_ >= 0)
        ::close(listener_);
    // Binding created a file at this path, which closing the socket does not remove. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void ProbeSocket::disconnect()
{
    if (connection_ >= 0)
        ::close(connection_);
    connection_ = -1;
    // A half-received line from the old connection must not be joined to the first bytes of the
    // next one. next_id_ carries on, so numbers are not reused after a reconnect.
    pending_.clear();
}

bool ProbeSocket::connect(std::chrono::milliseconds limit)
{
    // An existing connection is kept until disconnect(), which ask() also calls when sending fails
    // or the peer has closed.
    if (connection_ >= 0)
        return true;
    if (listener_ < 0)
        return false;
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

std::optional<std::string> ProbeSocket::ask(std::string const& page, std::string const& selector,
                                            std::chrono::milliseconds limit)
{
    // Taken before connect(), so time spent waiting for the program to connect counts against the
    // same limit.
    auto deadline = Clock::now() + limit;
    if (!connect(limit))
        return std::nullopt;
    auto id = next_id_++;
    std::string line = std::to_string(id) + " " + page + " " + selector + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process. After a partial send the connection is dropped, since the next query would
    // run into the unfinished line.
    if (::send(connection_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        disconnect();
        return std::nullopt;
    }
    // The closing comma keeps query 1 from accepting the answer to query 12.
    std::string const head = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
        // Answers to queries that timed out earlier may still come first: they are dropped.
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
            auto answer = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (answer.starts_with(head))
                return answer;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{connection_, POLLIN, 0};
        // A timeout or an interrupted wait goes round again, where the remaining time decides
        // whether to give up.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[8192];
        auto n = ::recv(connection_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed the connection, so no answer can follow.
        if (n <= 0) {
            disconnect();
            return std::nullopt;
        }
        // A read may end in the middle of a line or hold several; the next pass takes out the
        // complete ones and leaves the rest here.
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace sorvel::test
