#pragma once
// What the user is told about each download.

#include <string>

#include "platform/platform.h"

namespace sorvel {

// "Descargando informe.pdf…", "Descargado: informe.pdf" or
// "No se pudo descargar informe.pdf: " and the reason.
std::string download_toast(platform::DownloadEvent const& download);

}  // namespace sorvel
