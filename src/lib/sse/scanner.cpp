/*
 * Reads server-sent events from a body stream it owns. Next pulls lines through readLine, which
 * scans the current body piece with memchr and gathers a line that spans pieces in line_. It reads
 * a new piece only when the current one is used up. Next strips each line ending, skips comments,
 * joins data fields and keeps the last event name, returning the event at a blank line or at a
 * clean end. Close may run on another thread while Next blocks; the atomic flag lets only the
 * first call close the body, and the destructor calls it too.
 */
#include <cstring>

#include "lib/sse/sse.hpp"

namespace zelkora::sse {

const Err& ErrEndOfStream() {
    // A function-local static, so every call returns the same object, built on first use.
    static const Err e = errors::Plain("EOF");
    return e;
}

const Err& ErrFrameTooLarge() {
    static const Err e = errors::Plain("sse: frame exceeds size limit");
    return e;
}

Option WithIdleTimeout(Duration d) {
    // The option only records `d`; NewScannerWith hands it to the body afterwards, and only when
    // it is positive.
    return [d](Scanner& s) { s.idleTimeout_ = d; };
}

Scanner::Scanner(std::unique_ptr<net::BodyStream> body) : body_(std::move(body)) {}

Scanner::~Scanner() {
    Close();
}

std::unique_ptr<Scanner> NewScannerWith(std::unique_ptr<net::BodyStream> body,
                                        std::vector<Option> options) {
    // The constructor is private and reachable here only through friendship, so the scanner is
    // built with `new` rather than std::make_unique.
    std::unique_ptr<Scanner> s(new Scanner(std::move(body)));
    for (auto& option : options) {
        // An empty std::function is skipped rather than called.
        if (option) option(*s);
    }
    // The body's own idle countdown, re-armed by every read that delivers bytes.
    if (s->idleTimeout_ > Duration::zero()) s->body_->SetIdleTimeout(s->idleTimeout_);
    return s;
}

void Scanner::Close() {
    // exchange returns the earlier value, so only the first caller reaches body_->Close, even when
    // two threads race.
    if (closed_.exchange(true)) return;
    body_->Close();
}

// Reads up to and including the next line feed. `line` views the current piece when the line
// lies within it, else the gathered copy; it stays valid until the next call. `any` tells
// whether bytes were read. The error is null, ErrEndOfStream (with a last line that has no
// line feed), ErrFrameTooLarge or the body's read failure.
Err Scanner::readLine(std::string_view& line, bool& any) {
    line_.clear();
    any = false;
    for (;;) {
        if (pos_ < piece_.size()) {
            const char* start = piece_.data() + pos_;
            size_t avail = piece_.size() - pos_;
            any = true;
            // Example: with piece "ab\ncd" at pos_ 0, n is 3, `line` views "ab\n" and pos_ becomes
            // 3. The next call finds no line feed in "cd", copies it into line_ and reads another
            // piece.
            if (const void* lf = std::memchr(start, '\n', avail)) {
                size_t n = static_cast<const char*>(lf) - start + 1;
                // The line feed counts toward the limit, so a line of exactly kMaxFrame bytes with
                // its line feed is accepted.
                if (line_.size() + n > kMaxFrame) return ErrFrameTooLarge();
                pos_ += n;
                // When no earlier piece contributed, the line is viewed in place without a copy.
                if (line_.empty()) {
                    line = std::string_view(start, n);
                } else {
                    line_.append(start, n);
                    line = line_;
                }
                return nullptr;
            }
            // The check comes before the append, so line_ never grows past kMaxFrame.
            if (line_.size() + avail > kMaxFrame) return ErrFrameTooLarge();
            line_.append(start, avail);
            pos_ = piece_.size();
        }
        // Exposes what was gathered so far, so that at the end of the stream the caller still sees
        // a last line that has no line feed.
        line = line_;
        // Once the body has reported its end, no more reads are made. Later calls find line_ empty
        // and return ErrEndOfStream again.
        if (ended_) return ErrEndOfStream();
        auto piece = body_->Read();
        if (!piece) {
            const net::NetError* n = net::FindNetError(piece.error());
            // Only the Eof kind counts as a clean end. Any other read failure is returned
            // unchanged.
            if (n && n->kind == net::ErrorKind::Eof) {
                ended_ = true;
                return ErrEndOfStream();
            }
            return piece.error();
        }
        piece_ = std::move(*piece);
        pos_ = 0;
    }
}

Result<Event> Scanner::Next() {
    Event ev;
    bool seen = false;
    for (;;) {
        std::string_view line;
        bool any = false;
        Err err = readLine(line, any);
        // An oversized line or event fails at once, even with an event pending.
        if (err == ErrFrameTooLarge()) return Fail(err);
        // `any` can be true together with an error, so a last line without a line feed is still
        // parsed before the error is handled.
        if (any) {
            if (line.ends_with('\n')) line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // A blank line delivers the event only after a data field. Otherwise it clears the
            // event, which drops a name that had no data.
            if (line.empty()) {
                if (seen) return ev;
                ev = Event{};
            } else if (line.front() != ':') {
                size_t colon = line.find(':');
                // With no colon, the whole line is the field name and the value is empty, so a
                // bare "data" adds an empty data line.
                std::string_view field = line.substr(0, colon);
                std::string_view value;
                if (colon != std::string_view::npos) {
                    value = line.substr(colon + 1);
                    if (value.starts_with(' ')) value.remove_prefix(1);
                }
                if (field == "data") {
                    // The +1 counts the line feed that joins data lines. Counting it for the first
                    // line too keeps the check simple.
                    if (ev.Data.size() + value.size() + 1 > kMaxFrame)
                        return Fail(ErrFrameTooLarge());
                    if (seen) ev.Data += '\n';
                    ev.Data += value;
                    seen = true;
                } else if (field == "event") {
                    ev.Name = std::string(value);
                }
            }
        }
        if (!err) continue;
        // An event pending at a clean end is delivered first. The next call finds ended_ set and
        // returns ErrEndOfStream.
        if (err == ErrEndOfStream() && seen) return ev;
        // Any other failure drops the pending event.
        return Fail(err);
    }
}

}  // namespace zelkora::sse
