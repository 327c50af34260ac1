/*
 * Parses, validates, escapes and rebuilds URLs. Url::Parse peels off the fragment, scheme, query,
 * authority (user info and host with optional port) and path in that order, checks each part, and
 * stores the raw, still-escaped text. The accessors Hostname, Port, Username and Password split or
 * decode those raw fields on demand. String reassembles the fields, Resolve applies a reference
 * against this URL as base, and JoinSegments appends escaped segments. The free escape and
 * unescape helpers share the unreserved byte set and the percent writer.
 */
#include "lib/net/url.hpp"

#include <algorithm>

#include "lib/net/error.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::net {

namespace {

// Indexed by nibble; AppendEscaped writes the high nibble then the low one, so byte 0x2F gives '2'
// and 'F', that is "%2F".
constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsUnreserved(unsigned char c) {
    return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Decodes each %XX into one byte, which may be any value. It fails on a '%' not followed by two
// hex digits and quotes up to three bytes from it: "a%2" fails with "%2". '+' becomes a blank only
// for query text.
Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            int hi = i + 2 < s.size() ? text::HexDigit(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? text::HexDigit(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
                return Fail(MakeError(ErrorKind::BadURL, "invalid URL escape \"" + bad + "\""));
            }
            // "%41" gives 4*16+1 = 65.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_blank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// ":" and digits, or nothing: where the host ends and its port begins.
bool DigitsPort(std::string_view port) {
    // No port text at all counts as a valid split.
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    // A lone ":" passes, because all_of over an empty range is true.
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port a URL may carry: none, an empty one after ":", or a number a TCP port can have.
bool ValidOptionalPort(std::string_view port) {
    if (port.empty() || port == ":") return true;
    return port[0] == ':' && text::PortNumber(port.substr(1)).has_value();
}

// Bytes allowed in a host: unreserved bytes, sub-delimiters, ':' before a port, brackets around
// literals, '%' and any byte from 0x80. Blanks, '/', '?', '#' and '@' are rejected.
bool ValidHostByte(unsigned char c) {
    if (IsUnreserved(c)) return true;
    switch (c) {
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
        case '%':
            return true;
        default:
            return c >= 0x80;  // international names pass through as written
    }
}

// Resolves "." and ".." segments of an absolute path (RFC 3986 section 5.2.4); a trailing
// "." or ".." leaves a trailing slash.
std::string RemoveDotSegments(std::string_view path) {
    // Keeps views into path. Because the loop runs while pos <= size, a path ending in '/' yields
    // a final empty segment, which is kept, so the trailing slash survives. Trace "/a/b/../c": a,
    // then a,b, then a, then a,c, giving "/a/c". At the root ".." pops nothing, and empty segments
    // from "//" are kept.
    std::vector<std::string_view> out;
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') pos = 1;
    bool trailing_slash = false;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        bool last = end == path.size();
        if (seg == ".") {
            trailing_slash = last;
        } else if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailing_slash = last;
        } else {
            out.push_back(seg);
            trailing_slash = false;
        }
        pos = end + 1;
    }
    std::string r;
    for (size_t i = 0; i < out.size(); ++i) {
        r += '/';
        r += out[i];
    }
    // "/.." leaves nothing and becomes "/".
    if (trailing_slash || r.empty()) r += '/';
    return r;
}

}  // namespace

// Escapes one segment, '/' included, so it can never split into two. A segment of only dots is
// escaped whole, ".." becoming "%2E%2E", so that JoinSegments never treats it as a dot segment.
std::string PathEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '.'; })) {
        for (size_t i = 0; i < s.size(); ++i) out += "%2E";
        return out;
    }
    for (unsigned char c : s) {
        if (IsUnreserved(c) || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' ||
            c == '$') {
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

// Escapes a whole path but keeps '/', sub-delimiters, ':' and '@'. It also keeps any valid %XX, so
// escaped input is not escaped twice: "a b" gives "a%20b", "%41" stays, and a lone "%" gives
// "%25".
std::string EscapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        bool valid_escape = c == '%' && i + 2 < path.size() && text::HexDigit(path[i + 1]) >= 0 &&
                            text::HexDigit(path[i + 2]) >= 0;
        if (IsUnreserved(c) || valid_escape ||
            std::string_view("/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

// Form style: a blank becomes '+', so a literal '+' must be escaped. "a b+c" gives "a+b%2Bc".
std::string QueryEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

// A '+' in a path stays a '+'.
Result<std::string> PathUnescape(std::string_view s) {
    return Unescape(s, false);
}
Result<std::string> QueryUnescape(std::string_view s) {
    return Unescape(s, true);
}

// Takes params by copy and sorts them by key; stable_sort keeps values of the same key in their
// given order. {("b","2"),("a","x y")} gives "a=x+y&b=2", and no params give "".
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

// Splits on '&' and skips empty pairs such as the one in "a=1&&b=2". A pair without '=' gets an
// empty value. A pair that fails to decode is dropped, and only the first such error goes to
// *first_error, when that is non-null and still unset. "a=%zz&b=1" yields only ("b","1").
QueryParams ParseQuery(std::string_view raw, Err* first_error) {
    QueryParams out;
    while (!raw.empty()) {
        size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        auto key = QueryUnescape(pair.substr(0, eq));
        auto value = QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (!key || !value) {
            if (first_error && !*first_error) *first_error = !key ? key.error() : value.error();
            continue;
        }
        out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

Result<Url> Url::Parse(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return Fail(
            MakeError(ErrorKind::BadURL, "parse \"" + std::string(text) + "\": " + why, "parse"));
    };
    // Checked before any split, so a tab or newline anywhere fails the whole URL.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
    }
    Url u;
    std::string_view rest = text;
    // The fragment starts at the first '#'. It is stored escaped and only checked for valid
    // escapes.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        u.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
        if (auto ok = Unescape(u.fragment, false); !ok) return fail(ok.error()->Text());
    }
    // A bare "*" becomes the path and nothing else is parsed.
    if (rest == "*") {
        u.path = "*";
        return u;
    }
    // Scheme.
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            u.scheme = std::string(rest.substr(0, i));
            std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            rest = rest.substr(i + 1);
        }
        break;
    }
    // Query.
    if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
        u.force_query = true;
        rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
        u.raw_query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // With a scheme and text not starting with '/', the rest is stored as opaque ("mailto:x" gives
    // "x"). Without a scheme, a colon before the first slash would read back as a scheme, so it
    // fails.
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            u.opaque = std::string(rest);
            return u;
        }
        size_t colon = rest.find(':');
        if (colon != std::string_view::npos && colon < rest.find('/')) {
            return fail("first path segment in URL cannot contain colon");
        }
    }
    // "//" starts an authority that ends at the next '/'. Without a scheme, "///x" stays a path.
    if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        std::string_view host = authority;
        // The split is at the last '@', so user info may itself hold '@'. It is stored escaped.
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
            u.has_user_info = true;
            u.user_info = std::string(authority.substr(0, at));
            host = authority.substr(at + 1);
            if (auto ok = Unescape(u.user_info, false); !ok) return fail(ok.error()->Text());
        }
        // For a bracketed host only the text after ']' is checked as a port. For any other host,
        // the text from the last ':' is checked: "h:x" fails with ":x".
        if (!host.empty() && host[0] == '[') {
            size_t close = host.find(']');
            if (close == std::string_view::npos) return fail("missing ']' in host");
            std::string_view colon_port = host.substr(close + 1);
            if (!ValidOptionalPort(colon_port)) {
                return fail("invalid port \"" + std::string(colon_port) + "\" after host");
            }
        } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
            std::string_view colon_port = host.substr(colon);
            if (!ValidOptionalPort(colon_port)) {
                return fail("invalid port \"" + std::string(colon_port) + "\" after host");
            }
        }
        for (unsigned char c : host) {
            if (!ValidHostByte(c)) {
                return fail("invalid character \"" + std::string(1, static_cast<char>(c)) +
                            "\" in host name");
            }
        }
        // The host keeps its brackets and port; Hostname and Port split them later.
        u.host = std::string(host);
    }
    // The path must unescape cleanly but is stored through EscapePath, so "/a b" becomes "/a%20b"
    // while "/a%2Fb" stays as written.
    if (auto ok = Unescape(rest, false); !ok) return fail(ok.error()->Text());
    u.path = EscapePath(rest);
    return u;
}

