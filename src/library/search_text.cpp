/*
 * Folds text for substring search, with a byte loop for plain ASCII and ICU for the rest. Both
 * give ASCII letters the same form, so an unaccented query finds an accented title.
 */
#include "library/search_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace sorvel {

std::string fold_for_search(std::string_view text)
{
    std::string out;
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    // Most titles and every address are plain ASCII: no need for the normaliser.
    if (ascii) {
        out.reserve(text.size());
        for (unsigned char c : text)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        return out;
    }
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode error = U_ZERO_ERROR;
    auto const* nfd = icu::Normalizer2::getNFDInstance(error);
    // NFD splits "í" into "i" and U+0301, which lets the loop below drop the mark alone. If ICU
    // fails, precomposed accents stay but case is still folded.
    icu::UnicodeString decomposed = U_SUCCESS(error) ? nfd->normalize(source, error) : source;
    if (U_FAILURE(error))
        decomposed = source;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
    }
    // Folding can lengthen the text: "ß" becomes "ss".
    bare.foldCase();
    bare.toUTF8String(out);
    return out;
}

}  // namespace sorvel
