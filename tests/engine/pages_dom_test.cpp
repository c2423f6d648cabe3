// The chrome page and the overlay page as pages: loaded into a real web view
// through the backend exactly as the program loads them, handed their state
// the way the program hands it, and read back through the DOM.

#include "engine/harness.h"

#include "chrome/pages.h"
#include "chrome/snapshot.h"
#include "site/certificate.h"
#include "chrome/overlay.h"
#include "library/suggest.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace sorvel;
using namespace sorvel::test;
using json = nlohmann::json;
using platform::Rect;

namespace {

// Texts that would run or build something if a page ever took them as
// markup. Every script in them posts "xss".
std::vector<std::string> const HOSTILE = {
    R"T(<img src=x onerror="window.ipc.postMessage('xss')">)T",
    R"T(</script><script>window.ipc.postMessage('xss')</script>)T",
    R"T(<svg onload="window.ipc.postMessage('xss')"></svg><b>negrita</b>)T",
    R"T(" onmouseover="window.ipc.postMessage('xss')" data-x=")T",
    R"T('simples' "dobles" \barra &amp; &lt;b&gt;)T",
    "una línea\ny otra\r\n\u2028y más\u2029<!--<script>window.ipc.postMessage('xss')</script>",
};

// An input's value loses its line breaks, whatever it is given.
std::string without_line_breaks(std::string text)
{
    // Only the bytes \n and \r go. U+2028 and U+2029 are multi-byte in UTF-8 and contain neither,
    // so they stay: "una línea\ny otra\r\n" followed by U+2028 becomes "una líneay otra" followed
    // by U+2028.
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    return text;
}

// What the chrome page shows, read from its DOM.
constexpr char const* READ_CHROME = R"JS((() => {
    const $ = (id) => document.getElementById(id);
    const icon = (el) => { const use = el && el.querySelector('use'); return use ? use.getAttribute('href') : null; };
    const shown = (el) => !el.hidden && getComputedStyle(el).display !== 'none';
    return {
        // The tabs scroll in a list of their own inside the strip.
        strip: [...$('tabs').children].flatMap((e) => e.id === 'tablist'
            ? [...e.children].map((t) => t.classList.contains('tab') ? 'tab' : t.id)
            : [e.classList.contains('tab') ? 'tab' : e.id]),
        tabs: [...document.querySelectorAll('#tabs .tab')].map((t) => ({
            id: Number(t.dataset.id),
            label: t.querySelector('.lbl').textContent,
            label_elements: t.querySelector('.lbl').childElementCount,
            tip: t.title,
            on: t.classList.contains('on'),
            selected: t.querySelector('[role=tab]').getAttribute('aria-selected') === 'true',
            mark: icon(t.querySelector('.st')),
        })),
        addr: $('addr').value,
        star: icon($('star')),
        lock: icon($('lock')),
        lock_bad: $('lock').classList.contains('bad'),
        window_icon: icon($('wx')),
        body_max: document.body.classList.contains('max'),
        resize_strips: ['rn', 'rw', 're'].map((id) => shown($(id))),
        bar_shown: shown($('bm')),
        toolbar_bottom: $('bar').getBoundingClientRect().bottom,
        bar_bottom: $('bm').getBoundingClientRect().bottom,
        bookmarks: [...$('bm').children].filter((b) => b.id !== 'bmmore').map((b) => ({
            text: b.textContent, tip: b.title, elements: b.childElementCount })),
        toast_shown: shown($('toast')),
        toast: $('toast').textContent,
        toast_elements: $('toast').childElementCount,
        // Markup that a text could have smuggled in.
        foreign: document.querySelectorAll('img, b, [onerror], [onload], [onmouseover], [data-x]').length,
        scripts: document.scripts.length,
    };
})())JS";

// The overlay's panel, one line per element of its root, in order.
constexpr char const* READ_PANEL = R"JS((() => {
    const icon = (el) => { const use = el && el.querySelector('use'); return use ? use.getAttribute('href') : ''; };
    const text = (el) => el ? el.textContent : '';
    const line = (e) => {
        const c = e.classList;
        if (c.contains('sep')) return '---';
        if (c.contains('zoomrow'))
            return text(e.querySelector('.lbl')) + ': ' + [...e.querySelectorAll('button')]
                .map((b) => '[' + b.id + ' "' + b.title + '" ' + (icon(b) || b.textContent) + ']').join(' ');
        if (c.contains('item')) {
            const lbl = e.querySelector('.lbl');
            const hint = e.querySelector('.hint');
            let s = e.tagName.toLowerCase() + ' ' + icon(e) + ' ' + text(lbl);
            if (lbl.classList.contains('ok')) s += ' [ok]';
            if (c.contains('bad')) s += ' [bad]';
            if (c.contains('back')) s += ' [back]';
            if (hint) s += ' (' + text(hint) + (hint.querySelector('use') ? ' ' + icon(hint) : '') + ')';
            return s;
        }
        if (c.contains('head')) {
            const sub = e.querySelector('.sub');
            return 'head: ' + text(e.querySelector('.title')) + (sub ? ' | ' + text(sub) : '');
        }
        if (c.contains('perm')) {
            const select = e.querySelector('select');
            return 'perm ' + icon(e) + ' ' + text(e.querySelector('.lbl')) + ' [' + select.getAttribute('aria-label')
                + '] =' + select.value;
        }
        if (c.contains('btn')) return 'btn ' + icon(e) + ' ' + text(e);
        if (c.contains('choice')) {
            const radio = e.querySelector('input');
            return 'radio ' + radio.name + '=' + radio.value + (radio.checked ? ' *' : '') + ' '
                + text(e.querySelector('b'))
                + ' | ' + text(e.querySelector('span'));
        }
        if (c.contains('cert'))
            return 'cert: ' + [...e.querySelectorAll('dt')]
                .map((dt) => dt.textContent + '=' + dt.nextElementSibling.textContent).join('; ');
        return e.className + ': ' + e.textContent;
    };
    return [...document.getElementById('root').children].map(line);
})())JS";

// Markup that a text could have smuggled into the overlay.
constexpr char const* FOREIGN_IN_PANEL =
    "document.querySelectorAll('img, b:not(.choice b), [onerror], [onload], [onmouseover], [data-x]').length";

// Puts the interface pages into real web views and gives the tests their ways of talking to them:
// js evaluates an expression and returns its value, push hands over a state and waits until it is
// drawn, and messages_of collects what a script makes the page post. The page side answers
// asynchronously, so a test that changes something has to go through a helper that waits before it
// reads.
class PagesDomTest : public GtkTest {
protected:
    // A view together with the log its callbacks write to. The log is shared because options_for
    // receives it as well. Members are destroyed in reverse order, so the view goes first, while
    // this struct still holds the log.
    struct Page {
        std::shared_ptr<ViewLog> log = std::make_shared<ViewLog>();
        std::unique_ptr<platform::WebView> view;
    };

    // The chrome page as the program creates it, once its script has announced itself.
    Page chrome_page()
    {
        Page page;
        auto options = options_for(page.log);
        options.html = interface_page("chrome.html");
        options.pin_content = true;
        options.layer = 1;
        // The size matters to the tests: 108 is the height of the toolbar plus the bookmarks bar,
        // and 900 is narrow enough that twelve bookmarks do not all fit.
        options.bounds = {0, 0, 900, 108};
        page.view = make_view(std::move(options));
        // An EXPECT and not an ASSERT, because gtest's fatal assertions only work in functions
        // that return void. A page that never got ready is therefore still returned and the test
        // goes on with a failure recorded.
        EXPECT_TRUE(wait_until([&] { return page.log->has_message(R"({"cmd":"ready"})"); }))
            << "the chrome page never said it was ready";
        return page;
    }

    // The overlay page rendered with `document` as the program renders it.
    Page overlay_page(std::string const& document)
    {
        Page page;
        auto options = options_for(page.log);
        // The state is written into the HTML before the view is made, so there is nothing to push
        // afterwards and the end of loading is the signal to wait for.
        options.html = render_overlay_page(interface_page("overlay.html"), document);
        options.pin_content = true;
        options.layer = 2;
        options.bounds = {0, 0, 350, 510};
        page.view = make_view(std::move(options));
        EXPECT_TRUE(wait_until([&] { return page.log->finished() >= 1; })) << "the overlay page did not load";
        return page;
    }

    // Evaluates `script` in the page and parses the value it yields. A script that fails records a
    // failure and gives a null value. Scripts run only for their effect end in `true`, so that
    // there is a plain value to read back.
    json js(Page& page, std::string const& script)
    {
        auto text = eval(*page.view, script);
        EXPECT_TRUE(text.has_value()) << "the script failed: " << script;
        return text ? json::parse(*text) : json();
    }

    // What the program evaluates at every push (push_state); the page draws
    // it at its next frame, which this waits for.
    void push(Page& page, std::string const& document)
    {
        // The `, true` turns the state call into a comma expression whose value is true, whatever
        // the call itself returns. `script` is the string that state_script takes as its first
        // argument; it has no use after this call.
        std::string script;
        js(page, state_script(script, document) + ", true");
        drawn(page);
    }
    // Waits for the page's next frame. Frame callbacks run in the order they were requested, so
    // this one runs after a drawing callback the page asked for earlier, and the flag is set once
    // that drawing is done. The 400 ms timer ends the wait where the view is given no frame.
    void drawn(Page& page)
    {
        js(page, "window.__drawn = false; requestAnimationFrame(() => { window.__drawn = true; });"
                 "setTimeout(() => { window.__drawn = true; }, 400); true");
        EXPECT_TRUE(wait_until([&] { return js(page, "window.__drawn") == json(true); })) << "no frame came";
    }
    // For documents a test builds by hand. The text that build_chrome_snapshot returns goes
    // straight to the overload above, so it reaches the page exactly as it was written.
    void push(Page& page, json const& document) { push(page, document.dump()); }

    // Reads the DOM as it is at this moment and does not wait; after a state change, push has to
    // come first.
    json chrome(Page& page) { return js(page, READ_CHROME); }
    std::vector<std::string> panel(Page& page) { return js(page, READ_PANEL).get<std::vector<std::string>>(); }

