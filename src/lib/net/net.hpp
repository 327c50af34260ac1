#pragma once

// The transport: HTTP/1.1 over TCP or TLS, directly or through the proxy that the environment
// names, with a keep-alive pool, a cookie store, redirects, streamed bodies and WebSocket.
// Every operation takes the caller's context: cancelling it (or its deadline) aborts every
// step at once. Failures are `NetError` values (lib/net/error.hpp).
//
// A `Transport` runs its connections on one I/O loop; the blocking calls below may come from
// any thread. A RoundTrip made while the loop is idle runs it on the calling thread for the
// call; the first stream or WebSocket (or a caller that finds the loop busy when its runner
// is done) starts an I/O thread of the transport's own, joined by its destructor. Hooks are
// called on the thread that runs the loop and must not call back into the transport.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/error.hpp"
#include "lib/net/proxy.hpp"
#include "lib/net/url.hpp"

struct addrinfo;

namespace zelkora::net {

using Duration = std::chrono::nanoseconds;

// Header fields in order; names compare case-insensitively, repeated names are kept.
class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    // The first value of `name`, or the empty text.
    std::string Get(std::string_view name) const;
    std::vector<std::string> Values(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces every value of `name` (at the place of the first one).
    void Set(std::string name, std::string value);
    void Add(std::string name, std::string value);
    void Del(std::string_view name);

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

struct Request {
    std::string method = "GET";
    Url url;
    Headers headers;
    std::string body;
};

struct Response {
    int status = 0;
    std::string reason;  // as the server sent it
    Headers headers;
    std::string body;  // the whole body for RoundTrip; empty for a stream
    Url url;           // the URL that gave this answer (after redirects)
};

// A request as it went onto the wire (each redirect hop has its own): the request target
// (absolute form through a proxy) and every header, those the transport added included.
struct SentRequest {
    std::string method;
    std::string target;
    Url url;
    Headers headers;
    std::string body;
};

// Wire text of a head: start line, "Name: value" lines, an empty line (CRLF line ends).
std::string WireHead(const SentRequest& r);
std::string WireHead(const Response& r);

// Observers of one exchange (for dumps and metrics); each may be empty.
struct Hooks {
    std::function<void(const SentRequest&)> request;  // before each hop is written
    std::function<void(const Response&)> response;    // each hop's head, when it arrived
    std::function<void(std::string_view)> body;       // body bytes as they arrive
    // The end of each hop: status 0 and the failure when no answer came.
    std::function<void(const SentRequest&, int status, const Err& failure, Duration took)> hop;
};

// The shape of getaddrinfo.
using LookupFn = int (*)(const char* host, const char* service, const ::addrinfo* hints,
                         ::addrinfo** res);

// Limits on the stages of an exchange; zero or less switches one off.
struct TransportConfig {
    Duration dial_timeout = std::chrono::seconds(30);  // resolution and TCP connect
    bool force_ipv4 = false;                           // resolve and dial IPv4 addresses only
    std::string host_override;          // dial this host instead of the URL's, keeping the port
    bool insecure_skip_verify = false;  // REST and streams; never applies to WebSocket
    bool disable_proxy = false;
    // Taken from the process environment when the transport is made, unless given.
    std::optional<ProxyEnv> proxy_env;
    // The proxy's answer to CONNECT, once the tunnel is asked for.
    Duration proxy_connect_timeout = std::chrono::seconds(30);
    Duration tls_handshake_timeout = std::chrono::seconds(10);
    // From the request's first byte to the answer's head, for a call that sets no time-out of
    // its own (a stream): the whole-request limit governs the others.
    Duration response_header_timeout = std::chrono::seconds(30);
    Duration idle_conn_timeout = std::chrono::seconds(90);
    size_t max_idle_conns = 100;
    int max_redirects = 10;
    // The whole WebSocket dial: TCP, tunnel, TLS and the upgrade; the stage limits above
    // do not apply to it.
    Duration websocket_handshake_timeout = std::chrono::seconds(45);
    // How host names are looked up; getaddrinfo when unset. Tests put a stalling one here.
    LookupFn lookup = nullptr;
};

struct RoundTripOptions {
    // Limit on the whole exchange, redirects and body included; zero for none. Its expiry is
    // a Timeout failure, unlike the context's deadline (Deadline).
    Duration timeout{0};
    bool follow_redirects = true;
    Hooks hooks;
    // The most bytes RoundTrip reads of a body: `max_body` for a success (2xx) answer,
    // `max_error_body` for any other. Past it the reading stops, the connection is closed and
    // the call fails with TooLarge (the status set). Zero for no limit.
    std::uint64_t max_body = 0;
    std::uint64_t max_error_body = 0;
};

// A response body read piece by piece. Read is for one reading thread; Close may come from
// any thread and makes a pending Read fail.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // The response head.
    virtual const Response& Head() const = 0;
    // The next bytes of the body (never empty); an Eof failure at its end, UnexpectedEof when
    // the connection ends before the body does.
    virtual Result<std::string> Read() = 0;
    // Starts the idle countdown now: when no bytes arrive for `idle`, the connection is closed
    // and a pending or later Read fails with a Timeout. Every read that delivers bytes starts
    // the countdown again. Zero or less switches it off.
    virtual void SetIdleTimeout(Duration idle) = 0;
    virtual void Close() = 0;
};

struct WebSocketMessage {
    bool binary = false;
    std::string data;
};

// An open WebSocket: one reading thread and one writing thread at a time; Close from any
// thread ends a pending Read.
class WebSocket {
public:
    virtual ~WebSocket() = default;
    // The next message. A close frame from the peer fails with WebSocketClosed and its code.
    virtual Result<WebSocketMessage> Read() = 0;
    virtual Result<void> Write(const WebSocketMessage& m) = 0;
    // Sends a close frame with `code` and waits briefly for the peer's answer.
    virtual Result<void> WriteClose(uint16_t code, std::string_view reason = {}) = 0;
    virtual void Close() = 0;
};

class Transport {
public:
    explicit Transport(TransportConfig config = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    const TransportConfig& config() const;

    // One request with its whole answer. Redirects (when followed): at most max_redirects;
    // 301, 302 and 303 go on as GET without body (HEAD stays HEAD), 307 and 308 repeat the
    // method and body; Authorization and Cookie headers are kept only while scheme, host and
    // port stay those of the first request. A 3xx that is not followed (or has no Location)
    // is returned as the answer.
    Result<Response> RoundTrip(const context::Context& ctx, const Request& req,
                               const RoundTripOptions& opts = {});

    // Sends a request and returns once the answer's head arrived; the body is read through the
    // stream. The context stays in charge of the stream for its life. `opts.timeout` limits
    // the time until the head.
    Result<std::unique_ptr<BodyStream>> Open(const context::Context& ctx, const Request& req,
                                             const RoundTripOptions& opts = {});

    // Dials a ws or wss URL (the opening handshake with `headers`) through the same proxy
    // decision. Certificates are always verified. The context bounds the dial and the
    // handshake only.
    Result<std::unique_ptr<WebSocket>> DialWebSocket(const context::Context& ctx, const Url& url,
                                                     const Headers& headers = {});

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The failure of an operation stopped by its context: Canceled ("context canceled") or
// Deadline ("context deadline exceeded").
Err ContextError(context::Reason why);
Err ContextError(const context::Context& ctx);

// Text of a span the way failures write it ("30s", "1.5s", "250ms").
std::string DurationText(Duration d);

}  // namespace zelkora::net
