#include "core/downloads.h"

namespace sorvel {

std::string download_toast(platform::DownloadEvent const& download)
{
    using Kind = platform::DownloadEvent::Kind;
    switch (download.kind) {
    case Kind::Started: return "Descargando " + download.file_name + "…";
    case Kind::Finished: return "Descargado: " + download.file_name;
    case Kind::Failed: break;
    }
    return "No se pudo descargar " + download.file_name + ": " +
           (download.error.empty() ? std::string("error desconocido") : download.error);
}

}  // namespace sorvel
