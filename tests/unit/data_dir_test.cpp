/*
 * Checks, on real files, which folder the program picks for its data and what debug_log leaves on
 * disk. The tests work in a TempDir and set or clear XDG_CONFIG_HOME through ScopedEnv before
 * calling the resolver or the log, then look at the returned path, the created folders, their
 * modes and the log's bytes. debug_log takes its folder from that same environment, so the setting
 * has to be in place before the first call.
 */
#include "core/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Keeps the nine permission bits alone, so the file type does not disturb a comparison. info
// starts zeroed: a path that cannot be examined reads as 0 and fails against 0700 or 0600.
unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(ResolveDataDir, PortableMarkerPutsDataBesideTheExecutable)
{
    TempDir dir;
    // A usable config folder is offered too, so the marker has something to win against; it must
    // not even be created.
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
    dir.write("bin/sorvel", "");
    dir.write("bin/portable.txt", "");
    EXPECT_EQ(resolve_data_dir_for(dir / "bin/sorvel"), dir / "bin/data");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "bin/data"));
    EXPECT_EQ(mode_of(dir / "bin/data"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));

    // Any kind of entry is a marker; removing it moves the next resolution.
    std::filesystem::remove(dir / "bin/portable.txt");
    // A folder under the marker's name this time.
    std::filesystem::create_directory(dir / "bin/portable.txt");
    EXPECT_EQ(resolve_data_dir_for(dir / "bin/sorvel"), dir / "bin/data");
    std::filesystem::remove(dir / "bin/portable.txt");
    // bin/data still exists here, so its presence alone does not keep the portable choice.
    EXPECT_EQ(resolve_data_dir_for(dir / "bin/sorvel"), dir / "config/Sorvel");
}

TEST(ResolveDataDir, ConfigFolderFromTheEnvironment)
{
    TempDir dir;
    dir.write("bin/sorvel", "");
    {
        // Neither xdg nor xdg/deep exists yet: the whole chain has to be created, and the new
        // parent is as private as the last folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg/deep").string());
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(resolve_data_dir_for(dir / "bin/sorvel"), dir / "xdg/deep/Sorvel");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "xdg/deep/Sorvel"));
        EXPECT_EQ(mode_of(dir / "xdg/deep"), 0700u);
        EXPECT_EQ(mode_of(dir / "xdg/deep/Sorvel"), 0700u);
        // The running program's own folder: no marker beside the test binary.
        EXPECT_EQ(resolve_data_dir(), dir / "xdg/deep/Sorvel");
    }
    // Unset, empty and relative values all count as no setting, so HOME decides.
    for (std::optional<std::string> xdg_value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relativo/config")}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", xdg_value);
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(resolve_data_dir_for(dir / "bin/sorvel"), dir / "home/.config/Sorvel");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.config/Sorvel"));
    }
}

TEST(ResolveDataDir, NoConfigFolderFallsBackToTheCurrentFolder)
{
    TempDir dir;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        // An empty executable path has no folder to hold a marker, and the result stays relative.
        EXPECT_EQ(resolve_data_dir_for({}), std::filesystem::path("./Sorvel"));
        EXPECT_TRUE(std::filesystem::is_directory(dir / "Sorvel"));
    }
    // The current folder belongs to the whole process, so it goes back before dir ends.
    std::filesystem::current_path(previous);
}

TEST(ResolveDataDir, UncreatableFolderIsStillReturned)
{
    TempDir dir;
    dir.write("file", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "file").string());
    // A regular file stands where the parent folder should be.
    EXPECT_EQ(resolve_data_dir_for({}), dir / "file/Sorvel");
}

TEST(DebugLog, AppendsLinesOnlyWhileDefined)
{
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    auto log = dir / "Sorvel/debug.log";
    {
        ScopedEnv debug("SORVEL_DEBUG", std::nullopt);
        debug_log("nada");
        EXPECT_FALSE(std::filesystem::exists(log));
    }
    {
        // Being defined is what counts: an empty value switches the log on.
        ScopedEnv debug("SORVEL_DEBUG", "");
        debug_log("tiras de borde creadas: true");
        debug_log("popup solicitado: https://\xC3\xB1.example/");
        EXPECT_EQ(test::read_file(log), "tiras de borde creadas: true\npopup solicitado: https://\xC3\xB1.example/\n");
        EXPECT_EQ(mode_of(log), 0600u);
    }
    {
        ScopedEnv debug("SORVEL_DEBUG", std::nullopt);
        debug_log("nada");
        EXPECT_EQ(test::read_file(log), "tiras de borde creadas: true\npopup solicitado: https://\xC3\xB1.example/\n");
    }
}

TEST(DebugLog, PlantedLinkIsNotFollowed)
{
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    ScopedEnv debug("SORVEL_DEBUG", "1");
    auto victim = dir.write("victim", "precious");
    std::filesystem::create_directories(dir / "Sorvel");
    std::filesystem::create_symlink(victim, dir / "Sorvel/debug.log");
    debug_log("desviada");
    EXPECT_EQ(test::read_file(victim), "precious");
}

TEST(DebugLog, UnwritableFolderIsSilent)
{
    TempDir dir;
    dir.write("file", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "file").string());
    ScopedEnv debug("SORVEL_DEBUG", "1");
    debug_log("perdida");
    // Getting here without an exception or a crash is the whole check.
    SUCCEED();
}

}  // namespace
}  // namespace sorvel
