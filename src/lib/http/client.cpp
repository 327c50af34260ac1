/*
 * Sends requests to one base URL with credentials, retries, and optional dumping and metrics.
 * NewClient fills in defaults and builds a State that holds the config, transport, dumper,
 * histogram and random source, and Client's methods read it through s_. Do runs attempts in a
 * loop: TransportHooks builds fresh hooks, State::Attempt builds the URL and request, makes the
 * round trip and decodes the answer, and ShouldRetry decides whether to sleep for RetryBackoff and
 * try again. OpenStream uses the same transport and hooks, with no timeout, no redirects and no
 * retries. The body hook and the hop hook of one call share a BodyDumpState.
 */
#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "lib/http/dump.hpp"
#include "lib/http/http.hpp"
#include "lib/http/metrics.hpp"
#include "lib/text/strings.hpp"
#include "lib/version/version.hpp"

namespace zelkora::http {

namespace {

// Set as Content-Type only when the request has a body and the caller's headers name no type of
// their own.
constexpr const char* kJSONContentType = "application/json; charset=utf-8";

// Returns the same token on every call and ignores the context; the second field of Credentials
// stays empty.
class StaticProvider final : public CredentialsProvider {
public:
    explicit StaticProvider(std::string token) : token_(std::move(token)) {}
    Result<Credentials> Retrieve(const context::Context&) override {
        return Credentials{token_, {}};
    }

private:
    std::string token_;
};

// Used to compare Content-Type without regard to case; the cast to unsigned char keeps bytes above
// 127 from reaching tolower as negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Bucket for the metric attribute: 404 gives "4xx", and anything outside 200 to 599, such as 101,
// gives "other".
std::string StatusClass(int status) {
    if (status >= 200 && status <= 299) return "2xx";
    if (status >= 300 && status <= 399) return "3xx";
    if (status >= 400 && status <= 499) return "4xx";
    if (status >= 500 && status <= 599) return "5xx";
    return "other";
}

// Prefers the id stored by WithRequestID when it is non-empty; otherwise builds "req-" followed by
// the wall clock's nanoseconds since the epoch.
std::string RequestID(const context::Context& ctx) {
    if (auto id = ctx.ValueAs<std::string>(kRequestIDKey); id && !id->empty()) return *id;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return "req-" + std::to_string(ns);
}

// The dump of one exchange's body ends with a line break, so that what follows starts on a
// line of its own.
struct BodyDumpState {
    // last starts as a line break, so a body that never delivers a byte gets no closing break.
    bool any = false;
    char last = '\n';
    std::string held;  // a character that the end of the last piece cut short
};

// Where the UTF-8 character that the end of `s` cuts short begins; s.size() when none does.
size_t CutCharacter(std::string_view s) {
    // Skips continuation bytes from the end, looking at most three bytes back, and stops at the
    // first lead byte. That position counts as cut only when the sequence there is invalid, starts
    // at 0xC2 or above, and its length reaches exactly the end. Example: for "ab\xE2\x82" the loop
    // skips 0x82, stops at 0xE2 at index 2 and returns 2 when UTF8At reports it that way. Three
    // trailing continuation bytes give s.size().
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        size_t i = s.size() - back;
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) == 0x80) continue;  // its lead byte is further back
        text::UTF8Sequence q = text::UTF8At(s, i);
        return !q.valid && b >= 0xC2 && i + q.len == s.size() ? i : s.size();
    }
    return s.size();
}

}  // namespace

// Built once by NewClient and shared through s_. The hooks copy the dumper and histogram pointers
// rather than holding State.
struct Client::State {
    Config cfg;
    std::string base_url;
    int max_retries = 0;
    std::vector<int> retryable;
    std::shared_ptr<net::Transport> transport;
    std::shared_ptr<Dumper> dumper;         // with Debug only
    Float64Histogram* histogram = nullptr;  // unless DisableClientMetrics
    // Comes from Env. When it is empty, Random falls back to rng.
    std::function<double()> random;

    // Seeded at the first retry: a run that needs no jitter never asks the system for entropy.
    std::mutex rng_mu;
    std::optional<std::mt19937_64> rng;

    // Gives a value in [0, 1) for jitter. The mutex guards only the generator that is made on
    // first use, so concurrent Do calls on one client share it safely.
    double Random() {
        if (random) return random();
        std::lock_guard lock(rng_mu);
        if (!rng) rng.emplace(std::random_device{}());
        return std::uniform_real_distribution<double>(0.0, 1.0)(*rng);
    }

