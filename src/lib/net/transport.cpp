// The transport's I/O loop (run by a caller for the length of its call, or by the
// transport's own thread), its pool of idle connections, and the operation: its abort
// state, the stage and whole-request timers, and the failures they report.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "lib/net/transport_internal.hpp"

namespace zelkora::net {

namespace detail {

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

std::string EndpointText(const tcp::endpoint& ep) {
    return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

bool HasBadBytes(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// --- one operation and the ways it can be stopped -------------------------------------------

bool Op::Ended() {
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
    if (abort == Abort::None && deadline && now >= *deadline) Stop(deadline_abort);
    return abort != Abort::None;
}
Err Op::AbortError(int status) const {
    Err e;
    switch (abort) {
        case Abort::Canceled:
            e = ContextError(context::Reason::Canceled);
            break;
        case Abort::Deadline:
            e = ContextError(context::Reason::DeadlineExceeded);
            break;
        case Abort::Timeout:
            e = MakeError(ErrorKind::Timeout,
                          "request timeout: exceeded " + DurationText(limit) + " while " + phase);
            break;
        case Abort::Idle:
            e = MakeError(ErrorKind::Timeout,
                          "idle timeout: no data received for " + DurationText(limit), "read");
            break;
        case Abort::Closed:
            e = MakeError(ErrorKind::Closed, closed_text);
            break;
        case Abort::WebSocketHandshake:
            e = MakeError(ErrorKind::Timeout, "websocket: handshake timeout", "websocket");
            break;
        case Abort::None:
            return nullptr;
    }
    std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e))->status = status;
    return e;
}

Err WithStatus(Err e, int status) {
    if (auto n = std::dynamic_pointer_cast<const NetError>(e)) {
        std::const_pointer_cast<NetError>(n)->status = status;
    }
    return e;
}

StageTimer::StageTimer(asio::io_context& ioc, const OpPtr& op, Duration d) : timer_(ioc) {
    op->stage_expired = false;
    if (d <= Duration::zero()) return;
    timer_.expires_at(context::DeadlineAfter(d));
    timer_.async_wait([op, alive = alive_](const error_code& ec) {
        if (ec || !*alive) return;
        op->stage_expired = true;
        op->Interrupt();
    });
}

StageTimer::~StageTimer() {
    *alive_ = false;
    timer_.cancel();
}

RequestTimer::RequestTimer(asio::io_context& ioc, const OpPtr& op, Duration d, Abort why)
    : timer_(ioc) {
    if (d <= Duration::zero()) return;
    op->limit = d;
    op->deadline_abort = why;
    if (!op->deadline) op->deadline = context::DeadlineAfter(d);
    timer_.expires_at(*op->deadline);
    timer_.async_wait([op, why, alive = alive_](const error_code& ec) {
        if (!ec && *alive) op->Stop(why);
    });
}

RequestTimer::~RequestTimer() {
    *alive_ = false;
    timer_.cancel();
}

OpPtr StartOp(const RoundTripOptions& opts) {
    auto op = std::make_shared<Op>();
    if (opts.timeout > Duration::zero()) op->deadline = context::DeadlineAfter(opts.timeout);
    return op;
}

// Translates a failed read or write on a connection.
Err IoError(const Op& op, const std::string& local, const std::string& remote, const char* what,
            const error_code& ec, int status) {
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

Abort AbortOf(const context::Context& ctx) {
    return ctx.Err() == context::Reason::DeadlineExceeded ? Abort::Deadline : Abort::Canceled;
}

}  // namespace detail

// --- the transport's state ------------------------------------------------------------------

Transport::Impl::Impl(TransportConfig c)
    : cfg(std::move(c)), env(cfg.proxy_env ? *cfg.proxy_env : ProxyEnvFromProcess()) {}

Transport::Impl::~Impl() {
    {
        std::lock_guard lock(start_mu);
        work.reset();
    }
    ioc.stop();
    if (thread.joinable()) thread.join();
    pool.clear();
}

bool Transport::Impl::Claim(bool may_run) {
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

void Transport::Impl::Unclaim(bool ran) {
    std::lock_guard lock(start_mu);
    if (!ran) {
        if (runner == Runner::Caller) --waiting;
        return;
    }
    runner = Runner::None;
    if (waiting > 0 || thread_wanted) StartThread();
}

void Transport::Impl::StartThread() {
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

Transport::Impl::ConnPtr Transport::Impl::TakeIdle(const std::string& key) {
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

void Transport::Impl::PutIdle(ConnPtr c) {
    if (cfg.max_idle_conns == 0) return c->Shut();
    c->idle_since = SteadyClock::now();
    pool.push_back(std::move(c));
    while (pool.size() > cfg.max_idle_conns) {
        pool.front()->Shut();
        pool.pop_front();
    }
}

// --- the public face ------------------------------------------------------------------------

Transport::Transport(TransportConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Transport::~Transport() = default;

const TransportConfig& Transport::config() const {
    return impl_->cfg;
}

}  // namespace zelkora::net
