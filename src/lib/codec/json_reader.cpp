/*
 * Parses JSON from one string_view by moving a single cursor, pos_, which every reading method
 * starts from and leaves after what it consumed. ScanNumber and Num read numbers. String returns a
 * view into the text when the string needs no decoding, and otherwise Decoded builds it in
 * scratch_. Walk checks a whole value without building anything, and Value builds a Node tree with
 * byte spans. Both keep their open containers on a stack of their own and read closed_ after each
 * AfterItem call. Element brackets Value, turning on any_number_ and the stop flag only for that
 * call, and Document also requires End.
 */
#include "lib/codec/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/text/strings.hpp"
#include "lib/text/words.hpp"

namespace zelkora::codec::detail {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number text that does not fit a double: infinity when it is too large, zero when it
// is too small, with its sign. The exponent of its first significant digit tells which.
double OutOfRange(std::string_view t) {
    // Precondition: the text has already passed ScanNumber, so each byte is a sign, a digit, '.',
    // 'e' or 'E', and an exponent has at least one digit.
    const bool neg = t[0] == '-';
    size_t i = neg ? 1 : 0;
    int64_t lead = 0;  // decimal exponent of the first significant digit, before the exponent
    bool seen = false;
    bool point = false;
    // For 123.4e400, lead ends at 2 (the '1' stands at 10^2). For 0.00012e-400, each fraction
    // digit up to and including the '1' lowers it, ending at -4.
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.') {
            point = true;
        } else if (!point) {
            if (seen) {
                ++lead;
            } else {
                seen = t[i] != '0';
            }
        } else if (!seen) {
            --lead;
            seen = t[i] != '0';
        }
    }
    int64_t exp = 0;
    if (i < t.size()) {
        ++i;
        const bool down = t[i] == '-';
        if (t[i] == '+' || t[i] == '-') ++i;
        // The exponent is capped at 10^9, so neither exp * 10 nor lead + exp can overflow int64_t
        // however many digits follow.
        for (; i < t.size(); ++i) exp = std::min<int64_t>(exp * 10 + (t[i] - '0'), 1'000'000'000);
        if (down) exp = -exp;
    }
    // 123.4e400 gives 2 + 400 >= 0, so infinity. 0.00012e-400 gives -4 - 400 < 0, so zero. With no
    // nonzero digit the result is zero.
    const double v = seen && lead + exp >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return neg ? -v : v;
}

}  // namespace

JSONReader::JSONReader(std::string_view text, int max_depth)
    : text_(text), max_depth_(max_depth), spans_(text.size() <= UINT32_MAX) {
    // A leading UTF-8 byte-order mark is stepped over rather than parsed, but offsets still count
    // from the start of the text.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void JSONReader::Span(Node& n, size_t begin, size_t end) const {
    if (!spans_) return;
    n.span_begin = static_cast<uint32_t>(begin);
    n.span_end = static_cast<uint32_t>(end);
}

// On failure pos_ is left where it was. On success text views the number inside text_, and whole
// tells whether it had neither a fraction nor an exponent.
bool JSONReader::ScanNumber(std::string_view& text, bool& whole) {
    const char* p = text_.data();
    const size_t size = text_.size();
    size_t i = pos_;
    if (i < size && p[i] == '-') ++i;
    if (i >= size || !IsDigit(p[i])) return false;
    // A leading zero ends the integer part. For "-012" the scan yields "-0" and leaves pos_ at the
    // '1' for the caller to reject.
    if (p[i] == '0') {
        ++i;
    } else {
        while (i < size && IsDigit(p[i])) ++i;
    }
    whole = true;
    if (i < size && p[i] == '.') {
        ++i;
        if (i >= size || !IsDigit(p[i])) return false;
        while (i < size && IsDigit(p[i])) ++i;
        whole = false;
    }
    if (i < size && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < size && (p[i] == '+' || p[i] == '-')) ++i;
        if (i >= size || !IsDigit(p[i])) return false;
        while (i < size && IsDigit(p[i])) ++i;
        whole = false;
    }
    text = text_.substr(pos_, i - pos_);
    pos_ = i;
    return true;
}

