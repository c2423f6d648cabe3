/*
 * Keeps state.downloads in step with the toolkit's reports and runs the page commands on it. An
 * entry carries two numbers: engine_id ties it to the toolkit's reports and is cleared when the
 * download ends, while id comes from next_download_id and is what the commands name. A report
 * finds or creates its entry, merges its fields, then marks the store and the pages. Cancelling
 * only asks the toolkit; the entry changes when the resulting report arrives.
 */
#include "core/downloads.h"

#include <algorithm>
#include <ctime>

#include "core/model.h"
#include "core/stores.h"

namespace sorvel {

namespace {

using Kind = platform::DownloadEvent::Kind;

// Ended entries have engine_id 0, so a search for 0 could match one of them; it is refused
// instead. The pointer holds only until the list next changes.
Download* running_download(AppState& state, std::uint64_t engine_id)
{
    if (engine_id == 0)
        return nullptr;
    auto it = std::find_if(state.downloads.begin(), state.downloads.end(),
                           [&](Download const& d) { return d.engine_id == engine_id; });
    return it == state.downloads.end() ? nullptr : &*it;
}

// A missing or non-numeric "id" becomes 0, which the id > 0 test lets match nothing, so callers
// must compare the result with end(). The comparison is made in double: 3.5 matches no entry
// rather than being cut to 3.
std::vector<Download>::iterator listed(AppState& state, CommandArgs const& args)
{
    auto id = args.number("id", 0);
    return std::find_if(state.downloads.begin(), state.downloads.end(),
                        [&](Download const& d) { return id > 0 && static_cast<double>(d.id) == id; });
}

std::uint64_t now_seconds()
{
    // std::time reports failure as -1, which would become a huge unsigned value; it is stored as
    // 0.
    auto now = std::time(nullptr);
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

Download& add_download(AppState& state, platform::DownloadEvent const& event)
{
    Download download;
    download.id = state.next_download_id++;
    download.engine_id = event.id;
    download.is_private = event.private_mode;
    download.record.url = event.url;
    download.record.ts = now_seconds();
    // Inserting in front and cutting at the back drops the oldest entry. Both invalidate pointers
    // and iterators taken into the list earlier.
    state.downloads.insert(state.downloads.begin(), std::move(download));
    if (state.downloads.size() > STORED_DOWNLOADS_LIMIT)
        state.downloads.resize(STORED_DOWNLOADS_LIMIT);
    return state.downloads.front();
}

}  // namespace

std::string download_toast(platform::DownloadEvent const& download)
{
    switch (download.kind) {
    case Kind::Started: return "Descargando " + download.file_name + "…";
    case Kind::Finished: return "Descargado: " + download.file_name;
    case Kind::Progress:
    case Kind::Cancelled: return {};
    // Leaves the switch for the failure text below, where an empty error reads "error
    // desconocido".
    case Kind::Failed: break;
    }
    return "No se pudo descargar " + download.file_name + ": " +
           (download.error.empty() ? std::string("error desconocido") : download.error);
}

void load_download_list(AppState& state, std::vector<DownloadRecord> records)
{
    state.downloads.clear();
    for (auto& record : records) {
        Download download;
        // Ids are given anew at each load and count up from the newest entry, so their order says
        // nothing about age. They must start above 0, since listed() never matches 0.
        download.id = state.next_download_id++;
        download.record = std::move(record);
        state.downloads.push_back(std::move(download));
    }
}

void handle_download_reported(AppState& state, platform::DownloadEvent const& event)
{
    Download* download = running_download(state, event.id);
    // The first report need not be Started: an unknown engine id of any kind gets an entry here.
    if (!download)
        download = &add_download(state, event);
    auto& record = download->record;
    // Empty fields in a report mean nothing new, so what earlier reports gave is kept.
    if (!event.file_name.empty())
        record.name = event.file_name;
    if (!event.path.empty())
        record.path = event.path;
    if (!event.url.empty())
        record.url = event.url;
    // The larger count wins, so a closing report with a lower or zero count does not set the
    // progress back. Likewise a zero total leaves a known size alone.
    record.received = std::max(record.received, event.received);
    if (event.total)
        record.total = event.total;
    download->remaining_seconds = event.remaining_seconds;
    bool ended = true;
    switch (event.kind) {
    case Kind::Started:
    case Kind::Progress:
        record.state = "running";
        ended = false;
        break;
    case Kind::Finished:
        record.state = "done";
        // With 500 bytes received and no announced size, the total becomes 500, so a finished
        // entry never shows more received than its total.
        if (record.total < record.received)
            record.total = record.received;
        break;
    case Kind::Failed:
        record.state = "failed";
        record.error = event.error.empty() ? std::string("error desconocido") : event.error;
        break;
    case Kind::Cancelled: record.state = "cancelled"; break;
    }
    if (ended) {
        // From here on the entry counts as ended: download_progress skips it, dlcancel ignores it
        // and dlremove accepts it. A later report with the same engine id would start a new entry.
        download->engine_id = 0;
        download->remaining_seconds = -1;
    }
    // Progress changes nothing worth a write: the file follows each start and end.
    if (event.kind != Kind::Progress)
        mark_store(state, StoreId::downloads);
    mark_pages(state);
    if (auto toast = download_toast(event); !toast.empty())
        tell(state, toast);
}

DownloadProgress download_progress(AppState const& state)
{
    DownloadProgress progress;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool known = true;
    for (auto const& download : state.downloads) {
        if (download.engine_id == 0)
            continue;
        ++progress.running;
        received += download.record.received;
        total += download.record.total;
        // One running download of unknown size is enough to leave the whole percentage at -1.
        known = known && download.record.total > 0;
    }
    // The share is taken over the summed bytes, not averaged per download: 50 of 100 and 100 of
    // 300 give 150 * 100 / 400 = 37, rounded down. The cap covers downloads that receive more than
    // they announced.
    if (progress.running && known && total)
        progress.percent = static_cast<int>(std::min<std::uint64_t>(100, received * 100 / total));
    return progress;
}

void register_download_commands(CommandTable& table)
{
    table.add("dlcancel", [](AppState& state, CommandArgs const& args) {
        // The entry changes when the toolkit reports the download stopped.
        if (auto it = listed(state, args); it != state.downloads.end() && it->engine_id && state.toolkit)
            state.toolkit->cancel_download(it->engine_id);
    });
    table.add("dlretry", [](AppState& state, CommandArgs const& args) {
        auto it = listed(state, args);
        // Running and finished downloads are not retried. Private ones are left out too:
        // start_download is passed only the URL, which carries nothing of is_private.
        if (it == state.downloads.end() || it->engine_id || it->is_private || it->record.state == "done" ||
            it->record.url.empty())
            return;
        // The new attempt gets an entry of its own at the top; this one goes.
        std::string url = it->record.url;
        // The URL was copied first because erasing destroys the record that holds it.
        state.downloads.erase(it);
        mark_store(state, StoreId::downloads);
        if (state.toolkit)
            state.toolkit->start_download(url);
    });
    table.add("dlopen", [](AppState& state, CommandArgs const& args) {
        if (auto it = listed(state, args); it != state.downloads.end() && it->record.state == "done" && state.toolkit)
            state.toolkit->open_file(it->record.path);
    });
    table.add("dlfolder", [](AppState& state, CommandArgs const& args) {
        if (auto it = listed(state, args); it != state.downloads.end() && it->record.state == "done" && state.toolkit)
            state.toolkit->show_file(it->record.path);
    });
    table.add("dlremove", [](AppState& state, CommandArgs const& args) {
        // A download under way is cancelled first; only an ended one leaves the list.
        auto it = listed(state, args);
        if (it == state.downloads.end() || it->engine_id)
            return;
        // Only the list entry goes; no call here touches the downloaded file.
        state.downloads.erase(it);
        mark_store(state, StoreId::downloads);
    });
}

}  // namespace sorvel
