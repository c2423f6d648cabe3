// A burst of keys in the chrome page's address field: the suggestions it asks
// the program for follow the text in the order it was typed and end with the
// whole of it, whether the program answers each request or none.

#include "engine/harness.h"

#include "chrome/pages.h"
#include "chrome/snapshot.h"

#include <nlohmann/json.hpp>

using namespace sorvel;
using namespace sorvel::test;
using json = nlohmann::json;

namespace {

constexpr char const* TEXT = "abcdefghijabcdefghij";

class AddressBurstTest : public GtkTest {
protected:
    void SetUp() override
    {
        GtkTest::SetUp();
        auto options = options_for(log);
        options.html = interface_page("chrome.html");
        options.pin_content = true;
        options.layer = 1;
        options.bounds = {0, 0, 900, 108};
        view = make_view(std::move(options));
        ASSERT_TRUE(wait_until([&] { return log->has_message(R"({"cmd":"ready"})"); }));
        json document = {{"tabs", json::array({{{"id", 1},
                                                {"title", "Uno"},
                                                {"url", "https://uno.test/"},
                                                {"loading", false},
                                                {"private", false}}})},
                         {"active", 1},
                         {"bookmarks", json::array()},
                         {"maximized", false},
                         {"toast", nullptr}};
        std::string script;
        ASSERT_TRUE(eval(*view, state_script(script, document.dump()) + ", true"));
        ASSERT_TRUE(eval(*view, "window.__addr(true); true"));
    }

    // Types TEXT one key a task, a few milliseconds apart, as the engine
    // hands a burst over.
    void type_burst()
    {
        ASSERT_TRUE(eval(*view, std::string(R"JS((() => {
            const addr = document.getElementById('addr');
            const text = )JS") + json(TEXT).dump() +
                                    R"JS(;
            let i = 0;
            const next = () => {
                addr.value = text.slice(0, ++i);
                addr.dispatchEvent(new InputEvent('input', { inputType: 'insertText', data: text[i - 1] }));
                if (i < text.length) setTimeout(next, 3);
            };
            next();
            return true;
        })())JS"));
    }

    // The texts of the suggestion requests the page has sent so far.
    std::vector<std::string> requested() const
    {
        std::vector<std::string> texts;
        for (auto const& message : log->messages) {
            auto doc = json::parse(message, nullptr, false);
            if (doc.is_object() && doc.value("cmd", "") == "suggest")
                texts.push_back(doc.value("text", ""));
        }
        return texts;
    }

    // Each request is for more of the text than the one before, and the last
    // for all of it.
    void expect_in_order_to_the_end(std::vector<std::string> const& texts) const
    {
        ASSERT_FALSE(texts.empty());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(std::string(TEXT).rfind(texts[i], 0), 0u) << texts[i];
            if (i > 0) {
                EXPECT_GT(texts[i].size(), texts[i - 1].size()) << "request " << i;
            }
        }
        EXPECT_EQ(texts.back(), TEXT);
    }

    std::shared_ptr<ViewLog> log = std::make_shared<ViewLog>();
    std::unique_ptr<platform::WebView> view;
};

TEST_F(AddressBurstTest, WithEveryRequestAnsweredTheLastIsForTheWholeTextAndItsCompletionShows)
{
    // The program answers every request at once, with a completion of it.
    std::size_t answered = 0;
    auto answer = [&] {
        auto texts = requested();
        for (; answered < texts.size(); ++answered) {
            json doc = {{"text", texts[answered]}, {"complete", texts[answered] + ".test"}, {"rows", json::array()}};
            eval(*view, "window.__suggest(" + json(doc.dump()).dump() + "); true");
        }
        return !texts.empty() && texts.back() == TEXT;
    };
    type_burst();
    ASSERT_TRUE(wait_until(answer)) << "the whole text was never asked for";
    settle(0.4);
    answer();
    expect_in_order_to_the_end(requested());
    EXPECT_EQ(eval(*view, "document.getElementById('addr').value"), json(std::string(TEXT) + ".test").dump());
}

TEST_F(AddressBurstTest, WithNoRequestAnsweredTheWholeTextIsStillAskedFor)
{
    type_burst();
    ASSERT_TRUE(wait_until([&] {
        auto texts = requested();
        return !texts.empty() && texts.back() == TEXT;
    })) << "a request the program left unanswered held up the rest";
    expect_in_order_to_the_end(requested());
}

}  // namespace