    // The messages `script` makes the page post, as JSON; a marker posted
    // after it tells where they end.
    std::vector<json> messages_of(Page& page, std::string const& script)
    {
        // A reference to the live list, which grows while wait_until runs. What was posted
        // earlier, such as the ready message, lies before `from` and is left out. With one earlier
        // message and two from the script, the marker lands at index 3, and indexes 1 and 2 are
        // returned.
        auto& messages = page.log->messages;
        std::size_t const from = messages.size();
        js(page, script + ";\nwindow.ipc.postMessage('--fin--'); true");
        // Looks only at the newest message, so it relies on messages arriving in the order they
        // were posted. Something the page posts later, at its next frame for instance, comes after
        // the marker and is not part of the result.
        bool const ended = wait_until([&] { return !messages.empty() && messages.back() == "--fin--"; });
        EXPECT_TRUE(ended) << "the page stopped posting after: " << script;
        std::vector<json> out;
        // The marker is left out only when it came; otherwise everything since `from` is returned.
        // A message that is not JSON is parsed without exceptions into a discarded value, so it
        // still takes up a place and makes the comparison with the expected list fail.
        for (std::size_t i = from; i < messages.size() - (ended ? 1 : 0); ++i)
            out.push_back(json::parse(messages[i], nullptr, false));
        // The marker must not stay in the log: the next call would find it at the end at once and
        // return before its own messages had arrived.
        if (ended)
            messages.pop_back();
        return out;
    }

    // Waits a moment for a script that a text might have smuggled in to run.
    static bool ran_injected_script(ViewLog const& log)
    {
        // That something did not happen can only be told after giving it time. An image's error
        // handler, for example, runs after the markup has been parsed, not during it.
        settle(0.5);
        return log.has_message("xss");
    }
};

// A tab with the keys that nearly all tests need. Optional ones, such as `audio`, `muted`,
// `question`, `icon`, `secure` and `pending`, are added by the tests concerned, so everywhere else
// the page has to cope with their absence.
json tab(std::uint32_t id, std::string title, std::string url, bool loading = false, bool is_private = false)
{
    return {{"id", id},
            {"title", std::move(title)},
            {"url", std::move(url)},
            {"loading", loading},
            {"private", is_private}};
}

json bookmark(std::string title, std::string url)
{
    return {{"title", std::move(title)}, {"url", std::move(url)}, {"folder", ""}};
}

// A chrome document as the program writes it.
json chrome_document(json tabs, std::uint32_t active, json bookmarks = json::array())
{
    // nlohmann reads a braced list whose elements are all pairs starting with a string as an
    // object, and that is how this nesting becomes objects. `starred` and `nav` are left out; the
    // tests that look at the star or at the navigation buttons add them.
    return {
        {"tabs", std::move(tabs)},
        {"active", active},
        {"bookmarks", std::move(bookmarks)},
        {"settings",
         {{"restore_session", true},
          {"home", "https://inicio.test/"},
          {"show_bookmarks_bar", true},
          {"tracking", "balanced"}}},
        {"maximized", false},
        {"toast", nullptr},
    };
}

json many_bookmarks(int n)
{
    json out = json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(bookmark("Marcador " + std::to_string(i), "https://m" + std::to_string(i) + ".test/"));
    return out;
}

// ---------------------------------------------------------------- chrome page

TEST_F(PagesDomTest, ChromePageShowsNothingBeforeItsFirstState)
{
    auto page = chrome_page();
    auto shown = chrome(page);
    // The new-tab button is missing as well as the tabs. This tells a page without a state from
    // one whose state has no tabs, where the strip reads newtab, drag, ctl.
    EXPECT_EQ(shown["strip"], json({"drag", "ctl"}));
    EXPECT_EQ(shown["addr"], "");
    EXPECT_EQ(shown["bookmarks"], json::array());
    EXPECT_FALSE(shown["toast_shown"]);
}

TEST_F(PagesDomTest, TabStripFollowsEachState)
{
    // What one push should leave in the strip. In the first case tab 3 is private and loading and
    // has neither title nor address, so it gets the default label and the spinner; tab 2 is
    // private but loaded and keeps the private mark.
    struct Case {
        char const* name;
        json tabs;
        std::uint32_t active;
        // The strip's elements from left to right: "tab" for a tab, the element's id for anything
        // else. The new-tab button comes right after the last tab.
        std::vector<char const*> strip;
        // Expected twice, as the visible label and as the tooltip.
        json labels;
        // Expected twice as well, for the `on` class that styles the active tab and for
        // aria-selected, so the two cannot drift apart.
        json on;
        // The icon reference in front of the label, or null for a tab that has none.
        json marks;
        char const* addr;
    };
    // One page for every case, in order: each push replaces what the last one built.
    Case const cases[] = {
        {"title, then address, then the default label; loading outranks private",
         json::array({tab(1, "Uno", "https://uno.test/"), tab(2, "", "https://dos.test/", false, true),
                      tab(3, "", "", true, true), tab(4, "Cuatro", "https://cuatro.test/", true)}),
         2,
         {"tab", "tab", "tab", "tab", "newtab", "drag", "ctl"},
         {"Uno", "https://dos.test/", "Nueva pestaña", "Cuatro"},
         {false, true, false, false},
         {nullptr, "#i-private", "#i-spinner", "#i-spinner"},
         "https://dos.test/"},
        {"fewer tabs",
         json::array({tab(7, "Siete", "https://siete.test/")}),
         7,
         {"tab", "newtab", "drag", "ctl"},
         {"Siete"},
         {true},
         {nullptr},
         "https://siete.test/"},
        {"an active id that names no tab",
         json::array({tab(7, "Siete", "https://siete.test/")}),
         99,
         {"tab", "newtab", "drag", "ctl"},
         {"Siete"},
         {false},
         {nullptr},
         ""},
        {"no tabs", json::array(), 0, {"newtab", "drag", "ctl"}, json::array(), json::array(), json::array(), ""},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        push(page, chrome_document(c.tabs, c.active));
        auto shown = chrome(page);
        EXPECT_EQ(shown["strip"], json(c.strip));
        // One array per property instead of one object per tab, so that a failure names the
        // property that went wrong and shows it for the whole strip.
        json labels = json::array(), on = json::array(), selected = json::array(), marks = json::array(),
             ids = json::array(), tips = json::array();
        for (auto const& t : shown["tabs"]) {
            labels.push_back(t["label"]);
            tips.push_back(t["tip"]);
            on.push_back(t["on"]);
            selected.push_back(t["selected"]);
            marks.push_back(t["mark"]);
            ids.push_back(t["id"]);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(tips, c.labels);
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(selected, c.on);
        EXPECT_EQ(marks, c.marks);
        // The ids are taken from the pushed tabs themselves, which checks both that data-id
        // carries the right number and that the order is kept.
        json expected_ids = json::array();
        for (auto const& t : c.tabs)
            expected_ids.push_back(t["id"]);
        EXPECT_EQ(ids, expected_ids);
        EXPECT_EQ(shown["addr"], c.addr);
    }
}

// The star is decided on the active tab's address. The document carries
// both what the page may decide it from: the bookmarks and `starred`.
TEST_F(PagesDomTest, StarIsFilledOnlyForABookmarkedActiveTab)
{
    // In each case `starred` agrees with whether the active tab's address is among the bookmarks,
    // so the expected icon is the same whichever of the two the page reads. The last case comes
    // after several empty stars and shows that the star fills again.
    struct Case {
        char const* name;
        std::uint32_t active;
        json bookmarks;
        bool starred;
        char const* icon;
    } const cases[] = {
        {"the active tab's address is a bookmark", 1,
         json::array({bookmark("Otro", "https://otro.test/"), bookmark("Uno", "https://uno.test/a")}), true,
         "#i-star-fill"},
        {"only the background tab's address is", 1, json::array({bookmark("Dos", "https://dos.test/b")}), false,
         "#i-star"},
        {"an address that differs by its last slash", 1, json::array({bookmark("Uno", "https://uno.test/a/")}), false,
         "#i-star"},
        {"no bookmarks", 1, json::array(), false, "#i-star"},
        {"no active tab", 99, json::array({bookmark("Uno", "https://uno.test/a")}), false, "#i-star"},
        {"filled again", 2, json::array({bookmark("Dos", "https://dos.test/b")}), true, "#i-star-fill"},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto tabs = json::array({tab(1, "Uno", "https://uno.test/a"), tab(2, "Dos", "https://dos.test/b")});
        auto document = chrome_document(tabs, c.active, c.bookmarks);
        document["starred"] = c.starred;
        push(page, document);
        EXPECT_EQ(chrome(page)["star"], c.icon);
    }
}

TEST_F(PagesDomTest, BookmarksBarHoldsTheFirstThirtyInOrder)
{
    auto page = chrome_page();
    // The counts lie on both sides of the limit of thirty. The drop from 35 to 2 at the end shows
    // that buttons no longer needed are removed, and it leaves the two bookmarks that the click
    // below relies on.
    for (int n : {0, 1, 30, 31, 35, 2}) {
        SCOPED_TRACE(n);
        auto all = many_bookmarks(n);
        push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1, all));
        json expected = json::array();
        // For n = 35 this expects entries 0 to 29. READ_CHROME also lists buttons that are hidden
        // for lack of room, so the bar's width has no say in this count.
        for (int i = 0; i < std::min(n, 30); ++i)
            expected.push_back({{"text", all[i]["title"]}, {"tip", all[i]["url"]}, {"elements", 0}});
        EXPECT_EQ(chrome(page)["bookmarks"], expected);
    }
    // The last state had two: a click on the second opens its address.
    EXPECT_EQ(messages_of(page, "document.querySelectorAll('#bm button')[1].click()"),
              (std::vector<json>{{{"cmd", "go"}, {"text", "https://m1.test/"}}}));
}

