#pragma once

// URLs as the program writes them: the text is kept as given (no normalisation besides a
// lower-case scheme), the path and the query are stored in their escaped form, and the
// escaping functions here are the only ones used for path segments and query components.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::net {

// Escapes `s` as one path segment: unreserved bytes and ":@&=+$" stay, everything else
// (including "/", "?", "#", "%", ";", "," and blanks) becomes upper-case %XX. A segment made
// only of dots ("." or "..") is written with every dot as %2E, so that an identifier can
// never climb out of its place in the path.
std::string PathEscape(std::string_view s);
// A path in the form it takes inside a URL: every byte that cannot stand in a path as it is
// (a blank, '"', "{", non-ASCII bytes...) becomes upper-case %XX, while "/", the other
// characters a path may hold and valid escapes stay as written. Applying it twice changes
// nothing.
std::string EscapePath(std::string_view path);
// Escapes `s` as a query component: unreserved bytes stay, a blank becomes "+", everything
// else upper-case %XX.
std::string QueryEscape(std::string_view s);
// Undo the escapes; "+" is a blank only in QueryUnescape. A malformed escape fails.
Result<std::string> PathUnescape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Query parameters in order; repeated keys are repetitions.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
// "k=v" pairs joined by "&", keys in ascending order (stable for repeated keys), keys and
// values escaped as query components. No parameters give the empty text.
std::string FormEncode(QueryParams params);
// Splits a raw query at "&" into unescaped pairs (a pair without "=" has an empty value).
// Malformed pairs are skipped; the first failure is returned beside the rest.
QueryParams ParseQuery(std::string_view raw, Err* first_error = nullptr);

struct Url {
    std::string scheme;     // lower case, without ":"
    std::string opaque;     // "mailto:x" keeps "x" here; empty for hierarchical URLs
    std::string user_info;  // escaped, without "@"
    bool has_user_info = false;
    std::string host;          // host and optional port as written; IPv6 in brackets
    std::string path;          // escaped form (EscapePath of the text as written)
    std::string raw_query;     // without "?"
    bool force_query = false;  // a "?" with nothing behind it
    std::string fragment;      // escaped form, without "#"

    // Parses `text` (absolute or relative reference). Failures read like
    // `parse "http://h:x": invalid port ":x" after host`.
    static Result<Url> Parse(std::string_view text);

    // The host without port and brackets.
    std::string Hostname() const;
    // The port text, empty when none.
    std::string Port() const;
    // The port, or the default one of the scheme (80 for http/ws, 443 for https/wss).
    std::string PortOrDefault() const;
    // Unescaped user name and password of the user info.
    std::string Username() const;
    std::string Password() const;
    bool HasPassword() const;

    // Path (or "/") and "?query": the request target of an HTTP request.
    std::string RequestURI() const;
    // The whole URL as text.
    std::string String() const;

    // Resolves a reference (such as a Location header) against this URL.
    Result<Url> Resolve(std::string_view ref) const;

    // A copy whose path is this path, with its empty, "." and ".." parts resolved, followed
    // by each segment escaped with PathEscape, joined by single slashes. Segments are taken as
    // they are: an empty one stays an empty segment (an identifier can never vanish).
    Url JoinSegments(const std::vector<std::string>& segments) const;
};

// Splits "host:port" or "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view hostport, std::string* host, std::string* port);
// "host:port", with brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace zelkora::net
