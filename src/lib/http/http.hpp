#pragma once

// The REST client through which every request to the orchestrator goes: base URL, time-out,
// common headers and user agent, bearer credentials, an "X-Request-Id" per attempt, retries
// with a jittered exponential back-off, the request-duration histogram, optional dumping of
// requests and answers to standard output, and the translation of every failed request into
// a coded error (`TransformError`).
//
//   auto client = http::NewClient(config);
//   http::RequestSpec spec;
//   spec.method = "GET";
//   spec.path = "/api/v1/jobs";
//   spec.query = *codec::EncodeQuery(request);
//   spec.decode = [&](std::string_view body) -> Err {
//       auto r = codec::FromJSON<api::ListResponse<types::Job>>(body);
//       if (!r) return r.error();
//       out = std::move(*r);
//       return nullptr;
//   };
//   auto resp = (*client)->Do(ctx, spec);  // a coded error for every failed request
//
// The metric streams share the transport through `OpenStream`: TLS switch, proxies, the
// histogram and the dumps apply, the request steps, retries and translation do not.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/net.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::http {

using Duration = std::chrono::nanoseconds;

// --- Credentials ----------------------------------------------------------------------------

struct Credentials {
    std::string Token;
    // The zero time point means no expiry. Nothing reads it: a token is used as it is.
    std::chrono::system_clock::time_point ExpiresAt{};

    bool HasExpiry() const { return ExpiresAt != std::chrono::system_clock::time_point{}; }
    bool Expired() const { return HasExpiry() && std::chrono::system_clock::now() > ExpiresAt; }
};

// The source of the bearer token.
class CredentialsProvider {
public:
    virtual ~CredentialsProvider() = default;
    virtual Result<Credentials> Retrieve(const context::Context& ctx) = 0;
};

// A function used as a provider.
class CredentialsProviderFunc final : public CredentialsProvider {
public:
    using Fn = std::function<Result<Credentials>(const context::Context&)>;
    explicit CredentialsProviderFunc(Fn fn) : fn_(std::move(fn)) {}
    Result<Credentials> Retrieve(const context::Context& ctx) override { return fn_(ctx); }

private:
    Fn fn_;
};

// A provider that always gives `token`, without expiry.
std::shared_ptr<CredentialsProvider> StaticCredentials(std::string token);

// --- Configuration --------------------------------------------------------------------------

struct Config {
    std::string BaseURL;  // request paths are appended; trailing slashes are removed
    Duration Timeout{0};  // whole request, and dial time-out of the custom dialer; 30s if <= 0
    std::map<std::string, std::string> Headers;  // sent with every request
    int RetryCount = 0;                          // 3 when zero; negative: no retries
    bool DisableRetry = false;
    std::optional<std::vector<int>> RetryableStatuses;  // absent: 408, 500, 502, 503, 504
    bool InsecureSkipVerify = false;
    bool Debug = false;  // dump every request and answer to standard output
    bool DisableProxy = false;
    bool ForceIPv4 = false;
    std::string UserAgent;  // empty: DefaultUserAgent()
    std::shared_ptr<CredentialsProvider> Credentials;
    bool DisableClientMetrics = false;
    bool DisableErrorInterceptor = false;
    std::string HostOverride;  // dial this host instead of the URL's, keeping the port
};

// The read-only defaults: time-out 30 seconds, retry count 3, everything else zero.
const Config& DefaultConfig();

// "zelkora-cli/" followed by the build version.
std::string DefaultUserAgent();

// The statuses retried when `RetryableStatuses` is absent.
const std::vector<int>& DefaultRetryableStatuses();

// The sleep before retry number `retry` (1 for the first): h = min(1s, 100ms * 2^retry) / 2,
// plus `unit_random` (in [0, 1)) times h.
Duration RetryBackoff(int retry, double unit_random);

// --- One request ----------------------------------------------------------------------------

// The most bytes read of an answer's body. A success body is decoded whole; the largest
// page the orchestrator sends (100,000 items) is about 65 MB. An error body is one coded
// error, whose texts are shown to the user. Past its limit, a success answer fails with
// NETWORK_ERROR and an error answer is judged by its status alone; the connection is closed
// either way, the rest unread.
inline constexpr std::uint64_t kMaxAnswerBody = std::uint64_t{128} << 20;
inline constexpr std::uint64_t kMaxErrorBody = std::uint64_t{64} << 10;

