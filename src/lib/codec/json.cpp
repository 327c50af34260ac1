// JSON reading (our own reader straight into Node; json_failure.cpp words its refusals) and
// writing (our own).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/text/number.hpp"
#include "lib/text/strings.hpp"
#include "lib/text/words.hpp"

namespace zelkora::codec {
namespace {

// --- Writing --------------------------------------------------------------------------------

// Bytes that stand for themselves inside a JSON string as written here.
constexpr auto kVerbatim = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c)
        t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
}();

// The length of the run of verbatim bytes that `s` begins with, eight at a time while it lasts.
size_t VerbatimRun(std::string_view s) {
    namespace words = text::words;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w = words::Load(s.data() + i);
        uint64_t marks = words::NonASCII(w) | words::Below(w, 0x20) | words::Has(w, '"') |
                         words::Has(w, '\\') | words::Has(w, '<') | words::Has(w, '>') |
                         words::Has(w, '&');
        if (marks != 0) return i + words::FirstMarked(marks);
    }
    while (i < s.size() && kVerbatim[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

void AppendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t i = VerbatimRun(s);
    if (i == s.size()) {
        // Most texts: nothing to escape, so the text and its quotes go out in one piece.
        const size_t at = out.size(), end = at + s.size() + 2;
        out.resize_and_overwrite(end, [&](char* p, size_t) {
            p[at] = '"';
            std::memcpy(p + at + 1, s.data(), s.size());
            p[end - 1] = '"';
            return end;
        });
        return;
    }
    out += '"';
    size_t start = 0;
    auto flush = [&](size_t i) { out.append(s.data() + start, i - start); };
    while (i < s.size()) {
        i += VerbatimRun(s.substr(i));
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            const char* esc = nullptr;
            switch (c) {
                case '"':
                    esc = "\\\"";
                    break;
                case '\\':
                    esc = "\\\\";
                    break;
                case '\n':
                    esc = "\\n";
                    break;
                case '\r':
                    esc = "\\r";
                    break;
                case '\t':
                    esc = "\\t";
                    break;
                case '\b':
                    esc = "\\b";
                    break;
                case '\f':
                    esc = "\\f";
                    break;
                default:
                    break;
            }
            // Control bytes, and <, > and & so that the text is safe inside HTML.
            if (esc != nullptr || c < 0x20 || c == '<' || c == '>' || c == '&') {
                flush(i);
                if (esc != nullptr) {
                    out += esc;
                } else {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
                start = ++i;
                continue;
            }
            ++i;
            continue;
        }
        const text::UTF8Sequence q = text::UTF8At(s, i);
        // U+2028 and U+2029 end a line in JavaScript.
        const bool separator = q.valid && q.len == 3 && s.compare(i, 2, "\xE2\x80") == 0 &&
                               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
        if (!q.valid || separator) {
            flush(i);
            out += !q.valid ? "\\ufffd" : s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            start = i + q.len;
        }
        i += q.len;
    }
    flush(s.size());
    out += '"';
}

errors::Result<void> AppendFloat(std::string& out, double f) {
    if (!std::isfinite(f)) {
        return errors::Fail(
            errors::Plainf("json: unsupported value: {}", text::FormatFloat(f, 'g')));
    }
    double a = std::fabs(f);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        std::string t = text::FormatFloat(f, 'e');
        // "1e-07" -> "1e-7"
        size_t n = t.size();
        if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
        out += t;
    } else {
        out += text::FormatFloat(f, 'f');
    }
    return {};
}

errors::Result<void> AppendRaw(std::string& out, std::string_view bytes, int indent, int depth);

class Writer {
public:
    // keep_order: members in their own order even for maps; literal: numbers in source text.
    Writer(std::string& out, int indent, bool keep_order, bool literal)
        : out(out), indent_(indent), keep_order_(keep_order), literal_(literal) {}

    std::string& out;

