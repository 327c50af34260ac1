/*
 * Translates a failed exchange into a coded error. A canceled or expired context is checked first.
 * A recorded transport or decoding failure comes next and goes through the network rules. Then an
 * error body sent by the orchestrator is used, and last the status alone with its reason phrase
 * and a hint. Every result gets the HTTPClient component when it has none, plus the redacted URL
 * and the method as details. The file also builds the URL-level error and the password-masked URL
 * text used in messages.
 */
#include <cctype>
#include <cerrno>

#include "lib/http/error_body.hpp"
#include "lib/http/http.hpp"

namespace zelkora::http {

namespace {

namespace code = errors::code;

// Walks the Unwrap chain from the outermost node and returns the first URLError. It gives null
// when e is null or the chain holds none.
const URLError* FindURLError(const Err& e) {
    for (const errors::ErrorNode* n = e.get(); n; n = n->Unwrap().get()) {
        if (const auto* u = dynamic_cast<const URLError*>(n)) return u;
    }
    return nullptr;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

errors::ErrorPtr Coded(const errors::ErrorCode& c, std::string message, std::string hint) {
    return errors::New(std::move(message))->WithCode(c)->WithHint(std::move(hint));
}

// The network rules, first match wins. Transport failures are told apart by their kind and
// system error number, failures from elsewhere by text; a body that did not decode is the
// last rule's whatever its text says (a field path may hold any word).
errors::ErrorPtr NetworkError(const Response& r) {
    // The text of the whole chain, used in messages, as root_error and by the text fallbacks
    // below.
    const std::string text = errors::Text(r.error);
    // A URL with an empty host is named by its redacted full text instead.
    const std::string host = r.url.host.empty() ? RedactedURL(r.url) : r.url.host;
    // root_error is added only when there is failure text. The URL-level timeout rule does not add
    // it at all.
    auto with_root = [&](errors::ErrorPtr e) {
        if (!text.empty()) e->WithDetail("root_error", text);
        return e;
    };
    auto other = [&] {
        return with_root(
            Coded(code::NetworkError,
                  fmt::format("network error occurred while connecting to {}: {}", host, text),
                  "Check your network connection and try again"));
    };
    // A decoding failure skips every transport rule. So a decode message that mentions a field
    // called "timeout" is not read as a timeout.
    if (r.undecoded) return other();

    // Searched over the whole chain, so the flag checks below can use it even when no URL-level
    // rule matched.
    const net::NetError* net_error = net::FindNetError(r.error);
    // Inside a URLError only timeout, proxy, DNS and refused connections have rules. Any other
    // cause falls through to the flag checks.
    if (const URLError* url_error = FindURLError(r.error)) {
        if (const net::NetError* cause = net::FindNetError(url_error->Unwrap())) {
            if (cause->timeout) {
                return Coded(code::Timeout, fmt::format("connection to {} timed out", host),
                             "Try increasing the timeout, check your network connection, or "
                             "verify the server is responding");
            }
            // proxy_error keeps the proxy failure's own text, apart from root_error, which holds
            // the whole chain.
            if (cause->kind == net::ErrorKind::Proxy) {
                return with_root(
                           Coded(code::ServiceUnavailable,
                                 fmt::format("proxy connection failed while reaching {}", host),
                                 "Check HTTP_PROXY/HTTPS_PROXY/NO_PROXY environment variables and "
                                 "proxy availability"))
                    ->WithDetail("proxy_error", cause->Text());
            }
            // A name that does not resolve is coded BadRequest, not as a network failure, because
            // the host itself is taken as wrong.
            if (cause->kind == net::ErrorKind::DNS) {
                return with_root(Coded(
                    code::BadRequest, fmt::format("unable to resolve host '{}'", r.url.Hostname()),
                    "Check if the hostname is spelled correctly and that DNS is working"));
            }
            // Matched by kind or by the raw ECONNREFUSED, so a refusal the transport classified
            // otherwise still lands here.
            if (cause->kind == net::ErrorKind::Refused || cause->sys_errno == ECONNREFUSED) {
                return with_root(
                           Coded(
                               code::ServiceUnavailable,
                               fmt::format("could not connect to {}: connection refused", host),
                               "Make sure the server is running and that the port and any firewall "
                               "allow the connection"))
                    ->WithDetail("network_error", "connection_refused")
                    ->WithDetail("host", host);
            }
        }
    } else if (net_error) {
        // A transport failure that reached us without the URL-level wrapper.
        if (net_error->timeout) {
            // Without the URL wrapper, the timeout message is worded more generally and keeps
            // root_error, unlike the wrapped case.
            return with_root(
                Coded(code::Timeout,
                      fmt::format("network operation timed out while connecting to {}", host),
                      "This might be due to network issues or an unresponsive server"));
        }
        // Only dial failures get a rule here. Other unwrapped transport failures go on to the flag
        // checks.
        if (net_error->op == "dial") {
            return with_root(Coded(code::ServiceUnavailable,
                                   fmt::format("failed to establish connection to {}", host),
                                   "The server might be down or unreachable. Check network "
                                   "connectivity and server status"));
        }
    }

    // The flags come from the NetError's kind and errno when there is one, otherwise from words in
    // the text. They are then tested in the fixed order timeout, reset, broken pipe, certificate.
    bool timed_out, reset, broken, certificate;
    if (net_error) {
        timed_out = net_error->timeout;
        reset = net_error->kind == net::ErrorKind::Reset || net_error->sys_errno == ECONNRESET;
        broken = net_error->kind == net::ErrorKind::BrokenPipe || net_error->sys_errno == EPIPE;
        certificate = net_error->kind == net::ErrorKind::Certificate;
    } else {
        // These are case-sensitive substring tests: "i/o timeout" counts, "Timeout" does not.
        timed_out = Contains(text, "timeout") || Contains(text, "deadline exceeded");
        reset = Contains(text, "connection reset");
        broken = Contains(text, "broken pipe");
        // For example "x509: certificate signed by unknown authority" matches both words.
        certificate = Contains(text, "certificate") || Contains(text, "x509");
    }
    if (timed_out) {
        return with_root(Coded(code::Timeout, fmt::format("request to {} timed out", host),
                               "The operation took too long. Consider increasing the timeout "
                               "or checking server performance"));
    }
    if (reset) {
        return with_root(Coded(code::ServiceUnavailable,
                               fmt::format("connection to {} was reset by the server", host),
                               "The server closed the connection unexpectedly. This might "
                               "indicate a server issue or network problem"));
    }
    if (broken) {
        return with_root(
            Coded(code::NetworkError,
                  fmt::format("connection to {} was broken during data transfer", host),
                  "The connection was interrupted. This often happens when the server closes "
                  "the connection while data is being sent"));
    }
    if (certificate) {
        return with_root(Coded(code::BadRequest,
                               fmt::format("TLS certificate validation failed for {}", host),
                               "The server's certificate is invalid or untrusted. Verify the "
                               "certificate or use proper CA certificates"));
    }
    // Nothing matched, so the result is the generic NetworkError carrying the failure text.
    return other();
}

// Hints exist only for these six statuses. Any other status leaves the fallback error without a
// hint.
std::string_view StatusHint(int status) {
    switch (status) {
        case 401:
            return "Check your authentication credentials";
        case 403:
            return "You don't have permission to access this resource";
        case 404:
            return "The requested resource was not found on the server";
        case 429:
            return "You've exceeded the rate limit. Please wait before retrying";
        case 500:
            return "The server encountered an error. This is likely a temporary issue";
        case 503:
            return "The service is temporarily unavailable. Please try again later";
        default:
            return {};
    }
}

}  // namespace

std::string URLError::Text() const {
    return op_ + " \"" + url_ + "\": " + errors::Text(cause_);
}

Err MakeURLError(std::string_view method, const net::Url& url, Err cause) {
    // The operation is the method word with only its first letter in upper case ("Get").
    std::string op;
    // The first character is upper-cased and the rest lower-cased: "GET" and "get" both give
    // "Get", "PATCH" gives "Patch", and an empty method gives an empty operation.
    for (char c : method) {
        auto u = static_cast<unsigned char>(c);
        op += static_cast<char>(op.empty() ? std::toupper(u) : std::tolower(u));
    }
    return std::make_shared<URLError>(std::move(op), RedactedURL(url), std::move(cause));
}

// A user with no password is printed as is.
std::string RedactedURL(const net::Url& url) {
    if (!url.HasPassword()) return url.String();
    net::Url masked = url;
    // Everything after the first colon is replaced: "user:secret" becomes "user:xxxxx".
    masked.user_info = url.user_info.substr(0, url.user_info.find(':')) + ":xxxxx";
    return masked.String();
}

errors::ErrorPtr TransformError(const Response& r) {
    errors::ErrorPtr e;
    // The context state wins. Once the context is canceled or past its deadline, any transport
    // failure or error body recorded for the exchange is ignored.
    switch (r.ctx.Err()) {
        case context::Reason::Canceled:
            e = Coded(code::RequestCanceled, "HTTP request was canceled before completion",
                      "The request was canceled, possibly due to user action or timeout");
            break;
        case context::Reason::DeadlineExceeded:
            e = Coded(code::Timeout, "HTTP request exceeded the deadline",
                      "Consider increasing the request timeout or checking network latency");
            break;
        case context::Reason::None:
            // A recorded failure goes to the network rules even when a status arrived, as with a
            // 2xx body that failed to decode.
            if (r.error) {
                e = NetworkError(r);
            } else if ((e = DecodeErrorBody(r.body))) {
                // Taken as the orchestrator sent it; only a missing status is filled in.
                if (e->HTTPStatus == 0) e->HTTPStatus = r.status;
            } else {
                // Used when the body is no coded error. For example, 502 gives "HTTP request
                // failed with status 502: Bad Gateway", and a status with no phrase leaves nothing
                // after the colon.
                e = errors::Newf("HTTP request failed with status {}: {}", r.status,
                                 StatusText(r.status));
                e->WithHTTPStatus(r.status);
                if (auto hint = StatusHint(r.status); !hint.empty()) e->WithHint(std::string(hint));
            }
            break;
    }
    // A component sent by the orchestrator is kept. Only errors without one are attributed to
    // HTTPClient.
    if (e->Component.empty()) e->WithComponent("HTTPClient");
    // Added to every result, orchestrator errors included, so a message can always be traced to
    // its request.
    e->WithDetail("url", RedactedURL(r.url));
    e->WithDetail("method", r.method);
    return e;
}

Err ErrorInterceptor(const Response& r) {
    // A recorded failure is translated even with a 2xx status. A 1xx or 3xx status also counts as
    // a failure here.
    if (!r.error && r.IsSuccess()) return nullptr;
    return TransformError(r);
}

// Status 0, set when no answer arrived, has no phrase here and gives the empty view.
std::string_view StatusText(int status) {
    // clang-format off
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
    // clang-format on
}

}  // namespace zelkora::http
