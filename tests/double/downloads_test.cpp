// The downloads list: what the toolkit's reports make of it, the commands of
// the Descargas section, the toolbar's button and downloads.json.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/stores.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;
using Kind = platform::DownloadEvent::Kind;

namespace {

platform::DownloadEvent report(Kind kind, std::uint64_t id, std::string name, std::uint64_t received = 0,
                               std::uint64_t total = 0, std::string error = {})
{
    platform::DownloadEvent event;
    event.kind = kind;
    event.id = id;
    event.file_name = name;
    event.path = "/descargas/" + name;
    event.url = "http://127.0.0.1/" + name;
    event.received = received;
    event.total = total;
    event.error = std::move(error);
    return event;
}

// The constructor starts the program, so a test that needs a stored file in place first has to use
// AppFixture itself.
struct Browser : AppFixture {
    Browser() { start(); }

    // The sink only posts the event to the loop; nothing in the list, the toolbar or the file
    // changes until drain() has run.
    void reported(platform::DownloadEvent const& event)
    {
        ASSERT_TRUE(toolkit.download_sink);
        toolkit.download_sink(event);
        drain();
    }
    json chrome_dl() { return json::parse(chrome().last_state())["dl"]; }
    // A missing file parses as JSON null, whose size is 0, so a size check fails plainly instead
    // of the parse throwing.
    json stored() { return json::parse(read_store("downloads.json").value_or("null")); }
    // Returns 0 when no entry has the name, which the tests use as "not listed". With duplicates
    // the entry nearest the top wins.
    std::uint64_t id_of(std::string const& name)
    {
        for (auto const& d : state->downloads)
            if (d.record.name == name)
                return d.id;
        return 0;
    }
    // The id has to go out as a JSON number: a command whose argument has another type does
    // nothing.
    void command_on(char const* cmd, std::string const& name)
    {
        command(json{{"cmd", cmd}, {"id", id_of(name)}}.dump());
    }
};

}  // namespace

// The button shows while something runs, with the share received; the file
// follows each start and end but no progress report.
TEST(Downloads, ToolbarFollowsTheRunningDownloads)
{
    Browser b;
    EXPECT_EQ(b.chrome_dl(), json::parse(R"({"running":0,"percent":-1})"));
    b.reported(report(Kind::Started, 1, "a.bin", 0, 1000));
    EXPECT_EQ(b.chrome_dl(), json::parse(R"({"running":1,"percent":0})"));
    auto const written = b.read_store("downloads.json");
    ASSERT_TRUE(written);
    auto pushes = b.chrome().states().size();
    // 250 of 1000 bytes makes 25 percent. The report costs exactly one push, and the file must
    // stay as it was after the start.
    b.reported(report(Kind::Progress, 1, "a.bin", 250, 1000));
    EXPECT_EQ(b.chrome().states().size(), pushes + 1);
    EXPECT_EQ(b.chrome_dl(), json::parse(R"({"running":1,"percent":25})"));
    EXPECT_EQ(b.read_store("downloads.json"), written);
    // The start's toast went out with an earlier push; progress brings none.
    EXPECT_EQ(json::parse(b.chrome().last_state())["toast"], nullptr);

    // Without a total for b.bin no overall share can be given, so the percentage falls back to -1
    // although a.bin's is known.
    b.reported(report(Kind::Started, 2, "b.bin"));
    EXPECT_EQ(b.chrome_dl(), json::parse(R"({"running":2,"percent":-1})"));
    b.reported(report(Kind::Finished, 1, "a.bin", 1000, 1000));
    b.reported(report(Kind::Failed, 2, "b.bin", 0, 0, "sin red"));
    EXPECT_EQ(b.chrome_dl(), json::parse(R"({"running":0,"percent":-1})"));
    auto stored = b.stored();
    ASSERT_EQ(stored.size(), 2u);
    // The newest start is listed first, whatever the order in which the downloads ended.
    EXPECT_EQ(stored[0]["name"], "b.bin");
    EXPECT_EQ(stored[0]["state"], "failed");
    EXPECT_EQ(stored[0]["error"], "sin red");
    EXPECT_EQ(stored[1]["state"], "done");
    EXPECT_EQ(stored[1]["total"], 1000);
}

