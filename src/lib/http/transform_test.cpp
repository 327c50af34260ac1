// The failure translation and the pieces around it, without a network.

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/http/dump.hpp"
#include "lib/http/error_body.hpp"
#include "lib/http/http.hpp"

namespace zelkora::http {
namespace {

using namespace std::chrono_literals;

Response At(const std::string& url, std::string method = "GET") {
    Response r;
    r.url = *net::Url::Parse(url);
    r.method = std::move(method);
    return r;
}

Err Net(net::ErrorKind kind, std::string message, std::string op = {}, int en = 0) {
    return net::MakeError(kind, std::move(message), std::move(op), en);
}

// A transport failure as the client records it.
Err Wrapped(const Response& r, Err cause) {
    return MakeURLError(r.method, r.url, cause);
}

TEST(TransformError, NetworkRulesInOrder) {
    const std::string url = "http://h.example:9010/api/v1/jobs";
    struct Case {
        std::string name;
        Err cause;
        bool url_level;  // wrapped as the client wraps transport failures
        std::string code, message, hint;
        bool root_error;
        std::map<std::string, std::string> extra;
    } cases[] = {
        {"time-out",
         Net(net::ErrorKind::Timeout, "request timeout: exceeded 30s"),
         true,
         "TIMEOUT",
         "connection to h.example:9010 timed out",
         "Try increasing the timeout, check your network connection, or verify the server is "
         "responding",
         false,
         {}},
        {"dial time-out",
         Net(net::ErrorKind::Timeout, "dial tcp 1.2.3.4:9010: i/o timeout", "dial"),
         true,
         "TIMEOUT",
         "connection to h.example:9010 timed out",
         "",
         false,
         {}},
        {"proxy",
         Net(net::ErrorKind::Proxy,
             "proxyconnect tcp: dial tcp 127.0.0.1:3128: connect: connection refused",
             "proxyconnect", ECONNREFUSED),
         true,
         "SERVICE_UNAVAILABLE",
         "proxy connection failed while reaching h.example:9010",
         "Check HTTP_PROXY/HTTPS_PROXY/NO_PROXY environment variables and proxy availability",
         true,
         {{"proxy_error",
           "proxyconnect tcp: dial tcp 127.0.0.1:3128: connect: connection refused"}}},
        {"dns",
         Net(net::ErrorKind::DNS, "dial tcp: lookup h.example: no such host", "dial"),
         true,
         "BAD_REQUEST",
         "unable to resolve host 'h.example'",
         "Check if the hostname is spelled correctly and that DNS is working",
         true,
         {}},
        {"refused",
         Net(net::ErrorKind::Refused, "dial tcp 1.2.3.4:9010: connect: connection refused", "dial",
             ECONNREFUSED),
         true,
         "SERVICE_UNAVAILABLE",
         "could not connect to h.example:9010: connection refused",
         "Make sure the server is running and that the port and any firewall allow the "
         "connection",
         true,
         {{"network_error", "connection_refused"}, {"host", "h.example:9010"}}},
        {"bare time-out",
         Net(net::ErrorKind::Timeout, "i/o timeout"),
         false,
         "TIMEOUT",
         "network operation timed out while connecting to h.example:9010",
         "This might be due to network issues or an unresponsive server",
         true,
         {}},
        {"bare dial",
         Net(net::ErrorKind::Unreachable, "dial tcp: network is unreachable", "dial"),
         false,
         "SERVICE_UNAVAILABLE",
         "failed to establish connection to h.example:9010",
         "The server might be down or unreachable. Check network connectivity and server status",
         true,
         {}},
        {"unreachable",
         Net(net::ErrorKind::Unreachable, "dial tcp: network is unreachable", "dial"),
         true,
         "NETWORK_ERROR",
         "network error occurred while connecting to h.example:9010: Get "
         "\"http://h.example:9010/api/v1/jobs\": dial tcp: network is unreachable",
         "Check your network connection and try again",
         true,
         {}},
        {"reset",
         Net(net::ErrorKind::Reset, "read tcp a->b: read: connection reset by peer", "read",
             ECONNRESET),
         true,
         "SERVICE_UNAVAILABLE",
         "connection to h.example:9010 was reset by the server",
         "The server closed the connection unexpectedly. This might indicate a server issue or "
         "network problem",
         true,
         {}},
        {"broken pipe",
         Net(net::ErrorKind::BrokenPipe, "write tcp a->b: write: broken pipe", "write", EPIPE),
         true,
         "NETWORK_ERROR",
         "connection to h.example:9010 was broken during data transfer",
         "The connection was interrupted. This often happens when the server closes the "
         "connection while data is being sent",
         true,
         {}},
        {"certificate",
         Net(net::ErrorKind::Certificate, "tls: failed to verify certificate", "tls"),
         true,
         "BAD_REQUEST",
         "TLS certificate validation failed for h.example:9010",
         "The server's certificate is invalid or untrusted. Verify the certificate or use proper "
         "CA certificates",
         true,
         {}},
        // Transport failures go by their kind: misleading words in a message change nothing.
        {"kind over text",
         Net(net::ErrorKind::Eof, "unexpected EOF after timeout certificate x509"),
         true,
         "NETWORK_ERROR",
         "network error occurred while connecting to h.example:9010: Get "
         "\"http://h.example:9010/api/v1/jobs\": unexpected EOF after timeout certificate x509",
         "Check your network connection and try again",
         true,
         {}},
        // Other failures (a body that did not decode) go by their text.
        {"text time-out",
         errors::Plain("context deadline exceeded while reading"),
         false,
         "TIMEOUT",
         "request to h.example:9010 timed out",
         "The operation took too long. Consider increasing the timeout or checking server "
         "performance",
         true,
         {}},
        {"text reset",
         errors::Plain("connection reset somewhere"),
         false,
         "SERVICE_UNAVAILABLE",
         "connection to h.example:9010 was reset by the server",
         "",
         true,
         {}},
        {"text pipe",
         errors::Plain("broken pipe"),
         false,
         "NETWORK_ERROR",
         "connection to h.example:9010 was broken during data transfer",
         "",
         true,
         {}},
        {"text x509",
         errors::Plain("x509: unknown authority"),
         false,
         "BAD_REQUEST",
         "TLS certificate validation failed for h.example:9010",
         "",
         true,
         {}},
        {"decode",
         errors::Plain("invalid character 'o' in literal null"),
         false,
         "NETWORK_ERROR",
         "network error occurred while connecting to h.example:9010: invalid character 'o' in "
         "literal null",
         "Check your network connection and try again",
         true,
         {}},
    };
    for (const auto& c : cases) {
        Response r = At(url);
        r.error = c.url_level ? Wrapped(r, c.cause) : c.cause;
        auto e = TransformError(r);
        EXPECT_EQ(e->Code.String(), c.code) << c.name;
        EXPECT_EQ(e->Message, c.message) << c.name;
        if (!c.hint.empty()) {
            EXPECT_EQ(e->Hint, c.hint) << c.name;
        }
        EXPECT_EQ(e->HTTPStatus, errors::ErrorCode(c.code).HTTPStatus()) << c.name;
        EXPECT_EQ(e->Component, "HTTPClient") << c.name;
        EXPECT_EQ(e->Unwrap(), nullptr) << c.name;
        std::map<std::string, std::string> want = c.extra;
        want["url"] = url;
        want["method"] = "GET";
        if (c.root_error) want["root_error"] = errors::Text(r.error);
        EXPECT_EQ(e->details, want) << c.name;
    }
}

// A success body that did not decode is reported as such whatever its failure text says: the
// decoder names field paths and values, which may hold any word.
TEST(TransformError, AnUndecodedBodyGoesByNoWordOfItsText) {
    const std::string url = "http://h.example:9010/api/v1/jobs";
    for (std::string text : {
             "json: cannot unmarshal number 1e400 into field "
             "items[0].spec.timeouts.execution_timeout of type int64",
             "json: cannot unmarshal string into field items[0].spec.deadline exceeded",
             "json: field connection reset: bad",
             "json: field broken pipe: bad",
             "json: field certificate: x509 bad",
             "json: parse error: invalid literal",
         }) {
        Response r = At(url);
        r.status = 200;
        r.error = errors::Plain(text);
        r.undecoded = true;
        auto e = TransformError(r);
        EXPECT_EQ(e->Code.String(), "NETWORK_ERROR") << text;
        EXPECT_EQ(e->Message, "network error occurred while connecting to h.example:9010: " + text);
        EXPECT_EQ(e->Hint, "Check your network connection and try again") << text;
        EXPECT_EQ(e->details, (std::map<std::string, std::string>{
                                  {"root_error", text}, {"url", url}, {"method", "GET"}}))
            << text;
    }
}

TEST(TransformError, HostForMessagesAndRedactedURL) {
    // Without a port the host stands alone; the password never shows.
    Response r = At("https://op:hunter2@api.example/x", "POST");
    r.error = Wrapped(r, Net(net::ErrorKind::Eof, "EOF"));
    auto e = TransformError(r);
    EXPECT_EQ(e->Message,
              "network error occurred while connecting to api.example: Post "
              "\"https://op:xxxxx@api.example/x\": EOF");
    EXPECT_EQ(e->details.at("url"), "https://op:xxxxx@api.example/x");
    EXPECT_EQ(e->details.at("method"), "POST");

    // A URL without a host stands in for it as a whole.
    Response rel = At("/only/a/path");
    rel.error = errors::Plain("boom");
    EXPECT_EQ(TransformError(rel)->Message,
              "network error occurred while connecting to /only/a/path: boom");

    EXPECT_EQ(RedactedURL(*net::Url::Parse("http://user@h/")), "http://user@h/");
    EXPECT_EQ(RedactedURL(*net::Url::Parse("http://u%3Ax:p%40ss@h:1/p?q=1")),
              "http://u%3Ax:xxxxx@h:1/p?q=1");
}

TEST(TransformError, ContextComesFirst) {
    auto cancelled = context::Context::Background().WithCancel();
    cancelled.Cancel();
    auto expired = context::Context::Background().WithDeadline(context::Clock::now() -
                                                               std::chrono::seconds(1));
    struct Case {
        context::Context ctx;
        std::string code, message, hint;
        int status;
    } cases[] = {
        {cancelled, "REQUEST_CANCELED", "HTTP request was canceled before completion",
         "The request was canceled, possibly due to user action or timeout", 499},
        {expired, "TIMEOUT", "HTTP request exceeded the deadline",
         "Consider increasing the request timeout or checking network latency", 504},
    };
    for (const auto& c : cases) {
        // Whatever else the exchange holds.
        Response r = At("http://h:1/x");
        r.ctx = c.ctx;
        r.status = 404;
        r.body = R"({"code":"NODE_NOT_FOUND"})";
        r.error = Wrapped(r, Net(net::ErrorKind::Refused, "connection refused"));
        auto e = TransformError(r);
        EXPECT_EQ(e->Code.String(), c.code);
        EXPECT_EQ(e->Message, c.message);
        EXPECT_EQ(e->Hint, c.hint);
        EXPECT_EQ(e->HTTPStatus, c.status);
        EXPECT_EQ(e->Component, "HTTPClient");
        EXPECT_EQ(e->details, (errors::Details{{"url", "http://h:1/x"}, {"method", "GET"}}));
    }
}

TEST(TransformError, AnswersWithAndWithoutACodedBody) {
    struct Case {
        int status;
        std::string body;
        std::string code, message, hint, component, request_id;
        int want_status;
        errors::Details details;  // besides url and method
    } cases[] = {
        {404,
         R"({"code":"NODE_NOT_FOUND","message":"node n1 not found"})",
         "NODE_NOT_FOUND",
         "node n1 not found",
         "",
         "HTTPClient",
         "",
         404,
         {}},
        {400,
         R"({"code":"CONFLICT","message":"busy","httpStatus":409,"component":"Scheduler",)"
         R"("hint":"wait","requestId":"r1","details":{"job":"j1","url":"x","method":"y"}})",
         "CONFLICT",
         "busy",
         "wait",
         "Scheduler",
         "r1",
         409,
         {{"job", "j1"}}},
        {404,
         "<html>not found</html>",
         "NOT_FOUND",
         "HTTP request failed with status 404: Not Found",
         "The requested resource was not found on the server",
         "HTTPClient",
         "",
         404,
         {}},
        {502,
         "",
         "UNKNOWN_ERROR",
         "HTTP request failed with status 502: Bad Gateway",
         "",
         "HTTPClient",
         "",
         502,
         {}},
        {418,
         "{}",
         "BAD_REQUEST",
         "HTTP request failed with status 418: I'm a teapot",
         "",
         "HTTPClient",
         "",
         418,
         {}},
        {401,
         R"({"code":"","message":"empty code"})",
         "UNAUTHORIZED",
         "HTTP request failed with status 401: Unauthorized",
         "Check your authentication credentials",
         "HTTPClient",
         "",
         401,
         {}},
        {403,
         R"({"code":7})",
         "FORBIDDEN",
         "HTTP request failed with status 403: Forbidden",
         "You don't have permission to access this resource",
         "HTTPClient",
         "",
         403,
         {}},
        {429,
         "[]",
         "RATE_LIMIT_EXCEEDED",
         "HTTP request failed with status 429: Too Many Requests",
         "You've exceeded the rate limit. Please wait before retrying",
         "HTTPClient",
         "",
         429,
         {}},
        {500,
         "null",
         "INTERNAL_ERROR",
         "HTTP request failed with status 500: Internal Server Error",
         "The server encountered an error. This is likely a temporary issue",
         "HTTPClient",
         "",
         500,
         {}},
        {503,
         "",
         "SERVICE_UNAVAILABLE",
         "HTTP request failed with status 503: Service Unavailable",
         "The service is temporarily unavailable. Please try again later",
         "HTTPClient",
         "",
         503,
         {}},
        {599,
         "",
         "UNKNOWN_ERROR",
         "HTTP request failed with status 599: ",
         "",
         "HTTPClient",
         "",
         599,
         {}},
    };
    for (const auto& c : cases) {
        Response r = At("http://h:1/api/v1/nodes/n1", "DELETE");
        r.status = c.status;
        r.body = c.body;
        auto e = TransformError(r);
        EXPECT_EQ(e->Code.String(), c.code) << c.body;
        EXPECT_EQ(e->Message, c.message) << c.body;
        EXPECT_EQ(e->Hint, c.hint) << c.body;
        EXPECT_EQ(e->Component, c.component) << c.body;
        EXPECT_EQ(e->RequestID, c.request_id) << c.body;
        EXPECT_EQ(e->HTTPStatus, c.want_status) << c.body;
        errors::Details want = c.details;
        want["url"] = "http://h:1/api/v1/nodes/n1";
        want["method"] = "DELETE";
        EXPECT_EQ(e->details, want) << c.body;
    }
}

TEST(ErrorInterceptor, OnlyFailuresAreTranslated) {
    Response ok = At("http://h:1/");
    ok.status = 200;
    EXPECT_EQ(ErrorInterceptor(ok), nullptr);

    Response undecoded = ok;
    undecoded.error = errors::Plain("bad body");
    EXPECT_NE(errors::FindCoded(ErrorInterceptor(undecoded)), nullptr);

    for (int status : {101, 304, 404, 500}) {
        Response r = At("http://h:1/");
        r.status = status;
        auto e = errors::FindCoded(ErrorInterceptor(r));
        ASSERT_NE(e, nullptr) << status;
        EXPECT_EQ(e->HTTPStatus, status);
    }
}

TEST(ErrorBody, DecodesTheCodedErrorOrNothing) {
    auto e =
        DecodeErrorBody(R"({"code":"VALIDATION_ERROR","message":"m","component":"c","hint":"h",)"
                        R"("details":{"a":"1"},"httpStatus":422,"requestId":"r","unknown":[1]})");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code.String(), "VALIDATION_ERROR");
    EXPECT_EQ(e->Message, "m");
    EXPECT_EQ(e->Component, "c");
    EXPECT_EQ(e->Hint, "h");
    EXPECT_EQ(e->details, (errors::Details{{"a", "1"}}));
    EXPECT_EQ(e->HTTPStatus, 422);
    EXPECT_EQ(e->RequestID, "r");
    EXPECT_FALSE(e->HasStackTrace());

