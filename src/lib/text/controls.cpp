#include "lib/text/controls.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "lib/text/strings.hpp"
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
        const UTF8Sequence q = UTF8At(text, pos);
        // A well-formed sequence from 0x80 on has a second byte.
        auto next = q.valid ? static_cast<unsigned char>(text[pos + 1]) : 0;
        if (!q.valid) {
            // Shown as its bytes' values, so that what comes back is UTF-8 whatever came; a
            // byte of the C1 range among them is a control to some terminals too.
            out += EscapeInvalidUTF8(text.substr(pos, q.len));
        } else if (c == 0xc2 && next <= 0x9f) {
            // U+0080 to U+009F, the C1 controls.
            out += fmt::format("\\u{:04x}", next);
        } else {
            out.append(text.substr(pos, q.len));
        }
        pos += q.len;
    }
    return out;
}

}  // namespace zelkora::text
