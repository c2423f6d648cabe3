#include "tabs/load_failure.h"

#include "core/assets.h"
#include "core/data_dir.h"
#include "core/model.h"
#include "core/url.h"

namespace sorvel {

namespace {

std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view marker, std::string const& value)
{
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

bool worth_retrying_over_http(platform::LoadFailure::Cause cause)
{
    using Cause = platform::LoadFailure::Cause;
    // A certificate the engine refused is not retried: that is exactly where
    // someone in the middle would want the browser to give up on https.
    return cause == Cause::Refused || cause == Cause::TimedOut || cause == Cause::Tls;
}

// The engine reports the address as it parsed it ("https://a.example/" for
// "https://a.example"), so both are compared in that form.
bool same_address(std::string const& reported, std::string const& asked)
{
    auto a = parse_url(reported), b = parse_url(asked);
    return a && b ? a->href() == b->href() : reported == asked;
}

// The buttons of an error page; the tab's bridge turns their clicks into
// PageRetry and PageInsecureContinue.
std::string retry_button(std::string_view label)
{
    return "<button id=\"sorvel-reintentar\" type=\"button\">" + std::string(label) + "</button>";
}
constexpr std::string_view HTTP_BUTTON =
    "<button id=\"sorvel-http\" type=\"button\">Continuar a la versión no segura (http)</button>";

// error.html with its texts (escaped here) and its buttons.
std::string error_page(std::string const& title, std::string const& cause, std::string const& detail,
                       std::string_view buttons)
{
    std::string page(asset("error.html"));
    replace_all(page, "{{TITLE}}", escape_html(title));
    replace_all(page, "{{CAUSE}}", escape_html(cause));
    replace_all(page, "{{DETAIL}}", escape_html(detail));
    replace_all(page, "{{BUTTONS}}", std::string(buttons));
    return page;
}

// The tab shows one of our pages for `uri`, which its retry button loads again.
void show_failure_page(AppState& state, Tab& tab, std::string const& uri, std::string const& page)
{
    tab.failed_url = uri;
    tab.url = uri;
    tab.loading = false;
    tab.secure = false;
    tab.view->show_error_page(page, uri);
    mark_store(state, StoreId::session);
}

// Someone on the path can make any https connection fail: plain http is
// only ever the user's choice, made once per host for as long as the program
// runs. Whether it was made decides between loading it and offering it.
void offer_insecure(AppState& state, Tab& tab, platform::LoadFailure const& failure, std::string retry)
{
    auto host = host_key(retry);
    if (state.insecure_hosts.contains(host)) {
        debug_log("sin https, http ya elegido: " + retry);
        tab.url = retry;
        tab.view->navigate(retry);
        mark_store(state, StoreId::session);
        return;
    }
    tab.http_retry = std::move(retry);
    show_failure_page(state, tab, failure.uri, insecure_offer_html(failure, host));
}

}  // namespace

std::string insecure_offer_html(platform::LoadFailure const& failure, std::string const& host)
{
    return error_page("La conexión segura con " + host + " no está disponible",
                      failure_cause_text(failure.cause, host) +
                          " La versión http de la página no va cifrada: cualquiera en el camino puede leerla o "
                          "cambiarla.",
                      failure.uri, retry_button("Reintentar") + std::string(HTTP_BUTTON));
}

std::string failure_cause_text(platform::LoadFailure::Cause cause, std::string const& host)
{
    using Cause = platform::LoadFailure::Cause;
    switch (cause) {
    case Cause::NoHost:
        return "No se encuentra el servidor " + host +
               ". Comprueba que la dirección esté bien escrita y que haya conexión a la red.";
    case Cause::Refused:
        return host +
               " ha rechazado la conexión. Puede que el servidor no esté en marcha o que no atienda en ese puerto.";
    case Cause::TimedOut: return host + " ha tardado demasiado en responder.";
    case Cause::Certificate:
        return "El certificado de " + host +
               " no es de confianza, así que la conexión no es segura y no se ha abierto la página.";
    case Cause::Tls: return "No se ha podido establecer una conexión segura con " + host + ".";
    case Cause::Blocked: return "Este puerto está bloqueado por seguridad.";
    case Cause::Other: break;
    }
    return "No se ha podido cargar la página de " + host + ".";
}

std::string error_page_html(platform::LoadFailure const& failure, bool retry)
{
    std::string host = host_key(failure.uri);
    if (host.empty())
        host = failure.uri;
    // The engine describes other failures in English: the cause says it in
    // the user's words, and the engine's text goes to the debug log.
    bool our_words = failure.cause == platform::LoadFailure::Cause::Certificate && !failure.detail.empty();
    return error_page("No se puede acceder a " + host, failure_cause_text(failure.cause, host),
                      our_words ? failure.uri + " · " + failure.detail : failure.uri,
                      retry ? retry_button("Reintentar") : std::string());
}

void handle_tab_load_failed(AppState& state, TabLoadFailed const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || tab->settings_page || !tab->view)
        return;
    debug_log("carga fallida: " + event.failure.uri + ": " + event.failure.detail);
    auto retry = std::move(tab->http_retry);
    tab->http_retry.reset();
    if (retry && same_address(event.failure.uri, "https://" + retry->substr(7)) &&
        worth_retrying_over_http(event.failure.cause)) {
        offer_insecure(state, *tab, event.failure, std::move(*retry));
        return;
    }
    show_failure_page(state, *tab, event.failure.uri, error_page_html(event.failure));
}

std::string crash_page_html(std::string const& uri)
{
    return error_page("Esta página ha dejado de funcionar",
                      "El proceso que mostraba la página se ha cerrado, quizá por falta de memoria. "
                      "Vuelve a cargarla para seguir.",
                      uri, retry_button("Volver a cargar"));
}

void handle_tab_process_ended(AppState& state, TabProcessEnded const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || !tab->view)
        return;
    if (tab->settings_page) {
        // Its page announces itself again and gets the whole state, bookmarks included.
        if (rebuild_allowed(tab->rebuilds, std::chrono::steady_clock::now(), "de configuración"))
            tab->view->reload();
        return;
    }
    debug_log("proceso de la página terminado: " + tab->url);
    // The retry button loads the address again, as after a failed load.
    auto const uri = tab->url;
    show_failure_page(state, *tab, uri, crash_page_html(uri));
}

void handle_page_insecure_continue(AppState& state, PageInsecureContinue const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || !tab->view || !tab->http_retry || tab->failed_url.empty() || tab->failed_url != tab->url)
        return;
    auto address = std::move(*tab->http_retry);
    tab->http_retry.reset();
    tab->failed_url.clear();
    state.insecure_hosts.insert(host_key(address));
    debug_log("http elegido por el usuario: " + address);
    tab->url = address;
    tab->view->navigate(address);
    mark_store(state, StoreId::session);
}

void handle_page_retry(AppState& state, PageRetry const& event)
{
    auto* tab = find_tab(state, event.tab);
    if (!tab || !tab->view || tab->failed_url.empty() || tab->failed_url != tab->url)
        return;
    auto address = std::move(tab->failed_url);
    tab->failed_url.clear();
    tab->view->navigate(address);
}

}  // namespace sorvel
