// The event-stream scanner over an in-memory body. The first byte says how the body is cut
// into reads (its low five bits: the size of the first read, each later read one byte longer
// up to that size again) and whether it ends cleanly or breaks off (its top bit); the rest is
// the stream. Property: the events and the ending are the same as when the whole body comes
// in one read.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "lib/net/error.hpp"
#include "lib/sse/sse.hpp"

namespace {

using namespace zelkora;

class MemoryBody final : public net::BodyStream {
public:
    MemoryBody(std::string_view data, size_t first, bool cut)
        : data_(data), piece_(first), first_(first), cut_(cut) {}

    const net::Response& Head() const override { return head_; }
    Result<std::string> Read() override {
        if (closed_) return Fail(net::MakeError(net::ErrorKind::Closed, "closed"));
        if (at_ >= data_.size()) {
            return cut_ ? Fail(net::MakeError(net::ErrorKind::UnexpectedEof, "unexpected EOF"))
                        : Fail(net::MakeError(net::ErrorKind::Eof, "EOF"));
        }
        std::string out(data_.substr(at_, piece_));
        at_ += out.size();
        piece_ = piece_ >= 2 * first_ ? first_ : piece_ + 1;
        return out;
    }
    void SetIdleTimeout(net::Duration) override {}
    void Close() override { closed_ = true; }

private:
    net::Response head_;
    std::string_view data_;
    size_t piece_;
    size_t first_;
    bool cut_;
    size_t at_ = 0;
    bool closed_ = false;
};

struct Outcome {
    std::vector<sse::Event> events;
    std::string ending;
};

Outcome Scan(std::string_view stream, size_t first, bool cut) {
    auto scanner = sse::NewScanner(std::make_unique<MemoryBody>(stream, first, cut));
    Outcome out;
    for (;;) {
        auto ev = scanner->Next();
        if (!ev) {
            out.ending = errors::Text(ev.error());
            FUZZ_CHECK(cut || errors::Is(ev.error(), sse::ErrEndOfStream()));
            break;
        }
        out.events.push_back(std::move(*ev));
    }
    // The scanner stays at its end.
    FUZZ_CHECK(!scanner->Next().has_value());
    scanner->Close();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view stream = fuzz::Text(data + 1, size - 1);
    size_t first = (data[0] & 0x1f) + 1;
    bool cut = (data[0] & 0x80) != 0;

    Outcome whole = Scan(stream, std::max<size_t>(stream.size(), 1), cut);
    Outcome split = Scan(stream, first, cut);
    FUZZ_CHECK(split.ending == whole.ending);
    FUZZ_CHECK(split.events.size() == whole.events.size());
    for (size_t i = 0; i < whole.events.size(); ++i) {
        FUZZ_CHECK(split.events[i].Name == whole.events[i].Name);
        FUZZ_CHECK(split.events[i].Data == whole.events[i].Data);
    }
    return 0;
}
