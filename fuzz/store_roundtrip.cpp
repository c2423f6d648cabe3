// One store's strict reader: a text that reads is written back by the serialiser and reads
// again to the same record, and writing that record gives the same bytes again.
// Built once per store with STORE naming it (parse_STORE / serialise_STORE).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "core/stores.h"

#define SORVEL_JOIN2(a, b) a##b
#define SORVEL_JOIN(a, b) SORVEL_JOIN2(a, b)

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const first = SORVEL_JOIN(parse_, STORE)(text);
    if (!first)
        return 0;
    auto const written = SORVEL_JOIN(serialise_, STORE)(*first);
    auto const second = SORVEL_JOIN(parse_, STORE)(written);
    if (!second) {
        std::fprintf(stderr, "the written store does not read again:\n%s\n", written.c_str());
        std::abort();
    }
    if (!(*second == *first)) {
        std::fprintf(stderr, "the written store reads to other records:\n%s\n", written.c_str());
        std::abort();
    }
    if (SORVEL_JOIN(serialise_, STORE)(*second) != written) {
        std::fprintf(stderr, "writing the store again gives other bytes:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