bool JSONReader::Num(Number& n) {
    bool whole = false;
    if (!ScanNumber(n.text, whole)) return false;
    const bool neg = n.text[0] == '-';
    uint64_t mag = 0;
    bool overflow = false;
    for (char c : n.text.substr(neg ? 1 : 0)) {
        if (!whole) break;
        auto d = static_cast<uint64_t>(c - '0');
        // This is checked before mag * 10 + d, so mag never wraps. A whole number past
        // 18446744073709551615 falls through to the double path.
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            overflow = true;
            break;
        }
        mag = mag * 10 + d;
    }
    const bool fraction = !whole;
    constexpr uint64_t kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!fraction && !overflow) {
        if (!neg) {
            if (mag <= kMaxInt) {
                n.kind = Number::Kind::Int;
                n.i = static_cast<int64_t>(mag);
            } else {
                n.kind = Number::Kind::Uint;
                n.u = mag;
            }
            return true;
        }
        // A negative whole number reaches one further than a positive one. -9223372036854775808
        // becomes INT64_MIN, while 9223372036854775808 becomes Uint.
        if (mag <= kMaxInt + 1) {
            n.kind = Number::Kind::Int;
            n.i = mag == kMaxInt + 1 ? std::numeric_limits<int64_t>::min()
                                     : -static_cast<int64_t>(mag);
            return true;
        }
    }
    // A fraction, an exponent or an integer too large for 64 bits: a double. One beyond the
    // double's range is left to the tree reader, which keeps it.
    double f = 0;
    auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), f);
    // from_chars reports a number beyond the double's range as result_out_of_range. any_number_ is
    // true only inside Element, so outside it such text is refused along with malformed and
    // non-finite results.
    if (r.ec == std::errc::result_out_of_range && any_number_) {
        f = OutOfRange(n.text);
    } else if (r.ec != std::errc() || r.ptr != n.text.data() + n.text.size() || !std::isfinite(f)) {
        return false;
    }
    n.kind = Number::Kind::Float;
    n.f = f;
    return true;
}

bool JSONReader::String(std::string_view& v) {
    const char* p = text_.data();
    const size_t size = text_.size();
    // Precondition: pos_ is at the opening quote. The pre-increment skips it, so both pos_ and i
    // start at the first content byte.
    size_t i = ++pos_;
    while (i < size) {
        // Eight plain bytes at a time (no quote, backslash, control or non-ASCII byte), then
        // straight to the first byte that is not.
        if (i + 8 <= size) {
            uint64_t w = text::words::Load(p + i);
            uint64_t marks = text::words::NonASCII(w) | text::words::Below(w, 0x20) |
                             text::words::Has(w, '"') | text::words::Has(w, '\\');
            if (marks == 0) {
                i += 8;
                continue;
            }
            // This jumps to the first flagged byte in the word, and the byte checks below then
            // handle that byte.
            i += text::words::FirstMarked(marks);
        }
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '"') {
            // The fast path returns a view into text_ itself. This happens only when the string
            // had no escape and all of its UTF-8 was valid.
            v = text_.substr(pos_, i - pos_);
            pos_ = i + 1;
            return true;
        }
        // An unescaped control byte is refused with pos_ on it. An unterminated string ends with
        // pos_ at the end of the text.
        if (c < 0x20) {
            pos_ = i;
            return false;
        }
        if (c < 0x80 && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            text::UTF8Sequence q = text::UTF8At(text_, i);
            if (q.valid) {
                i += q.len;
                continue;
            }
        }
        return Decoded(i, v);
    }
    pos_ = i;
    return false;
}

