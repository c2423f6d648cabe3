#pragma once
// The text a page hands to one of its dialogs, as the dialog shows it.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel::platform {

// A page may hand a dialog megabytes of text: laying out all of it would
// hold the whole browser for as long and take gigabytes. At most
// `max_characters` characters are kept, and "…" stands for the rest; the cut
// falls between two UTF-8 sequences, never inside one.
inline std::string dialog_text(std::string_view text, std::size_t max_characters = 10000)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;  // a continuation byte belongs to the character before it
        if (characters == max_characters)
            return std::string(text.substr(0, i)) + "\u2026";
        ++characters;
    }
    return std::string(text);
}

}  // namespace sorvel::platform
