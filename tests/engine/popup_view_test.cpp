// New-window requests on the engine: the "create" signal gets its view from
// the loop thread while a worker thread waits for it, as the program does it.
#include "engine/harness.h"

#include "platform/gtk/gtk_backend.h"

#include <deque>
#include <future>

using namespace sorvel;
using namespace sorvel::test;
using platform::NewWindowRequest;
using platform::WebView;
namespace gtk = sorvel::platform::gtk;

namespace {

struct Popup {
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<WebView> view;
    std::shared_ptr<ViewLog> log = std::make_shared<ViewLog>();
    std::vector<NewWindowRequest> features;
    int closes = 0;
};

// The loop's part: requests that worker threads hand over, answered on the
// loop thread with a window and a view related to the opener.
class PopupViewTest : public GtkTestAtOrigin {
protected:
    void SetUp() override
    {
        GtkTestAtOrigin::SetUp();
        if (HasFatalFailure())
            return;
        gtk::waiting_drain() = &m_waiting;
    }

    void TearDown() override
    {
        gtk::waiting_drain() = nullptr;
        popups.clear();
        GtkTest::TearDown();
    }

    // What a tab's view is given: the request waits for the loop thread.
    std::function<WebView*(NewWindowRequest const&)> handler()
    {
        return [this](NewWindowRequest const& request) -> WebView* {
            auto reply = std::make_shared<std::promise<WebView*>>();
            auto answer = reply->get_future();
            {
                std::lock_guard lock(m_mutex);
                m_pending.emplace_back(request, reply);
            }
            gtk::loop_bell().ring();
            return answer.get();
        };
    }

    std::vector<std::unique_ptr<Popup>> popups;

private:
    void answer_pending()
    {
        for (;;) {
            std::pair<NewWindowRequest, std::shared_ptr<std::promise<WebView*>>> next;
            {
                std::lock_guard lock(m_mutex);
                if (m_pending.empty())
                    return;
                next = std::move(m_pending.front());
                m_pending.pop_front();
            }
            auto popup = std::make_unique<Popup>();
            platform::WindowOptions window_options;
            window_options.title = "Sorvel";
            window_options.logical_width = 520;
            window_options.logical_height = 720;
            auto made = toolkit->create_window(window_options);
            ASSERT_TRUE(made.has_value());
            popup->window = std::move(*made);
            platform::WebViewOptions options;
            auto size = popup->window->client_size();
            options.bounds = {0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
            options.opener = next.first.opener;
            options.on_title = [log = popup->log](std::string const& title) { log->titles.push_back(title); };
            options.on_message = [log = popup->log](std::string const& text) { log->messages.push_back(text); };
            auto* raw = popup.get();
            options.on_window_features = [raw](NewWindowRequest const& features) { raw->features.push_back(features); };
            options.on_close = [raw] { ++raw->closes; };
            auto view = toolkit->create_web_view(*popup->window, std::move(options));
            ASSERT_TRUE(view.has_value()) << view.error();
            popup->view = std::move(*view);
            next.second->set_value(popup->view.get());
            popups.push_back(std::move(popup));
        }
    }

    std::mutex m_mutex;
    std::deque<std::pair<NewWindowRequest, std::shared_ptr<std::promise<WebView*>>>> m_pending;
    platform::DrainHandler m_waiting = [this]() -> std::optional<int> {
        answer_pending();
        return std::nullopt;
    };
};

// A page that opens a window where the user clicks, and reports what it got.
std::string opener_page(std::string const& url, std::string const& features)
{
    return "<body style='margin:0'><div style='width:200px;height:200px'></div><script>"
           "onmousedown = () => { const w = window.open('" +
           url + "', '', '" + features +
           "');"
           " report('opened ' + (w !== null)); };</script></body>";
}

TEST_F(PopupViewTest, APopupViewIsRelatedToItsOpenerAndTheEngineLoadsTheRequestIntoIt)
{
    HttpServer server;
    server.add("/emergente", "<title>Emergente</title><script>document.cookie = 'emergente=1; path=/';"
                             " report('popup sees ipc: ' + typeof window.ipc);"
                             " report('nested ' + (window.open('/otra') !== null));</script>");
    server.add("/galleta", "<script>report('cookie ' + (document.cookie || 'none'))</script>");
    server.add("/abre", opener_page(server.url("/emergente"), "width=400,height=300"));
    for (bool is_private : {true, false}) {
        popups.clear();
        auto log = std::make_shared<ViewLog>();
        auto options = options_for(log);
        options.url = server.url("/abre");
        options.private_mode = is_private;
        options.on_new_window = handler();
        auto view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
        run_command({"xdotool", "mousemove", "50", "50", "click", "1"});
        ASSERT_TRUE(wait_until([&] { return log->has_message("opened true"); })) << is_private;
        ASSERT_EQ(popups.size(), 1u);
        auto& popup = *popups.front();
        ASSERT_TRUE(wait_until([&] { return !popup.log->titles.empty() && popup.log->titles.back() == "Emergente"; }));
        // Once, though the engine says it is ready and then commits the document.
        ASSERT_EQ(popup.features.size(), 1u);
        EXPECT_EQ(popup.features.back().width, 400);
        EXPECT_EQ(popup.features.back().height, 300);

        // The engine runs the opener's scripts in the popup and hands their
        // messages to the opener's handler; the popup's page has no channel of
        // its own, and a popup opens no further popups.
        ASSERT_TRUE(wait_until([&] { return log->has_message("nested false"); }));
        EXPECT_TRUE(log->has_message("popup sees ipc: undefined")) << testing::PrintToString(log->messages);
        EXPECT_TRUE(popup.log->messages.empty());
        EXPECT_EQ(popups.size(), 1u);

        // The popup shares its opener's profile, and a private one stays private.
        auto check_log = std::make_shared<ViewLog>();
        auto check = load_view(check_log, server.url("/galleta"));
        ASSERT_TRUE(wait_until([&] { return check_log->messages.size() >= 1; }));
        EXPECT_EQ(check_log->messages.front(), is_private ? "cookie none" : "cookie emergente=1");

        // The page's window.close() is the engine's to report.
        EXPECT_EQ(popup.closes, 0);
        popup.view->evaluate_script("window.close()");
        EXPECT_TRUE(wait_until([&] { return popup.closes == 1; }));
    }
}

// A request the engine no longer holds open gets no view: its opener may be gone.
TEST_F(PopupViewTest, AnOpenerWhoseRequestIsOverGetsNoView)
{
    HttpServer server;
    server.add("/emergente", "<title>Emergente</title>");
    server.add("/abre", opener_page(server.url("/emergente"), ""));
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.url = server.url("/abre");
    std::shared_ptr<platform::NewWindowOpener> kept;
    options.on_new_window = [&kept](NewWindowRequest const& request) -> WebView* {
        kept = request.opener;
        return nullptr;
    };
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    run_command({"xdotool", "mousemove", "50", "50", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return log->has_message("opened false"); }));
    ASSERT_TRUE(kept);
    platform::WebViewOptions late;
    late.opener = kept;
    auto made = toolkit->create_web_view(*window, std::move(late));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "la petición de ventana nueva ya no espera");
}

}  // namespace
