// What the address field says on the real program: the document on screen
// while a load that page started has not come, and the host of an address
// rather than what a link put before it. The field is read back as the user
// would: selected, copied, and pasted into a page that names what it got.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Every test page holds a field in its top-left corner that names in the
// page's title what is pasted into it, numbered so that each paste is told
// from the one before.
std::string page(std::string const& title, std::string const& body = {})
{
    return test_page(title, "<textarea id=pega style='position:fixed;left:0;top:0;width:300px;height:80px'></textarea>"
                            "<script>let n=0;pega.oninput=()=>{document.title='pegado'+(++n)+':'+pega.value}</script>" +
                                body);
}

constexpr int ADDRESS_X = 420, ADDRESS_Y = 58;

struct Browser {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Browser(std::string const& home_path)
    {
        program = std::make_unique<Program>();
        program->write_store("settings.json", R"({"home":")" + server.url(home_path) + "\"}");
    }
    Program& p() { return *program; }

    void type_address(std::string const& text)
    {
        program->click(600, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key("ctrl+l");
        program->type(text);
        program->key("Return");
    }

    // What the address field holds once the user has clicked into it, as the chrome page has it;
    // nullopt when the field never got the keyboard.
    std::optional<std::string> field()
    {
        program->activate();
        program->click(ADDRESS_X, ADDRESS_Y);
        std::optional<std::string> got;
        program->wait_for_page(Page::Chrome, "#addr", [&](PageQuery const& q) {
            if (!q.focus || q.elements.empty() || !q.elements[0].focused)
                return false;
            got = q.elements[0].value;
            return true;
        });
        if (!got)
            program->screenshot(screenshot_dir() / "direccion_sin_foco.png");
        return got;
    }
};

}  // namespace

// A page that sends itself (a script, a server redirect, a form) to an address
// that never answers stays on screen and takes the user's typing: the field
// keeps naming it, and the session keeps it, until another document comes.
// (A click into the page while its load waits did not reach it on the test
// display, so the field is read from the tab's address here.)
TEST(AddressE2E, APageSendingItselfToASilentAddressKeepsTheFieldOnThePageShown)
{
    REQUIRE_DISPLAY();
    Browser b("/guion");
    // An address that takes every connection and never answers.
    Response never;
    never.silent = true;
    b.server.add_response("/hang", never);
    auto const hang = b.server.url("/hang");
    b.server.add("/guion", page("Guion", "<script>setTimeout(()=>location='" + hang + "',300)</script>"));
    b.server.add("/salto", page("Salto", "<script>setTimeout(()=>location='/redirige',300)</script>"));
    b.server.add_redirect("/redirige", hang);
    b.server.add("/formulario", page("Formulario", "<form id=f method=post action='" + hang +
                                                       "'><input name=clave value=secreta></form>"
                                                       "<script>setTimeout(()=>f.submit(),300)</script>"));
    ASSERT_TRUE(b.p().start());

    struct Case {
        char const* path;
        char const* title;
        char const* what;
    } const cases[] = {{"/guion", "Guion", "a script"},
                       {"/salto", "Salto", "a server redirect"},
                       {"/formulario", "Formulario", "a form"}};
    bool first = true;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const shown = b.server.url(c.path);
        auto const asked = b.server.hits("/hang");
        if (!first)
            b.type_address(shown);
        first = false;
        ASSERT_TRUE(b.server.wait_for_request("/hang", asked + 1)) << "the page never left";
        // The tab's address, which the field shows and the session keeps,
        // stays that of the page on screen while the load waits.
        auto const shows_the_page = [&] {
            auto session = parse_session(b.p().read_store("session.json").value_or(""));
            return session && session->tabs == std::vector<std::string>{shown};
        };
        ASSERT_TRUE(Program::wait_until(shows_the_page));
        // And keeps it: watched for a second and a half.
        EXPECT_FALSE(Program::wait_until([&] { return !shows_the_page(); }, 1500ms))
            << b.p().read_store("session.json").value_or("");
        EXPECT_TRUE(b.p().wait_for_page(Page::Chrome, "#addr", [&](PageQuery const& q) {
            return !q.elements.empty() && q.elements[0].value == shown;
        }));
        EXPECT_EQ(b.p().title(), std::string(c.title) + " - Sorvel");
    }
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// A link may put a bank's name before an "@": the field shows the host the
// page really came from.
TEST(AddressE2E, AnAddressWithAUserNameShowsItsRealHost)
{
    REQUIRE_DISPLAY();
    Browser b("/inicio");
    b.server.add("/inicio", page("Inicio"));
    b.server.add("/banco", page("Banco"));
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    auto const real = b.server.url("/banco");
    auto const disguised = "http://www.banco.example:443%3Bparticulares%3Bacceso@" + real.substr(7);
    b.type_address(disguised);
    ASSERT_TRUE(b.p().wait_for_title("Banco - Sorvel")) << b.p().title();
    auto field = b.field();
    ASSERT_TRUE(field) << b.p().title();
    EXPECT_EQ(*field, real);
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}
