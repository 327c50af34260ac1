/*
 * Parses Set-Cookie values into a mutex-guarded map keyed by domain, path and name, and builds
 * Cookie headers from it. Store runs the attribute rules (Domain, Path, Max-Age, Expires, Secure)
 * and replaces or deletes entries. HeaderFor drops expired entries, matches host, path and scheme,
 * and orders the hits. Both take the current time as a parameter, so expiry can be driven by
 * tests.
 */
#include "lib/net/cookies.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>

namespace zelkora::net {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips only blanks and tabs. An all-blank input gives an empty view rather than npos arithmetic.
std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Any colon is taken as IPv6. A string of only digits and dots is taken as IPv4.
bool IsIP(const std::string& host) {
    return host.find(':') != std::string::npos ||
           (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == '.';
           }));
}

// A cookie domain matches itself or a dot-bounded suffix of a host name. "a.example.com" matches
// "example.com", but "badexample.com" does not, and an IP host never matches a suffix.
bool DomainMatch(const std::string& host, const std::string& domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.' && !IsIP(host));
}

// "/docs" matches "/docs/x" through the slash check and does not match "/docsx". A cookie path
// ending in '/' matches anything below it.
bool PathMatch(const std::string& req, const std::string& cookie) {
    if (req == cookie) return true;
    if (!req.starts_with(cookie)) return false;
    return cookie.back() == '/' || req[cookie.size()] == '/';
}

// The directory of the request path: "/a/b/c" gives "/a/b", "/a" gives "/". An empty or relative
// path also gives "/".
std::string DefaultPath(const Url& url) {
    std::string p = url.path;
    if (p.empty() || p[0] != '/') return "/";
    size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Tries the three date layouts in turn and reads the time as UTC through timegm. strptime only has
// to match a prefix, so a trailing zone such as " GMT" is left unread.
bool ParseExpires(std::string_view text, CookieJar::Clock::time_point* out) {
    std::string s(text);
    for (const char* fmt :
         {"%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%a, %d-%b-%y %H:%M:%S"}) {
        tm t{};
        if (strptime(s.c_str(), fmt, &t)) {
            *out = CookieJar::Clock::from_time_t(timegm(&t));
            return true;
        }
    }
    return false;
}

}  // namespace

// The host is lowercased once for all lines, and the lock is held across the whole batch.
void CookieJar::Store(const Url& url, const std::vector<std::string>& set_cookie,
                      Clock::time_point now) {
    std::string host = Lower(url.Hostname());
    std::lock_guard lock(mu_);
    for (const auto& line : set_cookie) {
        std::string_view rest = line;
        size_t semi = rest.find(';');
        std::string_view pair = Trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        size_t eq = pair.find('=');
        // A pair without '=' or with an empty name is skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        Cookie c;
        c.name = std::string(Trim(pair.substr(0, eq)));
        std::string_view value = Trim(pair.substr(eq + 1));
        // One layer of surrounding double quotes is removed from the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        c.value = std::string(value);
        c.domain = host;
        c.path = DefaultPath(url);
        // `remove` ends up true for a non-positive Max-Age or a past Expires. Such a cookie
        // deletes any stored entry with the same key instead of being stored.
        bool have_max_age = false, remove = false, bad_domain = false;
        while (!rest.empty()) {
            semi = rest.find(';');
            std::string_view attr = Trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            size_t aeq = attr.find('=');
            std::string key = Lower(std::string(Trim(attr.substr(0, aeq))));
            std::string val(aeq == std::string_view::npos ? "" : Trim(attr.substr(aeq + 1)));
            // A Domain equal to the host makes the cookie valid for subdomains too, unless the
            // host is an IP. A foreign domain, or one without a dot such as "com", marks the whole
            // cookie as rejected.
            if (key == "domain" && !val.empty()) {
                std::string d = Lower(val);
                if (d[0] == '.') d = d.substr(1);
                if (d == host) {
                    c.host_only = IsIP(host);
                } else if (d.find('.') != std::string::npos && DomainMatch(host, d)) {
                    c.domain = d;
                    c.host_only = false;
                } else {
                    bad_domain = true;
                }
            } else if (key == "path") {
                c.path = !val.empty() && val[0] == '/' ? val : DefaultPath(url);
            } else if (key == "max-age") {
                char* end = nullptr;
                long long secs = std::strtoll(val.c_str(), &end, 10);
                if (val.empty() || *end != '\0') continue;
                have_max_age = true;
                c.persistent = true;
                if (secs <= 0) {
                    remove = true;
                } else {
                    c.expires = now + std::chrono::seconds(secs);
                    remove = false;
                }
            } else if (key == "expires" && !have_max_age) {
                Clock::time_point t;
                if (ParseExpires(val, &t)) {
                    c.persistent = true;
                    c.expires = t;
                    remove = t <= now;
                }
            } else if (key == "secure") {
                c.secure = true;
            }
        }
        if (bad_domain) continue;
        auto key = std::make_tuple(c.domain, c.path, c.name);
        if (remove) {
            cookies_.erase(key);
            continue;
        }
        auto old = cookies_.find(key);
        // A replaced cookie keeps its original sequence number, so its place in the header order
        // is that of its first creation.
        c.seq = old != cookies_.end() ? old->second.seq : ++seq_;
        cookies_[key] = std::move(c);
    }
}

// Secure cookies go only to https and wss URLs.
std::string CookieJar::HeaderFor(const Url& url, Clock::time_point now) {
    std::string host = Lower(url.Hostname());
    std::string path = url.path.empty() ? "/" : url.path;
    bool secure = url.scheme == "https" || url.scheme == "wss";
    std::lock_guard lock(mu_);
    std::vector<const Cookie*> hits;
    for (auto it = cookies_.begin(); it != cookies_.end();) {
        const Cookie& c = it->second;
        // Expired persistent cookies are erased during the scan, whether or not they match this
        // request.
        if (c.persistent && c.expires <= now) {
            it = cookies_.erase(it);
            continue;
        }
        bool host_ok = c.host_only ? host == c.domain : DomainMatch(host, c.domain);
        if (host_ok && PathMatch(path, c.path) && (!c.secure || secure)) hits.push_back(&c);
        ++it;
    }
    // Longer paths come first, and equal path lengths are ordered oldest first. For example "/a/b"
    // is sent before "/a", and two cookies on "/" keep their order of creation.
    std::sort(hits.begin(), hits.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->seq < b->seq;
    });
    std::string out;
    for (const Cookie* c : hits) {
        if (!out.empty()) out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

}  // namespace zelkora::net
