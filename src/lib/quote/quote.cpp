/*
 * Quotes a byte string for display between double quotes. It decodes the string as UTF-8 with
 * utf8proc, one code point at a time. Printable code points keep their original bytes, a quote or
 * backslash gets a backslash before it, and the usual control characters get their C escapes.
 * Other unprintable code points, and each byte that is not valid UTF-8, become hex escapes.
 * IsPrint decides what is printable from the Unicode general category.
 */
#include "lib/quote/quote.hpp"

#include <utf8proc.h>

namespace zelkora::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Emits the low `digits` hex digits of v, most significant first; higher bits are dropped, so 0x1b
// with 2 digits gives "1b".
void AppendHex(std::string& out, char32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

}  // namespace

// Letters, marks, numbers, punctuation and symbols print, and so does the plain space; every other
// category returns false, including other spaces, line and paragraph separators, controls, format
// characters, private use and unassigned.
bool IsPrint(char32_t r) {
    if (r == U' ') return true;
    // Keeps values above the last code point away from the signed cast that utf8proc takes.
    if (r > 0x10ffff) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM:
        case UTF8PROC_CATEGORY_SC:
        case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

std::string Quote(std::string_view s) {
    std::string out;
    // Enough room when nothing needs escaping: the text plus its two quotes.
    out.reserve(s.size() + 2);
    out += '"';
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) {
            // Not valid UTF-8: escape this one byte and go on with the next.
            out += "\\x";
            AppendHex(out, *p, 2);
            ++p;
            --left;
            continue;
        }
        auto r = static_cast<char32_t>(cp);
        if (r == U'"' || r == U'\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (IsPrint(r)) {
            // Appends the n source bytes unchanged, so the output keeps the input's encoding of
            // this code point.
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        } else {
            switch (r) {
                case U'\a':
                    out += "\\a";
                    break;
                case U'\b':
                    out += "\\b";
                    break;
                case U'\f':
                    out += "\\f";
                    break;
                case U'\n':
                    out += "\\n";
                    break;
                case U'\r':
                    out += "\\r";
                    break;
                case U'\t':
                    out += "\\t";
                    break;
                case U'\v':
                    out += "\\v";
                    break;
                default:
                    // ESC (0x1b) gives "\x1b" and DEL gives "\x7f".
                    if (r < U' ' || r == 0x7f) {
                        out += "\\x";
                        AppendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out += "\\u";
                        AppendHex(out, r, 4);
                    } else {
                        out += "\\U";
                        AppendHex(out, r, 8);
                    }
            }
        }
        p += n;
        left -= n;
    }
    out += '"';
    return out;
}

}  // namespace zelkora::text
