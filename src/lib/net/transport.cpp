// Asio needs <utility> first under C++23 (Boost 1.74).
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include "lib/net/cookies.hpp"
#include "lib/net/net.hpp"
#include "lib/net/tls_library.hpp"

namespace zelkora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Bodies have no size limit of the parser's own (a whole body's limit is the caller's, the
// stream reader caps its own lines). An empty optional would be the natural way to say so,
// but Beast 1.74 compares the length against it wrongly.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

auto Await(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool IsIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Text of an error code: system errors in lower case as the kernel names them.
std::string CodeText(const error_code& ec) {
    if (ec.category() == boost::system::system_category()) return Lower(std::strerror(ec.value()));
    return ec.message();
}

int SysErrno(const error_code& ec) {
    return ec.category() == boost::system::system_category() ? ec.value() : 0;
}

ErrorKind KindOfErrno(int e) {
    switch (e) {
        case ECONNREFUSED:
            return ErrorKind::Refused;
        case ECONNRESET:
            return ErrorKind::Reset;
        case EPIPE:
            return ErrorKind::BrokenPipe;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return ErrorKind::Unreachable;
        case ETIMEDOUT:
            return ErrorKind::Timeout;
        default:
            return ErrorKind::Other;
    }
}

bool IsEof(const error_code& ec) {
    return ec == asio::error::eof || ec == http::error::end_of_stream ||
           ec == http::error::partial_message || ec == ssl::error::stream_truncated;
}

// A response parser whose header fields can never overflow Beast's field container: that
// container holds names and values below 64 KiB and throws on longer ones, from inside the
// read operation. Such a field (in the head or a chunked body's trailer) fails the parse
// like an oversized head instead.
template <class Body>
class ResponseParser final : public http::response_parser<Body> {
public:
    ResponseParser() = default;
    template <class Other>
    explicit ResponseParser(ResponseParser<Other>&& other)
        : http::response_parser<Body>(static_cast<http::response_parser<Other>&&>(other)) {}

private:
    static constexpr size_t kMaxField = std::numeric_limits<std::uint16_t>::max() - 2;

    void on_field_impl(http::field f, beast::string_view name, beast::string_view value,
                       error_code& ec) override {
        if (name.size() > kMaxField || value.size() > kMaxField) {
            ec = http::error::header_limit;
            return;
        }
        this->get().insert(f, name, value);
    }
};

std::string EndpointText(const tcp::endpoint& ep) {
    return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

bool HasBadBytes(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// --- one connection -------------------------------------------------------------------------

// Reads ask the socket for at most what the read buffer has room for (and never less than
// 512 bytes), so the buffer starts at this size: a large answer then arrives in large reads.
constexpr size_t kReadBuffer = 65536;
// The most bytes the parser may hold unparsed: a head (limited to 1 MiB itself), a chunk's
// size line or a trailer. A peer that sends more fails the read instead of filling memory.
constexpr size_t kMaxUnparsed = 2 << 20;
constexpr uint32_t kHeaderLimit = 1 << 20;

struct Conn {
    explicit Conn(asio::io_context& ioc) : sock(ioc), buf(kMaxUnparsed) {
        buf.reserve(kReadBuffer);
    }
    tcp::socket sock;
    std::optional<ssl::stream<tcp::socket>> tls;
    beast::flat_buffer buf;
    std::string key;
    std::string local, remote;  // "ip:port", for failure texts
    SteadyClock::time_point idle_since;

    tcp::socket& lowest() { return tls ? tls->next_layer() : sock; }
    void Shut() {
        error_code ec;
        lowest().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close(ec);
    }
    // False when the peer closed or sent something while the connection sat idle.
    bool StillIdle() {
        if (!lowest().is_open() || buf.size() != 0) return false;
        char c;
        ssize_t n = ::recv(lowest().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};
using ConnPtr = std::shared_ptr<Conn>;

// Calls `f` with the connection's stream (plain or TLS); both calls give the same type.
template <class F>
auto WithStream(Conn& c, F&& f) {
    if (c.tls) return f(*c.tls);
    return f(c.sock);
}

// --- one operation and the ways it can be stopped -------------------------------------------

enum class Abort { None, Canceled, Deadline, Timeout, Idle, Closed };

struct Op {
    Abort abort = Abort::None;
    bool stage_expired = false;       // the current stage's own limit passed
    std::function<void()> interrupt;  // stops what is pending right now
    std::string phase = "awaiting headers";
    Duration limit{0};  // request time-out or idle time-out, for the failure text
    std::string closed_text = "use of closed network connection";
    // The end of the whole-request limit and the caller's context. Their timers and
    // callbacks only post a Stop, which may still wait behind a step that just finished.
    std::optional<SteadyClock::time_point> deadline;
    std::optional<context::Context> ctx;

    void Interrupt() {
        if (interrupt) interrupt();
    }
    void Stop(Abort why) {
        if (abort != Abort::None) return;
        abort = why;
        Interrupt();
    }
    // Whether the operation is over, looking at the clock and the context themselves: asked
    // before anything goes onto the wire, so that nothing is sent once either has ended.
    bool Ended() {
        if (abort != Abort::None) return true;
        auto now = SteadyClock::now();
        if (ctx) {
            auto ctx_deadline = ctx->Deadline();
            if (ctx->Err() == context::Reason::Canceled) {
                Stop(Abort::Canceled);
            } else if (ctx->Done() || (ctx_deadline && now >= *ctx_deadline)) {
                Stop(Abort::Deadline);
            }
        }
        if (abort == Abort::None && deadline && now >= *deadline) Stop(Abort::Timeout);
        return abort != Abort::None;
    }
    Err AbortError(int status = 0) const {
        Err e;
        switch (abort) {
            case Abort::Canceled:
                e = ContextError(context::Reason::Canceled);
                break;
            case Abort::Deadline:
                e = ContextError(context::Reason::DeadlineExceeded);
                break;
            case Abort::Timeout:
                e = MakeError(ErrorKind::Timeout, "request timeout: exceeded " +
                                                      DurationText(limit) + " while " + phase);
                break;
            case Abort::Idle:
                e = MakeError(ErrorKind::Timeout,
                              "idle timeout: no data received for " + DurationText(limit), "read");
                break;
            case Abort::Closed:
                e = MakeError(ErrorKind::Closed, closed_text);
                break;
            case Abort::None:
                return nullptr;
        }
        std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e))->status =
            status;
        return e;
    }
};
using OpPtr = std::shared_ptr<Op>;

Err WithStatus(Err e, int status) {
    if (auto n = std::dynamic_pointer_cast<const NetError>(e)) {
        std::const_pointer_cast<NetError>(n)->status = status;
    }
    return e;
}

// A limit on one stage (dial, TLS handshake, WebSocket handshake): when it passes, the
// pending step is interrupted and the stage reports its own time-out.
class StageTimer {
public:
    StageTimer(asio::io_context& ioc, const OpPtr& op, Duration d) : timer_(ioc) {
        op->stage_expired = false;
        if (d <= Duration::zero()) return;
        timer_.expires_after(d);
        timer_.async_wait([op, alive = alive_](const error_code& ec) {
            if (ec || !*alive) return;
            op->stage_expired = true;
            op->Interrupt();
        });
    }
    ~StageTimer() {
        *alive_ = false;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The limit on a whole request (its end set by `StartOp`): when it passes, the operation
// stops with a Timeout.
class RequestTimer {
public:
    RequestTimer(asio::io_context& ioc, const OpPtr& op, Duration d) : timer_(ioc) {
        if (d <= Duration::zero()) return;
        op->limit = d;
        if (!op->deadline) op->deadline = SteadyClock::now() + d;
        timer_.expires_at(*op->deadline);
        timer_.async_wait([op, alive = alive_](const error_code& ec) {
            if (!ec && *alive) op->Stop(Abort::Timeout);
        });
    }
    ~RequestTimer() {
        *alive_ = false;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A new operation; the whole-request limit counts from the call, not from when the I/O loop
// gets to the task.
OpPtr StartOp(const RoundTripOptions& opts) {
    auto op = std::make_shared<Op>();
    if (opts.timeout > Duration::zero()) op->deadline = SteadyClock::now() + opts.timeout;
    return op;
}

// Translates a failed read or write on a connection.
Err IoError(const Op& op, const std::string& local, const std::string& remote, const char* what,
            const error_code& ec, int status = 0) {
    if (op.abort != Abort::None) return op.AbortError(status);
    Err e;
    if (IsEof(ec)) {
        bool clean = ec == http::error::end_of_stream || (status == 0 && ec == asio::error::eof);
        e = clean ? MakeError(ErrorKind::Eof, "EOF", what)
                  : MakeError(ErrorKind::UnexpectedEof, "unexpected EOF", what);
    } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        e = MakeError(ErrorKind::Protocol, "malformed HTTP response: " + ec.message(), what);
    } else {
        int en = SysErrno(ec);
        e = MakeError(
            KindOfErrno(en),
            std::string(what) + " tcp " + local + "->" + remote + ": " + what + ": " + CodeText(ec),
            what, en);
    }
    return WithStatus(e, status);
}

}  // namespace

// --- the transport's state ------------------------------------------------------------------

struct Transport::Impl : std::enable_shared_from_this<Transport::Impl> {
    explicit Impl(TransportConfig c)
        : cfg(std::move(c)), env(cfg.proxy_env ? *cfg.proxy_env : ProxyEnvFromProcess()) {}

    ~Impl() {
        {
            std::lock_guard lock(start_mu);
            work.reset();
        }
        ioc.stop();
        if (thread.joinable()) thread.join();
        pool.clear();
    }

    // Who runs the I/O loop. A RoundTrip while nobody does runs it on the calling thread
    // for the length of the call: a one-request process then starts no thread at all. Any
    // other caller meanwhile hands its task to that runner and waits; once a stream or a
    // WebSocket is wanted, or someone still waits when the runner is done, the I/O thread
    // takes the loop over for good. The loop never has two runners.
    enum class Runner { None, Caller, Thread };

    // Decides who runs the loop for a task about to start: true when the calling thread
    // does. `may_run` is false for operations whose results outlive the call.
    bool Claim(bool may_run) {
        std::lock_guard lock(start_mu);
        if (runner == Runner::Thread) return false;
        if (!may_run) thread_wanted = true;
        if (runner == Runner::Caller) {
            ++waiting;
            return false;
        }
        if (ioc.stopped()) ioc.restart();
        if (!may_run) {
            StartThread();
            return false;
        }
        runner = Runner::Caller;
        return true;
    }
    // The end of a Claim: the runner gives the loop up, a waiter stops waiting.
    void Unclaim(bool ran) {
        std::lock_guard lock(start_mu);
        if (!ran) {
            if (runner == Runner::Caller) --waiting;
            return;
        }
        runner = Runner::None;
        if (waiting > 0 || thread_wanted) StartThread();
    }
    // Runs the loop on the calling thread until `fut` is ready.
    template <class T>
    void RunUntil(std::future<T>& fut) {
        auto guard = asio::make_work_guard(ioc);
        while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            try {
                ioc.run_one();
            } catch (...) {
            }
        }
    }

    // With start_mu held and nobody running the loop.
    void StartThread() {
        runner = Runner::Thread;
        if (ioc.stopped()) ioc.restart();
        work.emplace(ioc.get_executor());
        thread = std::thread([this] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            // A handler that throws leaves run(); the operation it belonged to is abandoned
            // (its caller sees a broken promise) and the others go on.
            for (;;) {
                try {
                    ioc.run();
                    return;
                } catch (...) {
                }
            }
        });
    }

    // Runs `task` on the I/O loop and waits for its result; the context stops it. With
    // `may_run`, the calling thread may run the loop itself for the call.
    template <class T>
    Result<T> Run(const context::Context& ctx, const OpPtr& op, awaitable<Result<T>> task,
                  bool may_run);

    ssl::context& TlsContext(bool verify);
    Result<std::optional<Url>> ProxyForUrl(const Url& u) {
        if (cfg.disable_proxy) return std::nullopt;
        return ProxyFor(u, env);
    }

    // Idle connections (I/O thread only).
    ConnPtr TakeIdle(const std::string& key) {
        auto now = SteadyClock::now();
        for (auto it = pool.begin(); it != pool.end();) {
            if (now - (*it)->idle_since > cfg.idle_conn_timeout) {
                (*it)->Shut();
                it = pool.erase(it);
                continue;
            }
            ++it;
        }
        for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
            if ((*it)->key != key) continue;
            ConnPtr c = *it;
            pool.erase(std::next(it).base());
            if (c->StillIdle()) return c;
            c->Shut();
            return TakeIdle(key);
        }
        return nullptr;
    }
    void PutIdle(ConnPtr c) {
        if (cfg.max_idle_conns == 0) return c->Shut();
        c->idle_since = SteadyClock::now();
        pool.push_back(std::move(c));
        while (pool.size() > cfg.max_idle_conns) {
            pool.front()->Shut();
            pool.pop_front();
        }
    }

    TransportConfig cfg;
    ProxyEnv env;
    asio::io_context ioc;
    std::mutex start_mu;
    Runner runner = Runner::None;
    int waiting = 0;             // callers whose task the calling runner carries
    bool thread_wanted = false;  // a stream or WebSocket needs the loop beyond one call
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;

    std::mutex tls_mu;
    std::optional<ssl::context> tls_verify, tls_insecure;
    std::deque<ConnPtr> pool;
    CookieJar jar;
};

namespace {

template <class T>
awaitable<void> Deliver(awaitable<Result<T>> task, std::shared_ptr<std::promise<Result<T>>> pr) {
    pr->set_value(co_await std::move(task));
}

// Starts `task` on the I/O thread; an exception thrown inside it becomes its failure.
template <class T>
std::future<Result<T>> SpawnOn(asio::io_context& ioc, awaitable<Result<T>> task) {
    auto pr = std::make_shared<std::promise<Result<T>>>();
    auto fut = pr->get_future();
    asio::co_spawn(ioc, Deliver<T>(std::move(task), pr), [pr](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            pr->set_value(Fail(MakeError(ErrorKind::Other, x.what())));
        } catch (...) {
            pr->set_value(Fail(MakeError(ErrorKind::Other, "unknown failure")));
        }
    });
    return fut;
}

// The task's result. A task abandoned by a handler that threw (see the I/O loop) leaves a
// broken promise behind, which is a failure like any other.
template <class T>
Result<T> Outcome(std::future<Result<T>>& fut) {
    try {
        return fut.get();
    } catch (const std::exception& x) {
        return Fail(MakeError(ErrorKind::Other, std::string("transport failure: ") + x.what()));
    }
}

Abort AbortOf(const context::Context& ctx) {
    return ctx.Err() == context::Reason::DeadlineExceeded ? Abort::Deadline : Abort::Canceled;
}

}  // namespace

template <class T>
Result<T> Transport::Impl::Run(const context::Context& ctx, const OpPtr& op,
                               awaitable<Result<T>> task, bool may_run) {
    // A context that is already done never starts an operation, so nothing reaches the wire.
    if (ctx.Done()) return Fail(ContextError(ctx));
    op->ctx = ctx;
    const bool runs = Claim(may_run);
    // The hook is in place before the task starts: a cancellation from now on is posted
    // ahead of the task's first step or interrupts the step it is in. The callback may run
    // on another thread just as the call returns; it must not keep the transport alive nor
    // touch it once it is gone.
    auto id = ctx.OnDone([weak = weak_from_this(), op, ctx] {
        if (auto self = weak.lock()) {
            asio::post(self->ioc, [op, why = AbortOf(ctx)] { op->Stop(why); });
        }
    });
    auto fut = SpawnOn(ioc, std::move(task));
    if (runs) RunUntil(fut);
    auto r = Outcome(fut);
    ctx.RemoveOnDone(id);
    Unclaim(runs);
    return r;
}

ssl::context& Transport::Impl::TlsContext(bool verify) {
    std::lock_guard lock(tls_mu);
    auto& slot = verify ? tls_verify : tls_insecure;
    if (slot) return *slot;
    PrepareTlsLibrary();
    slot.emplace(ssl::context::tls_client);
    SSL_CTX* c = slot->native_handle();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    static const unsigned char alpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(c, alpn, sizeof alpn - 1);
    if (!verify) {
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        return *slot;
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // The trust store is read lazily: the hashed directory is consulted per certificate,
    // and a bundle file only when SSL_CERT_FILE names one (parsing the whole system bundle
    // up front is slow).
    X509_STORE* store = SSL_CTX_get_cert_store(c);
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    if (!dir || !*dir) dir = X509_get_default_cert_dir();
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(lookup, dir, X509_FILETYPE_PEM);
    }
    const char* file = std::getenv(X509_get_default_cert_file_env());
    if (file && *file) X509_STORE_load_file(store, file);
    ERR_clear_error();
    return *slot;
}

namespace {

struct DialTarget {
    Url url;                   // what the request is for
    std::optional<Url> proxy;  // through this proxy
    bool tls = false;          // TLS with the origin
    bool tunnel = false;       // CONNECT through the proxy
    bool verify = true;
};

// The address itself when `host` is a plain IPv4 or IPv6 literal and `port` a plain number:
// what the resolver would answer, without its lookup thread.
std::optional<tcp::endpoint> LiteralEndpoint(const std::string& host, const std::string& port,
                                             bool ipv4_only) {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    unsigned long number = std::stoul(port);
    if (number > 65535) return std::nullopt;
    error_code ec;
    asio::ip::address addr;
    unsigned char raw[16];
    if (inet_pton(AF_INET, host.c_str(), raw) == 1) {
        addr = asio::ip::make_address_v4(host, ec);
    } else if (!ipv4_only && inet_pton(AF_INET6, host.c_str(), raw) == 1) {
        addr = asio::ip::make_address_v6(host, ec);
    } else {
        return std::nullopt;
    }
    if (ec) return std::nullopt;
    return tcp::endpoint(addr, static_cast<unsigned short>(number));
}

// Resolve and connect, address by address; the first failure is the one reported.
awaitable<Result<ConnPtr>> DialTcp(Transport::Impl* t, OpPtr op, std::string host, std::string port,
                                   bool via_proxy) {
    auto conn = std::make_shared<Conn>(t->ioc);
    const std::string net = t->cfg.force_ipv4 ? "tcp4" : "tcp";
    const std::string prefix = via_proxy ? "proxyconnect tcp: " : "";
    auto fail = [&](ErrorKind kind, const std::string& text, int en = 0) {
        return Fail(MakeError(via_proxy ? ErrorKind::Proxy : kind, prefix + text,
                              via_proxy ? "proxyconnect" : "dial", en));
    };
    auto dial_timeout = [&](const std::string& addr) {
        auto e = fail(ErrorKind::Timeout, "dial " + net + " " + addr + ": i/o timeout");
        std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e.error()))
            ->timeout = true;
        return e;
    };
    if (op->Ended()) co_return Fail(op->AbortError());

    StageTimer limit(t->ioc, op, t->cfg.dial_timeout);
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
    if (auto literal = LiteralEndpoint(host, port, t->cfg.force_ipv4)) {
        endpoints.push_back(*literal);
    } else {
        tcp::resolver resolver(t->ioc);
        op->interrupt = [&resolver] { resolver.cancel(); };
        tcp::resolver::results_type results;
        if (t->cfg.force_ipv4) {
            results = co_await resolver.async_resolve(tcp::v4(), host, port, Await(ec));
        } else {
            results = co_await resolver.async_resolve(host, port, Await(ec));
        }
        op->interrupt = nullptr;
        if (op->abort != Abort::None) co_return Fail(op->AbortError());
        if (op->stage_expired) co_return dial_timeout(JoinHostPort(host, port));
        if (ec) {
            std::string why = ec == asio::error::host_not_found || ec == asio::error::no_data ||
                                      ec == asio::error::host_not_found_try_again
                                  ? "no such host"
                                  : CodeText(ec);
            co_return fail(ErrorKind::DNS, "dial " + net + ": lookup " + host + ": " + why);
        }
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    Err first;
    for (const tcp::endpoint& ep : endpoints) {
        conn->sock.close(ec);
        conn->sock.open(ep.protocol(), ec);
        if (ec) {
            if (!first) {
                first = fail(KindOfErrno(SysErrno(ec)),
                             "dial " + net + " " + EndpointText(ep) + ": socket: " + CodeText(ec),
                             SysErrno(ec))
                            .error();
            }
            continue;
        }
        op->interrupt = [c = conn.get()] {
            error_code ignored;
            c->sock.close(ignored);
        };
        co_await conn->sock.async_connect(ep, Await(ec));
        op->interrupt = nullptr;
        if (op->Ended()) {
            conn->Shut();
            co_return Fail(op->AbortError());
        }
        if (op->stage_expired) co_return dial_timeout(EndpointText(ep));
        if (!ec) {
            conn->remote = EndpointText(ep);
            error_code lec;
            auto local = conn->sock.local_endpoint(lec);
            conn->local = lec ? std::string("?") : EndpointText(local);
            conn->sock.set_option(tcp::no_delay(true), lec);
            conn->sock.set_option(asio::socket_base::keep_alive(true), lec);
            co_return conn;
        }
        if (!first) {
            int en = SysErrno(ec);
            first = fail(KindOfErrno(en),
                         "dial " + net + " " + EndpointText(ep) + ": connect: " + CodeText(ec), en)
                        .error();
        }
    }
    if (!first)
        first = fail(ErrorKind::DNS, "dial " + net + ": lookup " + host + ": no such host").error();
    co_return Fail(first);
}

std::string BasicAuth(const Url& proxy) {
    std::string plain = proxy.Username() + ":" + proxy.Password();
    std::string out(4 * ((plain.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    out.resize(n);
    return "Basic " + out;
}

// Asks the proxy for a tunnel to the origin.
awaitable<Result<void>> Tunnel(OpPtr op, ConnPtr conn, const DialTarget& target) {
    std::string authority = JoinHostPort(target.url.Hostname(), target.url.PortOrDefault());
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (target.proxy->has_user_info)
        req.set(http::field::proxy_authorization, BasicAuth(*target.proxy));
    if (op->Ended()) co_return Fail(op->AbortError());
    op->interrupt = [c = conn.get()] { c->Shut(); };
    error_code ec;
    co_await http::async_write(conn->sock, req, Await(ec));
    auto fail = [&](const std::string& text, int en = 0) {
        if (op->abort != Abort::None) return Fail(op->AbortError());
        return Fail(MakeError(ErrorKind::Proxy, "proxyconnect tcp: " + text, "proxyconnect", en));
    };
    if (ec) {
        op->interrupt = nullptr;
        co_return fail(
            "write tcp " + conn->local + "->" + conn->remote + ": write: " + CodeText(ec),
            SysErrno(ec));
    }
    ResponseParser<http::empty_body> p;
    p.skip(true);  // a tunnel's answer has no body
    co_await http::async_read_header(conn->sock, conn->buf, p, Await(ec));
    op->interrupt = nullptr;
    if (ec) {
        co_return fail(
            IsEof(ec) ? std::string("unexpected EOF")
                      : "read tcp " + conn->local + "->" + conn->remote + ": read: " + CodeText(ec),
            SysErrno(ec));
    }
    unsigned status = p.get().result_int();
    if (status < 200 || status > 299) {
        co_return fail("proxy refused the tunnel to " + authority + ": " + std::to_string(status) +
                       " " + std::string(p.get().reason()));
    }
    co_return Result<void>{};
}

awaitable<Result<void>> Handshake(Transport::Impl* t, OpPtr op, ConnPtr conn,
                                  const DialTarget& target) {
    if (op->Ended()) co_return Fail(op->AbortError());
    conn->tls.emplace(std::move(conn->sock), t->TlsContext(target.verify));
    SSL* s = conn->tls->native_handle();
    std::string host = target.url.Hostname();
    bool ip = IsIPLiteral(host);
    if (!ip) SSL_set_tlsext_host_name(s, host.c_str());
    if (target.verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(s);
        if (ip) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(s, host.c_str());
        }
    }
    StageTimer limit(t->ioc, op, t->cfg.tls_handshake_timeout);
    op->interrupt = [c = conn.get()] { c->Shut(); };
    error_code ec;
    co_await conn->tls->async_handshake(ssl::stream_base::client, Await(ec));
    op->interrupt = nullptr;
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    if (op->stage_expired) {
        auto e = MakeError(ErrorKind::Timeout, "TLS handshake timeout", "tls");
        co_return Fail(e);
    }
    if (ec) {
        long vr = SSL_get_verify_result(s);
        if (target.verify && vr != X509_V_OK) {
            co_return Fail(MakeError(ErrorKind::Certificate,
                                     std::string("tls: failed to verify certificate: x509: ") +
                                         X509_verify_cert_error_string(vr),
                                     "tls"));
        }
        if (ec.category() == boost::system::system_category() || IsEof(ec)) {
            int en = SysErrno(ec);
            co_return Fail(MakeError(en ? KindOfErrno(en) : ErrorKind::Eof,
                                     "tls: handshake: " + (en ? CodeText(ec) : std::string("EOF")),
                                     "tls", en));
        }
        co_return Fail(MakeError(ErrorKind::TLS, "tls: " + ec.message(), "tls"));
    }
    co_return Result<void>{};
}

// A new connection to the target: TCP (to the proxy when there is one), the tunnel, TLS.
awaitable<Result<ConnPtr>> Dial(Transport::Impl* t, OpPtr op, DialTarget target) {
    std::string host, port;
    if (target.proxy) {
        host = target.proxy->Hostname();
        port = target.proxy->PortOrDefault();
    } else {
        host = t->cfg.host_override.empty() ? target.url.Hostname() : t->cfg.host_override;
        port = target.url.PortOrDefault();
    }
    auto conn = co_await DialTcp(t, op, host, port, target.proxy.has_value());
    if (!conn) co_return conn;
    if (target.tunnel) {
        auto ok = co_await Tunnel(op, *conn, target);
        if (!ok) {
            (*conn)->Shut();
            co_return Fail(ok.error());
        }
    }
    if (target.tls) {
        auto ok = co_await Handshake(t, op, *conn, target);
        if (!ok) {
            (*conn)->Shut();
            co_return Fail(ok.error());
        }
    }
    if (op->Ended()) {
        (*conn)->Shut();
        co_return Fail(op->AbortError());
    }
    co_return conn;
}

Result<DialTarget> TargetFor(Transport::Impl* t, const Url& url, bool websocket) {
    DialTarget d;
    d.url = url;
    if (websocket) {
        if (url.scheme != "ws" && url.scheme != "wss") {
            return Fail(
                MakeError(ErrorKind::BadURL, "websocket: bad scheme \"" + url.scheme + "\""));
        }
        d.tls = url.scheme == "wss";
        d.verify = true;
    } else {
        if (url.scheme != "http" && url.scheme != "https") {
            return Fail(
                MakeError(ErrorKind::BadURL, "unsupported protocol scheme \"" + url.scheme + "\""));
        }
        d.tls = url.scheme == "https";
        d.verify = !t->cfg.insecure_skip_verify;
    }
    if (url.Hostname().empty()) return Fail(MakeError(ErrorKind::BadURL, "no Host in request URL"));
    auto proxy = t->ProxyForUrl(url);
    if (!proxy) return Fail(proxy.error());
    d.proxy = *proxy;
    d.tunnel = d.proxy && (d.tls || websocket);
    return d;
}

std::string PoolKey(const DialTarget& d) {
    return d.url.scheme + "|" + JoinHostPort(Lower(d.url.Hostname()), d.url.PortOrDefault()) + "|" +
           (d.proxy ? d.proxy->String() : "") + "|" + (d.verify ? "v" : "i");
}

bool Replayable(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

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
    ConnPtr conn;
    std::unique_ptr<HeadParser> parser;
    Response head;
    SentRequest sent;
    bool request_close = false;  // the request asked to close the connection
};

// Sends `req` on a pooled or new connection and reads the head of the answer (1xx answers
// skipped). A reused connection that turns out dead before any answer byte is replaced once.
awaitable<Result<Exchanged>> SendAndReadHead(Transport::Impl* t, OpPtr op, const Request& req,
                                             const Hooks& hooks) {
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
    x.sent.headers.Add("Host", req.url.host);
    for (const auto& [name, value] : req.headers.entries()) {
        if (Lower(name) == "host" || Lower(name) == "content-length") continue;
        x.sent.headers.Add(name, value);
    }
    std::string cookies = t->jar.HeaderFor(req.url);
    if (!cookies.empty()) {
        std::string have = x.sent.headers.Get("Cookie");
        x.sent.headers.Set("Cookie", have.empty() ? cookies : have + "; " + cookies);
    }
    if (target->proxy && !target->tunnel && target->proxy->has_user_info) {
        x.sent.headers.Add("Proxy-Authorization", BasicAuth(*target->proxy));
    }
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        x.sent.headers.Add("Content-Length", std::to_string(req.body.size()));
    }
    x.sent.body = req.body;
    x.request_close = Lower(req.headers.Get("Connection")) == "close";

    http::request<http::string_body> wire;
    wire.method_string(req.method);
    wire.target(x.sent.target);
    wire.version(11);
    for (const auto& [name, value] : x.sent.headers.entries()) wire.insert(name, value);
    wire.body() = req.body;

    if (hooks.request) hooks.request(x.sent);
    for (int attempt = 0;; ++attempt) {
        if (op->Ended()) co_return Fail(op->AbortError());
        ConnPtr conn = t->TakeIdle(key);
        bool reused = conn != nullptr;
        if (!conn) {
            auto dialed = co_await Dial(t, op, *target);
            if (!dialed) co_return Fail(dialed.error());
            conn = *dialed;
            conn->key = key;
        }
        // The last look before the request goes out, whichever way the connection came.
        if (op->Ended()) {
            if (reused) {
                t->PutIdle(conn);
            } else {
                conn->Shut();
            }
            co_return Fail(op->AbortError());
        }
        op->interrupt = [c = conn.get()] { c->Shut(); };
        error_code ec;
        co_await WithStream(*conn, [&](auto& s) { return http::async_write(s, wire, Await(ec)); });
        if (ec) {
            op->interrupt = nullptr;
            conn->Shut();
            if (reused && attempt == 0 && op->abort == Abort::None) continue;
            co_return Fail(IoError(*op, conn->local, conn->remote, "write", ec));
        }
        std::unique_ptr<HeadParser> p;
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
        t->jar.Store(req.url, x.head.headers.Values("Set-Cookie"));
        if (hooks.response) hooks.response(x.head);
        co_return std::move(x);
    }
}

// "128 MiB", "64 KiB" or "1000 bytes".
std::string SizeText(std::uint64_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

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
    if (!p.is_done()) {
        co_await WithStream(
            *x.conn, [&](auto& s) { return http::async_read(s, x.conn->buf, p, Await(ec)); });
    }
    op->interrupt = nullptr;
    if (ec) {
        x.conn->Shut();
        if (ec == http::error::body_limit && op->abort == Abort::None) {
            co_return Fail(BodyTooLarge(limit, resp.status));
        }
        co_return Fail(IoError(*op, x.conn->local, x.conn->remote, "read", ec, resp.status));
    }
    resp.body = std::move(p.get().body());
    if (hooks.body && !resp.body.empty()) hooks.body(resp.body);
    if (p.get().keep_alive() && !x.request_close && x.conn->buf.size() == 0) {
        t->PutIdle(x.conn);
    } else {
        x.conn->Shut();
    }
    co_return Result<void>{};
}

bool IsDomainOrSubdomain(const std::string& sub, const std::string& parent) {
    if (sub == parent) return true;
    return sub.size() > parent.size() && sub.ends_with(parent) &&
           sub[sub.size() - parent.size() - 1] == '.';
}

struct Hop {
    Request next;
    bool follow = false;
};

// The next request of a redirect chain, or none when the answer is final.
Result<Hop> NextHop(const Request& first, const Request& cur, const Response& resp) {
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
    bool same_site =
        IsDomainOrSubdomain(Lower(hop.next.url.Hostname()), Lower(first.url.Hostname()));
    for (const auto& [name, value] : first.headers.entries()) {
        std::string n = Lower(name);
        if (!same_site &&
            (n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2")) {
            continue;
        }
        if (!keep_method && (n == "content-type" || n == "content-length")) continue;
        hop.next.headers.Add(name, value);
    }
    return hop;
}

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
                SentRequest s{cur.method, cur.url.RequestURI(), cur.url, cur.headers, cur.body};
                opts.hooks.hop(s, 0, x.error(), SteadyClock::now() - started);
            }
            co_return Fail(x.error());
        }
        Response resp = x->head;
        const bool success = resp.status >= 200 && resp.status <= 299;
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

struct StreamState {
    StreamState(asio::io_context& ioc) : idle_timer(ioc) {}
    OpPtr op;
    ConnPtr conn;
    std::unique_ptr<BufferParser> parser;
    Response head;
    Hooks hooks;
    Duration idle{0};
    asio::steady_timer idle_timer;

    void ArmIdle(const std::shared_ptr<StreamState>& self) {
        idle_timer.cancel();
        if (idle <= Duration::zero() || op->abort != Abort::None) return;
        idle_timer.expires_after(idle);
        std::weak_ptr<StreamState> weak = self;
        idle_timer.async_wait([weak](const error_code& ec) {
            if (ec) return;
            if (auto s = weak.lock()) {
                s->op->limit = s->idle;
                s->op->Stop(Abort::Idle);
            }
        });
    }
};
using StreamPtr = std::shared_ptr<StreamState>;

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
                    x->conn->Shut();
                    co_return Fail(WithStatus(
                        MakeError(
                            ErrorKind::TooManyRedirects,
                            "stopped after " + std::to_string(t->cfg.max_redirects) + " redirects",
                            "redirect"),
                        x->head.status));
                }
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
        s->parser->body_limit(kNoBodyLimit);
        s->hooks = opts.hooks;
        s->head = x->head;
        co_return s;
    }
}

