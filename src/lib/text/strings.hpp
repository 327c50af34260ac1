#pragma once

// Small text helpers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelkora::text {

// Whether `r` is white space: ASCII blanks, tabs, line breaks, vertical tab, form feed, and the
// Unicode white space runes U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool IsSpace(char32_t r);

// `s` without leading and trailing white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

// The UTF-8 sequence that starts at s[i] (i < s.size()): its length and whether it is well
// formed (no overlong form, no surrogate, nothing past U+10FFFF). An ill-formed one is its
// maximal subpart: the lead byte with the continuation bytes that can follow it, up to the
// first that cannot (at least one byte); each such subpart stands for one U+FFFD.
struct UTF8Sequence {
    size_t len;
    bool valid;
};
inline UTF8Sequence UTF8At(std::string_view s, size_t i) {
    auto at = [&](size_t k) -> unsigned {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
    };
    const unsigned b = at(i);
    if (b < 0x80) return {1, true};
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (size_t k = 1; k < n; ++k) {
        const unsigned c = at(i + k);  // past the end: 0, which continues nothing
        if (c < lo || c > hi) return {k, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {n, true};
}

// `s` with each byte of an ill-formed UTF-8 sequence as \xNN (lower-case hex, as the quoted
// form writes it) and everything else kept: a text from elsewhere made fit to show.
std::string EscapeInvalidUTF8(std::string_view s);

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 when it is not one.
int HexDigit(char c);

// The TCP port that `digits` names: a decimal number from 0 to 65535, leading zeros allowed.
// Nothing for the empty text, any byte other than a digit, or a larger number, however many
// digits it has: a port is never taken modulo 2^16.
std::optional<uint16_t> PortNumber(std::string_view digits);

}  // namespace zelkora::text
