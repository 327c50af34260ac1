// Node basics, the non-template coders, decoding failures, query encoding and default text.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lib/codec/codec.hpp"
#include "lib/codec/internal.hpp"
#include "lib/text/number.hpp"

namespace zelkora::codec {

// --- Node -----------------------------------------------------------------------------------

Node Node::Bool(bool v) {
    // Each factory starts from a default Node and sets only the kind plus the one field that kind
    // reads; every other field keeps its default.
    Node n;
    n.kind = Kind::Bool;
    n.b = v;
    return n;
}
Node Node::Int(int64_t v) {
    Node n;
    n.kind = Kind::Int;
    n.i = v;
    return n;
}
Node Node::Uint(uint64_t v) {
    Node n;
    n.kind = Kind::Uint;
    n.u = v;
    return n;
}
Node Node::Float(double v) {
    Node n;
    n.kind = Kind::Float;
    n.f = v;
    return n;
}
Node Node::String(std::string v) {
    Node n;
    n.kind = Kind::String;
    n.s = std::move(v);
    return n;
}
Node Node::Array(std::vector<Node> v) {
    Node n;
    n.kind = Kind::Array;
    n.items = std::move(v);
    return n;
}
Node Node::Object(bool sorted) {
    Node n;
    n.kind = Kind::Object;
    n.sorted = sorted;
    return n;
}
Node Node::Raw(std::string json) {
    Node n;
    n.kind = Kind::Raw;
    n.s = std::move(json);
    return n;
}
Node Node::Timestamp(std::string rfc3339) {
    // A timestamp is a String node with a flag. Only Describe reads the flag, to tag the YAML
    // scalar "!!timestamp". operator== never looks at it, so a timestamp equals a plain string
    // with the same text.
    Node n = String(std::move(rfc3339));
    n.timestamp = true;
    return n;
}

// Linear scan that returns the first member whose key matches exactly, or null. The pointer points
// into members and is only valid until that vector changes.
const Node* Node::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Kinds must match first, so Int 1, Uint 1 and Float 1.0 are all unequal. Position, the sorted
// flag and the timestamp flag are ignored. Objects compare members in their stored order, so the
// same pairs in another order are unequal.
bool operator==(const Node& a, const Node& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Node::Kind::Null:
            return true;
        case Node::Kind::Bool:
            return a.b == b.b;
        case Node::Kind::Int:
            return a.i == b.i;
        case Node::Kind::Uint:
            return a.u == b.u;
        case Node::Kind::Float:
            // Unlike plain IEEE comparison, two NaNs count as equal here, and +0 equals -0.
            return a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
        case Node::Kind::String:
        case Node::Kind::Raw:
            return a.s == b.s;
        case Node::Kind::Array:
            return a.items == b.items;
        case Node::Kind::Object:
            return a.members == b.members;
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

// Orders text so that runs of digits compare by numeric value. For "file9" vs "file10", the runs
// "9" and "10" differ in length (1 < 2), so "file9" sorts first. Other bytes compare one by one.
bool NaturalLess(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Compare the values without leading zeros: longer is larger, then digit by digit.
            size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            // A run of only zeros keeps its last zero, so "000" reduces to "0" rather than to an
            // empty view.
            std::string_view va = a.substr(zi, ei - zi), vb = b.substr(zj, ej - zj);
            if (va.size() != vb.size()) return va.size() < vb.size();
            if (va != vb) return va < vb;
            // Equal values with different zero padding: "a1" against "a01" compares run lengths 1
            // and 2, so "a1" comes first.
            if (ei - i != ej - j) return ei - i < ej - j;  // fewer leading zeros first
            i = ei;
            j = ej;
            continue;
        }
        // Bytes compare as unsigned, so bytes at or above 0x80 (such as UTF-8 lead bytes) sort
        // after every ASCII byte.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // When one side runs out, the side with fewer bytes left is less. A proper prefix sorts first,
    // and two fully consumed strings give false, as equal.
    return a.size() - i < b.size() - j;
}

namespace detail {

// --- Decoding failures ----------------------------------------------------------------------

namespace {

// A decode error of one of two shapes. A mismatch has got and want set and a null cause; a wrapped
// coder failure has cause set. The path grows as Prefix copies the error outward, yielding text
// such as "json: cannot unmarshal string into field items[2].id of type int64".
class DecodeFailure final : public errors::ErrorNode {
public:
    Format format = Format::JSON;
    int line = 0;
    int column = 0;
    std::string got;    // for a mismatch: what the node is
    std::string want;   // for a mismatch: the target type
    std::string path;   // "spec.labels", "items[2].id"
    errors::Err cause;  // a coder's own failure (no mismatch then)