awaitable<Result<std::string>> ReadTask(StreamPtr s) {
    OpPtr op = s->op;
    op->phase = "reading body";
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
        if (ec == http::error::need_buffer) ec = {};
        produced = chunk.size() - s->parser->get().body().size;
        if (ec) break;
    }
    op->interrupt = nullptr;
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

// --- WebSocket ------------------------------------------------------------------------------

// The most one message may hold, its fragments together: a peer announcing more is refused
// before any of it is read.
constexpr uint64_t kMaxWebSocketMessage = 128 << 20;
// The most of a refused upgrade's body that is read before the refusal is reported.
constexpr uint64_t kMaxRefusalBody = 64 << 10;

// What the guard below finds wrong in the bytes from the peer.
enum class PeerFault { LengthTopBit = 1, RefusalTooLong };

class PeerFaultCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "websocket peer"; }
    std::string message(int v) const override {
        switch (static_cast<PeerFault>(v)) {
            case PeerFault::LengthTopBit:
                return "frame length with its most significant bit set";
            case PeerFault::RefusalTooLong:
                return "refused upgrade with a body longer than " + SizeText(kMaxRefusalBody);
        }
        return "unknown";
    }
};

const boost::system::error_category& PeerFaults() {
    static const PeerFaultCategory category;
    return category;
}

