// WebSocket: the dial and the opening handshake, the guard over the bytes from the peer,
// reading, writing and the closing handshake.

#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include "lib/net/transport_internal.hpp"

namespace zelkora::net {

namespace detail {

namespace {

namespace websocket = beast::websocket;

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

// Whether a peer may close with `code`: the codes of the protocol and those registered since,
// and the ranges for libraries and applications. Any other fails the connection.
bool ValidCloseCode(unsigned code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// Follows the bytes the peer sends, for what the WebSocket library does not check: the head
// of the upgrade's answer, then either the body of a refusal (cut at kMaxRefusalBody) or the
// frames, whose 64-bit lengths must have their top bit clear and whose close codes must be
// ones a peer may send.
class PeerScan {
public:
    // A fault found in the next `n` bytes. A close code a peer may not send is made 0 in
    // place, which the library takes for what it is: it fails the connection with 1002. The
    // two bytes of a code are handed on together, so that the second can decide for both:
    // when the first one ends a read that `may_hold`, it is held back (Held) for the next.
    error_code Feed(unsigned char* p, size_t n, bool may_hold) {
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
            } else if (close_left_ > 0) {
                if (close_.empty() && close_left_ >= 2 && i + 1 == n && may_hold) {
                    held_ = p[i];
                    fed_ += i;
                    return {};
                }
                CloseByte(p + i++);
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
    // Whether the last Feed held its last byte back, and that byte, once: it goes first in
    // the next read.
    bool Holding() const { return held_.has_value(); }
    std::optional<unsigned char> Held() { return std::exchange(held_, std::nullopt); }
    // The code and reason of the peer's close frame as it sent them, once one has passed
    // whole.
    std::optional<std::pair<int, std::string>> PeerClose() const {
        if (close_.size() < 2 || close_left_ > 0) return std::nullopt;
        int code =
            static_cast<unsigned char>(close_[0]) << 8 | static_cast<unsigned char>(close_[1]);
        return std::pair(code, close_.substr(2));
    }
    uint64_t Fed() const { return fed_; }
    // Where the frame at fault begins, counted from the first byte.
    uint64_t FrameAt() const { return frame_at_; }
    // Whether the next message, in the order they arrive, is all in its first frame. Asked
    // once for each message, once a read of it has returned: its first frame's head has been
    // through here by then.
    bool NextMessageInOneFrame() {
        if (starts_.empty()) return true;
        bool one = starts_.front();
        starts_.pop_front();
        return one;
    }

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
        unsigned opcode = head_[0] & 0x0f;
        if (opcode == 1 || opcode == 2) starts_.push_back((head_[0] & 0x80) != 0);
        // A masked frame from the server is refused before its payload is looked at.
        if (opcode == 8 && (head_[1] & 0x80) == 0 && len <= 125) {
            close_.clear();
            close_left_ = len;
        } else {
            skip_ = len;
        }
        have_ = 0;
        return {};
    }

    // One byte of a close frame's payload, where the first byte of a code still is when the
    // second arrives.
    void CloseByte(unsigned char* at) {
        if (close_.empty()) code_at_ = at;
        close_ += static_cast<char>(*at);
        --close_left_;
        if (close_.size() != 2) return;
        unsigned code =
            static_cast<unsigned char>(close_[0]) << 8 | static_cast<unsigned char>(*at);
        if (!ValidCloseCode(code)) *code_at_ = *at = 0;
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
    // The payload of the last close frame as the peer sent it, the part still to come, and
    // where its code's first byte was put (in the read under way).
    std::string close_;
    uint64_t close_left_ = 0;
    unsigned char* code_at_ = nullptr;
    std::optional<unsigned char> held_;
    // The first frames of messages seen and not yet asked about: whether each is final. Beast
    // reads little past the frame it delivers, so only a few wait here.
    std::deque<bool> starts_;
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
    PeerScan& scan() noexcept { return scan_; }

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
                // A byte held back from the last read goes first, the new ones behind it.
                size_t front = 0;
                if (asio::buffer_size(b) > 0) {
                    if (auto held = scan_.Held()) {
                        asio::buffer_copy(b, asio::buffer(&*held, 1));
                        front = 1;
                    }
                }
                beast::buffers_suffix<Buffers> rest(b);
                rest.consume(front);
                next_.async_read_some(
                    rest, asio::bind_executor(ex, [this, b, front, h = std::move(h)](
                                                      error_code ec, size_t n) mutable {
                        n += front;
                        size_t good = 0;
                        // What came back is not held back again: a read with room for that
                        // byte alone would never end.
                        bool may_hold = front == 0;
                        if (auto fault = ec ? error_code() : Scan(b, n, may_hold, good)) {
                            if (good > 0) {
                                pending_ = fault;
                                n = good;
                            } else {
                                ec = fault;
                            }
                        } else if (!ec && scan_.Holding()) {
                            n -= 1;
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
    error_code Scan(const Buffers& buffers, size_t n, bool may_hold, size_t& good) {
        uint64_t from = scan_.Fed();
        for (auto it = asio::buffer_sequence_begin(buffers);
             n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
            asio::mutable_buffer b = *it;
            size_t k = std::min(n, b.size());
            if (auto ec =
                    scan_.Feed(static_cast<unsigned char*>(b.data()), k, may_hold && k == n)) {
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
    // The reason is the peer's own text, kept whole (a NUL too, and bytes that are not UTF-8
    // when the library did not check it): whatever shows the error makes its controls and
    // those bytes visible, the error line and the log alike, so escaping it here would show
    // it escaped twice there.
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
    // One limit on the whole dial, from the TCP connect to the upgrade's answer, in place of
    // the stage limits of an exchange.
    RequestTimer whole(t->ioc, op, t->cfg.websocket_handshake_timeout, Abort::WebSocketHandshake);
    auto conn = co_await Dial(t, op, *target, DialLimits{});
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
        // A 101 that is no WebSocket upgrade: a wrong accept key, no Upgrade or Connection
        // field, an upgrade to another protocol.
        if (ec == websocket::error::upgrade_declined ||
            ec == websocket::condition::handshake_failed) {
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

// Address space of its own, grown as it fills: pages are taken as they are written and all
// given back when it goes, never left with the heap. Growing moves the pages, not their bytes.
class Pages {
public:
    Pages() = default;
    ~Pages() {
        if (data_) munmap(data_, size_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    // Makes the region `size` bytes long, keeping what it holds; errno's value on failure.
    int Resize(size_t size) {
        void* p = data_ ? mremap(data_, size_, size, MREMAP_MAYMOVE)
                        : mmap(nullptr, size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return errno;
        data_ = static_cast<char*>(p);
        size_ = size;
        return 0;
    }
    char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

awaitable<Result<WebSocketMessage>> WsReadTask(Transport::Impl* t, WsPtr st) {
    OpPtr op = st->op;
    if (op->abort != Abort::None) co_return Fail(op->AbortError());
    error_code ec;
    WebSocketMessage m;
    CloseWatch watch(t->ioc, st);
    auto hint = [&] { return st->Visit([](auto& w) { return w.read_size_hint(kReadBuffer); }); };
    auto read_some = [&](char* at, size_t room) {
        return st->Visit(
            [&](auto& w) { return w.async_read_some(asio::buffer(at, room), Await(ec)); });
    };
    auto message_done = [&] { return st->Visit([](auto& w) { return w.is_message_done(); }); };
    // Read as it arrives: a whole-message read would reserve what a frame announces before any
    // of it is there. A message all in one frame is read into exactly its own size: the buffer
    // grows once, by what the frame still holds. A message in several frames that outgrows the
    // first read's buffer goes on in address space of its own that grows as it fills, copied
    // out once its size is known: a growing buffer would hold the old and the new one at each step,
    // and the freed ones would stay in the heap beside the message.
    m.data.resize(hint());
    size_t used = co_await read_some(m.data.data(), m.data.size());
    bool done = message_done();
    // Asked of every message, so that the next one gets its own answer.
    const bool one_frame =
        ec || st->Visit([](auto& w) { return w.next_layer().scan().NextMessageInOneFrame(); });
    while (!done && !ec) {
        if (used == m.data.size()) {
            if (!one_frame) break;
            m.data.resize(used + hint());
        }
        used += co_await read_some(m.data.data() + used, m.data.size() - used);
        done = message_done();
    }
    if (!done && !ec) {
        Pages rest;
        auto no_memory = [](int err) {
            return MakeError(ErrorKind::Other,
                             "websocket: no memory for a message in several frames", "read", err);
        };
        // Doubled when full, so that the region stays within twice the message and is moved
        // a few times only; never past a byte more than the largest message, so that a read
        // never gets an empty buffer.
        auto grow = [&] {
            size_t want = std::max(used + hint(), 2 * rest.size());
            return rest.Resize(std::min<size_t>(want, kMaxWebSocketMessage + 1));
        };
        if (int err = grow()) co_return Fail(no_memory(err));
        std::memcpy(rest.data(), m.data.data(), used);
        std::string().swap(m.data);
        while (!done && !ec) {
            if (used == rest.size()) {
                if (int err = grow()) co_return Fail(no_memory(err));
            }
            used += co_await read_some(rest.data() + used, rest.size() - used);
            done = message_done();
        }
        // The room the message did not fill goes before the copy is made beside it.
        if (!ec && used < rest.size()) rest.Resize(used);
        if (!ec) m.data.assign(rest.data(), used);
    } else {
        m.data.resize(used);
    }
    if (!ec) {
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
        co_return Fail(CloseError(code, std::string(why.reason.data(), why.reason.size())));
    }
    // A close frame whose code the peer may not send: the library answered 1002 and keeps no
    // reason. Its failure says so, or, when TCP or TLS ended badly after the answer, that end;
    // either way the read reports the frame as the peer sent it.
    if (auto close = st->Visit([](auto& w) { return w.next_layer().scan().PeerClose(); });
        close && (ec == websocket::error::bad_close_code ||
                  ec.category() != make_error_code(websocket::error::closed).category())) {
        co_return Fail(CloseError(close->first, close->second));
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

}  // namespace detail

using namespace detail;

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