    std::string Text() const override {
        std::string out = format == Format::JSON ? "json: " : "yaml: ";
        // Only YAML errors print a position, and only when the line is known (positive). JSON
        // errors never print line or column, even when they are set.
        if (format == Format::YAML && line > 0)
            out += fmt::format("line {}, column {}: ", line, column);
        if (cause == nullptr) {
            out += fmt::format("cannot unmarshal {} into {} of type {}", got,
                               path.empty() ? std::string("value") : "field " + path, want);
            return out;
        }
        if (!path.empty()) out += "field " + path + ": ";
        out += errors::Text(cause);
        return out;
    }
    // Gives callers the coder's own error underneath. For a mismatch this is null.
    errors::Err Unwrap() const override { return cause; }
};

// Prefers the literal text kept from the source, so a YAML number prints as it was written. A node
// built in code has no text and is formatted from its value. The default branch covers Float.
std::string NumberText(const Node& n) {
    if (!n.s.empty()) return n.s;
    switch (n.kind) {
        case Node::Kind::Int:
            return std::to_string(n.i);
        case Node::Kind::Uint:
            return std::to_string(n.u);
        default:
            return text::FormatFloat(n.f, 'g', -1);
    }
}

// JSON style names the kind, and numbers add their value ("number 12"). YAML style gives a tag
// plus the backquoted scalar text. Text over 40 bytes is cut to 37 bytes plus "...", so a 50-byte
// string shows as exactly 40 bytes.
std::string Describe(const Node& n, Format f) {
    if (f == Format::JSON) {
        switch (n.kind) {
            case Node::Kind::Null:
                return "null";
            case Node::Kind::Bool:
                return "bool";
            case Node::Kind::Int:
            case Node::Kind::Uint:
            case Node::Kind::Float:
                return "number " + NumberText(n);
            case Node::Kind::String:
                return "string";
            case Node::Kind::Array:
                return "array";
            case Node::Kind::Object:
                return "object";
            case Node::Kind::Raw:
                return "raw JSON";
        }
        return "value";
    }
    auto scalar = [&](std::string_view tag, const std::string& text) {
        return fmt::format("{} `{}`", tag, text.size() > 40 ? text.substr(0, 37) + "..." : text);
    };
    switch (n.kind) {
        case Node::Kind::Null:
            return "!!null";
        case Node::Kind::Bool:
            return scalar("!!bool", n.s.empty() ? (n.b ? "true" : "false") : n.s);
        case Node::Kind::Int:
        case Node::Kind::Uint:
            return scalar("!!int", NumberText(n));
        case Node::Kind::Float:
            // An integer literal beyond 64 bits is read as a float, but it is written as an int.
            return scalar(
                !n.s.empty() && n.s.find_first_not_of("+-0123456789_") == std::string::npos
                    ? "!!int"
                    : "!!float",
                NumberText(n));
        case Node::Kind::String:
            return scalar(n.timestamp ? "!!timestamp" : "!!str", n.s);
        case Node::Kind::Array:
            return "!!seq";
        case Node::Kind::Object:
            return "!!map";
        case Node::Kind::Raw:
            return "raw JSON";
    }
    return "value";
}

// Copies only the node's position. The caller fills in got/want or cause, and path stays empty
// until Prefix adds segments.
std::shared_ptr<DecodeFailure> NewFailure(const Node& n, Format f) {
    auto d = std::make_shared<DecodeFailure>();
    d->format = f;
    d->line = n.line;
    d->column = n.column;
    return d;
}

// Index segments attach with no dot and names attach with one. "spec" plus "labels" gives
// "spec.labels", "items" plus "[2].id" gives "items[2].id", and an empty rest gives the head
// alone.
std::string JoinPath(std::string_view head, const std::string& rest) {
    std::string out(head);
    if (!rest.empty()) {
        if (rest[0] != '[') out += '.';
        out += rest;
    }
    return out;
}

// Runs once per level as an error unwinds from the innermost value outward, so each level puts its
// own segment in front. The existing failure is reached through a const pointer, so its path is
// changed on a fresh copy. Any other error is wrapped at the position of the value that failed.
errors::Err Prefix(errors::Err e, std::string head, const Node& value, Format f) {
    if (auto d = std::dynamic_pointer_cast<const DecodeFailure>(e)) {
        auto copy = std::make_shared<DecodeFailure>(*d);
        copy->path = JoinPath(head, d->path);
        return copy;
    }
    auto d = NewFailure(value, f);
    d->cause = std::move(e);
    d->path = std::move(head);
    return d;
}

}  // namespace

// The message is built later in Text from got, want and path.
errors::Err Mismatch(const Node& node, std::string_view want, Format format) {
    auto d = NewFailure(node, format);
    d->got = Describe(node, format);
    d->want = std::string(want);
    return d;
}

// An error that is already a DecodeFailure is returned untouched, keeping its inner position and
// path instead of taking the outer node's. Any other error is wrapped at n's position.
errors::Err Custom(const Node& node, Format format, errors::Err cause) {
    if (std::dynamic_pointer_cast<const DecodeFailure>(cause)) return cause;
    auto d = NewFailure(node, format);
    d->cause = std::move(cause);
    return d;
}

errors::Err AtKey(errors::Err e, std::string_view key, const Node& value, Format format) {
    return Prefix(std::move(e), std::string(key), value, format);
}

errors::Err AtIndex(errors::Err e, size_t index, const Node& value, Format format) {
    // The index becomes a "[2]" segment, which JoinPath attaches without a dot.
    return Prefix(std::move(e), fmt::format("[{}]", index), value, format);
}

// --- Scalars --------------------------------------------------------------------------------

namespace {

// The whole number that a decimal text names exactly ("1.0", "1e3", "12.50e1", digits with "_"
// separators), as its sign and magnitude; false for a text with a fraction, one beyond 64 bits
// or one that is no decimal number (".inf").
bool ExactWhole(std::string_view t, bool& neg, uint64_t& mag) {
    // Trace for "12.50e1": digits "1250", point 2 and exp 1. Then shift = 1 − (4 − 2) = −1, and
    // dropping the trailing "0" leaves 125. For "1.5" the dropped digit is "5", so the text names
    // a fraction and the result is false.
    size_t i = 0;
    // The sign is noted before it is skipped, so "-0" gives neg true with mag 0. The unsigned
    // decoder accepts that pair as zero.
    neg = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::string digits;
    size_t point = std::string::npos;  // digits before the point
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '_') continue;
        if (t[i] == '.') {
            if (point != std::string::npos) return false;
            point = digits.size();
            continue;
        }
        if (t[i] < '0' || t[i] > '9') return false;
        digits += t[i];
    }
    if (digits.empty()) return false;
    if (point == std::string::npos) point = digits.size();
    int64_t exp = 0;
    if (i < t.size()) {
        ++i;
        const bool down = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        // An exponent with no digits ("1e", "1e+") is not a number.
        if (i == t.size()) return false;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            // The exponent is capped at a million so that exp * 10 cannot overflow. A capped
            // positive shift is later rejected by the 20-digit test anyway.
            exp = std::min<int64_t>(exp * 10 + (t[i] - '0'), 1'000'000);
        }
        if (down) exp = -exp;
    }
    const size_t first = digits.find_first_not_of('0');
    mag = 0;
    // All-zero digits name zero whatever the exponent, so "0e999" and "-0.000" give mag 0 and
    // true.
    if (first == std::string::npos) return true;  // zero
    std::string whole = digits.substr(first);
    // The value is `whole` times ten to the power `shift`.
    int64_t shift = exp - static_cast<int64_t>(digits.size() - point);
    if (shift < 0) {
        const auto drop = static_cast<size_t>(-shift);
        // whole has no leading zeros, so dropping all of its digits would leave a nonzero
        // fraction. For example, "5e-1" drops 1 of 1 digit and fails.
        if (drop >= whole.size() ||
            whole.find_first_not_of('0', whole.size() - drop) != std::string::npos) {
            return false;  // a fraction is left
        }
        whole.resize(whole.size() - drop);
    } else if (static_cast<size_t>(shift) + whole.size() > 20) {
        return false;
    } else {
        whole.append(static_cast<size_t>(shift), '0');
    }
    for (char c : whole) {
        auto d = static_cast<uint64_t>(c - '0');
        // Checks mag * 10 + d <= max without overflowing, by testing against (max − d) / 10 with
        // integer division.
        if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        mag = mag * 10 + d;
    }
    return true;
}