struct RequestSpec {
    std::string method = "GET";
    // Below the base URL, starting with "/"; may carry a query of its own.
    std::string path;
    // Form-encoded with the keys in ascending order (net::FormEncode).
    net::QueryParams query;
    // Sent as is; when not empty, with "Content-Type: application/json; charset=utf-8" unless
    // `headers` names a content type.
    std::string body;
    net::Headers headers;  // set after the client's own headers
    // Decodes a success body (2xx other than 204); its failure fails the attempt. Null: the
    // body is not decoded.
    std::function<Err(std::string_view body)> decode;
};

// An exchange as the failure translation sees it: the request (context, method, URL), the
// failure recorded so far and the answer, when one arrived.
struct Response {
    context::Context ctx = context::Context::Background();
    std::string method;
    net::Url url;
    // A transport failure (a URLError), or the decoding failure of a success body.
    Err error;
    // `error` is the decoding failure of a success body: whatever its text says, it is no
    // transport failure.
    bool undecoded = false;
    int status = 0;  // 0 when no answer arrived
    std::string reason;
    net::Headers headers;
    std::string body;

    bool IsSuccess() const { return status >= 200 && status <= 299; }
};

// The error of a failed request at the URL level: names the operation and the URL (password
// masked) and wraps the transport's failure. Its text: `Get "http://host/path": cause`.
class URLError final : public errors::ErrorNode {
public:
    URLError(std::string op, std::string url, Err cause)
        : op_(std::move(op)), url_(std::move(url)), cause_(std::move(cause)) {}
    std::string Text() const override;
    Err Unwrap() const override { return cause_; }
    const std::string& op() const { return op_; }
    const std::string& url() const { return url_; }

private:
    std::string op_, url_;
    Err cause_;
};
Err MakeURLError(std::string_view method, const net::Url& url, Err cause);

// --- The client -----------------------------------------------------------------------------

// What the client takes from its surroundings; tests replace them.
struct Env {
    outstream::Writer* out = nullptr;  // dumps; null: standard output
    std::function<double()> random;    // uniform in [0, 1); null: the client's own generator
};

class Client {
public:
    struct State;
    explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}

    // Sends one request with the request steps, retries and translation. The result holds the
    // last answer; any failure is returned as the coded error of `TransformError` (the raw
    // failure with DisableErrorInterceptor; a credentials failure as "failed to retrieve
    // credentials" around the provider's error).
    Result<Response> Do(const context::Context& ctx, const RequestSpec& spec) const;

    // Opens a long-lived stream over the same transport: no time-out, redirects not followed,
    // the histogram and the dumps as configured, the request sent exactly as given.
    Result<std::unique_ptr<net::BodyStream>> OpenStream(const context::Context& ctx,
                                                        const net::Request& req) const;

    // The configuration with the defaults filled in.
    const Config& config() const;
    // The most retries of one request.
    int MaxRetries() const;
    // The base URL without trailing slashes.
    const std::string& BaseURL() const;
    const std::shared_ptr<net::Transport>& transport() const;
    // Dump and histogram observers for an exchange on `transport()` under `ctx` (each only as
    // configured); `streaming` leaves the dump of the body open at the end of the head.
    net::Hooks TransportHooks(const context::Context& ctx, bool streaming) const;

private:
    std::shared_ptr<State> s_;
};

// Builds the client; never fails.
Result<std::unique_ptr<Client>> NewClient(Config config, Env env = {});

// --- Failure translation --------------------------------------------------------------------

// The coded error for a failed request (always an error).
errors::ErrorPtr TransformError(const Response& r);
// Null when nothing failed and the status is 2xx, else TransformError(r).
Err ErrorInterceptor(const Response& r);

// The standard reason phrase of a status; the empty text for a status without one.
std::string_view StatusText(int status);

// The URL as text with the password of its user info masked.
std::string RedactedURL(const net::Url& url);

// Context key of a caller-chosen request ID (a std::string); nothing in the program sets it.
inline constexpr const char* kRequestIDKey = "lib/http.request-id";
context::Context WithRequestID(const context::Context& ctx, std::string id);

}  // namespace zelkora::http