error_code MakeCode(PeerFault f) {
    return {static_cast<int>(f), PeerFaults()};
}

// Follows the bytes the peer sends, for what the WebSocket library does not check: the head
// of the upgrade's answer, then either the body of a refusal (cut at kMaxRefusalBody) or the
// frames, whose 64-bit lengths must have their top bit clear.
class PeerScan {
public:
    // A fault found in the next `n` bytes.
    error_code Feed(const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n;) {
            if (phase_ == Phase::Head) {
                unsigned char c = p[i++];
                if (status_line_.size() < 12) status_line_ += static_cast<char>(c);
                tail_ = tail_ << 8 | c;
                if (tail_ == 0x0d0a0d0a) {
                    bool upgraded = status_line_.size() == 12 &&
                                    status_line_.starts_with("HTTP/") &&
                                    status_line_.ends_with(" 101");
                    phase_ = upgraded ? Phase::Frames : Phase::Body;
                }
            } else if (phase_ == Phase::Body) {
                body_ += n - i;
                if (body_ > kMaxRefusalBody) return MakeCode(PeerFault::RefusalTooLong);
                i = n;
            } else if (skip_ > 0) {
                uint64_t take = std::min<uint64_t>(skip_, n - i);
                skip_ -= take;
                i += take;
            } else {
                if (have_ == 0) frame_at_ = fed_ + i;
                if (auto fault = FrameByte(p[i++])) return fault;
            }
        }
        fed_ += n;
        return {};
    }
    uint64_t Fed() const { return fed_; }
    // Where the frame at fault begins, counted from the first byte.
    uint64_t FrameAt() const { return frame_at_; }

