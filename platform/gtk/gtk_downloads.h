#pragma once
// Downloads: each saved under a free name in the Downloads folder.

#include "platform/platform.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace sorvel::platform::gtk {

using DownloadSinkSlot = std::shared_ptr<std::function<void(DownloadEvent const&)>>;

// Every download of `context` reports to the sink held by the slot.
void watch_downloads(WebKitWebContext* context, DownloadSinkSlot const& sink);

// The running download the sink numbered `id` stops, reported as Cancelled.
void cancel_download(std::uint64_t id);
// The desktop's program for the file's type opens it.
void open_file(std::string const& path);
// The file manager shows the file selected (its ShowItems call on the
// session bus), or else the folder that holds it is opened.
void show_file(std::string const& path);

// The user's Downloads folder, made when missing; the home folder when it
// cannot be made.
std::string downloads_folder();
// For tests: downloads go to `folder` (made by the caller); empty restores
// the user's folder.
void set_downloads_folder(std::string folder);

// The name a suggested file name is saved under before numbering.
std::string download_file_name(std::string const& suggested);
// The longest name a download is given, in bytes: file systems take 255, and
// until a download ends the engine writes it under its name + ".wkdownload".
inline constexpr std::size_t DOWNLOAD_NAME_LIMIT = 255 - std::string_view(".wkdownload").size();
// `name` with " (number)" before its extension, no number for 0, within
// DOWNLOAD_NAME_LIMIT.
std::string numbered_download_name(std::string const& name, int number);
// Creates the first free numbered name of `suggested` in `folder` as an
// empty file; gives its path and its name.
std::expected<std::pair<std::string, std::string>, std::string> reserve_download_path(std::string const& folder,
                                                                                    std::string const& suggested);

}  // namespace sorvel::platform::gtk