TEST(Downloads, CommandsOfTheSection)
{
    Browser b;
    b.reported(report(Kind::Started, 1, "corre.bin", 10, 100));
    b.reported(report(Kind::Started, 2, "falla.bin"));
    b.reported(report(Kind::Failed, 2, "falla.bin", 0, 0, "sin red"));
    b.reported(report(Kind::Started, 3, "hecho.pdf"));
    b.reported(report(Kind::Finished, 3, "hecho.pdf", 5, 5));

    // Only what each state offers does anything.
    b.command_on("dlcancel", "falla.bin");
    b.command_on("dlremove", "corre.bin");
    b.command_on("dlopen", "corre.bin");
    b.command_on("dlretry", "hecho.pdf");
    // The double records cancels, opens and retries; a wrongly accepted removal would show only in
    // the list's size.
    EXPECT_TRUE(b.toolkit.downloads_cancelled.empty());
    EXPECT_TRUE(b.toolkit.files_opened.empty());
    EXPECT_TRUE(b.toolkit.downloads_started.empty());
    EXPECT_EQ(b.state->downloads.size(), 3u);

    b.command_on("dlcancel", "corre.bin");
    EXPECT_EQ(b.toolkit.downloads_cancelled, std::vector<std::uint64_t>{1});
    // The double merely records the cancel request, so the test sends the toolkit's answering
    // report itself. The entry is at the back because it started first.
    b.reported(report(Kind::Cancelled, 1, "corre.bin", 10, 100));
    EXPECT_EQ(b.state->downloads.back().record.state, "cancelled");
    EXPECT_EQ(json::parse(b.chrome().last_state())["toast"], nullptr);

    b.command_on("dlopen", "hecho.pdf");
    b.command_on("dlfolder", "hecho.pdf");
    EXPECT_EQ(b.toolkit.files_opened, std::vector<std::string>{"/descargas/hecho.pdf"});
    EXPECT_EQ(b.toolkit.files_shown, std::vector<std::string>{"/descargas/hecho.pdf"});

    // A retry fetches the address again as a new download, which takes the top.
    b.command_on("dlretry", "falla.bin");
    EXPECT_EQ(b.toolkit.downloads_started, std::vector<std::string>{"http://127.0.0.1/falla.bin"});
    // The failed entry leaves the list at once; its successor would appear with a Started report,
    // which this test never sends.
    EXPECT_EQ(b.id_of("falla.bin"), 0u);

    b.command_on("dlremove", "corre.bin");
    EXPECT_EQ(b.id_of("corre.bin"), 0u);
    auto stored = b.stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "hecho.pdf");
}

// Earlier runs' downloads are listed; the menu item and Ctrl+J open the list
// instead of a file manager; a private tab's downloads are never written.
TEST(Downloads, ListOfEarlierRunsInTheSection)
{
    AppFixture b;
    b.write_store(
        "downloads.json",
        R"([{"url":"http://a/x","path":"/d/x","name":"x","state":"done","received":3,"total":3,"error":"","ts":1},)"
        R"({"url":"http://a/y","path":"/d/y","name":"y","state":"running","received":1,"total":3,"error":"","ts":0}])");
    b.start();
    b.command(R"({"cmd":"downloads"})");
    EXPECT_EQ(b.toolkit.downloads_opened, 0);
    ASSERT_TRUE(b.state->tabs.back().settings_page);
    EXPECT_EQ(b.state->settings_section, "downloads");
    auto& page = b.view_of(b.state->tabs.back().id);
    page.options.on_message(R"({"cmd":"ready"})");
    b.drain();
    auto list = json::parse(page.last_state())["downloads"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "x");
    // Stored as "running", but the run that was fetching it is over, so it is listed as failed.
    EXPECT_EQ(list[1]["state"], "failed");

    // Moves off the downloads section first, so that the key's effect can be seen.
    b.command(R"({"cmd":"page","section":"general"})");
    auto seq = b.state->settings_section_seq;
    EXPECT_TRUE(b.toolkit.press_key({"j", true, false, false}));
    b.drain();
    EXPECT_EQ(b.state->settings_section, "downloads");
    EXPECT_EQ(b.state->settings_section_seq, seq + 1);

    auto secret = report(Kind::Started, 1, "secreto.bin");
    secret.private_mode = true;
    b.toolkit.download_sink(secret);
    b.drain();
    // Only the start carries the private mark; the end must still be matched to that entry and
    // kept out of the file.
    auto finished = report(Kind::Finished, 1, "secreto.bin", 1, 1);
    b.toolkit.download_sink(finished);
    b.drain();
    // Two restored entries and the private one are in memory, only the two in the file.
    EXPECT_EQ(b.state->downloads.size(), 3u);
    EXPECT_EQ(json::parse(b.read_store("downloads.json").value_or("[]")).size(), 2u);
}
