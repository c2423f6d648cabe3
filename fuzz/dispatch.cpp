// A command text from an interface page, on a browser started on the recording double.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chrome/dispatch.h"
#include "support/app_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    sorvel::test::AppFixture app;
    app.start();
    sorvel::dispatch_command(*app.state, std::string_view(reinterpret_cast<char const*>(data), size));
    app.drain();
    return 0;
}