private:
    // One byte of a frame header.
    error_code FrameByte(unsigned char c) {
        head_[have_++] = c;
        if (have_ < 2) return {};
        unsigned short_len = head_[1] & 0x7f;
        if (short_len == 127 && have_ == 3 && (head_[2] & 0x80) != 0) {
            return MakeCode(PeerFault::LengthTopBit);
        }
        size_t ext = short_len == 126 ? 2 : short_len == 127 ? 8 : 0;
        size_t need = 2 + ext + ((head_[1] & 0x80) != 0 ? 4 : 0);
        if (have_ < need) return {};
        uint64_t len = ext == 0 ? short_len : 0;
        for (size_t k = 0; k < ext; ++k) len = len << 8 | head_[2 + k];
        skip_ = len;
        have_ = 0;
        return {};
    }

    enum class Phase { Head, Body, Frames } phase_ = Phase::Head;
    std::string status_line_;  // "HTTP/1.1 101"
    uint32_t tail_ = 0;        // the last four bytes of the head
    uint64_t body_ = 0;
    unsigned char head_[14] = {};
    size_t have_ = 0;
    uint64_t fed_ = 0;
    uint64_t frame_at_ = 0;
    uint64_t skip_ = 0;  // payload bytes of the current frame still to come
};

// The connection as the WebSocket stream sees it: reads pass through a PeerScan.
template <class Next>
class PeerGuard {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    explicit PeerGuard(Next&& next) : next_(std::move(next)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // Bytes up to a frame at fault are handed on, so that the frames before it are read; the
    // next read then fails with the fault without reading.
    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        return asio::async_initiate<Handler, void(error_code, size_t)>(
            [this](auto h, const Buffers& b) {
                auto ex = asio::get_associated_executor(h, get_executor());
                if (pending_) {
                    asio::post(
                        ex, [h = std::move(h), ec = pending_]() mutable { std::move(h)(ec, 0); });
                    return;
                }
                next_.async_read_some(
                    b, asio::bind_executor(
                           ex, [this, b, h = std::move(h)](error_code ec, size_t n) mutable {
                               size_t good = 0;
                               if (auto fault = ec ? error_code() : Scan(b, n, good)) {
                                   if (good > 0) {
                                       pending_ = fault;
                                       n = good;
                                   } else {
                                       ec = fault;
                                   }
                               }
                               std::move(h)(ec, n);
                           }));
            },
            handler, buffers);
    }

    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    // A fault in the `n` bytes read, and how many of them come before the frame at fault.
    template <class Buffers>
    error_code Scan(const Buffers& buffers, size_t n, size_t& good) {
        uint64_t from = scan_.Fed();
        for (auto it = asio::buffer_sequence_begin(buffers);
             n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer b = *it;
            size_t k = std::min(n, b.size());
            if (auto ec = scan_.Feed(static_cast<const unsigned char*>(b.data()), k)) {
                good = scan_.FrameAt() > from ? scan_.FrameAt() - from : 0;
                return ec;
            }
            n -= k;
        }
        return {};
    }