TEST_F(PagesDomTest, BookmarksThatFindNoRoomGoIntoTheListAtTheBarsEnd)
{
    // What the bar shows: the buttons in view, and whether "»" is.
    constexpr char const* READ_BAR = R"JS((() => {
        const bm = document.getElementById('bm');
        const more = document.getElementById('bmmore');
        const right = bm.getBoundingClientRect().right;
        const buttons = [...bm.children].filter((b) => b !== more);
        return {
            shown: buttons.filter((b) => !b.hidden).map((b) => b.textContent),
            more: !more.hidden,
            inside: [...bm.children].every((b) => b.hidden || b.getBoundingClientRect().right <= right),
        };
    })())JS";
    auto page = chrome_page();  // 900 px wide
    auto all = many_bookmarks(12);
    all[1]["title"] = "";  // a bookmark without a name shows its address
    push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1, all));
    // `inside` compares the right edge of each visible child, the "»" button included, with the
    // bar's own. Making room for "»" is thus part of what is checked.
    auto bar = js(page, READ_BAR);
    EXPECT_TRUE(bar["more"]);
    EXPECT_TRUE(bar["inside"]);
    // How many fit depends on the fonts at hand, so only bounds are asserted: at least the two
    // read by index below, and fewer than the twelve given.
    auto const shown = bar["shown"].get<std::vector<std::string>>();
    ASSERT_GE(shown.size(), 2u);
    ASSERT_LT(shown.size(), 12u);
    EXPECT_EQ(shown[0], "Marcador 0");
    EXPECT_EQ(shown[1], "https://m1.test/");
    // "»" asks for the list from the first bookmark left out.
    auto messages = messages_of(page, "document.getElementById('bmmore').click()");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["cmd"], "bmmore");
    // The bar shows the first bookmarks without gaps, so the number in view is also the index of
    // the first one left out. With seven shown, 0 to 6 are in the bar and the list starts from 7.
    EXPECT_EQ(messages[0]["from"], shown.size());

    // Few enough to fit: no list.
    push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1, many_bookmarks(3)));
    // The same page overflowed a moment ago, so this also checks that "»" goes away again and that
    // buttons hidden for lack of room come back.
    bar = js(page, READ_BAR);
    EXPECT_FALSE(bar["more"]);
    EXPECT_EQ(bar["shown"].size(), 3u);
}

TEST_F(PagesDomTest, ToolbarShowsStopWhileLoadingAndSpentButtonsWithNowhereToGo)
{
    constexpr char const* READ_TOOLBAR = R"JS((() => {
        const $ = (id) => document.getElementById(id);
        const look = (id) => ({ title: $(id).title, label: $(id).getAttribute('aria-label'),
            icon: $(id).querySelector('use').getAttribute('href'), off: $(id).classList.contains('off'),
            opacity: getComputedStyle($(id)).opacity });
        return { back: look('back'), fwd: look('fwd'), reload: look('reload') };
    })())JS";
    // The expected `off` flags are the opposites of `nav`: {"back": true, "forward": false} leaves
    // back live and forward spent. Loading affects only the reload button, which changes its
    // title, icon and command together.
    struct Case {
        char const* name;
        bool loading;
        json nav;
        char const* reload_title;
        char const* reload_icon;
        char const* reload_cmd;
        bool back_off, fwd_off;
    } const cases[] = {
        {"loading, nowhere to go", true, {{"back", false}, {"forward", false}}, "Detener", "#i-close", "stop", true, true},
        {"loaded, a page behind", false, {{"back", true}, {"forward", false}}, "Recargar", "#i-reload", "reload", false,
         true},
        {"loaded, pages both ways", false, {{"back", true}, {"forward", true}}, "Recargar", "#i-reload", "reload", false,
         false},
        {"loading again, a page ahead", true, {{"back", false}, {"forward", true}}, "Detener", "#i-close", "stop", true,
         false},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading is a property of the tab, while `nav` belongs to the document as a whole. The
        // two are set separately here because the page has to combine them into one toolbar.
        auto document = chrome_document(json::array({tab(1, "Uno", "https://uno.test/", c.loading)}), 1);
        document["nav"] = c.nav;
        push(page, document);
        auto bar = js(page, READ_TOOLBAR);
        EXPECT_EQ(bar["reload"]["title"], c.reload_title);
        EXPECT_EQ(bar["reload"]["label"], c.reload_title);
        EXPECT_EQ(bar["reload"]["icon"], c.reload_icon);
        EXPECT_EQ(bar["back"]["off"], c.back_off);
        EXPECT_EQ(bar["fwd"]["off"], c.fwd_off);
        // Computed style gives opacity as text, "1" for full. Only the difference from full is
        // checked, so the style sheet may dim a spent button as much as it likes.
        EXPECT_EQ(bar["back"]["opacity"] != "1", c.back_off);
        std::vector<json> const reload_sends = {json{{"cmd", c.reload_cmd}}};
        EXPECT_EQ(messages_of(page, "document.getElementById('reload').click()"), reload_sends);
        // A spent button sends nothing; a right click on a live one asks for its list.
        auto back_click = messages_of(page, "document.getElementById('back').click()");
        // A class alone would only change the look. Counting messages shows that a spent button
        // does not act either, and that a live one sends exactly one command.
        EXPECT_EQ(back_click.size(), c.back_off ? 0u : 1u);
        auto menu = messages_of(page, "document.getElementById('fwd').dispatchEvent(new MouseEvent('contextmenu', "
                                      "{bubbles: true, cancelable: true}))");
        if (c.fwd_off) {
            EXPECT_TRUE(menu.empty());
        } else {
            // The size has to hold before menu[0] is read.
            ASSERT_EQ(menu.size(), 1u);
            EXPECT_EQ(menu[0]["cmd"], "navlist");
            EXPECT_EQ(menu[0]["dir"], "forward");
        }
    }
}

TEST_F(PagesDomTest, BookmarksBarIsHiddenOnlyWhenTheSettingSaysSo)
{
    // Hiding takes a literal false. The number 0 is the telling case: it is falsy in JavaScript,
    // so a page that merely tested the value for truth would hide the bar.
    struct Case {
        char const* name;
        std::optional<json> settings;  // nullopt: no settings key at all
        bool shown;
    } const cases[] = {
        {"off", json{{"show_bookmarks_bar", false}, {"tracking", "balanced"}}, false},
        {"on", json{{"show_bookmarks_bar", true}, {"tracking", "balanced"}}, true},
        {"no settings", std::nullopt, true},
        {"settings without the key", json::object(), true},
        {"a value that is not false", json{{"show_bookmarks_bar", 0}}, true},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1, many_bookmarks(3));
        // Replaces the settings as a whole and does not merge. Otherwise the `show_bookmarks_bar:
        // true` that chrome_document puts there would survive in the case that is about the
        // missing key.
        if (c.settings)
            document["settings"] = *c.settings;
        else
            document.erase("settings");
        push(page, document);
        auto shown = chrome(page);
        EXPECT_EQ(shown["bar_shown"], c.shown);
        // The chrome heights the window's layout reserves: 80, and 108 with the bar.
        EXPECT_EQ(shown["toolbar_bottom"], 80);
        // A bar that is not displayed has no box, and its measured edges would be 0, so the lower
        // edge is looked at only when the bar is shown.
        if (c.shown) {
            EXPECT_EQ(shown["bar_bottom"], 108);
        }
    }
}

TEST_F(PagesDomTest, MaximisedWindowShowsTheRestoreIconAndNoResizeStrips)
{
    auto page = chrome_page();
    // Maximised first, then restored on the same page, so that the class, the icon and the strips
    // have to be put back and not only set.
    for (bool maximized : {true, false}) {
        SCOPED_TRACE(maximized);
        auto document = chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1);
        document["maximized"] = maximized;
        push(page, document);
        auto shown = chrome(page);
        EXPECT_EQ(shown["window_icon"], maximized ? "#i-win-restore" : "#i-win-max");
        EXPECT_EQ(shown["body_max"], maximized);
        // Top, left and right strips, in the order READ_CHROME lists them: `rn`, `rw`, `re`. A
        // maximised window cannot be resized from its edges, so they vanish together.
        EXPECT_EQ(shown["resize_strips"], json({!maximized, !maximized, !maximized}));
    }
}

TEST_F(PagesDomTest, SiteButtonFollowsTheActiveAddress)
{
    // These tabs carry no `secure` key, so the button follows from the address alone: a closed
    // lock for https, a warning for http, and the neutral icon for local, internal, blank and
    // empty addresses. Only http gets the `bad` style.
    struct Case {
        char const* url;
        char const* icon;
        bool bad;
    } const cases[] = {
        {"https://a.test/", "#i-lock", false},    {"http://a.test/", "#i-lock-warn", true},
        {"file:///tmp/a.html", "#i-info", false}, {"sorvel://configuracion", "#i-info", false},
        {"about:blank", "#i-info", false},        {"", "#i-info", false},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        push(page, chrome_document(json::array({tab(1, "", c.url)}), 1));
        auto shown = chrome(page);
        EXPECT_EQ(shown["lock"], c.icon);
        EXPECT_EQ(shown["lock_bad"], c.bad);
    }
}

// Where the user sent the tab, before its page has come, says nothing of a
// connection: neither a closed lock nor a warning.
TEST_F(PagesDomTest, APendingAddressShowsNoLock)
{
    auto page = chrome_page();
    for (auto url : {"https://a.test/", "http://a.test/"}) {
        SCOPED_TRACE(url);
        // Without `pending`, the test above gets the closed lock for the first of these addresses
        // and the warning for the second. Here both have to give way to the neutral icon, while
        // the address itself is already shown.
        json t = tab(1, "", url);
        t["secure"] = false;
        t["pending"] = true;
        push(page, chrome_document(json::array({t}), 1));
        auto shown = chrome(page);
        EXPECT_EQ(shown["lock"], "#i-info");
        EXPECT_EQ(shown["lock_bad"], false);
        EXPECT_EQ(shown["addr"], url);
    }
}

// An address longer than the field shows its host, however long its path
// or the names in front of the site's own.
TEST_F(PagesDomTest, ALongAddressKeepsItsHostInView)
{
    auto page = chrome_page();
    std::string const long_host =
        "https://www.banco.example.particulares.acceso.seguro.sesion.cuenta.clientes.verificacion.tarjetas."
        "movil.web.servicio.portal.entrada.evil.test";
    // In the first case the host sits at the start and a long path runs out on the right. In the
    // second the host alone is longer than the field, and its end, the part that tells whose site
    // it is, must be in view even if its beginning is scrolled out.
    struct Case {
        std::string url;
        std::string host;  // what must be in view
    } const cases[] = {
        {"https://a.test/" + std::string(400, 'x'), "https://a.test"},
        {long_host + "/entrar", long_host},
    };
    // The field's view of its text: where the host ends against the part in
    // view, measured as the page lays the text out.
    constexpr char const* HOST_IN_VIEW = R"JS(((host) => {
        const addr = document.getElementById('addr');
        const c = document.createElement('canvas').getContext('2d');
        c.font = getComputedStyle(addr).font;
        const end = c.measureText(host).width;
        return end - addr.scrollLeft <= addr.clientWidth && end - addr.scrollLeft > 0;
    }))JS";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        push(page, chrome_document(json::array({tab(1, "", c.url)}), 1));
        // The host's right edge, less the field's scroll, must lie within the field. A host 700 px
        // wide in a field of 500 passes with a scroll of 300, since 400 is inside, and fails with
        // a scroll of 0. The host includes the scheme because widths are measured from the start
        // of the text, and dump turns it into a JavaScript string literal.
        EXPECT_EQ(js(page, std::string(HOST_IN_VIEW) + "(" + json(c.host).dump() + ")"), true);
    }
}

