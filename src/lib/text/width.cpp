#include "lib/text/width.hpp"

#include <utf8proc.h>

namespace zelkora::text {

namespace {

constexpr char kEsc = '\x1b';

// Length of the escape sequence at the start of s (s[0] is ESC). CSI sequences end at their
// final byte, OSC sequences at BEL or ESC backslash; an unfinished one runs to the end.
std::size_t escapeLength(std::string_view s) {
    if (s.size() < 2) return 1;
    if (s[1] == '[') {
        for (std::size_t i = 2; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x40 && c <= 0x7e) return i + 1;  // final byte
            if (c < 0x20 || c > 0x3f) return i;        // broken: ends before this byte
        }
        return s.size();
    }
    if (s[1] == ']') {
        for (std::size_t i = 2; i < s.size(); ++i) {
            if (s[i] == '\a') return i + 1;
            if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
        }
        return s.size();
    }
    // ESC followed by one character (such as ESC 7).
    return 2;
}

}  // namespace

int CodepointWidth(char32_t cp) {
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w < 0 ? 0 : w;
}

Glyph NextGlyph(std::string_view s, std::size_t pos) {
    std::string_view rest = s.substr(pos);
    Glyph g;
    if (rest[0] == kEsc) {
        g.bytes = rest.substr(0, escapeLength(rest));
        g.escape = true;
        return g;
    }
    auto c = static_cast<unsigned char>(rest[0]);
    if (c < 0x80) {
        // ASCII needs no table: printable characters take one column, controls none.
        g.bytes = rest.substr(0, 1);
        g.codepoint = c;
        g.width = c >= 0x20 && c < 0x7f ? 1 : 0;
        return g;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(rest.data()),
                              static_cast<utf8proc_ssize_t>(rest.size()), &cp);
    if (n <= 0) {
        g.bytes = rest.substr(0, 1);
        g.width = 1;
        return g;
    }
    g.bytes = rest.substr(0, static_cast<std::size_t>(n));
    g.codepoint = static_cast<char32_t>(cp);
    g.width = CodepointWidth(g.codepoint);
    return g;
}

int DisplayWidth(std::string_view s) {
    int width = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        auto c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x20 && c < 0x7f) {
            ++width;
            ++pos;
            continue;
        }
        Glyph g = NextGlyph(s, pos);
        width += g.width;
        pos += g.bytes.size();
    }
    return width;
}

bool IsResetSequence(std::string_view seq) {
    return seq == "\x1b[0m" || seq == "\x1b[m";
}

}  // namespace zelkora::text
