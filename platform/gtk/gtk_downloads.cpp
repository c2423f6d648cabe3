#include "platform/gtk/gtk_downloads.h"

#include <cerrno>
#include <cstring>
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
};

void report(DownloadState const& state, DownloadEvent::Kind kind, std::string error = {})
{
    if (state.sink && *state.sink)
        (*state.sink)(DownloadEvent{kind, state.file_name, std::move(error)});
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
    // A download that never got a name of its own has nothing on disk.
    if (!state->path.empty())
        unlink(state->path.c_str());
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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto* slot = static_cast<DownloadSinkSlot*>(data);
    auto* state = new DownloadState{*slot, downloads_folder(), {}, {}, false};
    g_object_set_data_full(G_OBJECT(download), "sorvel-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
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