// A background tab whose page asks something is marked in the strip.
TEST_F(PagesDomTest, ATabWhosePageWaitsForAnAnswerIsMarked)
{
    auto page = chrome_page();
    // The tab is loading as well as asking, so the bell has to outrank the spinner. Once the
    // question is gone the spinner shows, which proves that the loading state was not lost
    // meanwhile.
    json asking = tab(2, "Pregunta", "https://b.test/", true);
    asking["question"] = true;
    push(page, chrome_document(json::array({tab(1, "Uno", "https://a.test/"), asking}), 1));
    auto shown = chrome(page);
    ASSERT_EQ(shown["tabs"].size(), 2u);
    EXPECT_EQ(shown["tabs"][0]["mark"], nullptr);
    EXPECT_EQ(shown["tabs"][1]["mark"], "#i-bell");
    // A mark alone does not explain itself, so the tooltip adds the reason to the title. The tab
    // without a question keeps an empty mark.
    EXPECT_EQ(shown["tabs"][1]["tip"], "Pregunta (espera una respuesta)");
    asking["question"] = false;
    push(page, chrome_document(json::array({tab(1, "Uno", "https://a.test/"), asking}), 1));
    EXPECT_EQ(chrome(page)["tabs"][1]["mark"], "#i-spinner");
}

// The toast shows for 3500 ms from the last one given; pushes without one
// leave it alone.
// A push changes the elements of the tabs it changes and nothing else: the
// element of an unchanged tab is the same node, untouched.
TEST_F(PagesDomTest, APushTouchesOnlyTheTabsItChanges)
{
    auto page = chrome_page();
    push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/"), tab(2, "Dos", "https://dos.test/"),
                                            tab(3, "Tres", "https://tres.test/")}),
                               1));
    // `__before` is a plain property on the node, not an attribute: the observer does not see it,
    // and it is gone if the page builds a new element in the old one's place. Each mutation is
    // noted under the id of the tab it happened in, or under the element's own id when it happened
    // outside a tab.
    js(page, R"JS((() => {
        document.querySelectorAll('#tabs .tab').forEach((t) => { t.__before = true; });
        window.__touched = [];
        new MutationObserver((records) => {
            for (const r of records) {
                const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
                const tab = node.closest('.tab');
                window.__touched.push(tab ? tab.dataset.id : node.id);
            }
        }).observe(document.getElementById('tablist'), { subtree: true, childList: true, attributes: true,
                                                           characterData: true });
        return true;
    })())JS");
    // Tab 2 retitled, tab 3 unchanged, tab 1 gone, tab 4 new.
    push(page, chrome_document(json::array({tab(2, "Dos bis", "https://dos.test/"), tab(3, "Tres", "https://tres.test/"),
                                            tab(4, "Cuatro", "https://cuatro.test/")}),
                               2));
    // Tabs 2 and 3 still carry the mark, so their nodes were kept although tab 1 in front of them
    // was removed. Tab 4 is a new node and has none.
    EXPECT_EQ(js(page, "[...document.querySelectorAll('#tabs .tab')].map((t) => [t.dataset.id, !!t.__before])"),
              json::parse(R"([["2",true],["3",true],["4",false]])"));
    // Removing tab 1 and inserting tab 4 are changes to the child list of `tablist` and are
    // recorded there. A "4" would appear if the new tab were still being filled in after its
    // insertion, and a "3" if the unchanged tab were written to again.
    auto touched = js(page, "[...new Set(window.__touched)].sort()");
    EXPECT_EQ(touched, json::parse(R"(["2","tablist"])")) << "tab 3 was touched, or tab 2 not";
    EXPECT_EQ(chrome(page)["tabs"][0]["label"], "Dos bis");

    // Many pushes between two frames draw once, with the last state.
    js(page, "window.__touched = []; true");
    // The fifty state calls are joined into one script. A script runs to its end before the page
    // can draw, so no frame can fall between two of the calls.
    std::string many;
    for (int i = 0; i < 50; ++i) {
        std::string script;
        many += state_script(script, chrome_document(json::array({tab(2, "Dos " + std::to_string(i), "https://dos.test/"),
                                                                  tab(3, "Tres", "https://tres.test/"),
                                                                  tab(4, "Cuatro", "https://cuatro.test/")}),
                                                     2)
                                         .dump()) +
                ";";
    }
    js(page, many + " true");
    drawn(page);
    EXPECT_EQ(chrome(page)["tabs"][0]["label"], "Dos 49");
    // Each push gives tab 2 another title, so drawing them one by one would leave at least fifty
    // records. The last title alone needs only a few.
    EXPECT_LE(js(page, "window.__touched.length").get<int>(), 3) << js(page, "window.__touched");
}

TEST_F(PagesDomTest, TheStripIsATabListForScreenReaders)
{
    auto page = chrome_page();
    // A tab that plays sound gets a speaker button, and so does a muted one. aria-pressed tells
    // them apart: "false" while it can still be muted, "true" once it is.
    json playing = tab(2, "Música", "https://musica.test/");
    playing["audio"] = true;
    // No title, so the accessible name falls back to the address just as the visible label does.
    json muted = tab(3, "", "https://callada.test/");
    muted["muted"] = true;
    push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/"), playing, muted}), 2));
    // Hidden buttons are skipped because screen readers do not meet them. `role.contains(b)` must
    // be false for the buttons: they stand next to the element with the tab role, not inside it,
    // since controls nested in a tab are not reliably exposed.
    auto tabs = js(page, R"JS([...document.querySelectorAll('#tabs .tab')].map((t) => {
        const role = t.querySelector('[role=tab]');
        const buttons = [...t.querySelectorAll('button')].filter((b) => !b.hidden);
        return {
            in_list: role.closest('[role=tablist]') === document.getElementById('tablist'),
            name: role.getAttribute('aria-label'),
            selected: role.getAttribute('aria-selected'),
            focusable: role.tabIndex,
            buttons: buttons.map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-pressed'),
                                         role.contains(b)]),
        };
    }))JS");
    // Only the selected tab has tabindex 0; the others have -1. The Tab key therefore stops once
    // in the strip, and the arrow keys move between the tabs from there.
    json const expected = json::parse(R"([
        {"in_list":true,"name":"Uno","selected":"false","focusable":-1,
         "buttons":[["Cerrar pestaña",null,false]]},
        {"in_list":true,"name":"Música","selected":"true","focusable":0,
         "buttons":[["Silenciar pestaña","false",false],["Cerrar pestaña",null,false]]},
        {"in_list":true,"name":"https://callada.test/","selected":"false","focusable":-1,
         "buttons":[["Silenciar pestaña","true",false],["Cerrar pestaña",null,false]]}
    ])");
    EXPECT_EQ(tabs, expected);
    // The keyboard moves along the strip and chooses with Enter.
    auto key = [](char const* name) {
        // The target is looked up when the event is sent, not when this text is built, so a second
        // key goes to whatever element the first one moved the focus to.
        return std::string("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: '") + name +
               "', bubbles: true}))";
    };
    // Focus starts on tab 2, the active one. ArrowRight moves it to tab 3 without a message, and
    // Enter then selects tab 3, so exactly one command is expected.
    js(page, "document.querySelector('.tab.on [role=tab]').focus(); true");
    EXPECT_EQ(messages_of(page, key("ArrowRight") + ";" + key("Enter")),
              (std::vector<json>{{{"cmd", "select"}, {"id", 3}}}));
}

// The press chooses the tab; a close needs press and release on the close
// button; the speaker mutes; the right button asks for the tab's menu.
TEST_F(PagesDomTest, TabPressesAndTheirCommands)
{
    auto page = chrome_page();
    // The sound makes the speaker button available on tab 2. Tab 1 stays the active one, so a
    // press on tab 2 asks for a real change.
    json playing = tab(2, "Dos", "https://dos.test/");
    playing["audio"] = true;
    push(page, chrome_document(json::array({tab(1, "Uno", "https://uno.test/"), playing}), 1));
    // Writes the script for one mouse event on a part of tab 2. The braces give `e` and `r` a
    // scope of their own, so several events can be joined into one script without declaring a name
    // twice. The coordinates lie 2 px inside the element, as a real pointer's would lie within it.
    auto mouse = [](char const* type, char const* selector, int button = 0) {
        return std::string("{ const e = document.querySelector('.tab[data-id=\"2\"] ") + selector +
               "'); const r = e.getBoundingClientRect(); e.dispatchEvent(new MouseEvent('" + type +
               "', {bubbles: true, cancelable: true, button: " + std::to_string(button) +
               ", clientX: r.left + 2, clientY: r.top + 2})); }";
    };
    // Sent by each press in the strip, before the command the press itself gives, so that an open
    // panel closes first.
    json const closeoverlay = {{"cmd", "closeoverlay"}};
    // The cases are steps of one sequence on one page, not independent of each other: "release on
    // it" sends the close only because the case before it pressed the same button. Inserting or
    // reordering cases can change what the later ones send.
    struct Case {
        char const* name;
        std::string script;
        std::vector<json> messages;
    } const cases[] = {
        {"press on the label", mouse("mousedown", ".lbl"), {closeoverlay, {{"cmd", "select"}, {"id", 2}}}},
        {"its release adds nothing", mouse("mouseup", ".lbl"), {}},
        {"press on the close button", mouse("mousedown", ".x"), {closeoverlay}},
        {"release on it", mouse("mouseup", ".x"), {{{"cmd", "close"}, {"id", 2}}}},
        {"middle press and release", mouse("mousedown", ".lbl", 1) + mouse("mouseup", ".lbl", 1),
         {closeoverlay, {{"cmd", "close"}, {"id", 2}}}},
        {"the speaker", mouse("mousedown", ".snd") + mouse("mouseup", ".snd") + mouse("click", ".snd"),
         {closeoverlay, {{"cmd", "mute"}, {"id", 2}}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messages_of(page, c.script), c.messages);
    }
    // Asked for outside the table because the message carries a measured position, which cannot be
    // compared as a whole.
    auto menu = messages_of(page, mouse("contextmenu", ".lbl", 2));
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0]["cmd"], "tabmenu");
    EXPECT_EQ(menu[0]["id"], 2);
    // The position is the pointer's in the page. Tab 2 stands to the right of tab 1, so it lies
    // beyond 200; a position measured from the label itself would be about 2.
    EXPECT_GT(menu[0]["x"].get<double>(), 200);
}