// A YAML float with no fraction ("1.0", "1e3") still names a whole number: the one its text
// names exactly, so that an integer literal beyond 64 bits (read as a float) does not pass
// rounded. A float made in code has no text: its value decides.
bool WholeFloat(const Node& n, Format f, bool& neg, uint64_t& mag) {
    // In JSON a float never counts as whole, so "1.0" fails an integer field there.
    if (f != Format::YAML) return false;
    if (!n.s.empty()) return ExactWhole(n.s, neg, mag);
    // Without source text, the value must be integral and below 2^64 so the cast is defined. NaN
    // fails the comparison and is rejected with it.
    if (std::trunc(n.f) != n.f || !(std::fabs(n.f) < 18446744073709551616.0)) return false;
    neg = n.f < 0;
    mag = static_cast<uint64_t>(std::fabs(n.f));
    return true;
}

}  // namespace

// A null leaves out unchanged in JSON and sets it to 0 in YAML. Every failure becomes a mismatch
// named by name.
errors::Result<void> DecodeInt(const Node& n, int64_t min, int64_t max, std::string_view name,
                               Format f, int64_t& out) {
    switch (n.kind) {
        case Node::Kind::Null:
            if (f == Format::YAML) out = 0;
            return {};
        case Node::Kind::Int:
            if (n.i < min || n.i > max) break;
            out = n.i;
            return {};
        case Node::Kind::Uint:
            if (n.u > static_cast<uint64_t>(max)) break;
            out = static_cast<int64_t>(n.u);
            return {};
        case Node::Kind::Float: {
            bool neg = false;
            uint64_t mag = 0;
            if (!WholeFloat(n, f, neg, mag)) break;
            // The negative limit is written as -(min + 1) + 1 so INT64_MIN is never negated. For
            // int8 (min −128) this gives 127 + 1 = 128.
            if (mag > (neg ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max)))
                break;
            // ~mag + 1 negates in unsigned arithmetic, so mag 128 becomes −128, and mag 2^63 fits
            // exactly as INT64_MIN.
            out = neg ? static_cast<int64_t>(~mag + 1) : static_cast<int64_t>(mag);
            return {};
        }
        default:
            break;
    }
    return errors::Fail(Mismatch(n, name, f));
}

