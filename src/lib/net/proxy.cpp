/*
 * Decides whether a target URL goes through a proxy taken from proxy settings, usually those of
 * the environment. ProxyFor picks the http or https value by scheme. It never proxies localhost or
 * loopback addresses, consults Excluded for the NO_PROXY list, and then parses the proxy address.
 * Excluded walks the comma-separated entries, which may be "*", a CIDR range, an IP with an
 * optional port, or a domain suffix. IPs are held as 16 bytes with IPv4 in mapped form, so one
 * prefix comparison serves both families.
 */
#include "lib/net/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "lib/net/error.hpp"
#include "lib/text/urlmask.hpp"

namespace zelkora::net {

namespace {

// An IP address as 16 bytes (IPv4 in its mapped form).
struct IP {
    std::array<unsigned char, 16> b{};
    bool v4 = false;
};

std::optional<IP> ParseIP(const std::string& s) {
    IP ip;
    in_addr a4{};
    if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
        ip.v4 = true;
        // IPv4 becomes ::ffff:a.b.c.d, with its four bytes in b[12..15].
        ip.b[10] = ip.b[11] = 0xff;
        std::memcpy(&ip.b[12], &a4, 4);
        return ip;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
        std::memcpy(ip.b.data(), &a6, 16);
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        ip.v4 = std::memcmp(ip.b.data(), mapped, 12) == 0;
        return ip;
    }
    return std::nullopt;
}

bool IsLoopback(const IP& ip) {
    // Any 127.x.x.x address counts as loopback.
    if (ip.v4) return ip.b[12] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.b.data(), one, 16) == 0;
}

bool PrefixMatch(const IP& net, const IP& ip, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        // For bits=20: bytes 0 and 1 use 0xff, byte 2 uses 0xf0, and then bits reaches -4 and the
        // loop stops.
        unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((net.b[i] & mask) != (ip.b[i] & mask)) return false;
    }
    return true;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string Env(const char* upper, const char* lower) {
    const char* v = std::getenv(upper);
    // The uppercase name wins unless it is unset or empty.
    if (!v || !*v) v = std::getenv(lower);
    return v ? v : "";
}

// True when an entry of NO_PROXY covers host (lower case, no brackets) and port.
bool Excluded(const std::string& no_proxy, const std::string& host, const std::string& port) {
    auto host_ip = ParseIP(host);
    std::string_view list = no_proxy;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string entry = Lower(Trim(list.substr(0, comma)));
        // Blank entries, as in "a, ,b", are skipped below.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (size_t slash = entry.find('/'); slash != std::string::npos) {
            auto net = ParseIP(entry.substr(0, slash));
            char* end = nullptr;
            long bits = std::strtol(entry.c_str() + slash + 1, &end, 10);
            if (!net || *end != '\0' || end == entry.c_str() + slash + 1) continue;
            if (net->v4) bits += 96;
            if (bits < 0 || bits > 128) continue;
            // The family check keeps an IPv4 range from matching an IPv6 host, and the reverse.
            if (host_ip && host_ip->v4 == net->v4 && PrefixMatch(*net, *host_ip, bits)) {
                return true;
            }
            continue;
        }
        std::string ehost = entry, eport;
        std::string h, p;
        // An entry with a port, such as "example.com:8080", limits the match to that port; a
        // bracketed IPv6 entry without a port loses its brackets.
        if (SplitHostPort(entry, &h, &p)) {
            if (h.empty()) continue;
            ehost = h;
            eport = p;
        } else if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') {
            ehost = entry.substr(1, entry.size() - 2);
        }
        if (auto eip = ParseIP(ehost)) {
            // The IP entry must equal the host's address byte for byte, and its port must match
            // when one is given.
            if (host_ip && host_ip->b == eip->b && (eport.empty() || eport == port)) return true;
            continue;
        }
        // "*.example.com" is treated like ".example.com".
        if (ehost.starts_with("*.")) ehost = ehost.substr(1);
        // Without a leading dot, "example.com" matches the host itself and "a.example.com", but
        // never "badexample.com". With one, only subdomains match.
        bool match_self = ehost[0] != '.';
        if (match_self) ehost = "." + ehost;
        bool hit = host.ends_with(ehost) || (match_self && host == ehost.substr(1));
        if (hit && (eport.empty() || eport == port)) return true;
    }
    return false;
}

}  // namespace

ProxyEnv ProxyEnvFromProcess() {
    return ProxyEnv{Env("HTTP_PROXY", "http_proxy"), Env("HTTPS_PROXY", "https_proxy"),
                    Env("NO_PROXY", "no_proxy")};
}

Result<std::optional<Url>> ProxyFor(const Url& target, const ProxyEnv& env) {
    const std::string* value = nullptr;
    if (target.scheme == "https" || target.scheme == "wss") {
        value = &env.https_proxy;
    } else if (target.scheme == "http" || target.scheme == "ws") {
        value = &env.http_proxy;
    }
    // An unknown scheme or an empty variable means a direct connection.
    if (!value || value->empty()) return std::nullopt;

    std::string host = Lower(target.Hostname());
    if (host.empty()) return std::nullopt;
    if (host == "localhost") return std::nullopt;
    if (auto ip = ParseIP(host); ip && IsLoopback(*ip)) return std::nullopt;
    // PortOrDefault lets an entry such as "host:443" match an https URL that names no port.
    if (Excluded(env.no_proxy, host, target.PortOrDefault())) return std::nullopt;

    auto proxy = Url::Parse(*value);
    // A bare "host:port" reads as a scheme with an opaque part, or not at all: it names an
    // http proxy. A value with "://" is taken as written, so that a part of it that does not
    // parse (a port out of range) is never read as another host.
    if ((!proxy || proxy->scheme.empty() || proxy->host.empty()) &&
        value->find("://") == std::string::npos) {
        proxy = Url::Parse("http://" + *value);
    }
    if (!proxy || proxy->host.empty()) {
        // The address is shown with its password masked, also where the parse error quotes it
        // or a part of it.
        std::string why = proxy ? std::string() : ": " + proxy.error()->Text();
        return Fail(MakeError(
            ErrorKind::Proxy,
            text::MaskURLPasswordIn("invalid proxy address \"" + *value + "\"" + why, *value),
            "proxyconnect"));
    }
    if (proxy->scheme != "http") {
        return Fail(MakeError(ErrorKind::Proxy,
                              "proxy scheme \"" + proxy->scheme + "\" is not supported",
                              "proxyconnect"));
    }
    return std::optional<Url>(std::move(*proxy));
}

}  // namespace zelkora::net