    Err Attempt(const context::Context& ctx, const RequestSpec& spec, Response& r,
                const net::Hooks& hooks) const;
    bool ShouldRetry(const Response& r, const Err& err, int retries) const;
};

std::shared_ptr<CredentialsProvider> StaticCredentials(std::string token) {
    return std::make_shared<StaticProvider>(std::move(token));
}

const Config& DefaultConfig() {
    static const Config defaults = [] {
        Config c;
        c.Timeout = std::chrono::seconds(30);
        c.RetryCount = 3;
        return c;
    }();
    return defaults;
}

std::string DefaultUserAgent() {
    return std::string("zelkora-cli/") + version::Version;
}

const std::vector<int>& DefaultRetryableStatuses() {
    static const std::vector<int> statuses{408, 500, 502, 503, 504};
    return statuses;
}

// full doubles from 200 ms at retry 1 up to a cap of 1 s, and the result lies in [full/2, full).
// Example: retry 2 gives full = 400 ms, half = 200 ms, and unit_random 0.5 gives 300 ms.
// unit_random 1.0 is held one tick below full. From retry 30 on, the shift is skipped and the cap
// is used, so the product cannot overflow.
Duration RetryBackoff(int retry, double unit_random) {
    using namespace std::chrono;
    const Duration cap = seconds(1);
    Duration full = cap;
    if (retry < 30) full = std::min<Duration>(cap, milliseconds(100) * (int64_t{1} << retry));
    Duration half = full / 2;
    unit_random = std::clamp(unit_random, 0.0, 1.0);
    auto jitter = Duration(static_cast<int64_t>(static_cast<double>(half.count()) * unit_random));
    if (jitter >= half) jitter = half - Duration(1);
    return half + jitter;
}

context::Context WithRequestID(const context::Context& ctx, std::string id) {
    return ctx.WithValue(kRequestIDKey, std::make_shared<std::string>(std::move(id)));
}

// A timeout of zero or less, or a RetryCount of 0, takes the defaults (30 s, 3). A negative
// RetryCount, like DisableRetry, gives max_retries 0. Trailing slashes are dropped so that
// base_url plus a path starting with '/' has one slash.
Result<std::unique_ptr<Client>> NewClient(Config config, Env env) {
    if (config.Timeout <= Duration::zero()) config.Timeout = DefaultConfig().Timeout;
    if (config.RetryCount == 0) config.RetryCount = DefaultConfig().RetryCount;
    if (config.UserAgent.empty()) config.UserAgent = DefaultUserAgent();

    auto s = std::make_shared<Client::State>();
    s->base_url = config.BaseURL;
    while (!s->base_url.empty() && s->base_url.back() == '/') s->base_url.pop_back();
    s->max_retries = !config.DisableRetry && config.RetryCount > 0 ? config.RetryCount : 0;
    s->retryable = config.RetryableStatuses.value_or(DefaultRetryableStatuses());

    net::TransportConfig tc;
    tc.insecure_skip_verify = config.InsecureSkipVerify;
    tc.disable_proxy = config.DisableProxy;
    tc.force_ipv4 = config.ForceIPv4;
    tc.host_override = config.HostOverride;
    // dial_timeout is set only when forcing IPv4 or overriding the host; otherwise
    // TransportConfig's own value stays.
    if (config.ForceIPv4 || !config.HostOverride.empty()) tc.dial_timeout = config.Timeout;
    s->transport = std::make_shared<net::Transport>(tc);

    // The histogram exists once per process, whether this client records into it or not.
    Float64Histogram& histogram = RequestDurationHistogram();
    if (!config.DisableClientMetrics) s->histogram = &histogram;
    if (config.Debug)
        s->dumper = std::make_shared<Dumper>(env.out ? env.out : &outstream::Stdout());
    s->random = std::move(env.random);
    // Moved last because the steps above still read config.
    s->cfg = std::move(config);
    return std::make_unique<Client>(std::move(s));
}

const Config& Client::config() const {
    return s_->cfg;
}
int Client::MaxRetries() const {
    return s_->max_retries;
}
const std::string& Client::BaseURL() const {
    return s_->base_url;
}
const std::shared_ptr<net::Transport>& Client::transport() const {
    return s_->transport;
}

