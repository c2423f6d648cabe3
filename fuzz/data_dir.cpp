// The start-up load of a whole data folder. The input is split at NUL bytes into the texts of
// settings.json, session.json, history.json, bookmarks.json and permissions.json (in that
// order); a store with no part is absent from the folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/records.h"
#include "core/stores.h"
#include "support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    static test::TempDir const dir;
    static char const* const files[] = {SETTINGS_FILE, SESSION_FILE, HISTORY_FILE, BOOKMARKS_FILE,
                                        PERMISSIONS_FILE};
    std::string_view rest(reinterpret_cast<char const*>(data), size);
    bool more = size > 0;
    for (auto const* file : files) {
        auto const path = dir.path() / file;
        if (!more) {
            std::filesystem::remove(path);
            continue;
        }
        auto const nul = rest.find('\0');
        more = nul != std::string_view::npos;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << rest.substr(0, nul);
        rest.remove_prefix(more ? nul + 1 : rest.size());
    }

    auto const settings = load_settings_migrated(dir.path());
    if (settings.home == EARLIER_DEFAULT_HOME)
        std::abort();
    // What the migration wrote must read back as what start-up goes on with.
    if (!(load_settings(dir.path()) == settings))
        std::abort();
    (void)load_session(dir.path());
    (void)load_history(dir.path());
    (void)load_bookmarks(dir.path());
    (void)load_permissions(dir.path());
    return 0;
}
