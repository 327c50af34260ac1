// The HTTP/1.1 exchange: a request on a pooled or new connection, the answer's head, its
// whole body or a stream of it, and the redirects between.

#include "lib/net/transport_internal.hpp"

namespace zelkora::net {

namespace detail {

// Uses the largest unit that divides exactly. 2097152 gives "2 MiB", 3072 gives "3 KiB", 1536
// gives "1536 bytes" and 0 gives "0 bytes".
std::string SizeText(std::uint64_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

namespace {

// Idle connections are shared only between requests with the same scheme, lowercased host and
// port, proxy and verification mode. A connection set up without verification never serves a
// verifying request.
std::string PoolKey(const DialTarget& d) {
    return d.url.scheme + "|" + JoinHostPort(Lower(d.url.Hostname()), d.url.PortOrDefault()) + "|" +
           (d.proxy ? d.proxy->String() : "") + "|" + (d.verify ? "v" : "i");
}

// Only these methods are sent again when a reused connection dies before an answer arrives.
bool Replayable(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// Header fields are added one by one in wire order, so repeated names such as Set-Cookie are all
// kept.
Response HeadOf(const http::response_header<>& h, const Url& url) {
    Response r;
    r.status = static_cast<int>(h.result_int());
    r.reason = std::string(h.reason());
    for (const auto& f : h) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
    r.url = url;
    return r;
}

using HeadParser = ResponseParser<http::empty_body>;

// The result of sending a request and reading the head of its answer.
struct Exchanged {
    // The connection stays with the caller, which must read the body on it or shut it.
    ConnPtr conn;
    // Holds the parsed head, so the body can be read by a parser converted from it.
    std::unique_ptr<HeadParser> parser;
    Response head;
    SentRequest sent;
    bool request_close = false;  // the request asked to close the connection
};

// Sends `req` on a pooled or new connection and reads the head of the answer (1xx answers
// skipped). A reused connection that turns out dead before any answer byte is replaced once.
awaitable<Result<Exchanged>> SendAndReadHead(Transport::Impl* t, OpPtr op, const Request& req,
                                             const Hooks& hooks) {
    // Header names and values are checked before any connection is taken. A name with a blank or
    // colon fails the request at once.
    for (const auto& [name, value] : req.headers.entries()) {
        if (name.empty() || HasBadBytes(name) || HasBadBytes(value) ||
            name.find_first_of(" :") != std::string::npos) {
            co_return Fail(MakeError(ErrorKind::Other, "invalid header field \"" + name + "\""));
        }
    }
    auto target = TargetFor(t, req.url, false);
    if (!target) co_return Fail(target.error());
    const std::string key = PoolKey(*target);

    Exchanged x;
    x.sent.method = req.method;
    x.sent.url = req.url;
    // Through a proxy without a tunnel the request names the whole URL.
    x.sent.target = target->proxy && !target->tunnel
                        ? req.url.scheme + "://" + req.url.host + req.url.RequestURI()
                        : req.url.RequestURI();
    // Host comes from the URL, and the caller's Host and Content-Length are dropped, so both
    // always agree with what is sent.
    x.sent.headers.Add("Host", req.url.host);
    for (const auto& [name, value] : req.headers.entries()) {
        if (Lower(name) == "host" || Lower(name) == "content-length") continue;
        x.sent.headers.Add(name, value);
    }
    // The jar's cookies are appended after any Cookie value the caller set.
    std::string cookies = t->jar.HeaderFor(req.url);
    if (!cookies.empty()) {
        std::string have = x.sent.headers.Get("Cookie");
        x.sent.headers.Set("Cookie", have.empty() ? cookies : have + "; " + cookies);
    }
    // The proxy credentials go on the request only when the proxy reads the request itself, not
    // when it is tunnelled.
    if (target->proxy && !target->tunnel && target->proxy->has_user_info) {
        x.sent.headers.Add("Proxy-Authorization", BasicAuth(*target->proxy));
    }
    // POST, PUT and PATCH always carry a length, so an empty body is sent as "Content-Length: 0".
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        x.sent.headers.Add("Content-Length", std::to_string(req.body.size()));
    }
    x.sent.body = req.body;
    x.request_close = Lower(req.headers.Get("Connection")) == "close";

    // The wire message is built once and written again unchanged when a retry happens.
    http::request<http::string_body> wire;
    wire.method_string(req.method);
    wire.target(x.sent.target);
    wire.version(11);
    for (const auto& [name, value] : x.sent.headers.entries()) wire.insert(name, value);
    wire.body() = req.body;

    // The request hook runs once, even if a dead reused connection leads to a second attempt.
    if (hooks.request) hooks.request(x.sent);
    // `attempt` allows exactly one replay, and only when the first try used a pooled connection. A
    // new connection fails outright.
    for (int attempt = 0;; ++attempt) {
        if (op->Ended()) co_return Fail(op->AbortError());
        ConnPtr conn = t->TakeIdle(key);
        bool reused = conn != nullptr;
        if (!conn) {
            auto dialed = co_await Dial(t, op, *target, StageLimits(t->cfg));
            if (!dialed) co_return Fail(dialed.error());
            conn = *dialed;
            conn->key = key;
        }
        // The last look before the request goes out, whichever way the connection came.
        if (op->Ended()) {
            // A pooled connection that was never written to goes back to the pool. A new one is
            // shut.
            if (reused) {
                t->PutIdle(conn);
            } else {
                conn->Shut();
            }
            co_return Fail(op->AbortError());
        }
        // Without a whole-request limit (a stream), the wait for the head has its own.
        StageTimer head_limit(t->ioc, op,
                              op->deadline ? Duration::zero() : t->cfg.response_header_timeout);
        // Used only when the stage timer fired and no abort is pending. An abort wins and reports
        // its own error.
        auto head_timeout = [] {
            return Fail(MakeError(ErrorKind::Timeout, "timeout awaiting response headers", "read"));
        };
        // An interrupt shuts the connection, which ends any pending write or read.
        op->interrupt = [c = conn.get()] { c->Shut(); };
        error_code ec;
        co_await WithStream(*conn, [&](auto& s) { return http::async_write(s, wire, Await(ec)); });
        if (ec) {
            op->interrupt = nullptr;
            conn->Shut();
            if (op->abort == Abort::None && op->stage_expired) co_return head_timeout();
            // A failed write on a pooled connection is retried for any method, because no answer
            // byte has arrived.
            if (reused && attempt == 0 && op->abort == Abort::None) continue;
            co_return Fail(IoError(*op, conn->local, conn->remote, "write", ec));
        }
        std::unique_ptr<HeadParser> p;
        // Each informational 1xx head except 101 is skipped with a fresh parser. HEAD tells the
        // parser to expect no body.
        for (;;) {
            p = std::make_unique<HeadParser>();
            p->header_limit(kHeaderLimit);
            p->body_limit(kNoBodyLimit);
            if (req.method == "HEAD") p->skip(true);
            co_await WithStream(*conn, [&](auto& s) {
                return http::async_read_header(s, conn->buf, *p, Await(ec));
            });
            if (ec) break;
            unsigned st = p->get().result_int();
            if (st >= 100 && st < 200 && st != 101) continue;
            break;
        }
        op->interrupt = nullptr;
        if (ec) {
            conn->Shut();
            if (op->abort == Abort::None && op->stage_expired) co_return head_timeout();
            // These errors mean the pooled connection was already closed by the peer. Only then,
            // and only for replayable methods, is the request sent again.
            bool nothing_read = ec == http::error::end_of_stream || ec == asio::error::eof ||
                                ec == asio::error::connection_reset;
            if (reused && attempt == 0 && nothing_read && op->abort == Abort::None &&
                Replayable(req.method)) {
                continue;
            }
            co_return Fail(IoError(*op, conn->local, conn->remote, "read", ec));
        }
        x.conn = conn;
        x.head = HeadOf(p->get(), req.url);
        x.parser = std::move(p);
        // Cookies from every answer, redirects included, are stored before the response hook runs.
        t->jar.Store(req.url, x.head.headers.Values("Set-Cookie"));
        if (hooks.response) hooks.response(x.head);
        co_return std::move(x);
    }
}

// For example, a limit of 1048576 reads "response body larger than 1 MiB". The status of the
// answer travels with the error.
Err BodyTooLarge(std::uint64_t limit, int status) {
    return WithStatus(
        MakeError(ErrorKind::TooLarge, "response body larger than " + SizeText(limit), "read"),
        status);
}

// Reads the rest of the answer into `resp.body`, at most `limit` bytes of it (zero: no
// limit); the connection goes back to the pool when the answer ended cleanly and both sides
// keep it alive. A body past the limit ends the reading and the connection.
awaitable<Result<void>> ReadWholeBody(Transport::Impl* t, OpPtr op, Exchanged& x, Response& resp,
                                      const Hooks& hooks, std::uint64_t limit) {
    // The string-body parser takes over the state of the head parser, including any body bytes
    // already buffered.
    op->phase = "reading body";
    ResponseParser<http::string_body> p(std::move(*x.parser));
    // The head was parsed without a limit: a length announced beyond it fails here, before
    // the body's storage is reserved. The parser counts chunked and unframed bodies down.
    if (limit > 0 && p.content_length() && *p.content_length() > limit) {
        x.conn->Shut();
        co_return Fail(BodyTooLarge(limit, resp.status));
    }
    p.body_limit(limit > 0 ? limit : kNoBodyLimit);
    error_code ec;
    op->interrupt = [c = x.conn.get()] { c->Shut(); };
    // A body that was already complete, such as a HEAD answer or a zero length, needs no read.
    if (!p.is_done()) {
        co_await WithStream(
            *x.conn, [&](auto& s) { return http::async_read(s, x.conn->buf, p, Await(ec)); });
    }
    op->interrupt = nullptr;
    if (ec) {
        x.conn->Shut();
        // The body-limit error becomes the size failure only when no abort caused the read to end.
        if (ec == http::error::body_limit && op->abort == Abort::None) {
            co_return Fail(BodyTooLarge(limit, resp.status));
        }
        co_return Fail(IoError(*op, x.conn->local, x.conn->remote, "read", ec, resp.status));
    }
    resp.body = std::move(p.get().body());
    if (hooks.body && !resp.body.empty()) hooks.body(resp.body);
    // Bytes left in the buffer after the body would be read as the next answer, so such a
    // connection is shut rather than pooled.
    if (p.get().keep_alive() && !x.request_close && x.conn->buf.size() == 0) {
        t->PutIdle(x.conn);
    } else {
        x.conn->Shut();
    }
    co_return Result<void>{};
}

// Whether `a` and `b` are one origin: scheme, host and port alike. Only then do credentials
// follow a redirect; another port, a change of scheme (a downgrade to plain text above all)
// and any other host, a subdomain too, lose them.
bool SameOrigin(const Url& a, const Url& b) {
    // Scheme and host are compared case-insensitively, and ports are compared after defaults are
    // applied.
    return Lower(a.scheme) == Lower(b.scheme) && Lower(a.Hostname()) == Lower(b.Hostname()) &&
           a.PortOrDefault() == b.PortOrDefault();
}

struct Hop {
    Request next;
    bool follow = false;
};

// The next request of a redirect chain, or none when the answer is final.
Result<Hop> NextHop(const Request& first, const Request& cur, const Response& resp) {
    // Only 301, 302, 303, 307 and 308 with a Location header are followed. The first three turn
    // the request into GET, or keep HEAD, and drop the body. 307 and 308 keep the method and body.
    Hop hop;
    int st = resp.status;
    bool keep_method;
    if (st == 301 || st == 302 || st == 303) {
        keep_method = false;
    } else if (st == 307 || st == 308) {
        keep_method = true;
    } else {
        return hop;
    }
    std::string loc = resp.headers.Get("Location");
    if (loc.empty()) return hop;
    // The Location header is resolved against the current URL, so a relative one follows the
    // previous hop.
    auto next_url = cur.url.Resolve(loc);
    if (!next_url) {
        return Fail(MakeError(ErrorKind::Protocol, "failed to parse Location header \"" + loc +
                                                       "\": " + next_url.error()->Text()));
    }
    hop.follow = true;
    hop.next.url = *next_url;
    hop.next.url.fragment.clear();
    if (keep_method) {
        hop.next.method = cur.method;
        hop.next.body = cur.body;
    } else {
        hop.next.method = cur.method == "HEAD" ? "HEAD" : "GET";
    }
    const bool same_origin = SameOrigin(hop.next.url, first.url);
    // Headers are copied from the first request on every hop. Credential and cookie headers are
    // kept whenever the new URL has the first request's origin.
    for (const auto& [name, value] : first.headers.entries()) {
        std::string n = Lower(name);
        if (!same_origin &&
            (n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2")) {
            continue;
        }
        // When the method changes, the body goes, and so do its type and length headers.
        if (!keep_method && (n == "content-type" || n == "content-length")) continue;
        hop.next.headers.Add(name, value);
    }
    return hop;
}

// One timer covers the whole chain of hops. Each hop reads its whole body before the redirect
// decision, so its connection can return to the pool.
awaitable<Result<Response>> RoundTripTask(Transport::Impl* t, OpPtr op, Request req,
                                          RoundTripOptions opts) {
    RequestTimer whole(t->ioc, op, opts.timeout);

    Request cur = req;
    int redirects = 0;
    for (;;) {
        op->phase = "awaiting headers";
        auto started = SteadyClock::now();
        auto x = co_await SendAndReadHead(t, op, cur, opts.hooks);
        if (!x) {
            if (opts.hooks.hop) {
                // A hop that failed before any answer is reported with status 0 and the request as
                // given, because no sent request was built.
                SentRequest s{cur.method, cur.url.RequestURI(), cur.url, cur.headers, cur.body};
                opts.hooks.hop(s, 0, x.error(), SteadyClock::now() - started);
            }
            co_return Fail(x.error());
        }
        Response resp = x->head;
        const bool success = resp.status >= 200 && resp.status <= 299;
        // 2xx answers are limited by max_body, and every other status by max_error_body.
        auto body = co_await ReadWholeBody(t, op, *x, resp, opts.hooks,
                                           success ? opts.max_body : opts.max_error_body);
        if (opts.hooks.hop) {
            opts.hooks.hop(x->sent, resp.status, body ? nullptr : body.error(),
                           SteadyClock::now() - started);
        }
        if (!body) co_return Fail(body.error());
        if (!opts.follow_redirects) co_return resp;
        auto hop = NextHop(req, cur, resp);
        if (!hop) co_return Fail(WithStatus(hop.error(), resp.status));
        if (!hop->follow) co_return resp;
        // With max_redirects 10, ten redirects are followed. The eleventh redirect answer fails,
        // carrying its status.
        if (redirects >= t->cfg.max_redirects) {
            co_return Fail(WithStatus(
                MakeError(ErrorKind::TooManyRedirects,
                          "stopped after " + std::to_string(t->cfg.max_redirects) + " redirects",
                          "redirect"),
                resp.status));
        }
        ++redirects;
        cur = std::move(hop->next);
    }
}

// --- streamed bodies ------------------------------------------------------------------------

using BufferParser = ResponseParser<http::buffer_body>;

// Shared by the stream object and each read task. The weak pointer in the idle timer lets the
// state be freed while a wait is still pending.
struct StreamState {
    StreamState(asio::io_context& ioc) : idle_timer(ioc) {}
    OpPtr op;
    ConnPtr conn;
    std::unique_ptr<BufferParser> parser;
    Response head;
    Hooks hooks;
    Duration idle{0};
    asio::steady_timer idle_timer;

    // Each call cancels the pending wait and starts a new one from now, so the limit measures the
    // silence between chunks. Zero, a negative value or an ended operation leaves it disarmed.
    void ArmIdle(const std::shared_ptr<StreamState>& self) {
        idle_timer.cancel();
        if (idle <= Duration::zero() || op->abort != Abort::None) return;
        idle_timer.expires_at(context::DeadlineAfter(idle));
        std::weak_ptr<StreamState> weak = self;
        idle_timer.async_wait([weak](const error_code& ec) {
            if (ec) return;
            if (auto s = weak.lock()) {
                // Records the limit that fired, before stopping the operation as idle.
                s->op->limit = s->idle;
                s->op->Stop(Abort::Idle);
            }
        });
    }
};
using StreamPtr = std::shared_ptr<StreamState>;

// Follows redirects like RoundTripTask but stops at the head of the final answer. The hop hook is
// told of success as soon as a head arrives, since no body has been read yet.
awaitable<Result<StreamPtr>> OpenTask(Transport::Impl* t, OpPtr op, Request req,
                                      RoundTripOptions opts) {
    RequestTimer whole(t->ioc, op, opts.timeout);

    Request cur = req;
    int redirects = 0;
    for (;;) {
        auto started = SteadyClock::now();
        auto x = co_await SendAndReadHead(t, op, cur, opts.hooks);
        if (!x) {
            if (opts.hooks.hop) {
                SentRequest s{cur.method, cur.url.RequestURI(), cur.url, cur.headers, cur.body};
                opts.hooks.hop(s, 0, x.error(), SteadyClock::now() - started);
            }
            co_return Fail(x.error());
        }
        if (opts.hooks.hop)
            opts.hooks.hop(x->sent, x->head.status, nullptr, SteadyClock::now() - started);
        if (opts.follow_redirects) {
            auto hop = NextHop(req, cur, x->head);
            if (!hop) co_return Fail(WithStatus(hop.error(), x->head.status));
            if (hop->follow) {
                if (redirects >= t->cfg.max_redirects) {
                    // The unread body leaves the connection unusable, so it is shut.
                    x->conn->Shut();
                    co_return Fail(WithStatus(
                        MakeError(
                            ErrorKind::TooManyRedirects,
                            "stopped after " + std::to_string(t->cfg.max_redirects) + " redirects",
                            "redirect"),
                        x->head.status));
                }
                // A redirect body is drained under max_error_body with no hooks, and is dropped.
                Response ignored = x->head;
                auto drained =
                    co_await ReadWholeBody(t, op, *x, ignored, Hooks{}, opts.max_error_body);
                if (!drained) co_return Fail(drained.error());
                ++redirects;
                cur = std::move(hop->next);
                continue;
            }
        }
        auto s = std::make_shared<StreamState>(t->ioc);
        s->op = op;
        s->conn = x->conn;
        s->parser = std::make_unique<BufferParser>(std::move(*x->parser));
        // A stream has no body limit, and its bytes are read only by ReadTask.
        s->parser->body_limit(kNoBodyLimit);
        s->hooks = opts.hooks;
        s->head = x->head;
        co_return s;
    }
}

// Returns one chunk of at most kReadBuffer body bytes. It loops until the parser produces at least
// one byte, because a read may consume only framing. After the body ends, each call fails with
// Eof.
awaitable<Result<std::string>> ReadTask(StreamPtr s) {
    OpPtr op = s->op;
    op->phase = "reading body";
    // An aborted stream fails with the abort error, carrying the answer's status.
    if (op->abort != Abort::None) co_return Fail(op->AbortError(s->parser->get().result_int()));
    if (s->parser->is_done()) co_return Fail(MakeError(ErrorKind::Eof, "EOF", "read"));
    std::string chunk(kReadBuffer, '\0');
    op->interrupt = [c = s->conn.get()] { c->Shut(); };
    error_code ec;
    size_t produced = 0;
    while (produced == 0 && !s->parser->is_done()) {
        auto& body = s->parser->get().body();
        body.data = chunk.data();
        body.size = chunk.size();
        body.more = true;
        co_await WithStream(*s->conn, [&](auto& st) {
            return http::async_read_some(st, s->conn->buf, *s->parser, Await(ec));
        });
        // need_buffer only means the chunk is full, which is the normal way a read returns here.
        if (ec == http::error::need_buffer) ec = {};
        // The parser shrinks body.size by what it wrote, so the difference is the byte count.
        produced = chunk.size() - s->parser->get().body().size;
        if (ec) break;
    }
    op->interrupt = nullptr;
    // Bytes produced before an error are returned, and that error is not reported by this call.
    if (produced > 0) {
        chunk.resize(produced);
        s->ArmIdle(s);
        if (s->hooks.body) s->hooks.body(chunk);
        co_return chunk;
    }
    if (ec) {
        s->conn->Shut();
        co_return Fail(IoError(*op, s->conn->local, s->conn->remote, "read", ec,
                               s->parser->get().result_int()));
    }
    co_return Fail(MakeError(ErrorKind::Eof, "EOF", "read"));
}

class BodyStreamImpl final : public BodyStream {
public:
    // Any later end of the caller's context, cancellation or deadline, is posted to the I/O
    // context as a stop. The weak transport pointer avoids keeping the transport alive for it.
    BodyStreamImpl(std::shared_ptr<Transport::Impl> t, StreamPtr s, Response head,
                   context::Context ctx)
        : t_(std::move(t)), s_(std::move(s)), head_(std::move(head)), ctx_(std::move(ctx)) {
        s_->op->closed_text = "read on closed response body";
        cb_ = ctx_.OnDone([weak = std::weak_ptr<Transport::Impl>(t_), op = s_->op, ctx = ctx_] {
            if (auto t = weak.lock()) {
                asio::post(t->ioc, [op, why = AbortOf(ctx)] { op->Stop(why); });
            }
        });
    }
    ~BodyStreamImpl() override { Close(); }

    const Response& Head() const override { return head_; }

    // Runs ReadTask on the transport's I/O context and hands its outcome back to the calling
    // thread.
    Result<std::string> Read() override {
        auto fut = Spawn(t_.get(), ReadTask(s_));
        return Outcome(fut);
    }

    // The new idle limit takes effect from now.
    void SetIdleTimeout(Duration idle) override {
        RunOnIo(t_.get(), [&] {
            s_->idle = idle;
            s_->ArmIdle(s_);
        });
    }

    // The mutex and flag make Close run once, whether it is called directly or by the destructor.
    // The stop and the shutdown run on the I/O context, next to any pending read.
    void Close() override {
        std::lock_guard lock(close_mu_);
        if (closed_) return;
        closed_ = true;
        ctx_.RemoveOnDone(cb_);
        RunOnIo(t_.get(), [&] {
            s_->idle_timer.cancel();
            s_->op->Stop(Abort::Closed);
            s_->conn->Shut();
        });
    }

private:
    std::shared_ptr<Transport::Impl> t_;
    StreamPtr s_;
    Response head_;
    context::Context ctx_;
    uint64_t cb_ = 0;
    std::mutex close_mu_;
    bool closed_ = false;
};

}  // namespace

}  // namespace detail

using namespace detail;

// The whole exchange, redirects and body included, runs as one operation under the caller's
// context.
Result<Response> Transport::RoundTrip(const context::Context& ctx, const Request& req,
                                      const RoundTripOptions& opts) {
    auto op = StartOp(opts);
    return impl_->Run<Response>(ctx, op, RoundTripTask(impl_.get(), op, req, opts), true);
}

Result<std::unique_ptr<BodyStream>> Transport::Open(const context::Context& ctx, const Request& req,
                                                    const RoundTripOptions& opts) {
    auto op = StartOp(opts);
    // The task returns once a final head has arrived. The body is left unread on the connection
    // for the stream.
    auto s = impl_->Run<StreamPtr>(ctx, op, OpenTask(impl_.get(), op, req, opts), false);
    if (!s) return Fail(s.error());
    StreamPtr st = *s;
    // The time-out covered only the wait for the head; a stream has no overall limit.
    std::unique_ptr<BodyStream> out = std::make_unique<BodyStreamImpl>(impl_, st, st->head, ctx);
    return out;
}

}  // namespace zelkora::net