// Returns true only when a port separator was found. "a:80" gives "a" and "80", and "a:" gives an
// empty port. A bare name, or several colons as in an unbracketed literal, puts the whole input in
// host and returns false. A bracket without a following ':' sets host and returns false; a missing
// ']' sets nothing.
bool SplitHostPort(std::string_view hostport, std::string* host, std::string* port) {
    if (!hostport.empty() && hostport[0] == '[') {
        size_t close = hostport.find(']');
        if (close == std::string_view::npos) return false;
        *host = std::string(hostport.substr(1, close - 1));
        if (close + 1 < hostport.size() && hostport[close + 1] == ':') {
            *port = std::string(hostport.substr(close + 2));
            return true;
        }
        return false;
    }
    size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos || hostport.find(':') != colon) {
        *host = std::string(hostport);
        return false;
    }
    *host = std::string(hostport.substr(0, colon));
    *port = std::string(hostport.substr(colon + 1));
    return true;
}

// Brackets any host holding ':' so its colons are not read as the port separator: "::1" with "80"
// gives "[::1]:80". The port is not checked, and an empty one gives "host:".
std::string JoinHostPort(std::string_view host, std::string_view port) {
    std::string out;
    if (host.find(':') != std::string_view::npos) {
        out = "[" + std::string(host) + "]";
    } else {
        out = std::string(host);
    }
    return out + ":" + std::string(port);
}