TEST_F(PagesDomTest, ATabShowsItsSiteIconOnlyAsAPngDataAddress)
{
    std::string const png = "data:image/png;base64,iVBORw0KGgo=";
    // `shown` is about the site icon only. The fourth case begins like a PNG address and then
    // tries to close the quoted url() to add one of its own, so the page has to judge the whole
    // text and not just its beginning.
    struct Case {
        char const* name;
        std::string icon;
        bool loading;
        bool shown;
    } const cases[] = {
        {"a PNG", png, false, true},
        {"while loading the spinner", png, true, false},
        {"another kind of picture", "data:image/svg+xml;base64,PHN2Zz4=", false, false},
        {"a way out of the style", "data:image/png;base64,AA\") , url(\"https://espia.test/", false, false},
        {"an address of the web", "https://espia.test/favicon.png", false, false},
    };
    auto page = chrome_page();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        json t = tab(1, "Uno", "https://uno.test/", c.loading);
        t["icon"] = c.icon;
        push(page, chrome_document(json::array({t}), 1));
        // An icon that is refused must leave no `.fav` element at all; then the script returns the
        // empty text. Otherwise the browser gives the background as a url("…") value, which is why
        // the address is searched for inside it below.
        auto shown = js(page, "(() => { const f = document.querySelector('.tab .fav'); "
                              "return f ? getComputedStyle(f).backgroundImage : ''; })()")
                         .get<std::string>();
        EXPECT_EQ(!shown.empty(), c.shown) << shown;
        if (c.shown) {
            EXPECT_NE(shown.find(png), std::string::npos) << shown;
        }
        // The mark does not depend on the icon: the spinner while loading, nothing otherwise,
        // whether the icon was accepted or refused.
        EXPECT_EQ(chrome(page)["tabs"][0]["mark"], c.loading ? json("#i-spinner") : json(nullptr));
    }
}

TEST_F(PagesDomTest, ToastShowsAndHidesOnItsOwnTimer)
{
    auto page = chrome_page();
    auto document = chrome_document(json::array({tab(1, "Uno", "https://uno.test/")}), 1);
    // Copies the base document each time, so `document` itself keeps its null toast and can be
    // pushed as the state without one.
    auto with_toast = [&](json toast) {
        auto d = document;
        d["toast"] = std::move(toast);
        return d;
    };

    push(page, with_toast("Historial borrado"));
    auto shown = chrome(page);
    EXPECT_TRUE(shown["toast_shown"]);
    EXPECT_EQ(shown["toast"], "Historial borrado");
    // A push without a toast does not take the toast away. States are pushed for many reasons, and
    // the next one would otherwise cut the text short.
    push(page, document);
    EXPECT_TRUE(chrome(page)["toast_shown"]);

    // A second toast 2 s later replaces the text and starts the time again:
    // at 4 s the first one's time is up, not the second's.
    settle(2);
    push(page, with_toast("Página de inicio guardada"));
    settle(2);
    shown = chrome(page);
    EXPECT_TRUE(shown["toast_shown"]);
    EXPECT_EQ(shown["toast"], "Página de inicio guardada");
    // The second toast was given 2 s ago and lasts 3.5 s, so about 1.5 s are left; the limit of 5
    // s leaves room for a slow machine.
    EXPECT_TRUE(wait_until([&] { return chrome(page)["toast_shown"] == false; }, 5));

    // An empty text or one that is no text shows nothing.
    for (json toast : {json(""), json(42)}) {
        // Works only because the previous toast is already gone: had it still been up, a push that
        // shows nothing would look the same as one that shows something.
        push(page, with_toast(toast));
        EXPECT_FALSE(chrome(page)["toast_shown"]) << toast;
    }
}

// Titles and addresses come from web pages. Through the document the program
// really builds, each arrives as the text it is, in every place it shows.
TEST_F(PagesDomTest, TextsFromTheStateArriveAsText)
{
    auto page = chrome_page();
    for (auto const& text : HOSTILE) {
        SCOPED_TRACE(text);
        // Uses the program's own state types and build_chrome_snapshot instead of a hand-written
        // document, so the escaping on the C++ side is tested along with the page.
        AppState state;
        Tab titled;
        titled.id = 1;
        titled.title = text;
        titled.url = "https://a.test/";
        Tab untitled;
        untitled.id = 2;
        untitled.url = text;
        state.tabs.push_back(std::move(titled));
        state.tabs.push_back(std::move(untitled));
        // The active tab is the one whose address is the hostile text, and that is how the text
        // gets into the address field as well as the labels, the bookmark and the toast.
        state.active = 2;
        state.bookmarks = {Bookmark{text, text, ""}};
        push(page, build_chrome_snapshot(state, false, text));

        auto shown = chrome(page);
        ASSERT_EQ(shown["tabs"].size(), 2u);
        for (auto const& t : shown["tabs"]) {
            EXPECT_EQ(t["label"], text);
            EXPECT_EQ(t["tip"], text);
            // Equal text is not enough, since markup that was parsed can still read the same. No
            // child elements means that it was put in as plain text.
            EXPECT_EQ(t["label_elements"], 0);
        }
        // The field is a single-line input, which drops line breaks by itself; everything else has
        // to arrive unchanged.
        EXPECT_EQ(shown["addr"], without_line_breaks(text));
        EXPECT_EQ(shown["bookmarks"], json::array({{{"text", text}, {"tip", text}, {"elements", 0}}}));
        EXPECT_EQ(shown["toast"], text);
        EXPECT_EQ(shown["toast_elements"], 0);
        EXPECT_EQ(shown["foreign"], 0);
        // The page's own script element is the only one allowed. A text that managed to close it
        // and open another would raise the count.
        EXPECT_EQ(shown["scripts"], 1);
        // Comes last because it waits: a handler that slipped in may fire only after the DOM has
        // been read.
        EXPECT_FALSE(ran_injected_script(*page.log));
    }
}

// --------------------------------------------------------------- overlay page

// An AppState with one active tab at `url`, zoom and stored decisions as given.
struct OverlayModel {
    // Open to the tests, which adjust settings, permissions or the search text after construction
    // and before they ask for a document.
    AppState state;

    explicit OverlayModel(std::string url, double zoom = 1.0)
    {
        Tab t;
        t.id = 1;
        // An https page here stands for one the engine verified.
        t.secure = url.starts_with("https://");
        // The move has to come after the line above has looked at `url`, which may be empty or
        // changed once it has been moved from.
        t.url = std::move(url);
        t.zoom = zoom;
        state.tabs.push_back(std::move(t));
        state.active = 1;
    }
    // Written from the state as it is at the call, so later changes to `state` do not reach a
    // document already handed to a page.
    std::string document(OverlayMode mode) const { return overlay_state_document(state, mode); }
};

// The menu as READ_PANEL writes it, one string per row, with the bookmarks bar switched on and a
// zoom of 1.3, hence the 130%. Entry 9, counted from 0, is the row with the check box; the test
// below changes it by index, so a row added above it moves that index.
std::vector<std::string> const MENU = {
    "button #i-plus Nueva pestaña (Ctrl+T)",
    "button #i-private Nueva pestaña privada",
    "---",
    R"(Zoom: [zo "Reducir" #i-minus] [zv "Restablecer al 100%" 130%] [zi "Aumentar" #i-plus])",
    "---",
    "button #i-bookmark Marcadores",
    "button #i-history Historial",
    "button #i-download Descargas",
    "---",
    "button #i-box-check Mostrar barra de marcadores",
    "button #i-search Buscar en la página… (Ctrl+F)",
    "button #i-print Imprimir… (Ctrl+P)",
    "---",
    "button #i-sliders Configuración",
    "button #i-power Salir",
};

TEST_F(PagesDomTest, MenuPanelRows)
{
    for (bool bar : {true, false}) {
        SCOPED_TRACE(bar);
        OverlayModel model("https://a.test/", 1.3);
        model.state.settings.show_bookmarks_bar = bar;
        auto page = overlay_page(model.document(OverlayMode::Menu));
        auto expected = MENU;
        if (!bar)
            expected[9] = "button #i-box Mostrar barra de marcadores";
        EXPECT_EQ(panel(page), expected);
    }
}

TEST_F(PagesDomTest, FindBarSearchesAsTypedStepsAndShowsTheCount)
{
    OverlayModel model("https://a.test/");
    // The document sits inside the page's script element, where a plain `</script>` would end it.
    // The text has to come back whole as the field's value.
    model.state.find.text = "ga</script>to";
    auto page = overlay_page(model.document(OverlayMode::Find));
    EXPECT_EQ(js(page, "[document.getElementById('fq').value, document.activeElement.id]"),
              json::array({"ga</script>to", "fq"}));

    // Setting `value` from a script fires no event, so the input event is sent by hand. The braces
    // keep `q` local, and dump makes a valid string literal of any text.
    auto type = [](std::string const& text) {
        return "{ const q = document.getElementById('fq'); q.value = " + json(text).dump() +
               "; q.dispatchEvent(new Event('input')); }";
    };
    auto enter = [](bool shift) {
        return std::string("document.getElementById('fq').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', "
                           "shiftKey: ") +
               (shift ? "true" : "false") + ", bubbles: true}))";
    };
    // `dir` tells a new search from a step: 0 when the text was typed, 1 for the next match and -1
    // for the one before. Enter and the two buttons send the text along again, so each message
    // stands on its own.
    EXPECT_EQ(messages_of(page, type("gato")), (std::vector<json>{{{"cmd", "find"}, {"text", "gato"}, {"dir", 0}}}));
    EXPECT_EQ(messages_of(page, enter(false)), (std::vector<json>{{{"cmd", "find"}, {"text", "gato"}, {"dir", 1}}}));
    EXPECT_EQ(messages_of(page, enter(true)), (std::vector<json>{{{"cmd", "find"}, {"text", "gato"}, {"dir", -1}}}));
    EXPECT_EQ(messages_of(page, "document.getElementById('fn').click()"),
              (std::vector<json>{{{"cmd", "find"}, {"text", "gato"}, {"dir", 1}}}));
    EXPECT_EQ(messages_of(page, "document.getElementById('fp').click()"),
              (std::vector<json>{{{"cmd", "find"}, {"text", "gato"}, {"dir", -1}}}));
    EXPECT_EQ(messages_of(page, "document.getElementById('fx').click()"),
              (std::vector<json>{{{"cmd", "closeoverlay"}}}));

    // Runs `call`, which hands the page the place of the current match and their total, and reads
    // the label it leaves: 3 and 12 give "3 de 12".
    auto count = [&](std::string const& call) {
        return js(page, call + "; document.getElementById('fc').textContent").get<std::string>();
    };
    EXPECT_EQ(count("window.__find(3, 12)"), "3 de 12");
    EXPECT_EQ(count("window.__find(0, 0)"), "Sin resultados");
    // The result is not needed; the call empties the field. With no text there has been no search,
    // so the same 0 and 0 that meant "Sin resultados" a line earlier now leave the label blank.
    messages_of(page, type(""));
    EXPECT_EQ(count("window.__find(0, 0)"), "");
}

