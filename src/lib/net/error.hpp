#pragma once

// The transport's failure value: a plain error node (no code) whose fields let the client
// layer classify a failure without reading its text.

#include <string>

#include "lib/errors/errors.hpp"

namespace zelkora::net {

enum class ErrorKind {
    Other,
    BadURL,            // a URL that does not parse, or an unsupported scheme
    DNS,               // the host name does not resolve ("no such host")
    Refused,           // ECONNREFUSED
    Reset,             // ECONNRESET
    BrokenPipe,        // EPIPE
    Unreachable,       // ENETUNREACH, EHOSTUNREACH
    Timeout,           // dial, TLS handshake, request time-out or stream idle time-out
    TLS,               // the TLS handshake failed for another reason than the certificate
    Certificate,       // the peer's certificate was not accepted
    Canceled,          // the request's context was cancelled
    Deadline,          // the request's context passed its deadline
    Eof,               // a clean end: the body is complete, or no answer had begun
    UnexpectedEof,     // the connection ended inside a message (a body cut short)
    Proxy,             // the proxy could not be reached or refused the tunnel
    Protocol,          // a malformed HTTP message
    TooManyRedirects,  // "stopped after 10 redirects"
    Closed,            // the stream or connection was closed by our side
    WebSocketClosed,   // the peer closed the WebSocket (see close_code)
    BadHandshake,      // the WebSocket upgrade was refused
    TooLarge,          // a body past the caller's limit
};

class NetError final : public errors::ErrorNode {
public:
    ErrorKind kind = ErrorKind::Other;
    // The operation that failed: "dial", "read", "write", "lookup", "proxyconnect", "tls",
    // "redirect", "parse", "websocket"; empty when none applies.
    std::string op;
    // The system error number (Linux numbering), 0 when none.
    int sys_errno = 0;
    // True for every kind of time-out, a passed context deadline included.
    bool timeout = false;
    // The status of the response head that had arrived when the failure happened (a body
    // that broke off, a redirect that was not followed); 0 when no response arrived.
    int status = 0;
    // The close code sent by the peer (WebSocketClosed; 1006 for a connection that ended
    // without a close frame); 0 otherwise.
    int close_code = 0;
    std::string message;

    std::string Text() const override { return message; }
    bool ResponseArrived() const { return status != 0; }
};

// Builds a transport failure.
Err MakeError(ErrorKind kind, std::string message, std::string op = {}, int sys_errno = 0);

// The first transport failure in the chain of `e` (causes and members, depth first), or null.
const NetError* FindNetError(const Err& e);

}  // namespace zelkora::net
