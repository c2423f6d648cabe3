#pragma once
// Everything that happens reaches the event loop as one of these.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
struct PopupRequested {
    platform::NewWindowRequest features;
    std::shared_ptr<std::promise<bool>> reply;
};
struct PopupCloseRequested {
    platform::WindowId window = 0;
};
struct PopupTitleChanged {
    platform::WindowId window = 0;
    std::string title;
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
// A later start of the browser on the same data folder handed its addresses
// over; none asks only for the window.
struct InstanceRequest {
    std::vector<std::string> addresses;
};
// The top document of a tab failed to load.
struct TabLoadFailed {
    TabId tab = 0;
    platform::LoadFailure failure;
};
// The user pressed the retry button of a tab's error page.
struct PageRetry {
    TabId tab = 0;
};
// A tab's page answered the program's request to close it.
struct TabCloseAnswered {
    TabId tab = 0;
    platform::CloseAnswer answer = platform::CloseAnswer::Closed;
};
struct DownloadReported {
    platform::DownloadEvent download;
};
struct DiagnosticStep {
    std::uint8_t code = 0;
};

using AppEvent = std::variant<ChromeCommand, PageFullscreen, PageClicked, PageF11, TabTitleChanged,
                              TabUrlChanged, TabSecurityChanged, PopupRequested, PopupCloseRequested, PopupTitleChanged,
                              CertificateResult, EdgePressed, DiagnosticStep, InstanceRequest, TabLoadFailed,
                              PageRetry, TabCloseAnswered, DownloadReported>;

// The loop also carries the toolkit's window events, so that both kinds are
// handled in one order and never while a handler runs.
using LoopEvent = std::variant<AppEvent, platform::WindowEvent>;
using Proxy = platform::EventProxy<LoopEvent>;

inline bool post(Proxy const& proxy, AppEvent event)
{
    return proxy && proxy->post(LoopEvent(std::move(event)));
}

}  // namespace sorvel
