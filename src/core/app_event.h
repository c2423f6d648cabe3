#pragma once
// Everything that happens reaches the event loop as one of these.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/event_queue.h"
#include "platform/platform.h"

namespace sorvel {

using TabId = std::uint32_t;

struct ChromeCommand {
    std::string text;
    std::optional<TabId> settings_tab;  // set when a settings-page tab posted it
};
struct PageFullscreen {
    TabId tab = 0;
    bool on = false;
};
struct PageClicked { };
struct PageF11 { };
struct TabTitleChanged {
    TabId tab = 0;
    std::string title;
};
struct TabSecurityChanged {
    TabId tab = 0;
    bool secure = false;
};
enum class LoadingState { Unchanged, Started, Finished };
struct TabUrlChanged {
    TabId tab = 0;
    std::string url;
    LoadingState loading = LoadingState::Unchanged;
};
// The answer is the view that is to show the new window, or null to refuse.
// The view belongs to the popup in AppState; the engine only attaches it.
using PopupReply = std::promise<platform::WebView*>;
struct PopupRequested {
    platform::NewWindowRequest features;
    std::shared_ptr<PopupReply> reply;
};
struct PopupCloseRequested {
    platform::WindowId window = 0;
};
struct PopupTitleChanged {
    platform::WindowId window = 0;
    std::string title;
};
// The size the page asked for, when the engine learns it only after the
// popup's window has been made.
struct PopupSizeRequested {
    platform::WindowId window = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
struct CertificateResult {
    std::string host;
    std::string result;  // JSON text of the certificate fields or of the error object
};
// The system's sizing codes of the five edge strips.
enum class EdgeCode : std::uint8_t { Left = 1, Right = 2, Bottom = 6, BottomLeft = 7, BottomRight = 8 };
struct EdgePressed {
    EdgeCode code = EdgeCode::Left;
};
struct DiagnosticStep {
    std::uint8_t code = 0;
};

using AppEvent = std::variant<ChromeCommand, PageFullscreen, PageClicked, PageF11, TabTitleChanged,
                              TabUrlChanged, TabSecurityChanged, PopupRequested, PopupCloseRequested, PopupTitleChanged,
                              PopupSizeRequested, CertificateResult, EdgePressed, DiagnosticStep>;

// The loop also carries the toolkit's window events, so that both kinds are
// handled in one order and never while a handler runs.
using LoopEvent = std::variant<AppEvent, platform::WindowEvent>;
using Proxy = platform::EventProxy<LoopEvent>;

inline bool post(Proxy const& proxy, AppEvent event)
{
    return proxy && proxy->post(LoopEvent(std::move(event)));
}

}  // namespace sorvel
