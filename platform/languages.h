#pragma once
// The languages pages are told the user reads (Accept-Language,
// navigator.languages) and the ones their text fields are spelled in, from
// the user's locale. The engine's own choice passes "C" on to pages under
// LANG=C.UTF-8, which no page understands and which makes
// `new Intl.NumberFormat(navigator.language)` throw.

#include <string>
#include <string_view>
#include <vector>

namespace sorvel::platform {

struct PageLanguages {
    std::vector<std::string> accepted;  // "es-ES", "es": most preferred first
    std::vector<std::string> spelling;  // dictionary names: "es_ES"
    friend bool operator==(PageLanguages const&, PageLanguages const&) = default;
};

namespace detail {

inline bool all_of(std::string_view s, bool (*test)(char))
{
    for (char c : s)
        if (!test(c))
            return false;
    return !s.empty();
}

// "ll" or "ll_CC" of a locale name such as "pt_BR.UTF-8@euro"; false for "C",
// "POSIX" and anything that names no language.
inline bool add_locale(std::string_view name, PageLanguages& out)
{
    name = name.substr(0, name.find_first_of(".@"));
    auto language = name.substr(0, name.find('_'));
    auto region = name.size() > language.size() ? name.substr(language.size() + 1) : std::string_view();
    bool const language_ok =
        (language.size() == 2 || language.size() == 3) && all_of(language, [](char c) { return c >= 'a' && c <= 'z'; });
    bool const region_ok = region.empty() ||
                           (region.size() == 2 && all_of(region, [](char c) { return c >= 'A' && c <= 'Z'; })) ||
                           (region.size() == 3 && all_of(region, [](char c) { return c >= '0' && c <= '9'; }));
    if (!language_ok || !region_ok || (name.size() > language.size() && region.empty()))
        return false;
    auto add = [](std::vector<std::string>& list, std::string item) {
        for (auto const& present : list)
            if (present == item)
                return;
        list.push_back(std::move(item));
    };
    if (!region.empty()) {
        add(out.accepted, std::string(language) + "-" + std::string(region));
        add(out.spelling, std::string(language) + "_" + std::string(region));
    }
    add(out.accepted, std::string(language));
    if (region.empty())
        add(out.spelling, std::string(language));
    return true;
}

}  // namespace detail

// `locale` is what names the messages' locale (LC_ALL, else LC_MESSAGES,
// else LANG); `language_list` is LANGUAGE, the user's list of languages
// ("pt_BR:en"), which counts only where the locale names a language, as for
// the program's own messages. Spanish, the language of the interface,
// where neither names one.
inline PageLanguages page_languages(std::string_view locale, std::string_view language_list)
{
    PageLanguages out;
    PageLanguages probe;
    if (detail::add_locale(locale, probe)) {
        while (!language_list.empty()) {
            auto end = language_list.find(':');
            detail::add_locale(language_list.substr(0, end), out);
            language_list.remove_prefix(end == std::string_view::npos ? language_list.size() : end + 1);
        }
        detail::add_locale(locale, out);
    }
    if (out.accepted.empty())
        detail::add_locale("es_ES", out);
    return out;
}

}  // namespace sorvel::platform