// Follows the same null and range rules as DecodeInt. A YAML float naming negative zero ("-0.0")
// passes as 0, while any other negative whole fails.
errors::Result<void> DecodeUint(const Node& n, uint64_t max, std::string_view name, Format f,
                                uint64_t& out) {
    switch (n.kind) {
        case Node::Kind::Null:
            if (f == Format::YAML) out = 0;
            return {};
        case Node::Kind::Int:
            if (n.i < 0 || static_cast<uint64_t>(n.i) > max) break;
            out = static_cast<uint64_t>(n.i);
            return {};
        case Node::Kind::Uint:
            if (n.u > max) break;
            out = n.u;
            return {};
        case Node::Kind::Float: {
            bool neg = false;
            uint64_t mag = 0;
            if (!WholeFloat(n, f, neg, mag) || (neg && mag != 0) || mag > max) break;
            out = mag;
            return {};
        }
        default:
            break;
    }
    return errors::Fail(Mismatch(n, name, f));
}

// Integers become doubles and may round when they are large. out is written only on success.
errors::Result<void> DecodeFloat(const Node& n, bool is32, Format f, double& out) {
    double v = 0;
    switch (n.kind) {
        case Node::Kind::Null:
            if (f == Format::YAML) out = 0;
            return {};
        case Node::Kind::Int:
            v = static_cast<double>(n.i);
            break;
        case Node::Kind::Uint:
            v = static_cast<double>(n.u);
            break;
        case Node::Kind::Float:
            v = n.f;
            // In JSON only a number beyond the double range reads as an infinity.
            if (f == Format::JSON && !std::isfinite(v)) {
                return errors::Fail(Mismatch(n, is32 ? "float32" : "float64", f));
            }
            break;
        default:
            return errors::Fail(Mismatch(n, is32 ? "float32" : "float64", f));
    }
    // Only finite values are range-checked for float32, so a YAML ".inf" still passes. A finite
    // value above the float maximum (for example 1e39) fails.
    if (is32 && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) {
        return errors::Fail(Mismatch(n, "float32", f));
    }
    out = v;
    return {};
}

