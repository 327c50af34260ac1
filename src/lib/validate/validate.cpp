#include "lib/validate/validate.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "lib/text/duration.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::validate {

namespace detail {

Err Failure(std::string_view message) {
    std::string m = message.empty() ? std::string("validation failed") : std::string(message);
    return errors::New(std::move(m))->WithCode(errors::code::ValidationError);
}

Err FormattedFailure(std::string message) {
    return errors::New(std::move(message))->WithCode(errors::code::ValidationError);
}

namespace {

// Calls `f(rune)` for each rune of `s`; an invalid byte is passed as -1. Stops when `f`
// returns true, and returns whether it did.
template <class F>
bool AnyRune(std::string_view s, F&& f) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t r = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &r);
        if (n <= 0) {
            r = -1;
            n = 1;
        }
        if (f(r)) return true;
        p += n;
        left -= n;
    }
    return false;
}

// --- URL parsing ----------------------------------------------------------------------------
//
// Just enough of a URL reader to tell whether a text parses and has a scheme and a host:
// scheme per RFC 3986 ([a-zA-Z][a-zA-Z0-9+.-]* followed by ":"), lower-cased; an authority
// after "//" with optional user information, a host (a bracketed IPv6 literal or a name) and
// an optional port from 0 to 65535. A text with a control byte, a bad percent escape, a host with a
// character that no host may hold, or a malformed port does not parse.

struct ParsedURL {
    std::string scheme;
    std::string host;  // with the port, as written

    // Whether a host name stands before the port: "http://:8080" names only a port.
    bool HasHostName() const {
        if (host.starts_with('[')) return host.size() > 2 && host[1] != ']';
        return !host.empty() && host.front() != ':';
    }
};

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Percent escapes must be complete and hexadecimal. In a host an escape may only stand for a
// non-ASCII byte, or be "%25" (the zone separator).
bool ValidEscapes(std::string_view s, bool host = false) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
        if (host && s[i + 1] < '8' && s.substr(i, 3) != "%25") return false;
        i += 2;
    }
    return true;
}

// After the colon: nothing, or a number a TCP port can have.
bool ValidPort(std::string_view port) {
    return port.empty() || text::PortNumber(port).has_value();
}

bool HostChar(unsigned char c) {
    if (c >= 0x80) return true;  // non-ASCII host names are left to later stages
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '[':
        case ']':
        case '<':
        case '>':
        case '"':
        case '%':
            return true;
        default:
            return false;
    }
}

bool ValidHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !ValidPort(rest.substr(1)))) return false;
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!ValidPort(host.substr(colon + 1))) return false;
    }
    if (!std::all_of(host.begin(), host.end(), [](char c) { return HostChar(c); })) return false;
    return ValidEscapes(host, true);
}

bool ValidUserinfo(std::string_view u) {
    for (unsigned char c : u) {
        if (std::isalnum(c)) continue;
        switch (c) {
            case '-':
            case '.':
            case '_':
            case ':':
            case '~':
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case '%':
            case '@':
                continue;
            default:
                return false;
        }
    }
    return ValidEscapes(u);
}

std::optional<ParsedURL> ParseURL(std::string_view raw) {
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    std::string_view fragment;
    if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
        fragment = raw.substr(hash + 1);
        raw = raw.substr(0, hash);
    }
    if (!ValidEscapes(fragment)) return std::nullopt;

    ParsedURL u;
    std::string_view rest = raw;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        bool later =
            std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
        if (letter) continue;
        if (later) {
            if (i == 0) break;  // no scheme
            continue;
        }
        if (c == ':') {
            if (i == 0) return std::nullopt;  // missing scheme before the colon
            u.scheme.assign(raw.substr(0, i));
            std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            rest = raw.substr(i + 1);
        }
        break;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

    if (u.scheme.empty()) {
        // A relative reference: a colon in its first segment is not allowed.
        size_t colon = rest.find(':');
        size_t slash = rest.find('/');
        if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
            return std::nullopt;
        }
    } else if (!rest.starts_with("/")) {
        return u;  // opaque: no host
    }

    std::string_view path = rest;
    if (rest.starts_with("//") && !(u.scheme.empty() && rest.starts_with("///"))) {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        if (slash != std::string_view::npos) authority = authority.substr(0, slash);
        std::string_view host = authority;
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            if (!ValidUserinfo(authority.substr(0, at))) return std::nullopt;
            host = authority.substr(at + 1);
        }
        if (!ValidHost(host)) return std::nullopt;
        u.host.assign(host);
    }
    if (!ValidEscapes(path)) return std::nullopt;
    return u;
}

}  // namespace

bool IsBlank(std::string_view value) {
    return !AnyRune(value, [](utf8proc_int32_t r) {
        return r < 0 || !text::IsSpace(static_cast<char32_t>(r));
    });
}

bool HasSpace(std::string_view value) {
    return AnyRune(value, [](utf8proc_int32_t r) {
        return r >= 0 && text::IsSpace(static_cast<char32_t>(r));
    });
}

bool HasNull(std::string_view value) {
    return value.find('\0') != std::string_view::npos;
}

bool IsURL(std::string_view value) {
    if (IsBlank(value)) return false;
    auto u = ParseURL(value);
    return u && !u->scheme.empty() && u->HasHostName();
}

bool IsHTTPURL(std::string_view value) {
    if (IsBlank(value)) return false;
    auto u = ParseURL(value);
    return u && u->HasHostName() && (u->scheme == "http" || u->scheme == "https");
}

bool IsDuration(std::string_view value) {
    if (IsBlank(value)) return false;
    if (auto d = text::ParseDuration(value)) return *d > 0;
    // A count of days: a decimal integer (optionally signed) and one trailing "d".
    if (!value.ends_with('d')) return false;
    std::string_view count = value.substr(0, value.size() - 1);
    if (count.starts_with('+')) count.remove_prefix(1);
    if (count.empty()) return false;
    int64_t days = 0;
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), days);
    return ec == std::errc() && end == count.data() + count.size() && days > 0;
}

bool IsOneOf(std::string_view value, const std::vector<std::string>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace detail

Err Join(std::vector<Err> errs) {
    return errors::Join(std::move(errs));
}

Err JoinWithMessage(std::string_view message, std::vector<Err> errs) {
    std::erase(errs, nullptr);
    if (errs.empty()) return nullptr;
    std::string text(message);
    text += errs.size() == 1 ? ": " : ":\n";
    text += errors::Text(errors::Join(std::move(errs)));
    return errors::New(std::move(text))->WithCode(errors::code::ValidationError);
}

const re2::RE2& EmailPattern() {
    static const re2::RE2 re(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
    return re;
}

const re2::RE2& UUIDPattern() {
    static const re2::RE2 re(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return re;
}

}  // namespace zelkora::validate