// The rest of a string from `i`, its first escape or ill-formed byte, decoded into scratch_:
// each maximal ill-formed UTF-8 subpart and each lone surrogate escape becomes U+FFFD. On a
// refusal pos_ is at the refused byte.
bool JSONReader::Decoded(size_t i, std::string_view& v) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const char* p = text_.data();
    const size_t size = text_.size();
    // scratch_ starts with the bytes already accepted, from the first content byte up to i. The
    // view returned at the closing quote points into scratch_, so the next decoded string
    // overwrites it, and callers copy it out first.
    scratch_.assign(p + pos_, i - pos_);
    auto refuse = [&](size_t at) {
        pos_ = at;
        return false;
    };
    while (i < size) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '"') {
            v = scratch_;
            pos_ = i + 1;
            return true;
        }
        if (c < 0x20) return refuse(i);
        if (c < 0x80 && c != '\\') {
            scratch_ += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            text::UTF8Sequence q = text::UTF8At(text_, i);
            if (q.valid) {
                scratch_.append(p + i, q.len);
            } else {
                scratch_ += kReplacement;
            }
            // For an ill-formed sequence, i advances by q.len bytes, which are replaced by one
            // U+FFFD.
            i += q.len;
            continue;
        }
        // A backslash as the last byte is refused with pos_ at the end of the text. An unknown
        // escape letter is refused with pos_ on that letter.
        if (i + 1 >= size) return refuse(i + 1);
        char e = p[i + 1];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                scratch_ += e;
                i += 2;
                continue;
            case 'b':
                scratch_ += '\b';
                i += 2;
                continue;
            case 'f':
                scratch_ += '\f';
                i += 2;
                continue;
            case 'n':
                scratch_ += '\n';
                i += 2;
                continue;
            case 'r':
                scratch_ += '\r';
                i += 2;
                continue;
            case 't':
                scratch_ += '\t';
                i += 2;
                continue;
            case 'u':
                break;
            default:
                return refuse(i + 1);
        }
        const int32_t unit = internal::UnitEscape(text_, i);
        // An escape without four valid hex digits is refused with pos_ on its backslash.
        if (unit < 0) return refuse(i);
        char32_t r = static_cast<char32_t>(unit);
        size_t len = 6;
        if (internal::LoneSurrogate(text_, i, unit)) {
            r = internal::kBadRune;
        } else if (internal::IsSurrogate(r)) {
            const auto low = static_cast<char32_t>(internal::UnitEscape(text_, i + 6));
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            len = 12;
        }
        internal::AppendUTF8(scratch_, r);
        i += len;
    }
    return refuse(i);
}

// Counts the items of the container whose opener is at pos_ without moving pos_, and without
// checking syntax. It counts commas at the container's own level. For [1,2,[3,4]] it returns 3,
// and for "[ ]" it returns 0. For an object, it returns the number of members.
size_t JSONReader::CountItems() const {
    const char* p = text_.data();
    const size_t size = text_.size();
    size_t i = pos_ + 1;
    int depth = 1;
    size_t commas = 0;
    bool any = false;
    for (; i < size && depth > 0; ++i) {
        switch (p[i]) {
            case '"': {
                // The closing quote is the next one after an even run of backslashes.
                size_t from = i + 1;
                while (true) {
                    const void* q = from < size ? std::memchr(p + from, '"', size - from) : nullptr;
                    if (q == nullptr) {
                        i = size;
                        break;
                    }
                    size_t k = static_cast<size_t>(static_cast<const char*>(q) - p);
                    size_t backslashes = 0;
                    while (k - backslashes - 1 > i && p[k - backslashes - 1] == '\\') ++backslashes;
                    if (backslashes % 2 == 0) {
                        i = k;
                        break;
                    }
                    from = k + 1;
                }
                any = true;
                break;
            }
            case '[':
            case '{':
                ++depth;
                any = true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                if (depth == 1) ++commas;
                break;
            case ' ':
            case '\n':
            case '\r':
            case '\t':
                break;
            default:
                any = true;
                break;
        }
    }
    return any ? commas + 1 : 0;
}

// Both walkers below follow one value iteratively, with the closers of the containers they
// entered on a stack of their own, so that a deep document costs no native stack.

bool JSONReader::Walk(bool values) {
    // open holds the expected closing byte of each entered container, innermost last.
    std::string open;
    while (true) {
        switch (Peek()) {
            case Next::Null:
                if (!Null()) return false;
                break;
            case Next::Bool: {
                bool b = false;
                if (!Bool(b)) return false;
                break;
            }
            case Next::Number: {
                // With values set, numbers go through Num, so any number Num refuses is refused
                // here too, including one beyond the double's range.
                if (values) {
                    Number n;
                    if (!Num(n)) return false;
                    break;
                }
                // Any number JSON can write: nothing here needs its value.
                std::string_view text;
                bool whole = false;
                if (!ScanNumber(text, whole)) return false;
                break;
            }
            case Next::String: {
                std::string_view s;
                if (!String(s)) return false;
                break;
            }
            case Next::Array:
            case Next::Object: {
                char close = text_[pos_] == '[' ? ']' : '}';
                if (!Enter(text_[pos_])) return false;
                SkipSpace();
                if (pos_ < text_.size() && text_[pos_] == close) {
                    Leave();
                    break;
                }
                open.push_back(close);
                std::string_view key;
                if (close == '}' && !MemberKey(key)) return false;
                continue;
            }
            case Next::Bad:
                return false;
        }
        // A finished item may complete its container, which is then itself a finished item of its
        // parent. So this loop closes as many levels as AfterItem reports closed, and stops when a
        // further item follows.
        while (true) {
            if (open.empty()) return true;
            if (!AfterItem(open.back())) return false;
            if (!closed_) {
                std::string_view key;
                if (open.back() == '}' && !MemberKey(key)) return false;
                break;
            }
            Leave();
            open.pop_back();
        }
    }
}

