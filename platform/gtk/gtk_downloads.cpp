#include "platform/gtk/gtk_downloads.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <unistd.h>

namespace sorvel::platform::gtk {

namespace {

// What one download keeps until it ends: where its reports go, and the
// name it was given.
struct DownloadState {
    DownloadSinkSlot sink;
    std::string folder;
    std::string file_name;
    std::string path;
    bool failed = false;
    std::uint64_t id = 0;
    WebKitDownload* download = nullptr;
    bool private_mode = false;
    bool cancelled = false;  // by the program: no failure to tell of
    gint64 last_progress = 0;  // monotonic microseconds of the last Progress report
};

// The downloads under way, by their number, for cancel_download.
std::map<std::uint64_t, DownloadState*>& running()
{
    static std::map<std::uint64_t, DownloadState*> downloads;
    return downloads;
}

void report(DownloadState const& state, DownloadEvent::Kind kind, std::string error = {})
{
    if (!state.sink || !*state.sink)
        return;
    DownloadEvent event;
    event.kind = kind;
    event.file_name = state.file_name;
    event.error = std::move(error);
    event.id = state.id;
    event.path = state.path;
    event.private_mode = state.private_mode;
    if (WebKitDownload* download = state.download) {
        WebKitURIRequest* request = webkit_download_get_request(download);
        if (char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr)
            event.url = uri;
        event.received = webkit_download_get_received_data_length(download);
        WebKitURIResponse* response = webkit_download_get_response(download);
        event.total = response ? webkit_uri_response_get_content_length(response) : 0;
        double elapsed = webkit_download_get_elapsed_time(download);
        if (kind == DownloadEvent::Kind::Progress && event.total > event.received && event.received > 0 && elapsed > 0.5) {
            double rate = static_cast<double>(event.received) / elapsed;
            event.remaining_seconds = static_cast<std::int64_t>(static_cast<double>(event.total - event.received) / rate);
        }
    }
    (*state.sink)(event);
}

// Reported twice a second at most: the engine tells of every piece received.
void on_received_data(WebKitDownload*, guint64, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    if (state->failed || state->path.empty())
        return;
    gint64 now = g_get_monotonic_time();
    if (now - state->last_progress < 500000)
        return;
    state->last_progress = now;
    report(*state, DownloadEvent::Kind::Progress);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    auto reserved = reserve_download_path(state->folder, suggested ? suggested : "");
    if (!reserved) {
        state->failed = true;
        state->file_name = download_file_name(suggested ? suggested : "");
        report(*state, DownloadEvent::Kind::Failed, reserved.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    state->path = reserved->first;
    state->file_name = reserved->second;
    state->last_progress = g_get_monotonic_time();
    // The engine writes into the empty file reserved just now; it may
    // replace that one file and no other, since the name is ours alone.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, state->path.c_str());
    report(*state, DownloadEvent::Kind::Started);
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    if (state->failed)
        return;
    state->failed = true;
    running().erase(state->id);
    // A download that never got a name of its own has nothing on disk.
    if (!state->path.empty())
        unlink(state->path.c_str());
    if (state->cancelled) {
        report(*state, DownloadEvent::Kind::Cancelled);
        return;
    }
    report(*state, DownloadEvent::Kind::Failed, error && error->message ? error->message : "");
}

// Whether less came than the server announced.
bool cut_short(WebKitDownload* download)
{
    WebKitURIResponse* response = webkit_download_get_response(download);
    guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
    return announced && webkit_download_get_received_data_length(download) < announced;
}

// Also raised after a failure.
void on_finished(WebKitDownload* download, gpointer data)
{
    auto* state = static_cast<DownloadState*>(data);
    if (state->failed)
        return;
    running().erase(state->id);
    // The engine ends a download whose connection closed early as if it
    // were whole: a part of a file is not the file.
    if (cut_short(download)) {
        state->failed = true;
        if (!state->path.empty())
            unlink(state->path.c_str());
        report(*state, DownloadEvent::Kind::Failed, "la conexión se cerró antes de recibir el archivo entero");
        return;
    }
    report(*state, DownloadEvent::Kind::Finished);
}

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data)
{
    static std::uint64_t next_id = 1;
    auto* slot = static_cast<DownloadSinkSlot*>(data);
    auto* state = new DownloadState{*slot, downloads_folder(), {}, {}, false};
    state->id = next_id++;
    state->download = download;
    state->private_mode = context && webkit_web_context_is_ephemeral(context);
    running()[state->id] = state;
    g_object_set_data_full(G_OBJECT(download), "sorvel-download", state, [](gpointer p) {
        auto* state = static_cast<DownloadState*>(p);
        running().erase(state->id);
        delete state;
    });
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

std::string& folder_override()
{
    static std::string folder;
    return folder;
}

}  // namespace

std::string download_file_name(std::string const& suggested)
{
    // Only the last part of what the server suggests: a name never leads out
    // of the folder, nor names a hidden file.
    std::string name = suggested;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    while (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    std::erase(name, '\0');
    return name.empty() ? std::string("descarga") : name;
}

std::string numbered_download_name(std::string const& name, int number)
{
    // "informe.pdf" becomes "informe (1).pdf"; "archivo.tar.gz" keeps its
    // whole ending, as file managers show it.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        dot = name.size();
    else if (dot >= 5 && name.compare(dot - 4, 4, ".tar") == 0)
        dot -= 4;
    std::string stem = name.substr(0, dot);
    std::string ending = name.substr(dot);
    // An ending this long is no extension a program would look for.
    if (ending.size() > DOWNLOAD_NAME_LIMIT / 4) {
        stem = name;
        ending.clear();
    }
    std::string const mark = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
    // A server may suggest more than a file system takes in one name: the
    // stem gives way, the number and the extension stay, and the cut never
    // falls inside a UTF-8 sequence.
    std::size_t const room = DOWNLOAD_NAME_LIMIT - mark.size() - ending.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + mark + ending;
}

std::expected<std::pair<std::string, std::string>, std::string> reserve_download_path(std::string const& folder,
                                                                                    std::string const& suggested)
{
    std::string name = download_file_name(suggested);
    int last_error = 0;
    for (int number = 0; number < 10000; ++number) {
        std::string candidate = numbered_download_name(name, number);
        std::string path = folder + "/" + candidate;
        // Made here, at once and only when free, so that two downloads of
        // one name can never pick the same file, and an existing file is
        // never the one written.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            close(fd);
            return std::pair{path, candidate};
        }
        last_error = errno;
        if (last_error != EEXIST)
            break;
    }
    return std::unexpected(folder + ": " + std::strerror(last_error));
}

std::string downloads_folder()
{
    if (!folder_override().empty())
        return folder_override();
    char const* home = g_get_home_dir();
    char const* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = special && *special ? std::string(special) : std::string(home) + "/Downloads";
    if (g_mkdir_with_parents(folder.c_str(), 0700) == 0)
        return folder;
    return home;
}

void cancel_download(std::uint64_t id)
{
    auto it = running().find(id);
    if (it == running().end())
        return;
    it->second->cancelled = true;
    webkit_download_cancel(it->second->download);
}

void open_file(std::string const& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(file);
}

void show_file(std::string const& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        // A bus that goes away later must not end the program (SIGTERM).
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        const gchar* uris[] = {uri, nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            &error);
        shown = result != nullptr;
        if (result)
            g_variant_unref(result);
        g_clear_error(&error);
        g_object_unref(bus);
    }
    // No file manager answers on the bus: the folder that holds it opens.
    if (!shown) {
        GFile* folder = g_file_get_parent(file);
        if (folder) {
            gchar* folder_uri = g_file_get_uri(folder);
            g_app_info_launch_default_for_uri(folder_uri, nullptr, nullptr);
            g_free(folder_uri);
            g_object_unref(folder);
        }
    }
    g_free(uri);
    g_object_unref(file);
}

void set_downloads_folder(std::string folder)
{
    folder_override() = std::move(folder);
}

void watch_downloads(WebKitWebContext* context, DownloadSinkSlot const& sink)
{
    auto* slot = new DownloadSinkSlot(sink);
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), slot,
                          [](gpointer p, GClosure*) { delete static_cast<DownloadSinkSlot*>(p); }, GConnectFlags(0));
}

}  // namespace sorvel::platform::gtk
