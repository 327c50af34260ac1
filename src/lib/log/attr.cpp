/*
 * Builds and renders the attribute values of log records. The Value factories set a kind tag and
 * the one payload field that goes with it. Text turns any kind into plain text, using LevelString
 * for levels and RFC3339Millis for times. Resolve replaces error values: a coded error becomes a
 * group built by FromLogAttrs, any other error its text. The internal helpers turn time points
 * into local time with milliseconds, and decode UTF-8 through DecodeRune to choose quoting and
 * JSON escapes, so malformed bytes force quoting in text and become U+FFFD in JSON.
 */
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/log/internal.hpp"
#include "lib/quote/quote.hpp"

namespace zelkora::log {

const std::map<Level, std::string>& LevelNames() {
    // A function-local static is built once, on first call, and the returned reference stays valid
    // for the rest of the program.
    static const std::map<Level, std::string> names = {
        {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, "INFO"},
        {Level::Warn, "WARN"},   {Level::Error, "ERROR"},
    };
    return names;
}

// Both checks and the offset come from the integer value. For example, 6 is not below Warn (4) but
// is below Error (8), so it prints "WARN+2"; "{:+d}" always writes the sign.
std::string LevelString(Level l) {
    auto v = static_cast<int>(l);
    auto with = [&](const char* name, int base) {
        int d = v - base;
        if (d == 0) return std::string(name);
        return fmt::format("{}{:+d}", name, d);
    };
    // Every level below Info falls into this branch, so Trace (-8) prints "DEBUG-4" and -10 prints
    // "DEBUG-6". Only LevelNames has the name TRACE.
    if (v < static_cast<int>(Level::Info)) return with("DEBUG", static_cast<int>(Level::Debug));
    if (v < static_cast<int>(Level::Warn)) return with("INFO", static_cast<int>(Level::Info));
    if (v < static_cast<int>(Level::Error)) return with("WARN", static_cast<int>(Level::Warn));
    // Anything at or above 8 is ERROR with a positive offset, e.g. 11 gives "ERROR+3".
    return with("ERROR", static_cast<int>(Level::Error));
}

// Each factory starts from a default Value, so every payload field except the one matching `kind`
// keeps its zero default and is ignored by readers.
Value Value::OfString(std::string v) {
    Value x;
    x.kind = Kind::String;
    x.str = std::move(v);
    return x;
}
Value Value::OfInt(int64_t v) {
    Value x;
    x.kind = Kind::Int;
    x.i = v;
    return x;
}
Value Value::OfUint(uint64_t v) {
    Value x;
    x.kind = Kind::Uint;
    x.u = v;
    return x;
}
Value Value::OfFloat(double v) {
    Value x;
    x.kind = Kind::Float;
    x.f = v;
    return x;
}
Value Value::OfBool(bool v) {
    Value x;
    x.kind = Kind::Bool;
    x.b = v;
    return x;
}
Value Value::OfTime(Clock::time_point v) {
    Value x;
    x.kind = Kind::Time;
    x.time = v;
    return x;
}
Value Value::OfLevel(log::Level v) {
    Value x;
    x.kind = Kind::Level;
    x.level = v;
    return x;
}
Value Value::OfError(errors::Err v) {
    Value x;
    x.kind = Kind::Error;
    x.err = std::move(v);
    return x;
}
Value Value::OfGroup(std::vector<Attr> v) {
    Value x;
    x.kind = Kind::Group;
    x.group = std::move(v);
    return x;
}

std::string Value::Text() const {
    switch (kind) {
        case Kind::Empty:
            return "";
        case Kind::String:
            return str;
        case Kind::Int:
            return std::to_string(i);
        case Kind::Uint:
            return std::to_string(u);
        case Kind::Float:
            // NaN and the infinities are spelled out here rather than left to fmt, so the JSON
            // handler can recognise and quote them.
            if (std::isnan(f)) return "NaN";
            if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
            return fmt::format("{}", f);
        case Kind::Bool:
            return b ? "true" : "false";
        case Kind::Time:
            return internal::RFC3339Millis(time);
        case Kind::Level:
            return LevelString(level);
        case Kind::Error:
            // A null error prints "<nil>", the same text Resolve uses for it.
            return err ? err->Text() : "<nil>";
        case Kind::Group: {
            std::string out = "[";
            // Members are joined by single blanks with keys unquoted, and nested groups recurse,
            // e.g. "[a=1 g=[b=x]]".
            for (size_t n = 0; n < group.size(); ++n) {
                if (n > 0) out += ' ';
                out += group[n].key + "=" + group[n].value.Text();
            }
            return out + "]";
        }
    }
    // Reached only if `kind` holds a value outside the enumerators; it gives the function a return
    // on every path.
    return "";
}

// These helpers take key and value by value and move them into the Attr, so callers can pass
// temporaries without extra copies.
Attr String(std::string key, std::string v) {
    return {std::move(key), Value::OfString(std::move(v))};
}
Attr Int(std::string key, int64_t v) {
    return {std::move(key), Value::OfInt(v)};
}
Attr Uint(std::string key, uint64_t v) {
    return {std::move(key), Value::OfUint(v)};
}
Attr Float(std::string key, double v) {
    return {std::move(key), Value::OfFloat(v)};
}
Attr Bool(std::string key, bool v) {
    return {std::move(key), Value::OfBool(v)};
}
Attr Time(std::string key, Clock::time_point v) {
    return {std::move(key), Value::OfTime(v)};
}
Attr Error(std::string key, errors::Err v) {
    return {std::move(key), Value::OfError(std::move(v))};
}
Attr Group(std::string key, std::vector<Attr> members) {
    return {std::move(key), Value::OfGroup(std::move(members))};
}

namespace {

// Converts an error's log attributes into a Group value recursively, keeping their order. A
// LogAttr kind other than the three handled adds nothing.
Value FromLogAttrs(const std::vector<errors::LogAttr>& attrs) {
    std::vector<Attr> out;
    out.reserve(attrs.size());
    for (const auto& a : attrs) {
        switch (a.kind) {
            case errors::LogAttr::Kind::String:
                out.push_back(String(a.key, a.str));
                break;
            case errors::LogAttr::Kind::Int:
                out.push_back(Int(a.key, a.num));
                break;
            case errors::LogAttr::Kind::Group:
                out.push_back(Attr{a.key, FromLogAttrs(a.group)});
                break;
        }
    }
    return Value::OfGroup(std::move(out));
}

}  // namespace

// Any non-error value is returned as a copy. The result is never of Error kind, so resolving it
// again changes nothing.
Value Resolve(const Value& v) {
    if (v.kind != Value::Kind::Error) return v;
    if (!v.err) return Value::OfString("<nil>");
    // The dynamic cast is what tells a coded error (errors::Error) apart from other error nodes;
    // only coded errors carry a structured log value.
    if (auto coded = std::dynamic_pointer_cast<const errors::Error>(v.err)) {
        return FromLogAttrs(errors::LogValue(coded));
    }
    return Value::OfString(v.err->Text());
}

namespace internal {

namespace {

// struct tm holds only whole seconds, so the sub-second part travels next to it.
struct LocalTime {
    struct tm tm {};
    int millis = 0;
};

LocalTime ToLocal(Clock::time_point t) {
    LocalTime out;
    auto since = t.time_since_epoch();
    // floor rather than a truncating cast keeps millis in 0..999 for times before the epoch: -1.5
    // s floors to -2 s, leaving 500 ms.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    out.millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
    time_t tt = static_cast<time_t>(secs.count());
    // The reentrant form writes into out.tm instead of a static buffer shared between calls.
    localtime_r(&tt, &out.tm);
    return out;
}

std::string Strftime(const struct tm& tm, const char* layout) {
    char buf[256];
    // strftime returns 0 when the result would not fit in 256 bytes; an empty string comes back
    // then.
    size_t n = strftime(buf, sizeof buf, layout, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string RFC3339Millis(Clock::time_point t) {
    LocalTime lt = ToLocal(t);
    std::string out = Strftime(lt.tm, "%Y-%m-%dT%H:%M:%S");
    out += fmt::format(".{:03d}", lt.millis);
    // tm_gmtoff is seconds east of UTC. For -19800 the sign is '-', 19800/3600 = 5 and (19800 %
    // 3600)/60 = 30, giving "-05:30"; an offset of zero prints "Z".
    long off = lt.tm.tm_gmtoff;
    if (off == 0) return out + "Z";
    char sign = off < 0 ? '-' : '+';
    off = std::labs(off);
    return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

std::string FormatTime(Clock::time_point t, std::string_view layout) {
    LocalTime lt = ToLocal(t);
    // The default gives e.g. "Jan  2 15:04:05.000" (%e pads the day with a blank). A caller's
    // layout gets no milliseconds appended.
    if (layout.empty())
        return Strftime(lt.tm, "%b %e %H:%M:%S") + fmt::format(".{:03d}", lt.millis);
    return Strftime(lt.tm, std::string(layout).c_str());
}

namespace {

// Decodes the rune at `s[i]`; returns its length, or 0 for a byte that does not start a valid
// UTF-8 sequence (overlong forms and surrogates included).
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        r = c;
        return 1;
    }
    // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives
    // 4. A stray continuation byte (10xxxxxx) or 0xf8 and above gives 0.
    size_t n = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    // A sequence cut off at the end of the string is rejected before any byte past s is read.
    if (n == 0 || i + n > s.size()) return 0;
    r = n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        r = (r << 6) | (cc & 0x3f);
    }
    // kMin, indexed by length, is the smallest code point that needs that many bytes. For example,
    // C0 80 decodes to 0, which is below 0x80, so it is rejected.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < kMin[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
    return n;
}

}  // namespace

bool NeedsQuoting(std::string_view s) {
    if (s.empty()) return true;
    // Returns on the first rune that forces quoting. Invalid UTF-8, a blank, '=' and '"' all do,
    // since each would make a key=value pair ambiguous.
    for (size_t i = 0; i < s.size();) {
        char32_t r = 0;
        size_t n = DecodeRune(s, i, r);
        if (n == 0) return true;
        // Blanks and other white space are not printable in the sense of text::IsPrint,
        // except U+0020, which is checked here.
        if (r == U' ' || r == U'=' || r == U'"' || !text::IsPrint(r)) return true;
        i += n;
    }
    return false;
}

std::string MaybeQuote(std::string_view s) {
    // Used for both keys and values by the text and console handlers.
    return NeedsQuoting(s) ? text::Quote(s) : std::string(s);
}

void AppendJSONString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        char32_t r = 0;
        size_t n = DecodeRune(s, i, r);
        if (n == 0) {
            // U+FFFD in UTF-8. Advancing by a single byte means a bad sequence yields one
            // replacement per byte.
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        switch (r) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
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
            // U+2028 and U+2029 are line terminators in JavaScript source, so they are escaped
            // even though JSON allows them raw.
            case 0x2028:
                out += "\\u2028";
                break;
            case 0x2029:
                out += "\\u2029";
                break;
            default:
                if (r < 0x20) {
                    out += "\\u00";
                    out += kHex[r >> 4];
                    out += kHex[r & 0xf];
                } else {
                    // Valid runes are copied as their original bytes, so the output stays UTF-8.
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
}

}  // namespace internal

}  // namespace zelkora::log