    Next next_;
    PeerScan scan_;
    error_code pending_;  // a fault that the next read reports
};

// The closing handshake ends the connection below the guard.
template <class Next, class Handler>
void async_teardown(beast::role_type role, PeerGuard<Next>& s, Handler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

using PlainWs = websocket::stream<PeerGuard<tcp::socket>>;
using TlsWs = websocket::stream<PeerGuard<ssl::stream<tcp::socket>>>;

struct WsState {
    OpPtr op = std::make_shared<Op>();
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    std::string local, remote;
    // The peer's close frame has arrived: its code is how the connection ended.
    bool close_received = false;

    template <class F>
    auto Visit(F&& f) {
        if (auto p = std::get_if<std::unique_ptr<TlsWs>>(&ws)) return f(**p);
        return f(*std::get<std::unique_ptr<PlainWs>>(ws));
    }
    void Shut() {
        if (std::holds_alternative<std::monostate>(ws)) return;
        Visit([](auto& w) {
            error_code ec;
            beast::get_lowest_layer(w).shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(w).close(ec);
            return 0;
        });
    }
};
using WsPtr = std::shared_ptr<WsState>;

std::string CloseCodeName(int code) {
    switch (code) {
        case 1000:
            return "normal";
        case 1001:
            return "going away";
        case 1002:
            return "protocol error";
        case 1003:
            return "unsupported data";
        case 1005:
            return "no status";
        case 1006:
            return "abnormal closure";
        case 1007:
            return "invalid payload data";
        case 1008:
            return "policy violation";
        case 1009:
            return "message too big";
        case 1010:
            return "mandatory extension missing";
        case 1011:
            return "internal server error";
        case 1012:
            return "service restart";
        case 1013:
            return "try again later";
        case 1015:
            return "TLS handshake error";
        default:
            return "";
    }
}

Err CloseError(int code, const std::string& reason) {
    std::string text = "websocket: close " + std::to_string(code);
    std::string name = CloseCodeName(code);
    if (!name.empty()) text += " (" + name + ")";
    if (!reason.empty()) text += ": " + reason;
    auto e = MakeError(ErrorKind::WebSocketClosed, text, "websocket");
    std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e))->close_code =
        code;
    return e;
}

