#include "lib/text/urlmask.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace zelkora::text {
namespace {

constexpr std::string_view kMask = "xxxxx";
constexpr std::ptrdiff_t kMostQuotes = 16;

bool Digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Whether `authority` reads as a plain host with an optional numeric port. Anything else is
// taken as not parsing, which can only mask more.
bool PlainHostPort(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view after = host.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        port = after.empty() ? after : after.substr(1);
        host = host.substr(1, close - 1);
        if (!std::all_of(host.begin(), host.end(),
                         [](char c) { return HostByte(c) || c == ':'; })) {
            return false;
        }
    } else {
        if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        if (!std::all_of(host.begin(), host.end(), HostByte)) return false;
    }
    return Digits(port);
}

// Where the password of `url` lies, when its user information has one (possibly empty).
std::optional<std::pair<size_t, size_t>> PasswordSpan(std::string_view url) {
    size_t scheme = url.find("://");
    size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority = url.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos && !PlainHostPort(authority)) {
        authority = url.substr(start);
        at = authority.rfind('@');
    }
    if (at == std::string_view::npos) return std::nullopt;
    size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{start + colon + 1, start + at};
}

std::string Masked(std::string_view url, std::pair<size_t, size_t> span) {
    std::string out(url.substr(0, span.first));
    out += kMask;
    out += url.substr(span.second);
    return out;
}

// Whether `piece` is a part of `url` that overlaps its password.
bool ShowsPassword(std::string_view url, std::string_view piece, std::pair<size_t, size_t> span) {
    for (size_t at = url.find(piece); at != std::string_view::npos; at = url.find(piece, at + 1)) {
        if (at < span.second && at + piece.size() > span.first) return true;
    }
    return false;
}

}  // namespace

std::string MaskURLPassword(std::string_view url) {
    auto span = PasswordSpan(url);
    return span ? Masked(url, *span) : std::string(url);
}

std::string MaskURLPasswordIn(std::string_view message, std::string_view url) {
    auto span = PasswordSpan(url);
    if (!span) return std::string(message);
    const std::string shown = Masked(url, *span);
    std::string out;
    for (size_t from = 0;;) {
        size_t at = message.find(url, from);
        out += message.substr(from, at - from);
        if (at == std::string_view::npos) break;
        out += shown;
        from = at + url.size();
    }
    // Every stretch between two quotes is looked at, not only the quotes paired in order, so
    // that a quote inside the password cannot shift what counts as quoted. A URL with many
    // quotes would make that a long search: its message ends after the URL's first copy.
    if (std::count(url.begin(), url.end(), '"') > kMostQuotes) {
        size_t at = out.find(shown);
        if (at == std::string::npos) return std::string(kMask);
        size_t end = at + shown.size();
        return out.substr(0, end < out.size() && out[end] == '"' ? end + 1 : end);
    }
    std::vector<size_t> quotes;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"') quotes.push_back(i);
    }
    std::vector<std::pair<size_t, size_t>> hide;
    for (size_t i = 0; i < quotes.size(); ++i) {
        for (size_t j = i + 1; j < quotes.size() && quotes[j] - quotes[i] <= url.size(); ++j) {
            std::string_view piece =
                std::string_view(out).substr(quotes[i] + 1, quotes[j] - quotes[i] - 1);
            if (!piece.empty() && ShowsPassword(url, piece, *span)) {
                hide.emplace_back(quotes[i] + 1, quotes[j]);
            }
        }
    }
    if (hide.empty()) return out;
    std::sort(hide.begin(), hide.end());
    std::string masked;
    size_t from = 0;
    for (size_t k = 0; k < hide.size();) {
        auto [begin, end] = hide[k];
        while (++k < hide.size() && hide[k].first <= end) end = std::max(end, hide[k].second);
        masked.append(out, from, begin - from);
        masked += kMask;
        from = end;
    }
    masked.append(out, from);
    return masked;
}

}  // namespace zelkora::text
