#pragma once

// The event-stream scanner: turns a streamed response body into server-sent events, and
// closes a stream on which nothing arrives for an idle time-out.
//
//   auto scanner = sse::NewScanner(std::move(body), sse::WithIdleTimeout(20s));
//   for (;;) {
//       auto ev = scanner->Next();
//       if (!ev) break;  // errors::Is(ev.error(), sse::ErrEndOfStream()) for a clean end
//       use(ev->Name, ev->Data);
//   }
//   scanner->Close();
//
// Only a line feed ends a line (one carriage return before it is dropped); comments and the
// fields other than "event" and "data" are skipped. A line, and the data of one event, may
// hold at most kMaxFrame bytes, so that a misbehaving server cannot exhaust memory.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/net/net.hpp"

namespace zelkora::sse {

using Duration = std::chrono::nanoseconds;

// The most bytes of one line (its line feed counted) and of the data of one event.
inline constexpr size_t kMaxFrame = 16 * 1024 * 1024;

// One event: the value of its last "event" field, and the values of its "data" fields joined
// by line feeds (at least one data field was seen, possibly empty).
struct Event {
    std::string Name;
    std::string Data;
};

// The stream ended with no event pending. A sentinel: recognise it with errors::Is.
const Err& ErrEndOfStream();
// A line or an event's data above kMaxFrame: "sse: frame exceeds size limit". A sentinel.
const Err& ErrFrameTooLarge();

class Scanner;
// An operation on a scanner, applied by NewScanner before the stream is read.
using Option = std::function<void(Scanner&)>;

// Closes the body when no bytes arrive for `d`, counting from NewScanner; every read that
// delivers bytes (comments and partial lines too) starts the countdown again. Zero or less:
// no supervision, the stream may stay silent forever.
Option WithIdleTimeout(Duration d);

class Scanner {
public:
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The next event; ErrEndOfStream once the stream ended with nothing pending (an event
    // pending at the end is delivered first), ErrFrameTooLarge, or the read failure (the idle
    // close, a cut body, cancellation), which drops the pending event. For one reading thread.
    Result<Event> Next();

    // Closes the body; a Next blocked on another thread fails. Later calls do nothing.
    void Close();

private:
    friend Option WithIdleTimeout(Duration d);
    friend std::unique_ptr<Scanner> NewScannerWith(std::unique_ptr<net::BodyStream> body,
                                                   std::vector<Option> options);
    explicit Scanner(std::unique_ptr<net::BodyStream> body);

    Err readLine(std::string_view& line, bool& any);

    std::unique_ptr<net::BodyStream> body_;
    Duration idleTimeout_{0};
    // The piece of the body being read, the read position in it, and a line that spans
    // pieces.
    std::string piece_;
    size_t pos_ = 0;
    std::string line_;
    bool ended_ = false;
    std::atomic<bool> closed_{false};
};

// The scanner over `body`, which it owns and closes; `options` in the order given.
std::unique_ptr<Scanner> NewScannerWith(std::unique_ptr<net::BodyStream> body,
                                        std::vector<Option> options);

template <class... O>
std::unique_ptr<Scanner> NewScanner(std::unique_ptr<net::BodyStream> body, O... options) {
    return NewScannerWith(std::move(body), std::vector<Option>{Option(std::move(options))...});
}

}  // namespace zelkora::sse
