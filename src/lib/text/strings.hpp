#pragma once

// Small text helpers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkora::text {

// Whether `r` is white space: ASCII blanks, tabs, line breaks, vertical tab, form feed, and the
// Unicode white space runes U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool IsSpace(char32_t r);

// `s` without leading and trailing white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 when it is not one.
int HexDigit(char c);

// The TCP port that `digits` names: a decimal number from 0 to 65535, leading zeros allowed.
// Nothing for the empty text, any byte other than a digit, or a larger number, however many
// digits it has: a port is never taken modulo 2^16.
std::optional<uint16_t> PortNumber(std::string_view digits);

}  // namespace zelkora::text
