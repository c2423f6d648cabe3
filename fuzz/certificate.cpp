// The fields of a certificate as the site panel shows them, read from DER bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "site/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    auto const fields = parse_certificate_der(std::span<unsigned char const>(data, size));
    // The result goes to the overlay as JSON, whatever the bytes held.
    (void)certificate_result_json("example.test", fields);
    return 0;
}
