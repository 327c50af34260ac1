#pragma once

// Helpers shared by the codec's .cpp files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"

namespace zelkora::codec::internal {

// Compact JSON text of a node with its members in their own order and numbers in their source
// text where they have one (the bytes of a raw JSON value read from a document).
errors::Result<std::string> CompactJSON(const Node& node);

// Of members under equal keys, keeps the last one (in its place).
void DropDuplicateKeys(Node& obj);

std::string Base64Encode(const std::vector<uint8_t>& data);
errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

// The rune at s[i] and its length in bytes; an invalid or overlong sequence, a surrogate or a
// value past U+10FFFF gives U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t& len);
constexpr char32_t kBadRune = 0xFFFD;

void AppendUTF8(std::string& out, char32_t r);

}  // namespace zelkora::codec::internal
