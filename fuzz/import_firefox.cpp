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

// A folder of its own for one input, removed again when the input is done: libFuzzer often leaves
// by _Exit, so nothing may wait for the end of the process. The database layer's log and shared
// index beside the file go with it and never reach the next input.
class InputFolder {
public:
    InputFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "sorvel_fuzz_places_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~InputFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    InputFolder(InputFolder const&) = delete;
    InputFolder& operator=(InputFolder const&) = delete;
    fs::path const& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    InputFolder const folder;
    fs::path const database = folder.path() / "places.sqlite";
    int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