TEST_F(PagesDomTest, MenuRowsSendTheirCommands)
{
    auto page = overlay_page(OverlayModel("https://a.test/").document(OverlayMode::Menu));
    json const close = {{"cmd", "closeoverlay"}};
    // The whole list of messages is compared, so one too many fails as well. The zoom buttons send
    // no closeoverlay, which keeps the menu open for further presses; a delta of 0 goes back to
    // 100%. No part of this test acts on closeoverlay, so one page serves all the cases.
    struct Case {
        char const* element;  // a row's label or a button's id
        std::vector<json> messages;
    } const cases[] = {
        {"Nueva pestaña", {{{"cmd", "new"}}, close}},
        {"Nueva pestaña privada", {{{"cmd", "newprivate"}}, close}},
        {"#zo", {{{"cmd", "zoom"}, {"delta", -0.1}}}},
        {"#zv", {{{"cmd", "zoom"}, {"delta", 0}}}},
        {"#zi", {{{"cmd", "zoom"}, {"delta", 0.1}}}},
        {"Marcadores", {{{"cmd", "page"}, {"section", "bookmarks"}}, close}},
        {"Historial", {{{"cmd", "page"}, {"section", "history"}}, close}},
        {"Descargas", {{{"cmd", "downloads"}}, close}},
        {"Mostrar barra de marcadores", {{{"cmd", "togglebar"}}, close}},
        // The find bar takes the menu's place: no closeoverlay after it.
        {"Buscar en la página…", {{{"cmd", "findbar"}}}},
        {"Imprimir…", {{{"cmd", "print"}}, close}},
        {"Configuración", {{{"cmd", "page"}, {"section", "general"}}, close}},
        {"Salir", {{{"cmd", "winclose"}}, close}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.element);
        std::string const element(c.element);
        // Rows are found by their exact label, because "Nueva pestaña" is also the beginning of
        // "Nueva pestaña privada". The zoom buttons have ids and are looked up by them.
        std::string const find =
            element.starts_with("#")
                ? "document.querySelector(" + json(element).dump() + ")"
                : "[...document.querySelectorAll('.item')].find((e) => e.querySelector('.lbl').textContent === " +
                      json(element).dump() + ")";
        EXPECT_EQ(messages_of(page, find + ".click()"), c.messages);
    }
    std::string const escape = "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
                               "bubbles: true}))";
    EXPECT_EQ(messages_of(page, escape), std::vector<json>{close});
}

