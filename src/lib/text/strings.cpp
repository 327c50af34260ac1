#include "lib/text/strings.hpp"

#include <algorithm>

namespace zelkora::text {
namespace {

// The rune starting at s[i] and its length; an invalid byte gives 0xFFFD with length 1
// (overlong forms, surrogates and values past U+10FFFF are invalid too).
char32_t RuneAt(std::string_view s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFD;
    char32_t r = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0xFFFD;
        r = (r << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
    len = n;
    return r;
}

}  // namespace

bool IsSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

std::string_view TrimSpace(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t len = 0;
        if (!IsSpace(RuneAt(s, start, len))) break;
        start += len;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the first byte of the last rune.
        size_t b = end - 1;
        while (b > start && end - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        size_t len = 0;
        char32_t r = RuneAt(s, b, len);
        if (b + len != end) break;  // not one whole rune: not white space
        if (!IsSpace(r)) break;
        end = b;
    }
    return s.substr(start, end - start);
}

std::string EscapeInvalidUTF8(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        UTF8Sequence q = UTF8At(s, i);
        if (q.valid) {
            out.append(s.data() + i, q.len);
        } else {
            for (size_t k = i; k < i + q.len; ++k) {
                auto b = static_cast<unsigned char>(s[k]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            }
        }
        i += q.len;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint16_t> PortNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace zelkora::text