// body_state is shared by the body hook and the hop hook of this call only. Each call to
// TransportHooks makes a new one, so concurrent requests do not mix their dumps.
net::Hooks Client::TransportHooks(const context::Context& ctx, bool streaming) const {
    net::Hooks hooks;
    std::shared_ptr<Dumper> dumper = s_->dumper;
    auto body_state = std::make_shared<BodyDumpState>();
    if (dumper) {
        hooks.request = [dumper](const net::SentRequest& sent) {
            std::string text = DumpText(sent);
            if (!sent.body.empty() && sent.body.back() != '\n') text += '\n';
            dumper->Write(text);
        };
        hooks.response = [dumper](const net::Response& head) { dumper->Write(DumpText(head)); };
        // Bytes held from the last piece are put in front of this one, and a cut character at the
        // new end is held back. Example: a piece ending in 0xC3 is written without that byte, and
        // the next piece starting with 0xA9 writes "é" whole.
        hooks.body = [dumper, body_state](std::string_view bytes) {
            if (bytes.empty()) return;
            body_state->any = true;
            body_state->last = bytes.back();
            // A character that a read cuts is shown whole with the next piece, not as bytes
            // that are not UTF-8.
            std::string joined;
            if (!body_state->held.empty()) {
                joined = std::exchange(body_state->held, {});
                joined += bytes;
                bytes = joined;
            }
            size_t cut = CutCharacter(bytes);
            body_state->held = bytes.substr(cut);
            if (cut > 0) dumper->Write(bytes.substr(0, cut));
        };
    }
    Float64Histogram* histogram = s_->histogram;
    // A hop hook is installed for metrics, or for dumping a call that is not streaming. On a
    // streaming call, hop gets no dumper and so writes no held bytes or closing break.
    if (histogram || (dumper && !streaming)) {
        hooks.hop = [histogram, ctx, dumper = streaming ? nullptr : dumper, body_state](
                        const net::SentRequest& sent, int status, const Err&, Duration took) {
            if (dumper) {
                // At each hop's end, writes the held bytes plus a line break if the body's last
                // byte was not one. It then resets the state so the next hop starts clean.
                std::string end = std::move(body_state->held);
                if (body_state->any && body_state->last != '\n') end += '\n';
                if (!end.empty()) dumper->Write(end);
            }
            *body_state = BodyDumpState{};
            if (!histogram) return;
            std::vector<Attribute> attrs{{"http.request.method", sent.method},
                                         {"server.address", sent.url.Hostname()}};
            if (status == 0) {
                attrs.push_back({"error.type", "network_error"});
            } else {
                attrs.push_back({"http.response.status_class", StatusClass(status)});
            }
            // Treats took's count as nanoseconds and splits it into whole seconds and remainder
            // before converting: 1500000000 gives 1 + 0.5.
            double seconds = static_cast<double>(took.count() / 1000000000) +
                             static_cast<double>(took.count() % 1000000000) / 1e9;
            histogram->Record(ctx, seconds, attrs);
        };
    }
    return hooks;
}