TEST_F(PagesDomTest, ZoomLabel)
{
    // `before` comes from the tab's zoom in the document, `after` from the call alone, without a
    // new document. The label has to be rounded: 1.1 * 100 is slightly more than 110 in binary
    // floating point.
    struct Case {
        double zoom;  // the tab's, in the document
        char const* call;
        char const* before;
        char const* after;
    } const cases[] = {
        {1.0, "window.__zoom(1.2)", "100%", "120%"},
        {1.3, "window.__zoom(1)", "130%", "100%"},
        {1.1, "window.__zoom(0.5)", "110%", "50%"},
        {0.25, "window.__zoom(5)", "25%", "500%"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        auto page = overlay_page(OverlayModel("https://a.test/", c.zoom).document(OverlayMode::Menu));
        EXPECT_EQ(js(page, "document.getElementById('zv').textContent"), c.before);
        js(page, std::string(c.call) + ", true");
        EXPECT_EQ(js(page, "document.getElementById('zv').textContent"), c.after);
    }
    // The other panels have no label: the call changes nothing there.
    auto page = overlay_page(OverlayModel("https://a.test/").document(OverlayMode::Site));
    // Compares the whole panel before and after. js would also record a failure if the call itself
    // threw for want of a label.
    auto before = panel(page);
    js(page, "window.__zoom(1.5), true");
    EXPECT_EQ(panel(page), before);
}

// Builds the rows expected of the site panel. `values` holds the six decisions in the order of the
// table below, or nothing for a page that has no site; any other length would not match the loop.
std::vector<std::string> site_rows(std::string const& host, std::string const& url, std::string const& connection,
                                   std::vector<char const*> const& values)
{
    std::vector<std::string> rows = {"head: " + host + " | " + url, connection, "---"};
    // Without a site there is nothing to decide and no data to clear, so the panel ends after the
    // heading, the connection and the separator.
    if (values.empty())
        return rows;
    rows.push_back("sect: Permisos de este sitio");
    char const* const kinds[][2] = {{"#i-camera", "Cámara"},          {"#i-mic", "Micrófono"},
                                    {"#i-pin", "Ubicación"},          {"#i-bell", "Notificaciones"},
                                    {"#i-clipboard", "Portapapeles"}, {"#i-motion", "Sensores de movimiento"}};
    // The permission's name appears twice, as the visible label and as the accessible name of its
    // select. For the camera and "allow" this gives "perm #i-camera Cámara [Cámara] =allow".
    for (std::size_t i = 0; i < 6; ++i)
        rows.push_back(std::string("perm ") + kinds[i][0] + " " + kinds[i][1] + " [" + kinds[i][1] + "] =" + values[i]);
    rows.insert(rows.end(), {R"(note: "Preguntar" muestra el aviso del navegador cuando el sitio lo pida.)", "---",
                             "button #i-key Ver todos los permisos…", "btn #i-trash Borrar cookies y caché"});
    return rows;
}

TEST_F(PagesDomTest, SitePanelForEachKindOfAddress)
{
    // A kind with no stored decision reads "ask". In the first case the map has three entries for
    // a.test, so camera, microphone and sensors show theirs and the three kinds between them show
    // "ask".
    struct Case {
        char const* url;
        PermissionMap stored;
        std::vector<std::string> rows;
    };
    // Only the secure row is a button, since it leads to the certificate. The other two are plain
    // rows that cannot be chosen.
    std::string const secure = "button #i-lock Conexión segura [ok] (Certificado #i-chev-right)";
    std::string const plain = "div #i-lock-warn Conexión no segura [bad]";
    std::string const local = "div #i-info Página interna o local";
    Case const cases[] = {
        {"https://a.test/x?y",
         {{"a.test", {{"camera", "allow"}, {"microphone", "block"}, {"sensors", "block"}}}},
         site_rows("a.test", "https://a.test/x?y", secure, {"allow", "block", "ask", "ask", "ask", "block"})},
        // Another host's decisions are not this one's.
        {"http://b.test:8080/",
         {{"a.test", {{"camera", "allow"}}}, {"b.test", {{"geolocation", "allow"}, {"clipboard", "block"}}}},
         site_rows("b.test", "http://b.test:8080/", plain, {"ask", "ask", "allow", "ask", "block", "ask"})},
        {"https://c.test/",
         {},
         site_rows("c.test", "https://c.test/", secure, {"ask", "ask", "ask", "ask", "ask", "ask"})},
        {"file:///tmp/a.html", {}, site_rows("Esta página", "file:///tmp/a.html", local, {})},
        {"sorvel://configuracion", {}, site_rows("configuracion", "sorvel://configuracion", local, {})},
        {"", {}, site_rows("Esta página", "", local, {})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        OverlayModel model(c.url);
        model.state.permissions->map = c.stored;
        auto page = overlay_page(model.document(OverlayMode::Site));
        EXPECT_EQ(panel(page), c.rows);
        // A panel without permissions has no selects, so the loop body does not run for it.
        // Elsewhere each select must offer the same choices in the same order.
        for (auto const& options : js(page, "[...document.querySelectorAll('select')].map((s) => "
                                            "[...s.options].map((o) => o.value + ':' + o.textContent))"))
            EXPECT_EQ(options, json({"ask:Preguntar", "allow:Permitir", "block:Bloquear"}));
    }
}

TEST_F(PagesDomTest, SitePanelSendsDecisionsAndActions)
{
    OverlayModel model("https://a.test/");
    // The camera starts out blocked, so choosing "ask" for it below is a real change and not a
    // repeat of the default.
    model.state.permissions->map = {{"a.test", {{"camera", "block"}}}};
    auto page = overlay_page(model.document(OverlayMode::Site));
    json const close = {{"cmd", "closeoverlay"}};
    // As with text fields, setting a select's value from a script fires nothing, so the change
    // event is sent by hand.
    auto choose = [](char const* name, char const* value) {
        return std::string("(() => { const s = document.querySelector('select[aria-label=\"") + name +
               "\"]'); s.value = '" + value + "'; s.dispatchEvent(new Event('change')); })()";
    };
    // Matches part of the text, because the row with the certificate is labelled by its connection
    // and has "Certificado" only as a hint.
    auto row = [](char const* label) {
        return std::string("[...document.querySelectorAll('.item')].find((e) => e.textContent.includes('") + label +
               "')).click()";
    };
    // A decision is sent at once with the panel's host and leaves the panel open, so several can
    // be made in a row. Looking at the certificate keeps it open too; the last two actions are
    // followed by closeoverlay.
    struct Case {
        std::string script;
        std::vector<json> messages;
    } const cases[] = {
        {choose("Cámara", "ask"), {{{"cmd", "setperm"}, {"host", "a.test"}, {"kind", "camera"}, {"value", "ask"}}}},
        {choose("Micrófono", "allow"),
         {{{"cmd", "setperm"}, {"host", "a.test"}, {"kind", "microphone"}, {"value", "allow"}}}},
        {choose("Sensores de movimiento", "block"),
         {{{"cmd", "setperm"}, {"host", "a.test"}, {"kind", "sensors"}, {"value", "block"}}}},
        {row("Certificado"), {{{"cmd", "cert"}}}},
        {row("Ver todos los permisos"), {{{"cmd", "page"}, {"section", "permissions"}}, close}},
        {"document.querySelector('.btn').click()", {{{"cmd", "clearsite"}}, close}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(messages_of(page, c.script), c.messages);
    }
}

TEST_F(PagesDomTest, ShieldPanelSelectsTheStoredLevel)
{
    auto rows = [](std::string const& checked) {
        // Gives the " *" that READ_PANEL adds to a checked radio button, so exactly one of the
        // three rows ends up with it for a known level.
        auto mark = [&](char const* value) { return checked == value ? " *" : ""; };
        return std::vector<std::string>{
            "head: Protección contra rastreo",
            "desc: Bloquea rastreadores de publicidad y analítica que te siguen entre sitios.",
            std::string("radio tracking=balanced") + mark("balanced") +
                " Estándar | Bloquea los rastreadores más comunes. Recomendado.",
            std::string("radio tracking=strict") + mark("strict") +
                " Estricta | Bloquea más rastreadores; algunos sitios podrían fallar.",
            std::string("radio tracking=off") + mark("off") + " Desactivada | No bloquea rastreadores.",
            "---",
            "btn #i-trash Borrar cookies y caché",
        };
    };
    for (char const* level : {"balanced", "strict", "off"}) {
        SCOPED_TRACE(level);
        OverlayModel model("https://a.test/");
        model.state.settings.tracking = level;
        auto page = overlay_page(model.document(OverlayMode::Shield));
        EXPECT_EQ(panel(page), rows(level));
        // Must differ from the stored level, because clicking a radio button that is already
        // checked fires no change event and would send nothing. The comparison goes through
        // std::string since == on two char pointers compares addresses.
        char const* other = std::string(level) == "off" ? "strict" : "off";
        EXPECT_EQ(messages_of(page, std::string("document.querySelector('input[value=") + other + "]').click()"),
                  (std::vector<json>{{{"cmd", "settracking"}, {"value", other}}, {{"cmd", "closeoverlay"}}}));
    }
}

TEST_F(PagesDomTest, CertificateViewAndBackToTheSitePanel)
{
    std::vector<std::string> const back_and_heading = {"button #i-chev-left Volver [back]",
                                                       "head: Certificado de a.test"};
    // The fourth field is empty on purpose. The expected rows show that an empty field gets no
    // line at all, not a label with nothing behind it.
    CertificateFields full{"a.test", "Ejemplo S.A.", "Autoridad", "", "2026-01-01", "2027-01-01", "00:a1:3f"};
    CertificateFields sparse;
    sparse.subject_cn = "a.test";
    sparse.serial = "01";
    struct Case {
        char const* name;
        std::string result;
        std::vector<std::string> rows;
    } const cases[] = {
        {"every field but one",
         certificate_result_json("a.test", full),
         {"cert: Emitido para=a.test; Organización=Ejemplo S.A.; Emitido por=Autoridad; Válido desde=2026-01-01; "
          "Válido hasta=2027-01-01; Nº de serie=00:a1:3f",
          "note: Certificado tal como lo envía el servidor."}},
        {"two fields",
         certificate_result_json("a.test", sparse),
         {"cert: Emitido para=a.test; Nº de serie=01", "note: Certificado tal como lo envía el servidor."}},
        {"an error",
         certificate_result_json("a.test", std::unexpected(std::string("Connection refused"))),
         {"err: No se pudo leer el certificado de a.test: Connection refused"}},
    };
    OverlayModel model("https://a.test/");
    model.state.permissions->map = {{"a.test", {{"camera", "allow"}}}};
    auto page = overlay_page(model.document(OverlayMode::Site));
    auto const site = panel(page);
    // A choice made before looking at the certificate is still there after "Volver".
    messages_of(page, "(() => { const s = document.querySelector('select[aria-label=\"Ubicación\"]'); "
                      "s.value = 'block'; s.dispatchEvent(new Event('change')); })()");
    auto site_after_choice = site;
    // Row 6 is the location: heading, connection, separator, section title, camera and microphone
    // come before it. The camera keeps its stored "allow".
    site_after_choice[6] = "perm #i-pin Ubicación [Ubicación] =block";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the site panel with the certificate view, the way the result reaches a panel
        // that is already open. Each round starts from the site panel because the round before
        // ended with "Volver".
        js(page, certificate_script(c.result) + ", true");
        auto expected = back_and_heading;
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(panel(page), expected);
        // Going back is the page's own business and sends nothing. The page therefore has to keep
        // the decisions it has changed; the document it was opened with still says "ask" for the
        // location.
        EXPECT_EQ(messages_of(page, "document.querySelector('.back').click()"), std::vector<json>{});
        EXPECT_EQ(panel(page), site_after_choice);
    }
}

TEST_F(PagesDomTest, CertificateTextsArriveAsText)
{
    auto page = overlay_page(OverlayModel("https://a.test/").document(OverlayMode::Site));
    for (auto const& text : HOSTILE) {
        SCOPED_TRACE(text);
        // Only two fields are filled, one of the subject and one of the issuer, so exactly two
        // values are expected below.
        CertificateFields fields;
        fields.subject_cn = text;
        fields.issuer_o = text;
        js(page, certificate_script(certificate_result_json("a.test", fields)) + ", true");
        EXPECT_EQ(js(page, "[...document.querySelectorAll('dd')].map((d) => d.textContent)"), json({text, text}));
        // Written without certificate_result_json, which would put a sentence around the cause.
        // The page shows the `error` text as it stands, so it must equal the hostile text to the
        // letter.
        js(page, certificate_script(json{{"error", text}}.dump()) + ", true");
        EXPECT_EQ(js(page, "document.querySelector('.err').textContent"), text);
        EXPECT_EQ(js(page, FOREIGN_IN_PANEL), 0);
        EXPECT_FALSE(ran_injected_script(*page.log));
    }
}

// Addresses are whatever the engine reported. The state document sits inside
// the page's script element; none of them may end it or keep it from ending.
TEST_F(PagesDomTest, OverlayRendersWhateverTheAddressHolds)
{
    // Two opposite dangers. `</script>` ends the element early, in any letter case and with a
    // space before the bracket. `<!--<script>` does the reverse: the HTML parser then takes the
    // next `</script>` as the end of the inner one, and the page's own end tag no longer closes
    // the element.
    std::vector<std::string> urls = {
        "https://a.test/</script>",
        "https://a.test/<!--<script>",
        "https://a.test/?q=</script><script>window.ipc.postMessage('xss')</script>",
        "data:text/html,a<!--<script>b</script>c",
        "https://a.test/?q=<!--</SCRIPT ><img src=x onerror=\"window.ipc.postMessage('xss')\">",
        "https://a.test/\u2028\u2029?q=\\\"'",
    };
    urls.insert(urls.end(), HOSTILE.begin(), HOSTILE.end());
    for (auto const& url : urls) {
        SCOPED_TRACE(url);
        OverlayModel model(url);
        auto page = overlay_page(model.document(OverlayMode::Site));
        auto rows = panel(page);
        ASSERT_FALSE(rows.empty()) << "the panel was not rendered";
        // The host is read from the same document the page was given, so the test is about how it
        // is shown and does not repeat the rules for finding a host in an address.
        json host = json::parse(model.document(OverlayMode::Site))["host"];
        std::string const heading = host == "" ? "Esta página" : host.get<std::string>();
        EXPECT_EQ(rows[0], "head: " + heading + " | " + url);
        // These functions exist only if the page's script was parsed whole and ran. A script cut
        // off or swallowed by the address would leave "undefined" in the joined text.
        EXPECT_EQ(js(page, "typeof window.__cert + typeof window.__zoom"), "functionfunction");
        EXPECT_EQ(js(page, FOREIGN_IN_PANEL), 0);
        EXPECT_EQ(js(page, "document.scripts.length"), 1);
        EXPECT_FALSE(ran_injected_script(*page.log));
    }
}

// A host comes from the URL parser, but the page itself must not trust the
// document either.
TEST_F(PagesDomTest, OverlayHeadingsAreText)
{
    for (auto const& text : HOSTILE) {
        SCOPED_TRACE(text);
        // Written by hand because a host taken from a real address could not hold these texts.
        // `perms` is null, so the panel has no permission rows and the heading is what counts.
        json document = {{"mode", "site"},   {"host", text},      {"url", text}, {"secure", "https"},
                         {"perms", nullptr}, {"tracking", "off"}, {"zoom", 1.0}, {"bar", true}};
        auto page = overlay_page(document.dump());
        auto rows = panel(page);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "head: " + text + " | " + text);
        js(page, certificate_script(R"({"serial":"01"})") + ", true");
        // Row 0 is the "Volver" button, so the heading of the certificate view is row 1. It
        // repeats the host and must treat it as text too.
        EXPECT_EQ(panel(page)[1], "head: Certificado de " + text);
        EXPECT_EQ(js(page, FOREIGN_IN_PANEL), 0);
        EXPECT_FALSE(ran_injected_script(*page.log));
    }
}

}  // namespace