// Formats the float as its shortest decimal that converts back to it, then reads that text as a
// double. 0.1f therefore becomes 0.1, not the wider binary value. Infinities and NaN skip the text
// step.
double RoundFloat32(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// --- Keys -----------------------------------------------------------------------------------

namespace {
// ASCII only, with no locale; bytes outside A–Z pass through unchanged.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerChar(c);
    return out;
}

// Lowering never changes length, so a size difference rejects early. With lower alone, only the
// field key is lowered, so the document key must already be lowercase. With any_case, both sides
// are lowered.
bool MemberKeyIs(std::string_view k, std::string_view key, bool lower, bool any_case) {
    if (k.size() != key.size()) return false;
    if (!lower && !any_case) return k == key;
    for (size_t i = 0; i < k.size(); ++i) {
        if ((any_case ? LowerChar(k[i]) : k[i]) != LowerChar(key[i])) return false;
    }
    return true;
}

// Exact and lower-only matching return the first match. any_case keeps scanning and returns the
// last one.
const Node* FindMember(const Node& obj, std::string_view key, bool lower, bool any_case) {
    // Keys that differ only in case name the same field: the later one wins, as it does among
    // equal keys.
    const Node* found = nullptr;
    for (const auto& [k, v] : obj.members) {
        if (!MemberKeyIs(k, key, lower, any_case)) continue;
        if (!any_case) return &v;
        found = &v;
    }
    return found;
}

// Depth-first, with items before members, this returns the first container lying limit − around
// levels below n. With around 0 and limit 2 on [[[1]]], it returns the innermost [1]. Scalars
// never count.
const Node* Deeper(const Node& n, int around, int limit) {
    if (n.kind != Node::Kind::Array && n.kind != Node::Kind::Object) return nullptr;
    if (around >= limit) return &n;
    for (const Node& item : n.items) {
        if (const Node* d = Deeper(item, around + 1, limit)) return d;
    }
    for (const auto& member : n.members) {
        if (const Node* d = Deeper(member.second, around + 1, limit)) return d;
    }
    return nullptr;
}

// --- Reading JSON straight into values ------------------------------------------------------

namespace {
using Next = JSONReader::Next;
using NumberKind = JSONReader::Number::Kind;

// The number at hand, or the null that leaves the value; false for anything else.
bool ReadNumber(JSONReader& r, JSONReader::Number& n, bool& null) {
    // The reader's Null or Num result is returned, so a malformed literal also fails.
    switch (r.Peek()) {
        case Next::Null:
            null = true;
            return r.Null();
        case Next::Number:
            null = false;
            return r.Num(n);
        default:
            return false;
    }
}
}  // namespace

// The whole number at hand as its sign and magnitude, or the null that leaves the value; false
// for a number with a fraction or exponent (which is no integer in JSON) and anything else.
bool ReadWhole(JSONReader& r, bool& null, bool& neg, uint64_t& mag) {
    JSONReader::Number n;
    if (!ReadNumber(r, n, null)) return false;
    if (null) return true;
    switch (n.kind) {
        case NumberKind::Int:
            neg = n.i < 0;
            // Negation in unsigned arithmetic, so the minimum int64 gives mag 2^63 without
            // overflow.
            mag = neg ? ~static_cast<uint64_t>(n.i) + 1 : static_cast<uint64_t>(n.i);
            return true;
        case NumberKind::Uint:
            neg = false;
            mag = n.u;
            return true;
        case NumberKind::Float:
            return false;
    }
    return false;
}

// Uses the same range rule as DecodeInt. A null leaves out unchanged, and any fraction or exponent
// fails.
bool ReadInt(JSONReader& r, int64_t min, int64_t max, int64_t& out) {
    bool null = false, neg = false;
    uint64_t mag = 0;
    if (!ReadWhole(r, null, neg, mag)) return false;
    if (null) return true;
    if (mag > (neg ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max)))
        return false;
    out = neg ? static_cast<int64_t>(~mag + 1) : static_cast<int64_t>(mag);
    return true;
}

bool ReadUint(JSONReader& r, uint64_t max, uint64_t& out) {
    bool null = false, neg = false;
    uint64_t mag = 0;
    if (!ReadWhole(r, null, neg, mag)) return false;
    if (null) return true;
    // A negative magnitude always fails here, including zero from "-0", which ReadWhole reports as
    // neg false through the Int branch.
    if (neg || mag > max) return false;
    out = mag;
    return true;
}

bool ReadFloat(JSONReader& r, bool is32, double& out) {
    JSONReader::Number n;
    bool null = false;
    if (!ReadNumber(r, n, null)) return false;
    if (null) return true;
    // Integer tokens convert to double, which may round above 2^53.
    double v = n.kind == NumberKind::Int    ? static_cast<double>(n.i)
               : n.kind == NumberKind::Uint ? static_cast<double>(n.u)
                                            : n.f;
    // The float32 limit matches DecodeFloat's rule for finite values.
    if (is32 && std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return false;
    out = v;
    return true;
}

// --- Query parameters -----------------------------------------------------------------------

errors::Result<void> AddQuery(const std::string& key, const Node& value, QueryParams& out) {
    // Null and empty strings add nothing. Each array item repeats the key, and nested arrays
    // flatten recursively. Floats use fixed notation with 'f'. Objects fail, named "map" when
    // sorted and "struct" otherwise.
    switch (value.kind) {
        case Node::Kind::Null:
            return {};
        case Node::Kind::Bool:
            out.emplace_back(key, value.b ? "true" : "false");
            return {};
        case Node::Kind::Int:
            out.emplace_back(key, std::to_string(value.i));
            return {};
        case Node::Kind::Uint:
            out.emplace_back(key, std::to_string(value.u));
            return {};
        case Node::Kind::Float:
            out.emplace_back(key, text::FormatFloat(value.f, 'f', -1));
            return {};
        case Node::Kind::String:
            if (!value.s.empty()) out.emplace_back(key, value.s);
            return {};
        case Node::Kind::Array:
            for (const Node& item : value.items) {
                auto r = AddQuery(key, item, out);
                // The first failing item stops the walk, but pairs already added stay in out.
                if (!r) return r;
            }
            return {};
        case Node::Kind::Object:
            return errors::Fail(errors::Plainf("unsupported type {} for query parameter",
                                               value.sorted ? "map" : "struct"));
        case Node::Kind::Raw:
            return errors::Fail(errors::Plain("unsupported type raw JSON for query parameter"));
    }
    return {};
}

}  // namespace detail

