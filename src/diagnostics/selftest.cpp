/*
 * Runs a timed script against the live window: a detached thread posts numbered steps, and a
 * switch on the event loop turns each into a change of the window or its panels, or into a probe
 * that logs what came of it. A change and the probe that looks at it sit in different steps, so
 * the wait between them gives the window and the pages time to settle. Page probes answer through
 * a completion, so their line can appear after the step has returned. Steps build on the state
 * earlier ones left, so their order matters.
 */
#include "diagnostics/selftest.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "chrome/layout.h"
#include "chrome/overlay.h"
#include "chrome/settings_page.h"
#include "core/data_dir.h"
#include "core/model.h"
#include "site/certificate.h"
#include "tabs/tabs.h"

namespace sorvel {

namespace {

// The value of the expression is what gets logged. An element that is missing makes the property
// access throw, and the line then ends in "null" instead of a count.
constexpr char MENU_SCRIPT[] =
    "document.getElementById('root').children.length+' filas; zoom='+document.getElementById('zv').textContent";
// Runs of white space become one space so that the panel's text stays on a single log line, and
// the cut at 300 characters bounds its length.
constexpr char SITE_SCRIPT[] = R"(document.getElementById('root').innerText.replace(/\s+/g,' ').slice(0,300))";
constexpr char SHIELD_SCRIPT[] = R"(document.getElementById('root').innerText.replace(/\s+/g,' ').slice(0,200))";
constexpr char SETTINGS_SCRIPT[] =
    "'sección activa='+document.querySelector('section.on').id+'; marcadores='+document.getElementById('count')."
    "textContent+'; restaurar='+document.getElementById('restore').checked";
constexpr char CHROME_SCRIPT[] =
    "'pestañas='+document.querySelectorAll('.tab').length+'; candado='+document.getElementById('lock').textContent+'; "
    "barra marcadores='+document.getElementById('bm').style.display";
// A key made up by the page's own script, which the page bridge is to refuse
// like any other: the two probes after it show whether the window changed.
constexpr char SYNTHETIC_F11_SCRIPT[] = "document.dispatchEvent(new KeyboardEvent('keydown',{key:'F11',bubbles:true}))";

std::string size_text(platform::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The completion writes the line whenever the engine answers; it needs
// nothing of the model for that.
void probe_page(platform::WebView& view, char const* script, char const* prefix)
{
    // The completion captures the pointer `prefix`, not a copy of the text, so it must point to
    // something that outlives the answer. The callers here pass string literals, which do.
    view.evaluate_script(script, [prefix](std::optional<std::string> result) {
        // An evaluation that fails has no value, which the engine hands back as null.
        debug_log(prefix + result.value_or("null"));
    });
}

void probe_overlay(AppState& state, char const* script, char const* prefix)
{
    // Without an open panel or its view no line is written at all, which tells this case from a
    // script that failed and logged "null".
    if (state.overlay && state.overlay->view)
        probe_page(*state.overlay->view, script, prefix);
}

void probe_settings_page(AppState& state)
{
    for (auto& tab : state.tabs) {
        if (!tab.settings_page)
            continue;
        if (tab.view)
            probe_page(*tab.view, SETTINGS_SCRIPT, "[página interna] ");
        // The search ends at the first settings tab, even when that tab has no view and so gives
        // no line.
        return;
    }
}

void probe_chrome(AppState& state)
{
    if (state.chrome_view)
        probe_page(*state.chrome_view, CHROME_SCRIPT, "[interfaz] ");
}

void probe_certificate()
{
    std::string const host = SELFTEST_CERTIFICATE_HOST;
    auto outcome = fetch_certificate(host);
    // Success and failure both give a line: the certificate's fields as JSON, or the error text
    // after the same prefix.
    debug_log("[certificado " + host + "] " + (outcome ? certificate_fields_json(*outcome) : outcome.error()));
}

void dispatch_synthetic_f11(AppState& state)
{
    if (auto* tab = active_tab(state); tab && tab->view)
        tab->view->evaluate_script(SYNTHETIC_F11_SCRIPT);
}

void select_first_page_tab(AppState& state)
{
    close_overlay(state);
    // The settings tab opened in step 14 may still be active, and the key event is meant for an
    // ordinary page. When there is no such page the active tab stays as it was, and the script
    // goes to that one.
    auto it = std::find_if(state.tabs.begin(), state.tabs.end(), [](Tab const& tab) { return !tab.settings_page; });
    if (it != state.tabs.end())
        select_tab(state, it->id);
    else
        layout(state);
}

void maximize(AppState& state)
{
    if (state.window)
        state.window->set_maximized(true);
}

}  // namespace

std::chrono::milliseconds selftest_delay(std::uint8_t step)
{
    // Steps 1 to 24 thus take 7 + 23 * 2 = 53 seconds when `sleep` really waits.
    return step == SELFTEST_FIRST_STEP ? std::chrono::seconds(7) : std::chrono::seconds(2);
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void start_selftest_thread(Proxy proxy, Sleep sleep)
{
    // The lambda owns both arguments, since the thread outlives this call. It is `mutable` because
    // resetting the captured proxy changes it.
    std::thread([proxy = std::move(proxy), sleep = std::move(sleep)]() mutable {
        for (std::uint8_t step = SELFTEST_FIRST_STEP; step <= SELFTEST_LAST_STEP; ++step) {
            sleep(selftest_delay(step));
            post(proxy, DiagnosticStep{step});
        }
        proxy.reset();
    }).detach();
}

bool start_selftest_if_asked(Proxy proxy, Sleep sleep)
{
    if (!std::getenv("SORVEL_TEST_FS"))
        return false;
    start_selftest_thread(std::move(proxy), std::move(sleep));
    return true;
}

std::string window_probe_line(std::string const& label, platform::Size inner, platform::Size outer, bool maximized,
                              bool fullscreen)
{
    return "[" + label + "] inner=" + size_text(inner) + " outer=" + size_text(outer) +
           " maximizada=" + (maximized ? "true" : "false") + " pantalla completa=" + (fullscreen ? "true" : "false");
}

void probe_window(AppState& state, std::string const& label)
{
    if (!state.window)
        return;
    auto const& window = *state.window;
    debug_log(window_probe_line(label, window.client_size(), window.outer_size(), window.is_maximized(),
                                window.is_fullscreen()));
}

void run_selftest_step(AppState& state, std::uint8_t step)
{
    switch (step) {
    case 1: set_fullscreen(state, true); break;
    case 2: probe_window(state, "A pantalla completa (desde normal)"); break;
    case 3:
        // The window leaves full screen before it is asked to maximise,
        // which a full-screen window would not do.
        set_fullscreen(state, false);
        apply_fullscreen(state);
        maximize(state);
        break;
    case 4:
        // The probe comes before the request for full screen, so the line shows the maximised
        // state that step 3 asked for.
        probe_window(state, "B maximizada");
        set_fullscreen(state, true);
        break;
    case 5: probe_window(state, "B pantalla completa (desde maximizada)"); break;
    case 6: set_fullscreen(state, false); break;
    // Full screen was entered from a maximised window, so this line shows whether leaving it
    // brought that state back.
    case 7: probe_window(state, "B restaurada"); break;
    case 8: open_overlay(state, OverlayMode::Menu, 0, 0); break;
    case 9: probe_overlay(state, MENU_SCRIPT, "[panel menú] "); break;
    case 10: open_overlay(state, OverlayMode::Site, 100, 80); break;
    case 11: probe_overlay(state, SITE_SCRIPT, "[panel sitio] "); break;
    case 12: open_overlay(state, OverlayMode::Shield, 60, 80); break;
    case 13: probe_overlay(state, SHIELD_SCRIPT, "[panel escudo] "); break;
    case 14:
        close_overlay(state);
        open_settings(state, "history");
        break;
    case 15: probe_settings_page(state); break;
    case 16: probe_chrome(state); break;
    case 17: probe_certificate(); break;
    case 18:
        select_first_page_tab(state);
        dispatch_synthetic_f11(state);
        break;
    case 19:
        // The label carries the program's own flag beside what the window reports, so the two can
        // be compared on one line.
        probe_window(state, std::string("D tras F11 (manual=") + (state.fullscreen_by_f11 ? "true" : "false") + ")");
        break;
    case 20: dispatch_synthetic_f11(state); break;
    case 21: probe_window(state, "D tras segundo F11"); break;
    default: break;  // 22 to 24 leave the last state to be looked at.
    }
}

}  // namespace sorvel
