#pragma once
// The downloads of this run and of earlier ones: what the user is told of
// each, the list the Descargas section shows, and its commands.

#include <string>

#include "core/app_state.h"
#include "core/commands.h"
#include "platform/platform.h"

namespace sorvel {

// "Descargando informe.pdf…", "Descargado: informe.pdf" or
// "No se pudo descargar informe.pdf: " and the reason; empty when the user
// is told nothing (progress, a download the user cancelled).
std::string download_toast(platform::DownloadEvent const& download);

// The list as read at start-up, newest first.
void load_download_list(AppState& state, std::vector<DownloadRecord> records);

// One report of the toolkit: a new download goes to the top of the list (the
// oldest beyond the limit leave it), progress updates its entry, an end
// gives its state. A start and an end rewrite downloads.json; every report
// pushes the state, so the toolbar button and the section follow.
void handle_download_reported(AppState& state, platform::DownloadEvent const& download);

// How far the downloads under way are: their count, and the share of their
// announced bytes received, 0 to 100, or -1 while a size is unknown.
struct DownloadProgress {
    std::size_t running = 0;
    int percent = -1;
};
DownloadProgress download_progress(AppState const& state);

// dlcancel, dlretry, dlopen, dlfolder, dlremove: each names an entry of the
// list by its "id".
void register_download_commands(CommandTable& table);

}  // namespace sorvel
