#pragma once

// Eight bytes of a text as one word, with tests over all eight at once: scans of long texts
// that are mostly plain ASCII pass over them a word at a time.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zelkora::text::words {

inline constexpr uint64_t kOnes = 0x0101010101010101;
inline constexpr uint64_t kHighs = 0x8080808080808080;

// The eight bytes at `p`.
inline uint64_t Load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Non-zero when some byte of `w` is 0x80 or above.
constexpr uint64_t NonASCII(uint64_t w) {
    return w & kHighs;
}

// Non-zero when some byte of `w` is below `n` (n <= 128).
constexpr uint64_t Below(uint64_t w, uint8_t n) {
    return (w - kOnes * n) & ~w & kHighs;
}

// Non-zero when some byte of `w` is `c`.
constexpr uint64_t Has(uint64_t w, uint8_t c) {
    uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

// The index of the first byte (in text order) whose high bit is set in `marks`, a non-zero
// result of the tests above or of their union: their lowest mark is always exact, though a
// byte after it may be marked falsely.
constexpr int FirstMarked(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::countr_zero(marks) / 8;
    } else {
        return std::countl_zero(marks) / 8;
    }
}

}  // namespace zelkora::text::words
