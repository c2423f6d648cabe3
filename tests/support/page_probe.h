#pragma once
// The test's end of SORVEL_TEST_PROBE: the socket the test makes and the
// program connects to, and the reading of the program's answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/e2e.h"

namespace sorvel::test {

// A JSON value, as far as the probe's answers need one.
struct Json {
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value = nullptr;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    Json const& operator[](std::string const& key) const;  // null when absent
    double number() const;
    bool boolean() const;
    std::string text() const;
    Array const& items() const;
    Object const& members() const;
};

// Reads one JSON text; nullopt when it is not one.
std::optional<Json> parse_json(std::string_view text);

// The answer line of the program ({"id":…,"x":…,"y":…,"result":…}) as a
// PageQuery, with the elements placed in the window; nullopt without a result.
std::optional<PageQuery> page_query_from(Json const& answer);

class ProbeSocket {
public:
    // Listens on `path` (in a folder only this user can reach).
    explicit ProbeSocket(std::filesystem::path path);
    ~ProbeSocket();
    ProbeSocket(ProbeSocket const&) = delete;
    ProbeSocket& operator=(ProbeSocket const&) = delete;

    std::filesystem::path const& path() const { return path_; }
    // Asks one query and waits for its answer line; nullopt when none comes in time.
    std::optional<std::string> ask(std::string const& page, std::string const& selector,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Forgets the program's connection: a program started again connects anew.
    void disconnect();

private:
    bool connect(std::chrono::milliseconds limit);
    std::filesystem::path path_;
    int listener_ = -1;
    int connection_ = -1;
    std::uint32_t next_id_ = 1;
    std::string pending_;
};

}  // namespace sorvel::test
