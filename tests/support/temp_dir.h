#pragma once
// Small helpers for tests that touch the file system or the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::test {

// A fresh private folder under $TMPDIR (else /tmp), removed with its contents
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return path_; }
    std::filesystem::path operator/(std::filesystem::path const& name) const { return path_ / name; }

    // Writes `content` to path()/name (parents created) and returns the full path.
    std::filesystem::path write(std::filesystem::path const& name, std::string_view content) const;
    // Whole content of path()/name, or nullopt when it cannot be read.
    std::optional<std::string> read(std::filesystem::path const& name) const;

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_file(std::filesystem::path const& path);

}  // namespace sorvel::test