bool JSONReader::Scalar(Node& out) {
    switch (Peek()) {
        case Next::Null:
            // out is reset to a null Node even if the literal then fails to read.
            out = Node();
            return Null();
        case Next::Bool: {
            bool b = false;
            if (!Bool(b)) return false;
            out = Node::Bool(b);
            return true;
        }
        case Next::Number: {
            Number n;
            if (!Num(n)) return false;
            switch (n.kind) {
                case Number::Kind::Int:
                    out = Node::Int(n.i);
                    break;
                case Number::Kind::Uint:
                    out = Node::Uint(n.u);
                    break;
                case Number::Kind::Float:
                    out = Node::Float(n.f);
                    break;
            }
            // Each number Node also keeps its exact source text in s, including a number that
            // became a double, an infinity or a zero.
            out.s.assign(n.text);
            return true;
        }
        case Next::String: {
            std::string_view s;
            if (!String(s)) return false;
            out = Node::String(std::string(s));
            return true;
        }
        default:
            return false;
    }
}

bool JSONReader::Value(Node& out) {
    std::vector<Node*> open;
    std::string key;
    // Only the innermost open container ever gains children, and each open container is an item of
    // the one beneath it. So adding items cannot reallocate a vector holding a node still on the
    // stack, and the Node* pointers there stay valid.
    auto place = [&]() -> Node* {
        if (open.empty()) return &out;
        Node* top = open.back();
        if (top->kind == Node::Kind::Array) return &top->items.emplace_back();
        // The member key is moved into the new member, and nextKey refills it before the next
        // value is placed.
        return &top->members.emplace_back(std::move(key), Node()).second;
    };
    auto nextKey = [&] {
        std::string_view k;
        if (!MemberKey(k)) return false;
        key.assign(k);
        return true;
    };
    while (true) {
        // The stop flag is polled once per value. stopped_ lets a caller tell a requested stop
        // from a syntax error, since both return false.
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
            stopped_ = true;
            return false;
        }
        Next next = Peek();
        const size_t begin = pos_;
        if (next == Next::Array || next == Next::Object) {
            bool array = next == Next::Array;
            if (!Enter(text_[pos_])) return false;
            Node* n = place();
            *n = array ? Node::Array() : Node::Object(false);
            // A container's start offset is stored in its span on entry and read back when it
            // closes, so no separate stack of offsets is needed.
            Span(*n, begin, begin);
            SkipSpace();
            if (pos_ < text_.size() && text_[pos_] == (array ? ']' : '}')) {
                Leave();
                Span(*n, begin, pos_);
            } else {
                open.push_back(n);
                if (!array && !nextKey()) return false;
                continue;
            }
        } else {
            Node* n = place();
            if (!Scalar(*n)) return false;
            Span(*n, begin, pos_);
        }
        while (true) {
            if (open.empty()) return true;
            bool array = open.back()->kind == Node::Kind::Array;
            if (!AfterItem(array ? ']' : '}')) return false;
            if (!closed_) {
                if (!array && !nextKey()) return false;
                break;
            }
            Leave();
            Node* closed = open.back();
            Span(*closed, closed->span_begin, pos_);
            // Duplicate keys are handled once per object as it closes, after all its members are
            // in.
            if (!array) internal::DropDuplicateKeys(*closed);
            open.pop_back();
        }
    }
}

bool JSONReader::Document(Node& out, const std::atomic<bool>* stop) {
    // End runs only after a complete value, so any text remaining after it makes the whole
    // document fail.
    return Element(out, stop) && End();
}

bool JSONReader::Element(Node& out, const std::atomic<bool>* stop) {
    // any_number_ and stop_ are set for this call only and reset afterwards, so Walk and later
    // reads never see them, and the stop pointer is not kept past the call.
    any_number_ = true;
    stop_ = stop;
    stopped_ = false;
    const bool ok = Value(out);
    any_number_ = false;
    stop_ = nullptr;
    return ok;
}

}  // namespace zelkora::codec::detail