namespace {

// Letters, digits and "-_.~" are never escaped by either escaper.
bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Two uppercase hex digits per byte, so '/' (0x2F) becomes "%2F".
void PutEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

// Form-style escaping: a space becomes '+', and every other reserved or non-ASCII byte is escaped
// alone. "a b/c" becomes "a+b%2Fc", and a two-byte UTF-8 character becomes two %XX groups.
std::string QueryEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            PutEscaped(out, c);
        }
    }
    return out;
}

// Unlike QueryEscape, a space has no shortcut here and becomes "%20".
std::string PathEscape(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (char ch : segment) {
        auto c = static_cast<unsigned char>(ch);
        // Sub-delimiters a segment may hold as they are; "/", ";", "," and "?" are escaped.
        if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
            out += ch;
        } else {
            PutEscaped(out, c);
        }
    }
    return out;
}

// params is taken by value, so sorting never touches the caller's list. The stable sort keeps
// repeated keys in their added order: ("b","2"), ("a","x"), ("b","1") gives "a=x&b=2&b=1".
std::string FormEncode(QueryParams params) {
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : params) {
        if (!out.empty()) out += '&';
        out += QueryEscape(k);
        out += '=';
        out += QueryEscape(v);
    }
    return out;
}

// --- Coders ---------------------------------------------------------------------------------

errors::Result<void> Codec<bool>::Decode(const Node& n, bool& out, Format f, const DecodeOptions&) {
    // Only a Bool node decodes. JSON null keeps the old value, while YAML null resets it to false.
    if (n.kind == Node::Kind::Bool) {
        out = n.b;
        return {};
    }
    if (n.is_null()) {
        if (f == Format::YAML) out = false;
        return {};
    }
    return errors::Fail(detail::Mismatch(n, "bool", f));
}

// A null is consumed and leaves out as it was. Any other token kind fails.
bool Codec<bool>::Read(detail::JSONReader& r, bool& out, const DecodeOptions&) {
    switch (r.Peek()) {
        case detail::JSONReader::Next::Null:
            return r.Null();
        case detail::JSONReader::Next::Bool:
            return r.Bool(out);
        default:
            return false;
    }
}

namespace {
// The string at hand, or the null that leaves the value; false for anything else.
bool ReadText(detail::JSONReader& r, std::string_view& v, bool& null) {
    // Peek decides which reader call consumes the token. A null sets the flag and returns the
    // reader's Null result.
    null = r.Peek() == detail::JSONReader::Next::Null;
    if (null) return r.Null();
    return r.Peek() == detail::JSONReader::Next::String && r.String(v);
}
}  // namespace

// A null keeps the previous string, matching Decode's JSON rule.
bool Codec<std::string>::Read(detail::JSONReader& r, std::string& out, const DecodeOptions&) {
    std::string_view v;
    bool null = false;
    if (!ReadText(r, v, null)) return false;
    if (!null) out.assign(v);
    return true;
}

// In JSON only strings and null are accepted. In YAML, scalars of any kind also read as text.
errors::Result<void> Codec<std::string>::Decode(const Node& n, std::string& out, Format f,
                                                const DecodeOptions&) {
    switch (n.kind) {
        case Node::Kind::String:
            out = n.s;
            return {};
        case Node::Kind::Null:
            if (f == Format::YAML) out.clear();
            return {};
        case Node::Kind::Bool:
        case Node::Kind::Int:
        case Node::Kind::Uint:
        case Node::Kind::Float:
            // A YAML scalar read into a text keeps its text ("3600", "1.0", "yes").
            if (f == Format::YAML) {
                // Source text wins. A node built in code falls back to true/false or to its
                // number's text.
                out = !n.s.empty()                 ? n.s
                      : n.kind == Node::Kind::Bool ? (n.b ? "true" : "false")
                                                   : detail::NumberText(n);
                return {};
            }
            break;
        default:
            break;
    }
    return errors::Fail(detail::Mismatch(n, "string", f));
}

namespace {
// Makes a parsed JSON tree look like a generic decode. Every number becomes a double, and every
// object is marked sorted, so default text prints it as a map[...]. Arrays and members are
// converted recursively.
void Dynamic(Node& n) {
    switch (n.kind) {
        case Node::Kind::Int:
            // -0 read from JSON is the float -0, as a dynamic decoder gives it.
            n.f = n.i == 0 && n.s == "-0" ? -0.0 : static_cast<double>(n.i);
            n.kind = Node::Kind::Float;
            break;
        case Node::Kind::Uint:
            n.f = static_cast<double>(n.u);
            n.kind = Node::Kind::Float;
            break;
        case Node::Kind::Array:
            for (Node& item : n.items) Dynamic(item);
            break;
        case Node::Kind::Object:
            n.sorted = true;
            for (auto& [k, v] : n.members) Dynamic(v);
            break;
        default:
            break;
    }
}
}  // namespace