    errors::Result<void> Value(const Node& n, int depth) {
        switch (n.kind) {
            case Node::Kind::Null:
                out += "null";
                return {};
            case Node::Kind::Bool:
                out += n.b ? "true" : "false";
                return {};
            case Node::Kind::Int:
            case Node::Kind::Uint:
                // Read from JSON, an integer's text differs from its value's only for -0.
                if (n.keep_text && !n.s.empty()) {
                    out += n.s;
                } else {
                    out += n.kind == Node::Kind::Int ? std::to_string(n.i) : std::to_string(n.u);
                }
                return {};
            case Node::Kind::Float:
                if ((literal_ || n.keep_text) && !n.s.empty()) {
                    out += n.s;
                    return {};
                }
                return AppendFloat(out, n.f);
            case Node::Kind::String:
                AppendString(out, n.s);
                return {};
            case Node::Kind::Raw:
                return AppendRaw(out, n.s, indent_, depth);
            case Node::Kind::Array: {
                if (n.items.empty()) {
                    out += "[]";
                    return {};
                }
                out += '[';
                for (size_t i = 0; i < n.items.size(); ++i) {
                    if (i > 0) out += ',';
                    Break(depth + 1);
                    auto r = Value(n.items[i], depth + 1);
                    if (!r) return r;
                }
                Break(depth);
                out += ']';
                return {};
            }
            case Node::Kind::Object: {
                if (n.members.empty()) {
                    out += "{}";
                    return {};
                }
                auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
                // Members of a map come sorted when they were made from one; sort only if not.
                std::vector<const std::pair<std::string, Node>*> order;
                if (n.sorted && !keep_order_ &&
                    !std::is_sorted(n.members.begin(), n.members.end(), less)) {
                    order.reserve(n.members.size());
                    for (const auto& m : n.members) order.push_back(&m);
                    std::stable_sort(order.begin(), order.end(),
                                     [&](const auto* a, const auto* b) { return less(*a, *b); });
                }
                out += '{';
                for (size_t i = 0; i < n.members.size(); ++i) {
                    const auto& m = order.empty() ? n.members[i] : *order[i];
                    if (i > 0) out += ',';
                    Break(depth + 1);
                    AppendString(out, m.first);
                    out += indent_ > 0 ? ": " : ":";
                    auto r = Value(m.second, depth + 1);
                    if (!r) return r;
                }
                Break(depth);
                out += '}';
                return {};
            }
        }
        return {};
    }

private:
    void Break(int depth) { detail::JSONBreak(out, indent_, depth); }

    int indent_;
    bool keep_order_;
    bool literal_;
};

bool IsJSONSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// How strings are copied: for a terminal, DEL and the C1 controls, which JSON allows raw, become
// \u00NN escapes; embedded in our own JSON output, <, > and & take the writer's escapes.
enum class Strings { Shown, Embedded };

// Copies the string token that starts at text[i] (a valid one) and returns the index after it.
// Each maximal ill-formed UTF-8 subpart and each lone surrogate escape becomes \ufffd, as the
// reader reads them, so that what is written is valid UTF-8 and valid Unicode.
size_t CopyStringToken(std::string_view text, size_t i, std::string& out, Strings mode) {
    out += '"';
    for (++i; text[i] != '"'; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            const int32_t unit = internal::UnitEscape(text, i);
            if (unit >= 0 && internal::LoneSurrogate(text, i, unit)) {
                out += "\\ufffd";
                i += 5;
                continue;
            }
            // A surrogate pair whole; of another escape its first two bytes (the digits of
            // \uNNNN follow).
            const size_t len =
                unit >= 0 && internal::IsSurrogate(static_cast<char32_t>(unit)) ? 12 : 2;
            out += text.substr(i, len);
            i += len - 1;
        } else if (b >= 0x80) {
            const text::UTF8Sequence q = text::UTF8At(text, i);
            if (!q.valid) {
                out += "\\ufffd";
            } else if (mode == Strings::Shown && b == 0xc2 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
                // U+0080..U+009F: the continuation byte is 0x80..0x9F in valid UTF-8.
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            } else {
                out += text.substr(i, q.len);
            }
            i += q.len - 1;
        } else if (mode == Strings::Embedded) {
            switch (b) {
                case '<':
                    out += "\\u003c";
                    break;
                case '>':
                    out += "\\u003e";
                    break;
                case '&':
                    out += "\\u0026";
                    break;
                default:
                    out += text[i];
            }
        } else if (b == 0x7f) {
            out += "\\u007f";
        } else {
            out += text[i];
        }
    }
    out += '"';
    return i + 1;
}