// Inside the brackets, or to the end if ']' is missing. Otherwise it strips a trailing ":digits"
// or ":": "[::1]:80" gives "::1", and "x:8080" gives "x".
std::string Url::Hostname() const {
    std::string_view h = host;
    if (!h.empty() && h[0] == '[') {
        size_t close = h.find(']');
        return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
    }
    size_t colon = h.rfind(':');
    if (colon != std::string_view::npos && DigitsPort(h.substr(colon))) {
        return std::string(h.substr(0, colon));
    }
    return std::string(h);
}

// The last ':' counts only after the last ']' and before digits alone. "[::1]" gives "", and "x:"
// gives "" as well.
std::string Url::Port() const {
    std::string_view h = host;
    size_t close = h.rfind(']');
    size_t colon = h.rfind(':');
    if (colon == std::string_view::npos) return {};
    if (close != std::string_view::npos && colon < close) return {};
    // Digits out of range are still the port: the dial refuses them rather than dial another.
    if (!DigitsPort(h.substr(colon))) return {};
    return std::string(h.substr(colon + 1));
}

std::string Url::PortOrDefault() const {
    std::string p = Port();
    if (!p.empty()) return p;
    // An empty port falls back to the scheme: 443 for https and wss, 80 for any other scheme,
    // unknown ones included.
    if (scheme == "https" || scheme == "wss") return "443";
    return "80";
}

std::string Url::Username() const {
    std::string_view u = user_info;
    // Decoding keeps '+'. A bad escape gives an empty name rather than an error.
    auto r = PathUnescape(u.substr(0, u.find(':')));
    return r ? *r : std::string();
}

std::string Url::Password() const {
    size_t colon = user_info.find(':');
    if (colon == std::string::npos) return {};
    auto r = PathUnescape(std::string_view(user_info).substr(colon + 1));
    return r ? *r : std::string();
}

