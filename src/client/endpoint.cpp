#include "client/endpoint.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "lib/net/url.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::client {
namespace {

constexpr std::string_view kExampleHost = "orchestrator.example.com";

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// An IP address that has no IPv4 form (an IPv4-mapped address counts as IPv4).
bool IsIPv6(const std::string& host) {
    unsigned char buf[16];
    if (inet_pton(AF_INET6, host.c_str(), buf) != 1) return false;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(buf, kMapped, sizeof kMapped) != 0;
}

// Host and port of "host:port" or "[host]:port"; false when the text is not of that form.
// The port may be empty or hold any characters.
bool SplitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
    size_t i = s.rfind(':');
    if (i == std::string_view::npos) return false;
    size_t j = 0, k = 0;
    std::string_view h;
    if (s.front() == '[') {
        size_t end = s.find(']');
        if (end == std::string_view::npos || end + 1 != i) return false;
        h = s.substr(1, end - 1);
        j = 1;
        k = end + 1;
    } else {
        h = s.substr(0, i);
        if (h.find(':') != std::string_view::npos) return false;
    }
    if (s.substr(j).find('[') != std::string_view::npos) return false;
    if (s.substr(k).find(']') != std::string_view::npos) return false;
    host = h;
    port = s.substr(i + 1);
    return true;
}

// Characters allowed in a host: unreserved and sub-delimiters, the brackets and the colon of
// addresses and ports, and any byte of a multi-byte UTF-8 sequence. The same set as the URL
// check of the profile, so that whatever that check accepts also normalises.
bool IsHostChar(char c) {
    if (IsAlpha(c) || IsDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
    return std::string_view("-._~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
}

bool IsUserinfoChar(char c) {
    if (IsAlpha(c) || IsDigit(c)) return true;
    return std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
}

// The first malformed percent escape of `s`, or empty.
std::string_view BadEscape(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
            return s.substr(i, std::min<size_t>(3, s.size() - i));
        }
        i += 2;
    }
    return {};
}

struct ParseFailure {
    std::string reason;
};

// Checks the characters and escapes of a host, in order. An escape may only stand for a
// non-ASCII byte or be "%25", the zone separator of a bracketed address; after it the zone
// may hold any escape.
std::optional<ParseFailure> CheckHost(std::string_view host) {
    bool zone = false;
    for (size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c == '%') {
            std::string_view escape = host.substr(i, 3);
            if (!BadEscape(escape).empty() || (!zone && escape[1] < '8' && escape != "%25")) {
                return ParseFailure{fmt::format("invalid URL escape {}", text::Quote(escape))};
            }
            if (escape == "%25" && host.starts_with('[')) zone = true;
            i += 2;
            continue;
        }
        if (!IsHostChar(c)) {
            return ParseFailure{
                fmt::format("invalid character {} in host name", text::Quote(std::string(1, c)))};
        }
    }
    return std::nullopt;
}

// Splits the authority into user information, host and port. A bracketed address may be
// followed by ":port"; an unbracketed IPv6 address is a host without a port; any other host
// has its port after the last ":". A port is a number from 0 to 65535, or nothing after ":".
std::optional<ParseFailure> ParseAuthority(std::string_view authority, URL& u) {
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view user = authority.substr(0, at);
        for (char c : user) {
            if (!IsUserinfoChar(c)) return ParseFailure{"invalid userinfo"};
        }
        u.HasUser = true;
        u.User = std::string(user);
        authority = authority.substr(at + 1);
    }

    std::string_view host = authority;
    std::string_view colon_port;
    if (host.starts_with('[')) {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) return ParseFailure{"missing ']' in host"};
        colon_port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (!IsIPv6(std::string(host))) {
        if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
            colon_port = host.substr(colon);
            host = host.substr(0, colon);
        }
    }
    if (!colon_port.empty() &&
        (colon_port.front() != ':' ||
         (colon_port.size() > 1 && !text::PortNumber(colon_port.substr(1))))) {
        return ParseFailure{fmt::format("invalid port {} after host", text::Quote(colon_port))};
    }
    if (auto failure = CheckHost(host)) return failure;
    if (!colon_port.empty()) {
        u.HasPort = true;
        u.Port = std::string(colon_port.substr(1));
    }
    u.Host = std::string(host);
    return std::nullopt;
}

