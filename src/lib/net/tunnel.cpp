// The tunnel through a proxy: CONNECT to the origin and the proxy's answer.

#include <boost/asio/write.hpp>
#include <boost/beast/core/multi_buffer.hpp>

#include <openssl/evp.h>

#include "lib/net/transport_internal.hpp"

namespace zelkora::net::detail {

std::string BasicAuth(const Url& proxy) {
    std::string plain = proxy.Username() + ":" + proxy.Password();
    std::string out(4 * ((plain.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    out.resize(n);
    return "Basic " + out;
}

awaitable<Result<void>> Tunnel(Transport::Impl* t, OpPtr op, ConnPtr conn, const DialTarget& target,
                               Duration limit) {
    std::string authority = JoinHostPort(target.url.Hostname(), target.url.PortOrDefault());
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (target.proxy->has_user_info)
        req.set(http::field::proxy_authorization, BasicAuth(*target.proxy));
    if (op->Ended()) co_return Fail(op->AbortError());
    // A proxy that takes the connection and never answers ends the stage at its limit.
    StageTimer stage(t->ioc, op, limit);
    op->interrupt = [c = conn.get()] { c->Shut(); };
    error_code ec;
    co_await http::async_write(conn->sock, req, Await(ec));
    auto fail = [&](const std::string& text, int en = 0) {
        if (op->abort != Abort::None) return Fail(op->AbortError());
        if (op->stage_expired) {
            auto e = MakeError(ErrorKind::Proxy,
                               "proxyconnect tcp: no answer to CONNECT " + authority + " within " +
                                   DurationText(limit),
                               "proxyconnect");
            std::const_pointer_cast<NetError>(std::static_pointer_cast<const NetError>(e))
                ->timeout = true;
            return Fail(e);
        }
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
    // The answer is read into a buffer of its own type: g++ 12 emits the read coroutine of one
    // stream and buffer type in every unit that uses it, and fails the link when two do (the
    // exchange reads heads from the same socket into the connection's buffer).
    beast::multi_buffer answer(kMaxUnparsed);
    co_await http::async_read_header(conn->sock, answer, p, Await(ec));
    // Bytes after the head (none from a proxy that waits for the client) stay for the next
    // reader.
    conn->buf.commit(asio::buffer_copy(conn->buf.prepare(answer.size()), answer.data()));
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

}  // namespace zelkora::net::detail
