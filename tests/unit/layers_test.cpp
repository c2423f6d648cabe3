// Includes run downward only: app, then diagnostics, then the interface
// (chrome/), then the features, then core/, then the platform seam. A feature
// may include another feature only along the edges listed here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of a project path such as "tabs/tabs.h" or "platform/platform.h".
std::string layer_of(std::string const& path)
{
    // These root files have no folder, so the rule below would return their full names, which
    // rank_of doesn't know. Naming "app" here puts all three in the top layer.
    if (path == "app.h" || path == "app.cpp" || path == "main.cpp")
        return "app";
    // The edges files also sit at the root, but they rank with the features.
    if (path == "edges.h" || path == "edges.cpp")
        return "edges";
    auto slash = path.find('/');
    // "tabs/tabs.h" gives "tabs". A path without a slash comes back whole and, unless it is itself
    // a layer name, has no rank.
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// Returns -1 for a layer that isn't in the table, and allowed() refuses that. A new folder
// therefore needs a row here before its includes pass.
int rank_of(std::string const& layer)
{
    static std::map<std::string, int> const ranks = {
        {"app", 5},    {"diagnostics", 4}, {"chrome", 3}, {"tabs", 2}, {"popups", 2}, {"site", 2},
        {"library", 2}, {"import", 2},     {"edges", 2},  {"core", 1}, {"platform", 0},
    };
    auto it = ranks.find(layer);
    return it == ranks.end() ? -1 : it->second;
}

// Files of one layer may include each other, even in a layer without a rank. Otherwise the target
// must rank strictly lower, so "chrome" (3) may include "core" (1) but not "diagnostics" (4).
bool allowed(std::string const& from, std::string const& to)
{
    if (from == to)
        return true;
    static std::set<std::pair<std::string, std::string>> const feature_edges = {
        {"tabs", "site"}, {"tabs", "library"}, {"popups", "tabs"}, {"popups", "site"}, {"import", "library"},
    };
    int a = rank_of(from), b = rank_of(to);
    if (a < 0 || b < 0)
        return false;
    // Equal ranks say nothing about direction between features, so the pair itself must be listed.
    // "tabs" to "site" passes and "site" to "tabs" doesn't.
    if (a == 2 && b == 2)
        return feature_edges.contains({from, to});
    return b < a;
}

std::vector<std::string> violations()
{
    fs::path const root = SORVEL_SOURCE_DIR;
    // Matches the quoted form alone, so includes in angle brackets are not looked at. Group 1 is
    // the path between the quotes.
    std::regex const include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    for (auto const* top : {"src", "platform"}) {
        for (auto const& entry : fs::recursive_directory_iterator(root / top)) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            // Platform files lie beside src, so relative to src they would start with "../" and
            // get ".." as their layer. They are measured from the root instead, which gives
            // "platform/...".
            auto relative = fs::relative(entry.path(), root / "src").generic_string();
            if (std::string(top) == "platform")
                relative = fs::relative(entry.path(), root).generic_string();
            std::string const from = layer_of(relative);
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, match, include))
                    continue;
                std::string const target = match[1];
                bool const top_level = target == "app.h" || target == "edges.h";
                if (target.find('/') == std::string::npos && !top_level)
                    continue;  // system and generated headers
                std::string const to = layer_of(target);
                if (!allowed(from, to))
                    found.push_back(relative + " includes " + target);
            }
        }
    }
    return found;
}

}  // namespace

TEST(Layers, EveryIncludeRunsDownward)
{
    // Collects the whole list before failing, so one run names each offending include.
    auto found = violations();
    std::string report;
    for (auto const& v : found)
        report += v + "\n";
    EXPECT_TRUE(found.empty()) << report;
}

TEST(Layers, TheRuleItselfRefusesUpwardIncludes)
{
    struct Case {
        char const* from;
        char const* to;
        bool ok;
    } const cases[] = {
        {"chrome", "tabs", true},    {"tabs", "chrome", false}, {"site", "chrome", false},
        {"core", "tabs", false},     {"core", "platform", true}, {"platform", "core", false},
        {"tabs", "site", true},      {"site", "tabs", false},   {"library", "tabs", false},
        {"import", "library", true}, {"app", "chrome", true},   {"chrome", "app", false},
        {"chrome", "diagnostics", false}, {"diagnostics", "chrome", true}, {"app", "diagnostics", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(allowed(c.from, c.to), c.ok) << c.from << " -> " << c.to;
}