// The tab menu: its rows in order, what can be chosen, their roles and commands.
TEST_F(PagesDomTest, TabMenuRowsRolesAndCommands)
{
    // Written by hand so that each flag can be set without building a strip that leads to it.
    // `muted` decides the check box; `others`, `right` and `closed` decide whether the rows for
    // the other tabs, the tabs to the right and the reopened tab can be chosen.
    auto document = [](bool muted, bool others, bool right, bool closed) {
        return json({{"mode", "tab"},
                     {"host", ""},
                     {"url", ""},
                     {"secure", "other"},
                     {"perms", nullptr},
                     {"tracking", "balanced"},
                     {"zoom", 1},
                     {"bar", true},
                     {"tab",
                      {{"id", 7}, {"muted", muted}, {"others", others}, {"right", right}, {"copy", true},
                       {"closed", closed}}}})
            .dump();
    };
    std::vector<std::string> const rows = {
        "button #i-plus Nueva pestaña a la derecha",
        "---",
        "button #i-reload Recargar",
        "button #i-file Duplicar",
        "button #i-box Silenciar pestaña",
        "---",
        "button #i-close Cerrar pestaña",
        "button #i-close Cerrar otras pestañas",
        "button #i-chev-right Cerrar las pestañas de la derecha",
        "---",
        "button #i-history Volver a abrir la pestaña cerrada",
    };
    {
        // Not muted and all flags on, so each row can be chosen and has to send its command.
        auto page = overlay_page(document(false, true, true, true));
        EXPECT_EQ(panel(page), rows);
        // The first role is the panel's own, the rest are its rows in order. Muting is a
        // menuitemcheckbox because it has a state, which the second half reads from aria-checked.
        EXPECT_EQ(js(page, "[document.getElementById('root').getAttribute('role'), "
                           "...[...document.getElementById('root').children].map((e) => e.getAttribute('role'))]"),
                  json({"menu", "menuitem", "separator", "menuitem", "menuitem", "menuitemcheckbox", "separator",
                        "menuitem", "menuitem", "menuitem", "separator", "menuitem"}));
        // The first row has the focus from the start, so the menu can be used from the keyboard at
        // once.
        EXPECT_EQ(js(page, "document.activeElement.textContent"), "Nueva pestaña a la derecha");
        json const close = {{"cmd", "closeoverlay"}};
        // Each command names the tab the menu was opened for, not the active one. Only reopening
        // carries no id, since it acts on a tab that is no longer in the strip.
        struct Case {
            char const* row;
            json command;
        } const cases[] = {
            {"Nueva pestaña a la derecha", {{"cmd", "newright"}, {"id", 7}}},
            {"Recargar", {{"cmd", "reloadtab"}, {"id", 7}}},
            {"Duplicar", {{"cmd", "duplicate"}, {"id", 7}}},
            {"Silenciar pestaña", {{"cmd", "mute"}, {"id", 7}}},
            {"Cerrar pestaña", {{"cmd", "close"}, {"id", 7}}},
            {"Cerrar otras pestañas", {{"cmd", "closeothers"}, {"id", 7}}},
            {"Cerrar las pestañas de la derecha", {{"cmd", "closeright"}, {"id", 7}}},
            {"Volver a abrir la pestaña cerrada", {{"cmd", "reopen"}}},
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.row);
            EXPECT_EQ(messages_of(page, "[...document.querySelectorAll('.item')].find((e) => "
                                        "e.querySelector('.lbl').textContent === " +
                                            json(c.row).dump() + ").click()"),
                      (std::vector<json>{c.command, close}));
        }
    }
    // Muted, alone in the strip, nothing closed yet: the rows that have nothing to act on cannot be chosen.
    auto page = overlay_page(document(true, false, false, false));
    // Starts from the full list and changes four rows by index: the check box at 4, and 7, 8 and
    // 10, which turn from buttons into plain divs because they have nothing to act on.
    auto expected = rows;
    expected[4] = "button #i-box-check Silenciar pestaña";
    expected[7] = "div #i-close Cerrar otras pestañas";
    expected[8] = "div #i-chev-right Cerrar las pestañas de la derecha";
    expected[10] = "div #i-history Volver a abrir la pestaña cerrada";
    EXPECT_EQ(panel(page), expected);
    EXPECT_EQ(js(page, "document.querySelector('[role=menuitemcheckbox]').getAttribute('aria-checked')"), "true");
    // The three rows stay in view and are marked as disabled, so a screen reader still announces
    // them and the menu keeps its shape.
    EXPECT_EQ(js(page, "document.querySelectorAll('[aria-disabled=true]').length"), 3);
}

// ------------------------------------------------------ the suggestion list

namespace {

// The list under the address field as the program opens it with `rows`.
std::string suggest_document(Suggestions const& rows)
{
    // suggestions_json returns text, so it is parsed before it goes in; otherwise the document
    // would hold a string where the page expects an object.
    auto document = json::parse(OverlayModel("https://a.test/").document(OverlayMode::Suggest));
    document["suggest"] = json::parse(suggestions_json(rows));
    return document.dump();
}

Suggestions ana_rows()
{
    // Four kinds of row for the typed text "ana". One title holds markup that must show as text,
    // and the history row has no title, so its address has to stand in.
    Suggestions rows;
    rows.text = "ana";
    rows.rows = {
        {SuggestionKind::Search, "Buscar «ana» en Google", "https://www.google.com/search?q=ana", 0},
        {SuggestionKind::Tab, "Ana en una pestaña", "https://ana.test/pestana", 4},
        {SuggestionKind::Bookmark, "Ana <b>marcada</b>", "https://ana.test/marcador", 0},
        {SuggestionKind::History, "", "https://ana.test/visitada", 0},
    };
    // Begins with the typed text, which lets the address field keep "ana" and add only the rest.
    // The address to open is given separately.
    rows.completion = "ana.test";
    rows.completion_url = "https://ana.test/";
    return rows;
}

// One line per row: its icon, its text, its hint, and whether it is lit.
constexpr char const* READ_SUGGESTIONS = R"JS([...document.querySelectorAll('.srow')].map((r) => {
    const use = r.querySelector('use');
    const hint = r.querySelector('.hint');
    return (use ? use.getAttribute('href') : '') + ' ' + r.querySelector('.lbl').textContent
        + (hint ? ' (' + hint.textContent + ')' : '') + (r.classList.contains('on') ? ' *' : '');
}))JS";

}  // namespace

TEST_F(PagesDomTest, SuggestionListRowsTheLitRowAndWhatAClickSends)
{
    auto page = overlay_page(suggest_document(ana_rows()));
    // A row shows its title and its address with a dash between them. The search row leaves the
    // address out, the untitled history row shows nothing else, and only the open tab has a hint.
    std::vector<std::string> rows = {
        "#i-search Buscar «ana» en Google",
        "#i-globe Ana en una pestaña — https://ana.test/pestana (Cambiar a esta pestaña)",
        "#i-star Ana <b>marcada</b> — https://ana.test/marcador",
        "#i-history https://ana.test/visitada",
    };
    EXPECT_EQ(js(page, READ_SUGGESTIONS), json(rows));
    EXPECT_EQ(js(page, FOREIGN_IN_PANEL), 0);

    // The field's arrows light one row at a time, through the program.
    js(page, "window.__sel(1); true");
    auto lit = rows;
    lit[1] += " *";
    EXPECT_EQ(js(page, READ_SUGGESTIONS), json(lit));
    js(page, "window.__sel(-1); true");
    EXPECT_EQ(js(page, READ_SUGGESTIONS), json(rows));

    // A click opens its row, named by its place among the rows made for the text.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages_of(page, "document.querySelectorAll('.srow')[" + std::to_string(i) + "].click()"),
                  (std::vector<json>{{{"cmd", "suggestopen"}, {"index", i}, {"text", "ana"}}}));
    }

    // New rows for what is typed next take the old ones' place.
    Suggestions next;
    next.text = "anab";
    next.rows = {{SuggestionKind::Search, "Buscar «anab» en Google", "https://www.google.com/search?q=anab", 0}};
    // Encoded twice on purpose: suggestions_json gives JSON text, and dump makes a JavaScript
    // string literal of it, so the page receives a string and parses it itself.
    js(page, "window.__rows(" + json(suggestions_json(next)).dump() + "); true");
    EXPECT_EQ(js(page, READ_SUGGESTIONS), json({"#i-search Buscar «anab» en Google"}));
    // Index and text both have to be the new ones. A handler left over from the old rows would
    // still send "ana".
    EXPECT_EQ(messages_of(page, "document.querySelector('.srow').click()"),
              (std::vector<json>{{{"cmd", "suggestopen"}, {"index", 0}, {"text", "anab"}}}));
}

TEST_F(PagesDomTest, InlineCompletionSelectsTheRestOfTheHostAndTypingReplacesIt)
{
    auto page = chrome_page();
    push(page, chrome_document(json::array({tab(1, "Inicio", "https://inicio.test/")}), 1));
    // The value with both ends of the selection. Equal ends mean a plain caret; different ends
    // enclose the part that the next key replaces.
    auto field = [&] {
        return js(page, "(() => { const a = document.getElementById('addr'); return [a.value, a.selectionStart, "
                        "a.selectionEnd]; })()");
    };
    // Typed as the engine types: each key an input event of its kind. The
    // page asks for rows at its next frame: the request it sends, once it has.
    auto asked_after = [&](std::string const& script) {
        auto& messages = page.log->messages;
        // messages_of would not do here: the page asks at its next frame, after the marker would
        // already have been posted. This waits for the request itself, starting behind the
        // messages that were there before, and takes the first one it finds.
        std::size_t const from = messages.size();
        js(page, script + "; true");
        json request;
        EXPECT_TRUE(wait_until([&] {
            for (std::size_t i = from; i < messages.size(); ++i) {
                auto m = json::parse(messages[i], nullptr, false);
                if (m.is_object() && m.value("cmd", "") == "suggest") {
                    request = m;
                    return true;
                }
            }
            return false;
        })) << "no rows asked for after: "
            << script;
        return std::make_pair(request.value("text", ""), request.value("complete", false));
    };
    auto type = [&](std::string const& text) {
        // insertText puts the text in place of the selection and fires an input event of the kind
        // that typing fires, so the page sees the same as with a real key.
        return asked_after("document.getElementById('addr').focus(); document.execCommand('insertText', false, " +
                           json(text).dump() + ")");
    };
    auto answer = [&](Suggestions const& rows) {
        js(page, "window.__suggest(" + json(suggestions_json(rows)).dump() + "); true");
    };
    using Asked = std::pair<std::string, bool>;

    js(page, "document.getElementById('addr').focus(); document.getElementById('addr').select(); true");
    EXPECT_EQ(type("ana"), (Asked{"ana", true}));
    answer(ana_rows());
    // "ana" is 3 characters long and "ana.test" is 8, so the selection from 3 to 8 covers ".test",
    // the part that was not typed.
    EXPECT_EQ(field(), json({"ana.test", 3, 8}));

    // Enter with the completion shown opens what it completes to.
    EXPECT_EQ(messages_of(page, "document.getElementById('addr').dispatchEvent(new KeyboardEvent('keydown', "
                                "{key: 'Enter', bubbles: true, cancelable: true}))"),
              (std::vector<json>{{{"cmd", "suggestopen"}, {"completion", true}, {"text", "ana"}},
                                 {{"cmd", "addrfocus"}, {"value", false}}}));

    // Typing on replaces the selected rest.
    asked_after("(() => { const a = document.getElementById('addr'); a.focus(); a.value = 'ana'; "
                "a.setSelectionRange(3, 3); a.dispatchEvent(new InputEvent('input', {inputType: 'insertText'})); })()");
    answer(ana_rows());
    ASSERT_EQ(field(), json({"ana.test", 3, 8}));
    // The dot replaces the selected ".test", so the field holds "ana." with the caret at 4 and not
    // "ana.test" with a dot somewhere in it.
    EXPECT_EQ(type("."), (Asked{"ana.", true}));
    EXPECT_EQ(field(), json({"ana.", 4, 4}));

    // An answer for a text typed on from is not shown.
    answer(ana_rows());
    EXPECT_EQ(field(), json({"ana.", 4, 4}));

    // After a deletion nothing more is added.
    EXPECT_EQ(asked_after("document.execCommand('delete')"), (Asked{"ana", false}));
}