awaitable<Result<WsPtr>> DialWsTask(Transport::Impl* t, OpPtr op, Url url, Headers headers) {
    for (const auto& [name, value] : headers.entries()) {
        if (name.empty() || HasBadBytes(name) || HasBadBytes(value)) {
            co_return Fail(MakeError(ErrorKind::Other, "invalid header field \"" + name + "\""));
        }
    }
    auto target = TargetFor(t, url, true);
    if (!target) co_return Fail(target.error());
    auto conn = co_await Dial(t, op, *target);
    if (!conn) co_return Fail(conn.error());
    auto st = std::make_shared<WsState>();
    st->op = op;
    st->local = (*conn)->local;
    st->remote = (*conn)->remote;
    if ((*conn)->tls) {
        st->ws = std::make_unique<TlsWs>(std::move(*(*conn)->tls));
    } else {
        st->ws = std::make_unique<PlainWs>(std::move((*conn)->sock));
    }
    StageTimer limit(t->ioc, op, t->cfg.websocket_handshake_timeout);
    op->interrupt = [raw = st.get()] { raw->Shut(); };
    websocket::response_type res;
    error_code ec;
    std::string host = url.host;
    std::string target_path = url.RequestURI();
    co_await st->Visit([&](auto& w) {
        w.read_message_max(kMaxWebSocketMessage);
        w.control_callback([raw = st.get()](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) raw->close_received = true;
        });
        w.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
            r.erase(http::field::user_agent);
            for (const auto& [name, value] : headers.entries()) r.insert(name, value);
        }));
        return w.async_handshake(res, host, target_path, Await(ec));
    });
    op->interrupt = nullptr;
    if (op->abort != Abort::None) {
        st->Shut();
        co_return Fail(op->AbortError());
    }
    if (op->stage_expired) {
        st->Shut();
        co_return Fail(MakeError(ErrorKind::Timeout, "websocket: handshake timeout", "websocket"));
    }
    // We asked for no subprotocol and no extension: an answer that picks one fails.
    if (!ec && (res.count(http::field::sec_websocket_protocol) != 0 ||
                res.count(http::field::sec_websocket_extensions) != 0)) {
        st->Shut();
        co_return Fail(MakeError(ErrorKind::BadHandshake, "websocket: bad handshake", "websocket"));
    }
    if (ec) {
        st->Shut();
        if (ec == MakeCode(PeerFault::RefusalTooLong)) {
            co_return Fail(
                MakeError(ErrorKind::BadHandshake, "websocket: bad handshake", "websocket"));
        }
        if (res.result_int() != 0 && res.result_int() != 101) {
            co_return Fail(WithStatus(
                MakeError(ErrorKind::BadHandshake, "websocket: bad handshake", "websocket"),
                static_cast<int>(res.result_int())));
        }
        if (ec == websocket::error::upgrade_declined) {
            co_return Fail(
                MakeError(ErrorKind::BadHandshake, "websocket: bad handshake", "websocket"));
        }
        co_return Fail(IoError(*op, st->local, st->remote, "read", ec));
    }
    co_return st;
}