namespace {
// A number beyond the double range fails a dynamic value as it fails a float64 field.
errors::Result<void> FiniteNumbers(const Node& n) {
    // Reports the first non-finite number, in order. Each level wraps the error on the way out:
    // [1, {"x": 1e400}] fails with path "[1].x".
    switch (n.kind) {
        case Node::Kind::Float:
            if (!std::isfinite(n.f))
                return errors::Fail(detail::Mismatch(n, "float64", Format::JSON));
            return {};
        case Node::Kind::Array:
            for (size_t i = 0; i < n.items.size(); ++i) {
                auto r = FiniteNumbers(n.items[i]);
                if (!r)
                    return errors::Fail(detail::AtIndex(r.error(), i, n.items[i], Format::JSON));
            }
            return {};
        case Node::Kind::Object:
            for (const auto& [k, v] : n.members) {
                auto r = FiniteNumbers(v);
                if (!r) return errors::Fail(detail::AtKey(r.error(), k, v, Format::JSON));
            }
            return {};
        default:
            return {};
    }
}
}  // namespace

// JSON is checked before out is assigned, so a failed decode leaves out untouched. YAML nodes are
// copied as they are, keeping integer kinds.
errors::Result<void> Codec<Node>::Decode(const Node& n, Node& out, Format f, const DecodeOptions&) {
    if (f == Format::JSON) {
        if (auto r = FiniteNumbers(n); !r) return r;
    }
    out = n;
    if (f == Format::JSON) Dynamic(out);
    return {};
}

// A dynamic value counts its levels from itself, as a raw one does.
bool Codec<Node>::Read(detail::JSONReader& r, Node& out, const DecodeOptions& o) {
    // With check_only the value is only validated and out keeps its old value.
    if (o.check_only) return r.OnItsOwn([&] { return r.Check(); });
    Node n;
    if (!r.OnItsOwn([&] { return r.Value(n); })) return false;
    Dynamic(n);
    out = std::move(n);
    return true;
}

// The reader's Raw gives the value's text, and it is copied into bytes.
bool Codec<RawJSON>::Read(detail::JSONReader& r, RawJSON& out, const DecodeOptions&) {
    std::string_view v;
    if (!r.Raw(v)) return false;
    out.bytes.assign(v);
    return true;
}

errors::Result<void> Codec<RawJSON>::Decode(const Node& n, RawJSON& out, Format f,
                                            const DecodeOptions& o) {
    // Read from the text at hand: the value's bytes as they were sent.
    if (f == Format::JSON && n.span_end > n.span_begin && n.span_end <= o.source.size()) {
        out.bytes.assign(o.source.substr(n.span_begin, n.span_end - n.span_begin));
        return {};
    }
    auto text = internal::CompactJSON(n);
    if (!text) return errors::Fail(detail::Custom(n, f, text.error()));
    out.bytes = std::move(*text);
    return {};
}

// With no data, bytes encode as null. JSON uses a base64 string. YAML uses a sequence of integers
// 0–255.
Node Codec<Bytes>::Encode(const Bytes& v, Format f) {
    if (!v.data) return Node::Null();
    if (f == Format::JSON) return Node::String(internal::Base64Encode(*v.data));
    Node n = Node::Array();
    n.items.reserve(v.data->size());
    for (uint8_t b : *v.data) n.items.push_back(Node::Uint(b));
    return n;
}

errors::Result<void> Codec<Bytes>::Decode(const Node& n, Bytes& out, Format f,
                                          const DecodeOptions&) {
    // Unlike most coders, a null clears the data in both formats.
    if (n.is_null()) {
        out.data.reset();
        return {};
    }
    if (f == Format::JSON) {
        if (n.kind != Node::Kind::String) return errors::Fail(detail::Mismatch(n, "bytes", f));
        auto bytes = internal::Base64Decode(n.s);
        if (!bytes) return errors::Fail(detail::Custom(n, f, bytes.error()));
        out.data = std::move(*bytes);
        return {};
    }
    if (n.kind != Node::Kind::Array) return errors::Fail(detail::Mismatch(n, "bytes", f));
    std::vector<uint8_t> bytes;
    bytes.reserve(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
        uint64_t b = 0;
        // Each item must fit 255. A YAML null item decodes to 0 and passes. A failure gets an
        // "[i]" path segment.
        auto r = detail::DecodeUint(n.items[i], 255, "uint8", f, b);
        if (!r) return errors::Fail(detail::AtIndex(r.error(), i, n.items[i], f));
        bytes.push_back(static_cast<uint8_t>(b));
    }
    out.data = std::move(bytes);
    return {};
}

