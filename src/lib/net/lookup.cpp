// Name resolution on a thread of its own. getaddrinfo cannot be interrupted, so a lookup
// that stalls (a silent name server) is left to finish alone: the dial gives up on it at its
// stage limit or the command's end, and nothing waits for the thread, not even the
// transport's destruction.

#include <netdb.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "lib/net/transport_internal.hpp"

namespace zelkora::net::detail {

namespace {

// What the lookup thread and the dial share. The thread posts its completion only while the
// dial still waits (`waiting`), so it never touches an I/O loop that may be gone.
struct LookupState {
    std::mutex mu;
    bool waiting = true;
    bool done = false;
    int code = 0;     // getaddrinfo's answer
    int sys_err = 0;  // errno, for EAI_SYSTEM
    std::vector<tcp::endpoint> endpoints;
    asio::steady_timer* wake = nullptr;  // I/O thread only
};

void RunLookup(const std::shared_ptr<LookupState>& st, asio::io_context& ioc, LookupFn fn,
               const std::string& host, const std::string& port, bool ipv4_only) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is a number the dial has checked; a service name is never looked up.
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    errno = 0;
    int code = fn(host.c_str(), port.c_str(), &hints, &res);
    int sys_err = errno;
    std::vector<tcp::endpoint> endpoints;
    if (code == 0) {
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
            if (ai->ai_addrlen > sizeof(sockaddr_in6)) continue;
            tcp::endpoint ep;
            std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
            ep.resize(ai->ai_addrlen);
            endpoints.push_back(ep);
        }
    }
    if (res) freeaddrinfo(res);
    std::lock_guard lock(st->mu);
    st->done = true;
    st->code = code;
    st->sys_err = sys_err;
    st->endpoints = std::move(endpoints);
    if (st->waiting) {
        asio::post(ioc, [st] {
            if (st->wake) st->wake->cancel();
        });
    }
}

// The text after "lookup HOST: " for a failed lookup.
std::string LookupFailure(int code, int sys_err) {
    switch (code) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_AGAIN:
            return "no such host";
        case EAI_SYSTEM:
            return CodeText(error_code(sys_err, boost::system::system_category()));
        default:
            return Lower(gai_strerror(code));
    }
}

}  // namespace

awaitable<LookupAnswer> Lookup(Transport::Impl* t, OpPtr op, std::string host, std::string port,
                               bool ipv4_only) {
    auto st = std::make_shared<LookupState>();
    LookupFn fn = t->cfg.lookup ? t->cfg.lookup : &::getaddrinfo;
    try {
        std::thread([st, &ioc = t->ioc, fn, host, port, ipv4_only] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            RunLookup(st, ioc, fn, host, port, ipv4_only);
        }).detach();
    } catch (const std::system_error& e) {
        co_return LookupAnswer{{}, Lower(e.what())};
    }
    asio::steady_timer wake(t->ioc, SteadyClock::time_point::max());
    {
        std::lock_guard lock(st->mu);
        st->wake = &wake;
    }
    op->interrupt = [&wake] { wake.cancel(); };
    for (;;) {
        {
            std::lock_guard lock(st->mu);
            if (st->done) break;
        }
        if (op->abort != Abort::None || op->stage_expired) break;
        error_code ec;
        co_await wake.async_wait(Await(ec));
    }
    op->interrupt = nullptr;
    // Abandoned when not done: the caller reports why it stopped waiting.
    LookupAnswer answer;
    {
        std::lock_guard lock(st->mu);
        st->waiting = false;
        st->wake = nullptr;
        if (st->done && st->code != 0) answer.failure = LookupFailure(st->code, st->sys_err);
        if (st->done && st->code == 0) answer.endpoints = std::move(st->endpoints);
    }
    co_return answer;
}

}  // namespace zelkora::net::detail