// How long a closing handshake may wait for the peer to end the connection.
constexpr auto kCloseWait = std::chrono::seconds(2);

// Once a pending read has sent a close frame (on a protocol error, or answering the peer's),
// the library waits for the peer to end the connection with no timer of its own. This watch
// ends the receiving side after `kCloseWait`, which the pending read takes as the peer's end
// of the connection, and cuts the connection if even that is not enough.
class CloseWatch {
public:
    CloseWatch(asio::io_context& ioc, WsPtr st)
        : state_(std::make_shared<State>(ioc, std::move(st))) {
        Arm(state_);
    }
    ~CloseWatch() { state_->timer.cancel(); }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

private:
    struct State {
        State(asio::io_context& ioc, WsPtr s) : timer(ioc), st(std::move(s)) {}
        asio::steady_timer timer;
        WsPtr st;
        std::optional<std::chrono::steady_clock::time_point> closing_since;
        bool receive_ended = false;
    };
    static void Arm(const std::shared_ptr<State>& s) {
        s->timer.expires_after(std::chrono::milliseconds(250));
        s->timer.async_wait([s](error_code ec) {
            if (ec) return;
            bool open = s->st->Visit([](auto& w) { return w.is_open(); });
            auto now = std::chrono::steady_clock::now();
            if (open) {
                s->closing_since.reset();
            } else if (!s->closing_since) {
                s->closing_since = now;
            } else if (now - *s->closing_since >= kCloseWait) {
                s->st->Visit([&](auto& w) {
                    error_code ignored;
                    auto& sock = beast::get_lowest_layer(w);
                    sock.shutdown(s->receive_ended ? tcp::socket::shutdown_both
                                                   : tcp::socket::shutdown_receive,
                                  ignored);
                    if (s->receive_ended) sock.close(ignored);
                    return 0;
                });
                if (s->receive_ended) return;
                s->receive_ended = true;
                s->closing_since = now;
            }
            Arm(s);
        });
    }
    std::shared_ptr<State> state_;
};

// What a failed read of the WebSocket library says about a frame the peer got wrong.
std::optional<std::string> ProtocolFault(const error_code& ec) {
    if (ec.category() == PeerFaults()) return ec.message();
    if (ec.category() != make_error_code(websocket::error::closed).category()) return std::nullopt;
    switch (static_cast<websocket::error>(ec.value())) {
        case websocket::error::bad_opcode:
            return "reserved opcode";
        case websocket::error::bad_data_frame:
            return "data frame inside a fragmented message";
        case websocket::error::bad_continuation:
            return "continuation frame without a message to continue";
        case websocket::error::bad_reserved_bits:
            return "reserved bits set";
        case websocket::error::bad_control_fragment:
            return "fragmented control frame";
        case websocket::error::bad_control_size:
            return "control frame longer than 125 bytes";
        case websocket::error::bad_masked_frame:
            return "masked frame from the server";
        case websocket::error::bad_unmasked_frame:
            return "unmasked frame from the client";
        case websocket::error::bad_size:
            return "frame length not in its shortest form";
        case websocket::error::bad_frame_payload:
            return "text message that is not UTF-8";
        case websocket::error::bad_close_code:
            return "invalid close code";
        case websocket::error::bad_close_size:
            return "close frame payload of one byte";
        case websocket::error::bad_close_payload:
            return "close reason that is not UTF-8";
        default:
            return std::nullopt;
    }
}

