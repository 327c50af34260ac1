#pragma once

// The quoted-string form of a text: double quotes around it, with escapes for the quote, the
// backslash, control characters, bytes that are not valid UTF-8 and runes that are not
// printable.

#include <string>
#include <string_view>

namespace zelkora::text {

// Quotes `s`: \a \b \f \n \r \t \v \\ \" as such; an invalid UTF-8 byte, another control byte
// or DEL as \xNN; any other non-printable rune as \uNNNN or \UNNNNNNNN (lower-case hex).
// Printable are the Unicode letters, marks, numbers, punctuation and symbols, and U+0020.
std::string Quote(std::string_view s);

// True when the rune is printable in the sense of `Quote`.
bool IsPrint(char32_t r);

}  // namespace zelkora::text
