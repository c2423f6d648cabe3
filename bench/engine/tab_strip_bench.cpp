// What the pushes of a hundred tabs loading cost the chrome page on the real engine: each tab
// starts, gets its title and finishes (300 pushes), as while a session of 100 pages loads. The
// page's frames are run by hand right after each push, the worst case for a page that draws at
// most once a frame; the time is the page's own, script, style and layout together. Prints its
// figures; the checks only confirm that the pushes did what they should.
#include "engine/harness.h"

#include "chrome/pages.h"
#include "chrome/snapshot.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace sorvel;
using namespace sorvel::test;
using json = nlohmann::json;

namespace {

class TabStripBench : public GtkTest { };

json document_of(json const& tabs)
{
    return {{"tabs", tabs},       {"active", 1},      {"bookmarks", json::array()},
            {"maximized", false}, {"toast", nullptr}, {"settings", {{"show_bookmarks_bar", true}}}};
}

TEST_F(TabStripBench, HundredTabsLoading)
{
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.html = interface_page("chrome.html");
    options.pin_content = true;
    options.layer = 1;
    options.bounds = {0, 0, 1200, 108};
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->has_message(R"({"cmd":"ready"})"); }));

    json tabs = json::array();
    for (int i = 1; i <= 100; ++i)
        tabs.push_back({{"id", i},
                        {"title", ""},
                        {"url", "https://sitio" + std::to_string(i) + ".test/"},
                        {"loading", false},
                        {"private", false}});
    std::vector<std::string> documents;
    for (int i = 0; i < 100; ++i) {
        tabs[i]["loading"] = true;
        documents.push_back(document_of(tabs).dump());
        tabs[i]["title"] = "Página número " + std::to_string(i + 1);
        documents.push_back(document_of(tabs).dump());
        tabs[i]["loading"] = false;
        documents.push_back(document_of(tabs).dump());
    }
    std::string script = "window.__docs = [";
    for (auto const& d : documents)
        script += json(d).dump() + ",";
    script += "]; true";
    ASSERT_TRUE(eval(*view, script));

    // Frames on demand: the page's callbacks are run right after each push.
    auto ms = eval(*view, R"JS((() => {
        const frames = [];
        window.requestAnimationFrame = (cb) => { frames.push(cb); return frames.length; };
        window.cancelAnimationFrame = () => {};
        const observer = new MutationObserver(() => {});
        observer.observe(document.getElementById('tabs'), { subtree: true, childList: true });
        const t = performance.now();
        for (const d of window.__docs) {
            window.__state(d);
            for (const cb of frames.splice(0)) cb(t);
            document.body.getBoundingClientRect();
        }
        const total = performance.now() - t;
        const created = observer.takeRecords().reduce((n, r) => n + r.addedNodes.length, 0);
        return JSON.stringify({ total, created,
                                labels: [...document.querySelectorAll('#tabs .lbl')].slice(-1)[0].textContent });
    })())JS");
    ASSERT_TRUE(ms);
    auto result = json::parse(json::parse(*ms).get<std::string>());
    EXPECT_EQ(result["labels"], "Página número 100");
    std::printf("chrome page, 100 tabs loading (300 pushes): %.0f ms in the page, %.3f ms a push, %d nodes added\n",
                result["total"].get<double>(), result["total"].get<double>() / documents.size(),
                result["created"].get<int>());
}

}  // namespace