    for (std::string body : {"", "not json", R"({"message":"no code"})", R"({"code":""})",
                             R"({"code":"X","details":{"n":1}})", R"(["code"])"}) {
        EXPECT_EQ(DecodeErrorBody(body), nullptr) << body;
    }
    // Its JSON form leaves empty keys out.
    errors::Error only;
    only.Code = errors::code::NotFound;
    only.Message = "gone";
    EXPECT_EQ(*codec::ToJSON(only), R"({"code":"NOT_FOUND","message":"gone"})");
}

TEST(ErrorBody, LongTextsAreCutWithAMarker) {
    const std::string cut = std::string(kCutMarker);
    const std::string a4k(kMaxErrorText, 'a');
    struct Case {
        std::string text, want;
    } cases[] = {
        {a4k, a4k},
        {a4k + "b", a4k + cut},
        {std::string(60000, 'a'), a4k + cut},
        // Never inside a character: "é" is two bytes, the last one would start at the limit.
        {std::string(kMaxErrorText - 1, 'a') + "éé", std::string(kMaxErrorText - 1, 'a') + cut},
        {std::string(kMaxErrorText - 2, 'a') + "éé",
         std::string(kMaxErrorText - 2, 'a') + "é" + cut},
    };
    for (const auto& c : cases) {
        std::string body = R"({"code":")" + c.text + R"(","message":")" + c.text +
                           R"(","component":")" + c.text + R"(","hint":")" + c.text +
                           R"(","requestId":")" + c.text + R"(","details":{"k":")" + c.text +
                           R"("}})";
        auto e = DecodeErrorBody(body);
        ASSERT_NE(e, nullptr) << c.text.size();
        const std::string* fields[] = {&e->Code.String(), &e->Message,   &e->Component,
                                       &e->Hint,          &e->RequestID, &e->details.at("k")};
        for (const std::string* field : fields) {
            EXPECT_EQ(*field, c.want) << c.text.size();
        }
    }
}