// Succeeds for one valid JSON value with white space around it, as the tree reader judges it,
// without building the tree; a refusal carries the tree reader's failure.
errors::Result<void> CheckJSON(std::string_view text) {
    detail::JSONReader reader(text, 256);
    if (reader.Skip() && reader.End()) return {};
    return errors::Fail(internal::RefusedJSON(text, reader.Offset(), 256, nullptr));
}

// Appends valid JSON `text` laid out anew with `indent` blanks per level, its first line at
// `depth`: only the white space between tokens changes, and strings as `mode` says.
void Relayout(std::string& out, std::string_view text, int indent, int depth, Strings mode) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark is no value
    auto nextToken = [&](size_t i) {
        while (i < text.size() && IsJSONSpace(text[i])) ++i;
        return i;
    };
    for (size_t i = nextToken(0); i < text.size(); i = nextToken(i)) {
        const char c = text[i];
        switch (c) {
            case '"':
                i = CopyStringToken(text, i, out, mode);
                break;
            case '{':
            case '[': {
                const size_t j = nextToken(i + 1);
                out += c;
                if (text[j] == '}' || text[j] == ']') {  // empty: one token
                    out += text[j];
                    i = j + 1;
                } else {
                    detail::JSONBreak(out, indent, ++depth);
                    ++i;
                }
                break;
            }
            case '}':
            case ']':
                detail::JSONBreak(out, indent, --depth);
                out += c;
                ++i;
                break;
            case ',':
                out += ',';
                detail::JSONBreak(out, indent, depth);
                ++i;
                break;
            case ':':
                out += indent > 0 ? ": " : ":";
                ++i;
                break;
            default: {  // a number or a literal, as written
                size_t j = i;
                while (j < text.size() && !IsJSONSpace(text[j]) && text[j] != ',' &&
                       text[j] != ']' && text[j] != '}') {
                    ++j;
                }
                out += text.substr(i, j - i);
                i = j;
            }
        }
    }
}

// Raw JSON bytes laid out as the surrounding document, from the bytes: string contents,
// escapes, repeated members and number texts as sent; inside strings <, > and & take the
// writer's escapes.
errors::Result<void> AppendRaw(std::string& out, std::string_view bytes, int indent, int depth) {
    auto valid = CheckJSON(bytes);
    if (!valid) return errors::Fail(errors::Plain("json: invalid raw JSON value", valid.error()));
    Relayout(out, bytes, indent, depth, Strings::Embedded);
    return {};
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

errors::Result<Node> ParseJSON(std::string_view text, int max_depth,
                               const std::atomic<bool>* stop) {
    size_t refused = 0;
    {
        detail::JSONReader reader(text, max_depth);
        Node root;
        if (reader.Document(root, stop)) return root;
        if (reader.Stopped()) return errors::Fail(errors::Plain("read stopped"));
        refused = reader.Offset();
    }
    // Refused: worded once what was built of the tree is gone.
    return errors::Fail(internal::RefusedJSON(text, refused, max_depth, stop));
}

namespace {

errors::Result<std::string> Write(const Node& node, int indent, bool keep_order, bool literal) {
    std::string out;
    auto r = Writer(out, indent, keep_order, literal).Value(node, 0);
    if (!r) return errors::Fail(r.error());
    return out;
}

}  // namespace

namespace detail {

void JSONBreak(std::string& out, int indent, int depth) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(depth * indent), ' ');
}

void AppendJSONString(std::string& out, std::string_view s) {
    AppendString(out, s);
}

errors::Result<void> AppendJSONFloat(std::string& out, double f) {
    return AppendFloat(out, f);
}