Node Codec<timefmt::Time>::Encode(const timefmt::Time& v, Format f) {
    std::string text = timefmt::FormatRFC3339(v);
    // YAML tags the text as a timestamp, which Describe shows as "!!timestamp". JSON uses a plain
    // string.
    return f == Format::YAML ? Node::Timestamp(std::move(text)) : Node::String(std::move(text));
}

errors::Result<void> Codec<timefmt::Time>::Decode(const Node& n, timefmt::Time& out, Format f,
                                                  const DecodeOptions&) {
    // JSON null keeps the old time, and YAML null resets it to a default Time. Parse errors keep
    // the parser's own error, wrapped at n's position.
    if (n.is_null()) {
        if (f == Format::YAML) out = timefmt::Time();
        return {};
    }
    if (n.kind != Node::Kind::String) return errors::Fail(detail::Mismatch(n, "time", f));
    auto t = timefmt::ParseRFC3339(n.s);
    if (!t) return errors::Fail(detail::Custom(n, f, t.error()));
    out = *t;
    return {};
}

// Follows the same null rule as Decode. A parse failure here returns only false.
bool Codec<timefmt::Time>::Read(detail::JSONReader& r, timefmt::Time& out, const DecodeOptions&) {
    std::string_view v;
    bool null = false;
    if (!ReadText(r, v, null)) return false;
    if (null) return true;
    auto t = timefmt::ParseRFC3339(v);
    if (!t) return false;
    out = *t;
    return true;
}

errors::Result<void> Codec<timefmt::Time>::Write(detail::JSONOut& w, const timefmt::Time& v, int) {
    // The text of a time is digits and punctuation: nothing in it needs a JSON escape.
    w.out += '"';
    timefmt::AppendRFC3339(w.out, v);
    w.out += '"';
    return {};
}

namespace detail {

// 24 bytes hold the longest int64 text ("-9223372036854775808", 20 chars) and the longest uint64
// text (20 digits).
void AppendJSONInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendJSONUint(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace detail

// --- Default text ---------------------------------------------------------------------------

namespace {

// Strings are written bare and null becomes "<nil>". Arrays print as [1 2]. Records print their
// values only, as {a b}. Maps print as map[k:v …].
void AppendDefault(const Node& n, std::string& out) {
    switch (n.kind) {
        case Node::Kind::Null:
            out += "<nil>";
            return;
        case Node::Kind::Bool:
            out += n.b ? "true" : "false";
            return;
        case Node::Kind::Int:
            out += std::to_string(n.i);
            return;
        case Node::Kind::Uint:
            out += std::to_string(n.u);
            return;
        case Node::Kind::Float:
            out += text::FormatFloat(n.f, 'g', -1);
            return;
        case Node::Kind::String:
            out += n.s;
            return;
        case Node::Kind::Array:
            out += '[';
            for (size_t i = 0; i < n.items.size(); ++i) {
                if (i > 0) out += ' ';
                AppendDefault(n.items[i], out);
            }
            out += ']';
            return;
        case Node::Kind::Object: {
            if (!n.sorted) {
                // A record: its values in declared order.
                out += '{';
                for (size_t i = 0; i < n.members.size(); ++i) {
                    if (i > 0) out += ' ';
                    AppendDefault(n.members[i].second, out);
                }
                out += '}';
                return;
            }
            std::vector<const std::pair<std::string, Node>*> sorted;
            sorted.reserve(n.members.size());
            for (const auto& m : n.members) sorted.push_back(&m);
            // Stable, so duplicate keys keep their stored order.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto* a, const auto* b) { return a->first < b->first; });
            out += "map[";
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (i > 0) out += ' ';
                out += sorted[i]->first;
                out += ':';
                AppendDefault(sorted[i]->second, out);
            }
            out += ']';
            return;
        }
        case Node::Kind::Raw: {
            // Text that does not parse is printed as it is. Otherwise it goes through the dynamic
            // decoder so numbers and maps print like any other dynamic value. A non-finite number
            // makes Decode fail before dyn is assigned, and that failure is ignored.
            auto parsed = ParseJSON(n.s);
            if (!parsed) {
                out += n.s;
                return;
            }
            Node dyn;
            (void)Codec<Node>::Decode(*parsed, dyn, Format::JSON, {});
            AppendDefault(dyn, out);
            return;
        }
    }
}

}  // namespace

// Builds the whole text in one buffer by recursion over the node.
std::string DefaultText(const Node& node) {
    std::string out;
    AppendDefault(node, out);
    return out;
}

}  // namespace zelkora::codec