TEST(RetryBackoff, DoublesUpToTheCapWithJitterBelowTheHalf) {
    struct Case {
        int retry;
        double random;
        Duration want;
    } cases[] = {
        {1, 0.0, 100ms}, {1, 0.5, 150ms}, {1, 0.75, 175ms}, {2, 0.0, 200ms},
        {2, 0.5, 300ms}, {3, 0.0, 400ms}, {3, 0.75, 700ms}, {4, 0.0, 500ms},
        {4, 0.5, 750ms}, {9, 0.0, 500ms}, {60, 0.2, 600ms}, {1, 1.0, 200ms - 1ns},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RetryBackoff(c.retry, c.random), c.want) << c.retry << " " << c.random;
    }
}

TEST(Config, DefaultsAndClientSettings) {
    EXPECT_EQ(DefaultConfig().Timeout, 30s);
    EXPECT_EQ(DefaultConfig().RetryCount, 3);
    EXPECT_FALSE(DefaultConfig().Debug);
    EXPECT_EQ(DefaultRetryableStatuses(), (std::vector<int>{408, 500, 502, 503, 504}));

    auto cfg = [](std::string base, Duration timeout, int retry_count, bool disable) {
        Config c;
        c.BaseURL = std::move(base);
        c.Timeout = timeout;
        c.RetryCount = retry_count;
        c.DisableRetry = disable;
        return c;
    };
    struct Case {
        Config cfg;
        Duration timeout;
        int retries;
        std::string base;
    } cases[] = {
        {cfg("http://h:1//", 0s, 0, false), 30s, 3, "http://h:1"},
        {cfg("http://h:1/p/", -1s, 1, false), 30s, 1, "http://h:1/p"},
        {cfg("http://h", 5s, -2, false), 5s, 0, "http://h"},
        {cfg("", 0s, 2, true), 30s, 0, ""},
    };
    for (const auto& c : cases) {
        auto client = NewClient(c.cfg);
        ASSERT_TRUE(client);
        EXPECT_EQ((*client)->config().Timeout, c.timeout);
        EXPECT_EQ((*client)->MaxRetries(), c.retries);
        EXPECT_EQ((*client)->BaseURL(), c.base);
        EXPECT_EQ((*client)->config().UserAgent, DefaultUserAgent());
    }
    EXPECT_TRUE(DefaultUserAgent().starts_with("zelkora-cli/"));

    Credentials none;
    EXPECT_FALSE(none.HasExpiry());
    EXPECT_FALSE(none.Expired());
    Credentials past{"t", std::chrono::system_clock::now() - 1s};
    EXPECT_TRUE(past.Expired());
    auto token = StaticCredentials("abc")->Retrieve(context::Context::Background());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->Token, "abc");
    EXPECT_FALSE(token->HasExpiry());
}

