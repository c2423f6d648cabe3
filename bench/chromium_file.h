#pragma once
// A Chromium "Bookmarks" file for the benchmarks that read one.

#include <algorithm>
#include <string>

namespace sorvel {

// A "Bookmarks" file laid out as Chromium writes it, with the dates, GUIDs and
// meta data it keeps on every entry.
inline std::string chromium_file(int entries)
{
    std::string folders;
    for (int first = 0; first < entries; first += 100) {
        std::string children;
        for (int i = first; i < std::min(entries, first + 100); ++i) {
            if (i > first)
                children += ",";
            children += R"({"date_added":"13442293981252255","date_last_used":"0","guid":"c07b8a88-44ee-424c-)"
                        + std::to_string(100000000000 + i) + R"(","id":")" + std::to_string(i + 10)
                        + R"(","meta_info":{"power_bookmark_meta":""},"name":"Artículo )" + std::to_string(i)
                        + R"( — noticias","type":"url","url":"https://site)" + std::to_string(i % 5000)
                        + ".example.org/articulo/" + std::to_string(i) + R"("})";
        }
        if (first > 0)
            folders += ",";
        folders += R"({"children":[)" + children + R"(],"date_added":"13442293981252255","guid":"f-)"
                   + std::to_string(first) + R"(","name":"Carpeta )" + std::to_string(first / 100)
                   + R"(","type":"folder"})";
    }
    return R"({"checksum":"0","roots":{"bookmark_bar":{"children":[)" + folders
           + R"(],"name":"Bookmarks bar","type":"folder"},"other":{"children":[],"name":"Other bookmarks",)"
             R"("type":"folder"},"synced":{"children":[],"name":"Mobile bookmarks","type":"folder"}},"version":1})";
}

}  // namespace sorvel