// True for "user:" with an empty password, which sets it apart from "user".
bool Url::HasPassword() const {
    return user_info.find(':') != std::string::npos;
}

// opaque wins over path, and an empty result becomes "/". force_query adds "?" even with an empty
// query: an empty path with query "a=1" gives "/?a=1".
std::string Url::RequestURI() const {
    std::string r = opaque.empty() ? path : opaque;
    if (r.empty()) r = "/";
    if (force_query || !raw_query.empty()) r += "?" + raw_query;
    return r;
}

std::string Url::String() const {
    std::string out;
    if (!opaque.empty()) {
        out = scheme + ":" + opaque;
    } else {
        if (!scheme.empty()) out = scheme + ":";
        if (!scheme.empty() || !host.empty() || has_user_info) {
            if (!host.empty() || !path.empty() || has_user_info) out += "//";
            if (has_user_info) out += user_info + "@";
            out += host;
        }
        bool authority = !scheme.empty() || !host.empty() || has_user_info;
        // A relative path after a host gets a '/' so it does not merge into the host.
        if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
        // Without an authority a path starting with "//" would read back as one.
        if (!authority && path.starts_with("//")) out += "/.";
        out += path;
    }
    if (force_query || !raw_query.empty()) out += "?" + raw_query;
    if (!fragment.empty()) out += "#" + fragment;
    return out;
}

Result<Url> Url::Resolve(std::string_view ref_text) const {
    auto parsed = Parse(ref_text);
    if (!parsed) return parsed;
    Url ref = std::move(*parsed);
    Url u = ref;
    if (ref.scheme.empty()) u.scheme = scheme;
    // A reference with its own scheme or authority replaces the base; only its dot segments are
    // removed.
    if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user_info) {
        if (!u.path.empty()) u.path = RemoveDotSegments(u.path);
        return u;
    }
    if (!ref.opaque.empty()) return u;
    // A reference with neither path nor query keeps the base query, and also the base fragment if
    // it has none: "#f" on "/a?q" gives "/a?q#f".
    if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
        u.raw_query = raw_query;
        u.force_query = force_query;
        if (ref.fragment.empty()) u.fragment = fragment;
    }
    u.host = host;
    u.user_info = user_info;
    u.has_user_info = has_user_info;
    std::string full;
    if (ref.path.empty()) {
        full = path;
    } else if (ref.path[0] != '/') {
        // A relative path joins the base path up to its last '/': "c" on "/a/b" gives "/a/c", and
        // "../c" gives "/a/../c" and then "/c".
        size_t slash = path.rfind('/');
        full = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ref.path;
        if (full[0] != '/') full = "/" + full;
    } else {
        full = ref.path;
    }
    // When both paths are empty the result stays empty rather than "/".
    u.path = full.empty() ? std::string() : RemoveDotSegments(full);
    return u;
}

// Drops empty and "." parts of the base path and lets ".." pop one. The new segments go through
// PathEscape, so none acts as a dot segment or holds '/'. Query and fragment are kept. "/a/b/"
// with {"..", "c d"} gives "/a/b/%2E%2E/c%20d".
Url Url::JoinSegments(const std::vector<std::string>& segments) const {
    std::vector<std::string> parts;
    auto push = [&](std::string_view part) {
        if (part.empty() || part == ".") return;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            return;
        }
        parts.emplace_back(part);
    };
    std::string_view p = path;
    while (!p.empty()) {
        size_t slash = p.find('/');
        push(p.substr(0, slash));
        p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    }
    for (const auto& s : segments) parts.push_back(PathEscape(s));
    Url u = *this;
    u.path.clear();
    for (const auto& part : parts) u.path += "/" + part;
    if (u.path.empty()) u.path = "/";
    return u;
}

}  // namespace zelkora::net
