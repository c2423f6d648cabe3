// A "places.sqlite" database, any bytes, written to a file of its own in a private folder and
// read as the importer reads its copy. It never crashes and never runs for long (the reader
// turns on the defensive mode and distrusts the schema); what it reads has http or https
// addresses (in any case: the query's LIKE ignores it) and UTF-8 texts.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "import/firefox.h"
#include "import_checks.h"

namespace {

namespace fs = std::filesystem;

fs::path const& folder()
{
    static fs::path const path = [] {
        std::string pattern = (fs::temp_directory_path() / "sorvel_fuzz_places_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return fs::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    fs::path const database = folder() / "places.sqlite";
    // What a run left beside the database (a log, a shared-memory index) must not reach the next.
    std::error_code ec;
    for (auto const* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(database.string() + suffix, ec);
    int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        auto put = ::write(fd, data + done, size - done);
        if (put <= 0)
            std::abort();
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
    if (auto result = read_firefox_bookmarks(database))
        fuzz::check_bookmarks(*result, true, true);
    return 0;
}
