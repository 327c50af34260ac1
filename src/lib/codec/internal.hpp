#pragma once

// Helpers shared by the codec's .cpp files.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::codec::internal {

// Compact JSON text of a node with its members in their own order and numbers in their source
// text where they have one (the bytes of a raw JSON value read from a document).
errors::Result<std::string> CompactJSON(const Node& node);

// The failure of the tree reader of `max_depth`, which refused `text` at `refused` (its offset
// after the refusal), worded without a tree or a copy of the text (json_failure.cpp).
errors::Err RefusedJSON(std::string_view text, size_t refused, int max_depth,
                        const std::atomic<bool>* stop);

// Of members under equal keys, keeps the last one (in its place).
void DropDuplicateKeys(Node& obj);

std::string Base64Encode(const std::vector<uint8_t>& data);
errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

// The rune at s[i] and its length in bytes; an invalid or overlong sequence, a surrogate or a
// value past U+10FFFF gives U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
constexpr char32_t kBadRune = 0xFFFD;

void AppendUTF8(std::string& out, char32_t r);

constexpr bool IsSurrogate(char32_t r) {
    return r >= 0xD800 && r <= 0xDFFF;
}

// The code unit of the JSON escape \uXXXX at s[i], or -1 when none is there.
inline int32_t UnitEscape(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int32_t unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int d = text::HexDigit(s[k]);
        if (d < 0) return -1;
        unit = (unit << 4) | d;
    }
    return unit;
}

// Whether the escape \uXXXX at s[i] is a surrogate that no other completes: a low one, or a
// high one not followed by an escaped low one. It reads as U+FFFD.
inline bool LoneSurrogate(std::string_view s, size_t i, int32_t unit) {
    if (!IsSurrogate(static_cast<char32_t>(unit))) return false;
    if (unit >= 0xDC00) return true;
    const int32_t low = UnitEscape(s, i + 6);
    return low < 0xDC00 || low > 0xDFFF;
}

}  // namespace zelkora::codec::internal
