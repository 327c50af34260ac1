#pragma once

// What the parts of the transport share: the connection, the operation with its abort state
// and stage timers, the transport's own state and the steps of a dial. Included by the
// transport's own sources only; it brings in Asio and Beast.

// Asio needs <utility> first under C++23 (Boost 1.74).
#include <utility>

// g++ 12 at -O2 pairs the ::operator new inside Asio's frame allocator with the coroutine
// frame's own operator delete, and reports a mismatch where there is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/net/cookies.hpp"
#include "lib/net/net.hpp"

namespace zelkora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace detail {

// Bodies have no size limit of the parser's own (a whole body's limit is the caller's, the
// stream reader caps its own lines). An empty optional would be the natural way to say so,
// but Beast 1.74 compares the length against it wrongly.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

inline auto Await(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

std::string Lower(std::string s);
bool IsIPLiteral(const std::string& host);
// Text of an error code: system errors in lower case as the kernel names them.
std::string CodeText(const error_code& ec);
int SysErrno(const error_code& ec);
ErrorKind KindOfErrno(int e);
bool IsEof(const error_code& ec);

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

std::string EndpointText(const tcp::endpoint& ep);
bool HasBadBytes(std::string_view s);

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

enum class Abort { None, Canceled, Deadline, Timeout, Idle, Closed, WebSocketHandshake };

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
    Abort deadline_abort = Abort::Timeout;  // how the operation stops at `deadline`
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
    bool Ended();
    Err AbortError(int status = 0) const;
};
using OpPtr = std::shared_ptr<Op>;

Err WithStatus(Err e, int status);

// A limit on one stage (dial, TLS handshake, WebSocket handshake): when it passes, the
// pending step is interrupted and the stage reports its own time-out.
class StageTimer {
public:
    StageTimer(asio::io_context& ioc, const OpPtr& op, Duration d);
    ~StageTimer();

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The limit on a whole request (its end set by `StartOp`) or a whole WebSocket dial: when it
// passes, the operation stops with `why`.
class RequestTimer {
public:
    RequestTimer(asio::io_context& ioc, const OpPtr& op, Duration d, Abort why = Abort::Timeout);
    ~RequestTimer();

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A new operation; the whole-request limit counts from the call, not from when the I/O loop
// gets to the task.
OpPtr StartOp(const RoundTripOptions& opts);

// Translates a failed read or write on a connection.
Err IoError(const Op& op, const std::string& local, const std::string& remote, const char* what,
            const error_code& ec, int status = 0);

}  // namespace detail

// --- the transport's state ------------------------------------------------------------------

struct Transport::Impl : std::enable_shared_from_this<Transport::Impl> {
    using Conn = detail::Conn;
    using ConnPtr = detail::ConnPtr;
    using OpPtr = detail::OpPtr;

    explicit Impl(TransportConfig c);
    ~Impl();

    // Who runs the I/O loop. A RoundTrip while nobody does runs it on the calling thread
    // for the length of the call: a one-request process then starts no thread at all. Any
    // other caller meanwhile hands its task to that runner and waits; once a stream or a
    // WebSocket is wanted, or someone still waits when the runner is done, the I/O thread
    // takes the loop over for good. The loop never has two runners.
    enum class Runner { None, Caller, Thread };

    // Decides who runs the loop for a task about to start: true when the calling thread
    // does. `may_run` is false for operations whose results outlive the call.
    bool Claim(bool may_run);
    // The end of a Claim: the runner gives the loop up, a waiter stops waiting.
    void Unclaim(bool ran);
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
    void StartThread();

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
    ConnPtr TakeIdle(const std::string& key);
    void PutIdle(ConnPtr c);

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

namespace detail {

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

Abort AbortOf(const context::Context& ctx);

}  // namespace detail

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
            asio::post(self->ioc, [op, why = detail::AbortOf(ctx)] { op->Stop(why); });
        }
    });
    auto fut = detail::SpawnOn(ioc, std::move(task));
    if (runs) RunUntil(fut);
    auto r = detail::Outcome(fut);
    ctx.RemoveOnDone(id);
    Unclaim(runs);
    return r;
}

namespace detail {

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

// --- the steps of a dial --------------------------------------------------------------------

struct DialTarget {
    Url url;                   // what the request is for
    std::optional<Url> proxy;  // through this proxy
    bool tls = false;          // TLS with the origin
    bool tunnel = false;       // CONNECT through the proxy
    bool verify = true;
};

// The limits on the stages of one dial; zero for none.
struct DialLimits {
    Duration tcp{0}, tunnel{0}, tls{0};
};
DialLimits StageLimits(const TransportConfig& cfg);

// The target of a request to `url`: its proxy (by the environment), TLS and tunnel.
Result<DialTarget> TargetFor(Transport::Impl* t, const Url& url, bool websocket);
// A new connection to the target: TCP (to the proxy when there is one), the tunnel, TLS.
awaitable<Result<ConnPtr>> Dial(Transport::Impl* t, OpPtr op, DialTarget target, DialLimits limits);
// Resolve and connect, address by address; the first failure is the one reported.
awaitable<Result<ConnPtr>> DialTcp(Transport::Impl* t, OpPtr op, std::string host, std::string port,
                                   bool via_proxy, Duration limit);
// The addresses of `host`, looked up on a thread of its own; `failure` is the text of a
// failed lookup. Empty both ways when the operation stopped or its stage limit passed first.
struct LookupAnswer {
    std::vector<tcp::endpoint> endpoints;
    std::string failure;
};
awaitable<LookupAnswer> Lookup(Transport::Impl* t, OpPtr op, std::string host, std::string port,
                               bool ipv4_only);
std::string BasicAuth(const Url& proxy);
// Asks the proxy for a tunnel to the origin.
awaitable<Result<void>> Tunnel(Transport::Impl* t, OpPtr op, ConnPtr conn, const DialTarget& target,
                               Duration limit);
awaitable<Result<void>> Handshake(Transport::Impl* t, OpPtr op, ConnPtr conn,
                                  const DialTarget& target, Duration limit);

// "128 MiB", "64 KiB" or "1000 bytes".
std::string SizeText(std::uint64_t n);

}  // namespace detail

}  // namespace zelkora::net