std::optional<ParseFailure> Parse(std::string_view text, URL& u) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return ParseFailure{"invalid control character in URL"};
        }
    }
    std::string_view rest = text;
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        u.HasFragment = true;
        u.Fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
        if (std::string_view bad = BadEscape(u.Fragment); !bad.empty()) {
            return ParseFailure{fmt::format("invalid URL escape {}", text::Quote(bad))};
        }
    }

    // Scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":".
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (IsAlpha(c)) continue;
        if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return ParseFailure{"missing protocol scheme"};
            u.Scheme = Lower(rest.substr(0, i));
            rest = rest.substr(i + 1);
        }
        break;
    }

    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        u.HasQuery = true;
        u.RawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (!rest.starts_with('/')) {
        if (!u.Scheme.empty()) {
            u.Opaque = std::string(rest);
            return std::nullopt;
        }
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos) {
            return ParseFailure{"first path segment in URL cannot contain colon"};
        }
    }

    if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        size_t slash = authority.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        if (auto failure = ParseAuthority(authority, u)) return failure;
    }

    if (std::string_view bad = BadEscape(rest); !bad.empty()) {
        return ParseFailure{fmt::format("invalid URL escape {}", text::Quote(bad))};
    }
    u.Path = std::string(rest);
    return std::nullopt;
}

errors::ErrorPtr FormatError(const std::string& endpoint, const std::string& parse_error) {
    return errors::Validation("invalid endpoint format")
        ->WithComponent("HTTP")
        ->WithHintf("Use a valid hostname (e.g., 'localhost', '{}') or full URL", kExampleHost)
        ->WithDetail("endpoint", endpoint)
        ->WithDetail("parse_error", parse_error);
}

}  // namespace

std::string URL::HostPort() const {
    if (!HasPort) return Host;
    return Host + ":" + Port;
}

std::string URL::String() const {
    std::string out;
    if (!Scheme.empty()) {
        out += Scheme;
        out += ':';
    }
    if (!Opaque.empty()) {
        out += Opaque;
    } else if (!Scheme.empty() || !Host.empty() || HasUser || HasPort) {
        out += "//";
        if (HasUser) {
            out += User;
            out += '@';
        }
        out += HostPort();
    }
    out += Path;
    if (HasQuery) {
        out += '?';
        out += RawQuery;
    }
    if (HasFragment) {
        out += '#';
        out += Fragment;
    }
    return out;
}

Result<URL> ParseURL(std::string_view text) {
    URL u;
    if (auto failure = Parse(text, u)) {
        return Fail(errors::Plainf("parse {}: {}", text::Quote(text), failure->reason));
    }
    return u;
}

std::string inferScheme(std::string_view text) {
    std::string_view head = text.substr(0, text.find('/'));
    std::string_view host, port;
    if (!SplitHostPort(head, host, port)) {
        host = head;
        if (host.starts_with('[')) host.remove_prefix(1);
        if (host.ends_with(']')) host.remove_suffix(1);
    }
    std::string h = Lower(host);
    if (h == "localhost" || h == "127.0.0.1" || h == "0.0.0.0" || h == "::1" ||
        h.ends_with(".local")) {
        return "http";
    }
    return "https";
}

Result<std::string> NormalizeEndpoint(std::string_view endpoint) {
    if (endpoint.empty()) {
        return Fail(errors::BadRequest("endpoint cannot be empty")
                        ->WithComponent("HTTP")
                        ->WithHint("Provide a valid hostname or URL"));
    }
    std::string text(text::TrimSpace(endpoint));

    if (text.find("://") == std::string::npos) {
        size_t cut = text.find_first_of("/?#");
        std::string host_part = text.substr(0, cut);
        std::string rest = cut == std::string::npos ? std::string() : text.substr(cut);
        if (host_part.find_first_of("[]") == std::string::npos) {
            std::string_view host = host_part, port;
            bool has_port = SplitHostPort(host_part, host, port);
            if (IsIPv6(std::string(host))) {
                text = has_port ? fmt::format("[{}]:{}{}", host, port, rest)
                                : fmt::format("[{}]{}", host_part, rest);
            }
        }
        text = inferScheme(text) + "://" + text;
    }

    auto parsed = ParseURL(text);
    if (!parsed) return Fail(FormatError(text, errors::Text(parsed.error())));
    URL u = std::move(*parsed);

    // A host that begins with ":" reads as a port with no host before it (so does "::1" after
    // a scheme, without brackets); "[]" holds no host either.
    if (u.Host.empty() || u.Host.starts_with(':') || u.Host == "[]") {
        return Fail(errors::BadRequest("endpoint must include a hostname")
                        ->WithComponent("HTTP")
                        ->WithHintf("Provide a hostname (e.g., 'localhost', '{}')", kExampleHost)
                        ->WithDetail("endpoint", text));
    }
    if (!u.HasPort || u.Port.empty()) {
        // A bare ":" counts as no port at all.
        if (!u.Host.starts_with('[') && u.Host.find(':') != std::string::npos) {
            u.Host = "[" + u.Host + "]";
        }
        u.HasPort = true;
        u.Port = std::string(DefaultPort);
    }
    // The standard text form: a path that holds blanks or non-ASCII bytes is escaped, so that
    // the requests below it carry a valid target.
    u.Path = net::EscapePath(u.Path);
    return u.String();
}

}  // namespace zelkora::client
