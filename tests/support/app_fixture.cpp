#include "support/app_fixture.h"

#include <stdexcept>

#include "core/model.h"
#include "core/stores.h"
#include "tabs/tabs.h"

namespace sorvel::test {

void AppFixture::write_store(std::string const& name, std::string const& text) const
{
    home.write(std::filesystem::path("Sorvel") / name, text);
}

std::optional<std::string> AppFixture::read_store(std::string const& name) const
{
    if (state)
        flush_store_writes(*state);
    return read_file(data_dir() / name);
}

void AppFixture::start()
{
    auto started = start_up(toolkit, proxy);
    if (!started)
        throw std::runtime_error(started.error());
    state = std::move(*started);
    // What start-up saved is on disk before a test looks at or replaces a store.
    flush_store_writes(*state);
}

std::optional<int> AppFixture::drain()
{
    // The writer's results are events too: a command is over once the stores
    // it saved are written and what they came to has been handled.
    for (;;) {
        if (auto code = handle_queued_events(*state, *proxy))
            return code;
        flush_store_writes(*state);
        if (proxy->empty())
            return std::nullopt;
    }
}

std::optional<int> AppFixture::command(std::string const& json)
{
    proxy->post(LoopEvent(AppEvent(ChromeCommand{json, std::nullopt})));
    return drain();
}

std::optional<int> AppFixture::raise(AppEvent event)
{
    proxy->post(LoopEvent(std::move(event)));
    return drain();
}

void AppFixture::end_turn() { sorvel::end_turn(*state); }

FakeWebView& AppFixture::view_of(TabId id)
{
    auto* tab = find_tab(*state, id);
    if (!tab || !tab->view)
        throw std::runtime_error("no such tab");
    return fake(*tab->view);
}

std::vector<TabId> AppFixture::tab_ids() const
{
    std::vector<TabId> ids;
    for (auto const& t : state->tabs)
        ids.push_back(t.id);
    return ids;
}

AppFixture::~AppFixture()
{
    // Views must go before the toolkit that records them.
    state.reset();
}

}  // namespace sorvel::test
