// A new connection: the TCP dial (resolution, or the address itself when the host is a
// numeric one), then the proxy tunnel and TLS where the target needs them.

#include <arpa/inet.h>

#include "lib/net/transport_internal.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::net::detail {

namespace {

// The address itself when `host` is a plain IPv4 or IPv6 literal: what the resolver would
// answer, without its lookup thread.
std::optional<tcp::endpoint> LiteralEndpoint(const std::string& host, uint16_t port,
                                             bool ipv4_only) {
    // inet_pton accepts only a complete literal, so names and partial forms fall through to the
    // resolver. `raw` only receives its output.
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
    return tcp::endpoint(addr, port);
}

}  // namespace

// Tries the endpoints in the order found and returns the first socket that connects. Otherwise it
// fails with the first failure seen, not the last one.
awaitable<Result<ConnPtr>> DialTcp(Transport::Impl* t, OpPtr op, std::string host, std::string port,
                                   bool via_proxy, Duration stage_limit) {
    auto conn = std::make_shared<Conn>(t->ioc);
    const std::string net = t->cfg.force_ipv4 ? "tcp4" : "tcp";
    const std::string prefix = via_proxy ? "proxyconnect tcp: " : "";
    // Through a proxy, every failure becomes a Proxy failure with op "proxyconnect" and a
    // "proxyconnect tcp: " prefix. This way a caller can tell the proxy leg apart from the target.
    auto fail = [&](ErrorKind kind, const std::string& text, int en = 0) {
        return Fail(MakeError(via_proxy ? ErrorKind::Proxy : kind, prefix + text,
                              via_proxy ? "proxyconnect" : "dial", en));
    };
    // MakeError sets `timeout` only for Timeout and Deadline kinds. The proxy path rewrites the
    // kind to Proxy, so the flag is set here by hand.
    auto dial_timeout = [&](const std::string& addr) {
        auto e = fail(ErrorKind::Timeout, "dial " + net + " " + addr + ": i/o timeout");
        std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e.error()))
            ->timeout = true;
        return e;
    };
    // An operation that already ended fails before any lookup or socket work.
    if (op->Ended()) co_return Fail(op->AbortError());
    // Only a number names the port: the system's lookup would take a larger one modulo 2^16
    // and connect to a port the URL does not name.
    auto number = text::PortNumber(port);
    if (!number) {
        co_return fail(ErrorKind::BadURL,
                       "dial " + net + " " + JoinHostPort(host, port) + ": invalid port");
    }

    // The stage limit is held until the function returns, so it covers the lookup and every
    // connect attempt. Its expiry is read from op->stage_expired.
    StageTimer limit(t->ioc, op, stage_limit);
    error_code ec;
    std::vector<tcp::endpoint> endpoints;
    if (auto literal = LiteralEndpoint(host, *number, t->cfg.force_ipv4)) {
        endpoints.push_back(*literal);
    } else {
        auto answer = co_await Lookup(t, op, host, port, t->cfg.force_ipv4);
        // An abort is checked before the stage expiry, so a cancelled operation reports its abort
        // error rather than a dial time-out.
        if (op->abort != Abort::None) co_return Fail(op->AbortError());
        if (op->stage_expired) co_return dial_timeout(JoinHostPort(host, port));
        if (!answer.failure.empty()) {
            co_return fail(ErrorKind::DNS,
                           "dial " + net + ": lookup " + host + ": " + answer.failure);
        }
        endpoints = std::move(answer.endpoints);
    }
    Err first;
    for (const tcp::endpoint& ep : endpoints) {
        // Each attempt starts from a fresh socket, because a failed connect leaves the old one
        // unusable.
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
        // While the connect is pending, an interrupt closes the socket, which ends the wait. It is
        // cleared as soon as the wait returns.
        op->interrupt = [c = conn.get()] {
            error_code ignored;
            c->sock.close(ignored);
        };
        co_await conn->sock.async_connect(ep, Await(ec));
        op->interrupt = nullptr;
        // A socket that connected just as the operation ended is shut, not returned.
        if (op->Ended()) {
            conn->Shut();
            co_return Fail(op->AbortError());
        }
        if (op->stage_expired) co_return dial_timeout(EndpointText(ep));
        if (!ec) {
            // Fills in the address texts that later errors use. The local side shows "?" when it
            // cannot be read. Failures to set no-delay or keep-alive are ignored.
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
    // No endpoints at all (an empty answer) is reported as an unknown host.
    if (!first)
        first = fail(ErrorKind::DNS, "dial " + net + ": lookup " + host + ": no such host").error();
    co_return Fail(first);
}

// Builds the limits in the order tcp, tunnel, TLS, the order in which Dial uses them.
DialLimits StageLimits(const TransportConfig& cfg) {
    return {cfg.dial_timeout, cfg.proxy_connect_timeout, cfg.tls_handshake_timeout};
}

// Builds the connection in three stages: TCP to the proxy when there is one, otherwise to the
// override host or the URL host. Then comes the CONNECT tunnel and finally TLS, which therefore
// runs inside the tunnel. A failure after the TCP stage shuts the connection before returning.
awaitable<Result<ConnPtr>> Dial(Transport::Impl* t, OpPtr op, DialTarget target,
                                DialLimits limits) {
    std::string host, port;
    if (target.proxy) {
        host = target.proxy->Hostname();
        port = target.proxy->PortOrDefault();
    } else {
        host = t->cfg.host_override.empty() ? target.url.Hostname() : t->cfg.host_override;
        port = target.url.PortOrDefault();
    }
    auto conn = co_await DialTcp(t, op, host, port, target.proxy.has_value(), limits.tcp);
    if (!conn) co_return conn;
    if (target.tunnel) {
        auto ok = co_await Tunnel(t, op, *conn, target, limits.tunnel);
        if (!ok) {
            (*conn)->Shut();
            co_return Fail(ok.error());
        }
    }
    if (target.tls) {
        auto ok = co_await Handshake(t, op, *conn, target, limits.tls);
        if (!ok) {
            (*conn)->Shut();
            co_return Fail(ok.error());
        }
    }
    // An abort that arrived during the last stage still discards the finished connection.
    if (op->Ended()) {
        (*conn)->Shut();
        co_return Fail(op->AbortError());
    }
    co_return conn;
}

// WebSocket targets always verify certificates, while HTTP follows the insecure flag. A tunnel is
// used only through a proxy and only for TLS or WebSocket, so plain HTTP through a proxy sends the
// request to the proxy itself.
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

}  // namespace zelkora::net::detail