errors::Result<void> AppendJSONNode(JSONOut& w, const Node& n, int depth) {
    return Writer(w.out, w.indent, false, false).Value(n, depth);
}

errors::Result<void> AppendJSONRaw(JSONOut& w, std::string_view bytes, int depth) {
    return AppendRaw(w.out, bytes, w.indent, depth);
}

}  // namespace detail

errors::Result<std::string> WriteJSON(const Node& node, int indent) {
    return Write(node, indent, false, false);
}

errors::Result<std::string> WriteJSONNumberText(const Node& node) {
    return Write(node, 0, false, true);
}

errors::Result<std::string> IndentJSON(const Node& node, int indent) {
    return Write(node, indent, true, true);
}

errors::Result<std::string> ReindentJSON(std::string_view text, int indent) {
    auto valid = CheckJSON(text);
    if (!valid) return errors::Fail(valid.error());
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    Relayout(out, text, indent, 0, Strings::Shown);
    return out;
}

namespace internal {

// Keeps the last occurrence of a key that occurs more than once, so that members stay in the
// order in which their values were given (a key matched in any case then finds the value given
// last).
void DropDuplicateKeys(Node& obj) {
    auto& m = obj.members;
    if (m.size() < 2) return;
    bool dup = false;
    if (m.size() <= 16) {
        for (size_t i = 0; i < m.size() && !dup; ++i) {
            for (size_t j = i + 1; j < m.size() && !dup; ++j) dup = m[i].first == m[j].first;
        }
    } else {
        std::unordered_set<std::string_view> seen;
        for (const auto& kv : m) {
            if (!seen.insert(kv.first).second) {
                dup = true;
                break;
            }
        }
    }
    if (!dup) return;
    std::vector<bool> keep(m.size());
    {
        std::unordered_set<std::string_view> later;
        for (size_t i = m.size(); i-- > 0;) keep[i] = later.insert(m[i].first).second;
    }
    std::vector<std::pair<std::string, Node>> kept;
    for (size_t i = 0; i < m.size(); ++i) {
        if (keep[i]) kept.push_back(std::move(m[i]));
    }
    m = std::move(kept);
}

errors::Result<std::string> CompactJSON(const Node& node) {
    return Write(node, 0, true, true);
}

std::string Base64Encode(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < data.size()) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (i + 1 < data.size()) v |= uint32_t{data[i + 1]} << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

errors::Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int n = 0;    // sextets in acc
    int pad = 0;  // '=' seen
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') continue;
        auto bad = [&] {
            return errors::Fail(errors::Plainf("illegal base64 data at input byte {}", i));
        };
        if (c == '=') {
            if (n < 2) return bad();
            ++pad;
            ++n;
            acc <<= 6;
        } else {
            const char* p = std::strchr(kBase64, c);
            if (c == '\0' || p == nullptr || pad > 0) return bad();
            acc = (acc << 6) | static_cast<uint32_t>(p - kBase64);
            ++n;
        }
        if (n == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            if (pad < 2) out.push_back(static_cast<uint8_t>(acc >> 8));
            if (pad < 1) out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            n = 0;
            if (pad > 0) {
                // Padding ends the text (apart from line breaks).
                for (size_t j = i + 1; j < text.size(); ++j) {
                    if (text[j] != '\r' && text[j] != '\n') {
                        return errors::Fail(
                            errors::Plainf("illegal base64 data at input byte {}", j));
                    }
                }
                return out;
            }
        }
    }
    if (n != 0)
        return errors::Fail(errors::Plainf("illegal base64 data at input byte {}", text.size()));
    return out;
}

char32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
    auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    size_t n = 0;
    char32_t r = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        r = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        r = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        r = b0 & 0x07;
        min = 0x10000;
    } else {
        return kBadRune;
    }
    if (i + n > s.size()) return kBadRune;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return kBadRune;
        r = (r << 6) | (c & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBadRune;
    len = n;
    return r;
}

void AppendUTF8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

}  // namespace internal
}  // namespace zelkora::codec
