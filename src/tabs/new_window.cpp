#include "tabs/new_window.h"

#include <future>
#include <memory>
#include <mutex>

#include "core/data_dir.h"

namespace sorvel {

std::function<platform::WebView*(platform::NewWindowRequest const&)> new_window_handler(Proxy proxy,
                                                                                        std::chrono::milliseconds limit)
{
    auto lock = std::make_shared<std::mutex>();
    return [proxy = std::move(proxy), lock, limit](platform::NewWindowRequest const& request) -> platform::WebView* {
        std::lock_guard one_at_a_time(*lock);
        auto reply = std::make_shared<PopupReply>();
        auto answer = reply->get_future();
        debug_log("popup solicitado: " + request.uri);
        if (!post(proxy, PopupRequested{request, std::move(reply)}))
            return nullptr;
        // The loop has dropped the event, and its reply with it, when it
        // ended before handling it: that is a broken promise, not a wait.
        if (answer.wait_for(limit) != std::future_status::ready) {
            debug_log("popup: sin respuesta (se agotó el tiempo de espera)");
            return nullptr;
        }
        try {
            platform::WebView* view = answer.get();
            debug_log("popup: respuesta recibida");
            return view;
        } catch (std::future_error const& error) {
            debug_log(std::string("popup: sin respuesta (") + error.what() + ")");
            return nullptr;
        }
    };
}

}  // namespace sorvel