Err Client::State::Attempt(const context::Context& ctx, const RequestSpec& spec, Response& r,
                           const net::Hooks& hooks) const {
    // Filled first so that early returns still carry ctx and method; ShouldRetry reads r.ctx.
    r.ctx = ctx;
    r.method = spec.method;

    // Steps before the round trip; their failures are not translated.
    std::string text = base_url + spec.path;
    // Joins with '&' when the path already has a query: "/jobs?x=1" becomes "/jobs?x=1&y=2".
    if (!spec.query.empty()) {
        text += spec.path.find('?') == std::string::npos ? "?" : "&";
        text += net::FormEncode(spec.query);
    }
    auto url = net::Url::Parse(text);
    if (!url) return url.error();
    r.url = *url;

    // Each attempt looks at the context first: once it is done, no credentials are asked for
    // and nothing is sent.
    if (ctx.Done()) {
        r.error = MakeURLError(spec.method, r.url, net::ContextError(ctx));
        return cfg.DisableErrorInterceptor ? r.error : ErrorInterceptor(r);
    }

    net::Request req;
    req.method = spec.method;
    req.url = r.url;
    // Header order is config headers, User-Agent, Authorization, then X-Request-Id. Each name in
    // spec.headers is then deleted and added again, so spec values replace earlier ones, and
    // repeated spec values all survive.
    for (const auto& [name, value] : cfg.Headers) req.headers.Set(name, value);
    req.headers.Set("User-Agent", cfg.UserAgent);
    if (cfg.Credentials) {
        auto creds = cfg.Credentials->Retrieve(ctx);
        // Returned wrapped, bypassing ErrorInterceptor and leaving r.status at 0.
        if (!creds) return errors::Wrap(creds.error(), "failed to retrieve credentials");
        req.headers.Set("Authorization", "Bearer " + creds->Token);
    }
    req.headers.Set("X-Request-Id", RequestID(ctx));
    for (const auto& [name, value] : spec.headers.entries()) req.headers.Del(name);
    for (const auto& [name, value] : spec.headers.entries()) req.headers.Add(name, value);
    if (!spec.body.empty()) {
        req.body = spec.body;
        if (!req.headers.Has("Content-Type")) req.headers.Set("Content-Type", kJSONContentType);
    }

    net::RoundTripOptions opts;
    opts.timeout = cfg.Timeout;
    opts.hooks = hooks;
    opts.max_body = kMaxAnswerBody;
    opts.max_error_body = kMaxErrorBody;
    auto resp = transport->RoundTrip(ctx, req, opts);
    if (!resp) {
        // r.error stays unset only for a TooLarge net error that has a non-zero, non-success
        // status. The interceptor then sees the status with a body it cannot take as a coded
        // error.
        const auto* n = net::FindNetError(resp.error());
        // A body that broke off, or a redirect that was not followed, had an answer.
        if (n) r.status = n->status;
        // An error answer too long to be a coded error is taken as a body that is not one.
        if (!n || n->kind != net::ErrorKind::TooLarge || r.status == 0 || r.IsSuccess()) {
            r.error = MakeURLError(spec.method, r.url, resp.error());
        }
    } else {
        r.status = resp->status;
        r.reason = std::move(resp->reason);
        r.headers = std::move(resp->headers);
        r.body = std::move(resp->body);
        // Decodes only a 2xx other than 204, and only when decode is set. undecoded records
        // whether decoding produced an error.
        if (r.IsSuccess() && r.status != 204 && spec.decode) {
            std::string type = Lower(r.headers.Get("Content-Type"));
            if (type.find("xml") != std::string::npos && type.find("json") == std::string::npos) {
                // The orchestrator speaks JSON; no XML reader is part of this program.
                r.error = errors::Plainf("cannot decode response body of content type \"{}\"",
                                         r.headers.Get("Content-Type"));
            } else {
                r.error = spec.decode(r.body);
            }
            r.undecoded = r.error != nullptr;
        }
    }
    if (cfg.DisableErrorInterceptor) return r.error;
    return ErrorInterceptor(r);
}

// Checks run in this order: a done context, then the retry budget, then cancellation or deadline
// in either error, which stops retries. With no status, it retries only on error. A success status
// with an error, such as a failed decode, retries. Otherwise it retries only listed statuses, so
// 503 retries and 404 does not.
bool Client::State::ShouldRetry(const Response& r, const Err& err, int retries) const {
    if (r.ctx.Done()) return false;
    if (retries >= max_retries) return false;
    for (const Err& e : {r.error, err}) {
        if (const auto* n = net::FindNetError(e)) {
            if (n->kind == net::ErrorKind::Canceled || n->kind == net::ErrorKind::Deadline)
                return false;
        }
    }
    if (r.status == 0) return err != nullptr;
    if (err && r.IsSuccess()) return true;
    return std::find(retryable.begin(), retryable.end(), r.status) != retryable.end();
}

// Each attempt gets a fresh Response and fresh hooks. A Response whose own error the interceptor
// cleared is returned as a success.
Result<Response> Client::Do(const context::Context& ctx, const RequestSpec& spec) const {
    for (int retries = 0;; ++retries) {
        Response r;
        Err err = s_->Attempt(ctx, spec, r, TransportHooks(ctx, false));
        if (!s_->ShouldRetry(r, err, retries)) {
            if (err) return Fail(err);
            return r;
        }
        // Not cut short by cancellation: the next attempt notices it at once.
        std::this_thread::sleep_for(RetryBackoff(retries + 1, s_->Random()));
    }
}

// No timeout, no redirects, no retries. The stream is the transport's own.
Result<std::unique_ptr<net::BodyStream>> Client::OpenStream(const context::Context& ctx,
                                                            const net::Request& req) const {
    net::RoundTripOptions opts;
    opts.timeout = Duration::zero();
    opts.follow_redirects = false;
    opts.hooks = TransportHooks(ctx, true);
    return s_->transport->Open(ctx, req, opts);
}

}  // namespace zelkora::http