awaitable<Result<WebSocketMessage>> WsReadTask(Transport::Impl* t, WsPtr st) {
    OpPtr op = st->op;
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    error_code ec;
    WebSocketMessage m;
    size_t used = 0;
    CloseWatch watch(t->ioc, st);
    // Piece by piece, straight into the message: a whole-message read would reserve what a
    // frame announces before any of it arrives. The buffer grows by what the frame at hand
    // still holds, so a one-frame message is read into exactly its own size.
    for (bool done = false; !done && !ec;) {
        size_t want = st->Visit([](auto& w) { return w.read_size_hint(kReadBuffer); });
        if (m.data.size() - used < want) {
            m.data.reserve(used + want);
            m.data.resize(used + want);
        }
        used += co_await st->Visit([&](auto& w) {
            return w.async_read_some(asio::buffer(m.data.data() + used, m.data.size() - used),
                                     Await(ec));
        });
        done = st->Visit([](auto& w) { return w.is_message_done(); });
    }
    if (!ec) {
        m.data.resize(used);
        m.binary = !st->Visit([](auto& w) { return w.got_text(); });
        co_return std::move(m);
    }
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    // Once the peer's close frame is in, the read reports that frame, however TCP or TLS ends
    // afterwards: our answer may fail to go out, or the peer may cut, reset or truncate the
    // connection instead of ending it cleanly. A read that was pending while we closed ends
    // once the close handshake is over, with the peer's answer, which our closing handshake
    // read (its reason is set, though the callback did not run).
    websocket::close_reason why = st->Visit([](auto& w) { return w.reason(); });
    if (st->close_received || ec == websocket::error::closed ||
        why.code != websocket::close_code::none) {
        int code = why.code == websocket::close_code::none ? 1005 : static_cast<int>(why.code);
        co_return Fail(CloseError(code, std::string(why.reason.c_str())));
    }
    if (ec == asio::error::operation_aborted) {
        co_return Fail(MakeError(ErrorKind::Closed, op->closed_text, "read"));
    }
    if (ec == websocket::error::message_too_big) {
        co_return Fail(MakeError(ErrorKind::TooLarge,
                                 "websocket: message larger than " + SizeText(kMaxWebSocketMessage),
                                 "read"));
    }
    if (auto fault = ProtocolFault(ec)) {
        // Reading stops here; what the peer sends next is not looked at.
        st->Shut();
        co_return Fail(
            MakeError(ErrorKind::Protocol, "websocket: protocol error: " + *fault, "read"));
    }
    if (IsEof(ec)) co_return Fail(CloseError(1006, "unexpected EOF"));
    co_return Fail(IoError(*op, st->local, st->remote, "read", ec));
}

awaitable<Result<void>> WsWriteTask(Transport::Impl*, WsPtr st, WebSocketMessage m) {
    OpPtr op = st->op;
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    error_code ec;
    co_await st->Visit([&](auto& w) {
        w.binary(m.binary);
        return w.async_write(asio::buffer(m.data), Await(ec));
    });
    if (!ec) co_return Result<void>{};
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    co_return Fail(IoError(*op, st->local, st->remote, "write", ec));
}

awaitable<Result<void>> WsCloseTask(Transport::Impl*, WsPtr st, uint16_t code, std::string reason) {
    OpPtr op = st->op;
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    error_code ec;
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    co_await st->Visit([&](auto& w) { return w.async_close(cr, Await(ec)); });
    if (!ec || ec == websocket::error::closed) co_return Result<void>{};
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    co_return Fail(IoError(*op, st->local, st->remote, "write", ec));
}

// Runs `fn` on the I/O thread and waits for it.
template <class F>
void RunOnIo(Transport::Impl* t, F&& fn) {
    std::promise<void> done;
    asio::post(t->ioc, [&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

// Starts `task` on the I/O thread without a context.
template <class T>
std::future<Result<T>> Spawn(Transport::Impl* t, awaitable<Result<T>> task) {
    return SpawnOn(t->ioc, std::move(task));
}

class BodyStreamImpl final : public BodyStream {
public:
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

    Result<std::string> Read() override {
        auto fut = Spawn(t_.get(), ReadTask(s_));
        return Outcome(fut);
    }

    void SetIdleTimeout(Duration idle) override {
        RunOnIo(t_.get(), [&] {
            s_->idle = idle;
            s_->ArmIdle(s_);
        });
    }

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

class WebSocketImpl final : public WebSocket {
public:
    WebSocketImpl(std::shared_ptr<Transport::Impl> t, WsPtr s)
        : t_(std::move(t)), s_(std::move(s)) {}
    ~WebSocketImpl() override { Close(); }

    Result<WebSocketMessage> Read() override {
        auto fut = Spawn(t_.get(), WsReadTask(t_.get(), s_));
        return Outcome(fut);
    }

    Result<void> Write(const WebSocketMessage& m) override {
        auto fut = Spawn(t_.get(), WsWriteTask(t_.get(), s_, m));
        return Outcome(fut);
    }

    Result<void> WriteClose(uint16_t code, std::string_view reason) override {
        auto fut = Spawn(t_.get(), WsCloseTask(t_.get(), s_, code, std::string(reason)));
        // The frame goes out at once; the peer's answer is awaited only briefly, since the
        // caller closes the connection next anyway.
        if (fut.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            return Fail(
                MakeError(ErrorKind::Timeout, "websocket: close handshake timeout", "websocket"));
        }
        return Outcome(fut);
    }

    void Close() override {
        std::lock_guard lock(close_mu_);
        if (closed_) return;
        closed_ = true;
        RunOnIo(t_.get(), [&] {
            s_->op->Stop(Abort::Closed);
            s_->Shut();
        });
    }

private:
    std::shared_ptr<Transport::Impl> t_;
    WsPtr s_;
    std::mutex close_mu_;
    bool closed_ = false;
};

}  // namespace

// --- the public face ------------------------------------------------------------------------

Transport::Transport(TransportConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Transport::~Transport() = default;

const TransportConfig& Transport::config() const {
    return impl_->cfg;
}

Result<Response> Transport::RoundTrip(const context::Context& ctx, const Request& req,
                                      const RoundTripOptions& opts) {
    auto op = StartOp(opts);
    return impl_->Run<Response>(ctx, op, RoundTripTask(impl_.get(), op, req, opts), true);
}

Result<std::unique_ptr<BodyStream>> Transport::Open(const context::Context& ctx, const Request& req,
                                                    const RoundTripOptions& opts) {
    auto op = StartOp(opts);
    auto s = impl_->Run<StreamPtr>(ctx, op, OpenTask(impl_.get(), op, req, opts), false);
    if (!s) return Fail(s.error());
    StreamPtr st = *s;
    // The time-out covered only the wait for the head; a stream has no overall limit.
    std::unique_ptr<BodyStream> out = std::make_unique<BodyStreamImpl>(impl_, st, st->head, ctx);
    return out;
}

Result<std::unique_ptr<WebSocket>> Transport::DialWebSocket(const context::Context& ctx,
                                                            const Url& url,
                                                            const Headers& headers) {
    auto op = std::make_shared<Op>();
    auto s = impl_->Run<WsPtr>(ctx, op, DialWsTask(impl_.get(), op, url, headers), false);
    if (!s) return Fail(s.error());
    // From here on the context no longer governs the connection.
    auto fresh = std::make_shared<Op>();
    RunOnIo(impl_.get(), [&] { (*s)->op = fresh; });
    std::unique_ptr<WebSocket> out = std::make_unique<WebSocketImpl>(impl_, *s);
    return out;
}

}  // namespace zelkora::net
