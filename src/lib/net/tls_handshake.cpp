// TLS with the origin: the client contexts (verifying or not) and the handshake.

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "lib/net/tls_library.hpp"
#include "lib/net/transport_internal.hpp"

namespace zelkora::net {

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

namespace detail {

awaitable<Result<void>> Handshake(Transport::Impl* t, OpPtr op, ConnPtr conn,
                                  const DialTarget& target, Duration limit) {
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
    StageTimer stage(t->ioc, op, limit);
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

}  // namespace detail

}  // namespace zelkora::net
