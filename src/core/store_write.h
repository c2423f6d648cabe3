#pragma once
// What one write of a store came to. A write returns it; the save operations
// hand it to the model's list of reports, and the event loop turns that list
// into what the user is told. A write done elsewhere one day only has to bring
// its result back to that list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvel {

// The five stores of DataDir, as the user is told about them.
// tab_history goes with the session: marking the session writes both.
enum class StoreId : std::uint8_t { settings, session, history, bookmarks, permissions, downloads, tab_history };
inline constexpr std::size_t STORE_COUNT = 7;

struct StoreWrite {
    bool ok = true;
    // Why the write failed, in words for the user (Spanish); empty when it did not.
    std::string error;
    // A file found at the store's name that was not the one this program last
    // read or wrote there: the name it was kept under before being replaced.
    std::optional<std::string> changed_copy;

    explicit operator bool() const { return ok; }
};

struct StoreReport {
    StoreId store;
    StoreWrite write;
};

}  // namespace sorvel
