#pragma once
// The form in which the library's lists are searched: a query and a text
// match when the folded query is a substring of the folded text.

#include <string>
#include <string_view>

namespace sorvel {

// Lower case without accents: "Río" and "RIO" both fold to "rio". Other marks
// that ride on a letter (the tilde of "ñ", the cedilla) go too, so a user who
// types without them still finds the entry.
std::string fold_for_search(std::string_view text);

}  // namespace sorvel