TEST(StatusText, StandardPhrases) {
    EXPECT_EQ(StatusText(200), "OK");
    EXPECT_EQ(StatusText(302), "Found");
    EXPECT_EQ(StatusText(404), "Not Found");
    EXPECT_EQ(StatusText(418), "I'm a teapot");
    EXPECT_EQ(StatusText(504), "Gateway Timeout");
    EXPECT_EQ(StatusText(299), "");
    EXPECT_EQ(StatusText(0), "");
}

TEST(Dump, CredentialsAreMasked) {
    net::SentRequest s;
    s.method = "GET";
    s.target = "http://h:1/x";
    s.headers.Add("Host", "h:1");
    s.headers.Add("authorization", "Bearer tok-123");
    s.headers.Add("Proxy-Authorization", "Basic dTpw");
    s.headers.Add("X-Other", "Bearer visible");
    s.headers.Add("Authorization", "opaque");
    s.body = "{}";
    EXPECT_EQ(DumpText(s),
              "GET http://h:1/x HTTP/1.1\r\nHost: h:1\r\nauthorization: Bearer ***\r\n"
              "Proxy-Authorization: Basic ***\r\nX-Other: Bearer visible\r\n"
              "Authorization: ***\r\n\r\n{}");

    net::Response head;
    head.status = 401;
    head.reason = "Unauthorized";
    head.headers.Add("WWW-Authenticate", "Bearer");
    EXPECT_EQ(DumpText(head), "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\n\r\n");
}

}  // namespace
}  // namespace zelkora::http
