#include "shared/logstream/logstream.hpp"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/net/error.hpp"

namespace zelkora::logstream {

namespace {

// How the reading task ended: a failed read, or a failed write of a line (no error when the
// reader of standard output has gone away).
struct Ending {
    bool write = false;
    Err err;
};

// The one-slot queue between the reading task and Run. The first ending is kept; putting
// never blocks, so the task can finish after Run stopped waiting.
class Slot {
public:
    void put(Ending e) {
        {
            std::lock_guard lock(mu_);
            if (!item_) item_ = std::move(e);
        }
        cv_.notify_all();
    }
    void wake() {
        {
            std::lock_guard lock(mu_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    // The ending, or nothing once woken first.
    std::optional<Ending> wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return item_ || woken_; });
        return item_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Ending> item_;
    bool woken_ = false;
};

constexpr uint16_t kNormalClosure = 1000;
constexpr int kGoingAway = 1001;

// True when `fd` is a pipe or socket whose reading end has gone away.
bool readerGone(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

LokiStreamer::LokiStreamer(printer::Printer<Stream> pntr, log::Logger logger)
    : pntr(std::move(pntr)),
      logger(std::move(logger)),
      out_(STDOUT_FILENO, "/dev/stdout", outstream::ClosedPipe::Report) {}

LokiStreamer::~LokiStreamer() {
    Wait();
}

void LokiStreamer::Wait() {
    outstream::JoinOrExit(reader_, &out_, 0);
}

LokiStreamer NewLokiStreamer(printer::Printer<Stream> printer, std::optional<log::Logger> logger) {
    return LokiStreamer(std::move(printer), logger ? std::move(*logger) : log::Default());
}

Err LokiStreamer::Run(const context::Context& ctx, net::WebSocket& connection) {
    // A line that standard output does not take is given up when the context ends, so that
    // the reading task ends and can be joined whatever the reader of the output does.
    out_ = outstream::FdWriter(STDOUT_FILENO, "/dev/stdout", outstream::ClosedPipe::Report, ctx);
    auto slot = std::make_shared<Slot>();
    reader_ = context::Task([this, slot, &connection] {
        while (true) {
            auto message = connection.Read();
            if (!message) return slot->put({false, message.error()});
            auto frame = decodeFrame(message->data);
            // Decoded, the frame holds its own texts: its bytes go before its lines are built
            // (swapped out, since assigning an empty string would keep the allocation).
            std::string().swap(message->data);
            if (!frame) continue;
            if (Err err = printMessage(*frame)) {
                return slot->put({true, readerGone(out_.fd()) ? nullptr : err});
            }
        }
    });
    uint64_t id = ctx.OnDone([slot] { slot->wake(); });
    std::optional<Ending> ending = slot->wait();
    ctx.RemoveOnDone(id);

    // Cancelled, or no line can be written any more: we end the stream. The send may fail on a
    // connection that is going down; the caller closes it anyway. A line given up because of
    // the cancellation may have won the race to the slot: cancellation wins.
    if (!ending || ending->write) {
        (void)connection.WriteClose(kNormalClosure);
        return ending && !ctx.Done() ? ending->err : nullptr;
    }
    const net::NetError* ne = net::FindNetError(ending->err);
    if (ne && ne->kind == net::ErrorKind::WebSocketClosed &&
        (ne->close_code == kNormalClosure || ne->close_code == kGoingAway)) {
        logger.Debug("Loki connection closed", {log::Error("error", ending->err)});
        return nullptr;
    }
    logger.Debug("Loki connection read failed", {log::Error("error", ending->err)});
    return ending->err;
}

Err LokiStreamer::printFrame(std::string_view bytes) {
    auto frame = decodeFrame(bytes);
    return frame ? printMessage(*frame) : nullptr;
}

std::optional<LokiTailMessage> LokiStreamer::decodeFrame(std::string_view bytes) {
    auto frame = codec::FromJSON<LokiTailMessage>(bytes);
    if (!frame) {
        logger.Warn("Malformed Loki frame, skipping", {log::Error("error", frame.error())});
        return std::nullopt;
    }
    return std::move(*frame);
}

Err LokiStreamer::printMessage(const LokiTailMessage& frame) {
    const printer::Styler& styler = pntr.Styler();
    for (const LokiStream& stream : frame.Streams) {
        std::string prefix;
        auto id = stream.Stream.find("service_instance_id");
        if (id != stream.Stream.end() && !id->second.empty()) {
            prefix = styler.GreenBold("[" + id->second + "] ");
        }
        std::string labels = formatLabels(stream.Stream);
        for (const LokiValue& value : stream.Values) {
            auto time = parseLokiTimestamp(value.Timestamp);
            std::string when =
                time ? timefmt::FormatRFC3339(*time) : printer::EscapeControls(value.Timestamp);
            // The line is the workload's own output and stays as it is; what frames it comes
            // from the answer and shows its controls escaped. One gather write a line, of any
            // size: a line is never copied, and never torn by another writer of the same file.
            const std::string_view parts[] = {prefix, " ", when,       " ",
                                              labels, " ", value.Line, "\n"};
            if (Err err = out_.writeJoined(parts)) return err;
        }
    }
    return nullptr;
}

std::string LokiStreamer::formatLabels(const std::map<std::string, std::string>& labels) const {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        if (!first) text += ", ";
        first = false;
        text += pntr.Styler().Color(name, printer::sgr::Blue);
        text += "=\"";
        text += printer::EscapeControls(value);
        text += '"';
    }
    text += '}';
    return text;
}

std::optional<timefmt::Time> parseLokiTimestamp(std::string_view text) {
    if (text.empty()) return timefmt::Time();
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        if (n > (kMax - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    // Counts beyond 2^63 lie after 2262: split, so that no signed nanosecond count overflows.
    constexpr uint64_t kPerSecond = 1'000'000'000;
    return timefmt::Time::FromUnix(static_cast<int64_t>(n / kPerSecond),
                                   static_cast<int64_t>(n % kPerSecond));
}

}  // namespace zelkora::logstream

namespace zelkora::codec {

Node Codec<logstream::LokiValue>::Encode(const logstream::LokiValue& v, Format f) {
    return Node::Array(
        {Codec<std::string>::Encode(v.Timestamp, f), Codec<std::string>::Encode(v.Line, f)});
}

errors::Result<void> Codec<logstream::LokiValue>::Decode(const Node& n, logstream::LokiValue& out,
                                                         Format f, const DecodeOptions& o) {
    out = {};
    if (n.is_null()) return {};
    if (n.kind != Node::Kind::Array) return errors::Fail(detail::Mismatch(n, "list", f));
    std::string* parts[] = {&out.Timestamp, &out.Line};
    for (size_t i = 0; i < 2 && i < n.items.size(); ++i) {
        auto r = Codec<std::string>::Decode(n.items[i], *parts[i], f, o);
        if (!r) return errors::Fail(detail::AtIndex(r.error(), i, n.items[i], f));
    }
    return {};
}

bool Codec<logstream::LokiValue>::Read(detail::JSONReader& r, logstream::LokiValue& out,
                                       const DecodeOptions& o) {
    out = {};
    if (r.Peek() != detail::JSONReader::Next::Array) return false;
    std::string* parts[] = {&out.Timestamp, &out.Line};
    size_t i = 0;
    return r.Array([&] {
        if (i >= 2) return r.Skip();
        return detail::ReadWith<Codec<std::string>>(r, *parts[i++], o);
    });
}

}  // namespace zelkora::codec
