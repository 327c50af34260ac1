#include "lib/text/controls.hpp"

#include <utf8proc.h>

#include <cstdint>

#include <fmt/format.h>

#include "lib/text/words.hpp"

namespace zelkora::text {

namespace {

bool isC0Shown(unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\n';
}

}  // namespace

bool PlainText(std::string_view text) {
    std::size_t i = 0;
    // Whole words of printable ASCII first: most texts are nothing else.
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w = words::Load(text.data() + i);
        if (words::NonASCII(w) | words::Below(w, 0x20) | words::Has(w, 0x7f)) break;
    }
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c >= 0x7f || !isC0Shown(c)) return false;
    }
    return true;
}

std::string EscapeControls(std::string_view text) {
    if (PlainText(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if (c == '\r') {
                bool lineBreak = pos + 1 < text.size() && text[pos + 1] == '\n';
                out += lineBreak ? "\r" : "\\r";
            } else if (c == 0x7f || !isC0Shown(c)) {
                out += fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
        if (n <= 0) {
            // Not UTF-8: a byte in the C1 range is still a control to some terminals.
            if (c <= 0x9f) {
                out += fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
            ++pos;
            continue;
        }
        if (cp >= 0x80 && cp <= 0x9f) {
            out += fmt::format("\\u{:04x}", cp);
        } else {
            out.append(text.substr(pos, static_cast<std::size_t>(n)));
        }
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace zelkora::text
