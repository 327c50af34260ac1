// The scanner over an in-memory body (every case also fed one byte per read), then over real
// streams of the end-to-end suite's fake orchestrator: idle supervision, Close and
// cancellation.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "client/testdata/fake_orchestrator.hpp"
#include "lib/sse/sse.hpp"

// Scripts are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::sse {
namespace {

using namespace std::chrono_literals;

// A body that hands out `data` (which outlives it) in pieces of `piece` bytes (before
// `large_until`, in pieces of 64 KiB), then ends with `end`.
class MemoryBody final : public net::BodyStream {
public:
    // `piece` must be at least 1, or the reads would make no progress.
    MemoryBody(std::string_view data, size_t piece, Err end, size_t large_until = 0)
        : data_(data), piece_(piece), large_until_(large_until), end_(std::move(end)) {}

    const net::Response& Head() const override { return head_; }
    Result<std::string> Read() override {
        // After Close, reads fail with the Closed kind, so a Next after Close fails instead of
        // finding data.
        if (closed_) return Fail(net::MakeError(net::ErrorKind::Closed, "closed"));
        // The end error is returned again on every read past the data, so repeated calls to Next
        // keep seeing the same end.
        if (at_ >= data_.size()) return Fail(end_);
        // Example: with large_until = kMaxFrame - 65536 and piece 1, reads hand out 64 KiB pieces
        // up to that offset, then single bytes.
        std::string_view out = at_ < large_until_
                                   ? data_.substr(at_, std::min<size_t>(65536, large_until_ - at_))
                                   : data_.substr(at_, piece_);
        at_ += out.size();
        return std::string(out);
    }
    // Records every duration passed, so a test can check that zero and negative time-outs never
    // reach the body.
    void SetIdleTimeout(net::Duration d) override { idle.push_back(d); }
    void Close() override {
        closed_ = true;
        ++closes;
    }

    std::vector<net::Duration> idle;
    int closes = 0;

private:
    net::Response head_;
    std::string_view data_;
    size_t piece_;
    size_t large_until_;
    size_t at_ = 0;
    Err end_;
    bool closed_ = false;
};

// The Eof kind, which the scanner turns into ErrEndOfStream.
Err CleanEnd() {
    return net::MakeError(net::ErrorKind::Eof, "EOF", "read");
}
// The UnexpectedEof kind, which the scanner passes on as a failure that drops the pending event.
Err Cut() {
    return net::MakeError(net::ErrorKind::UnexpectedEof, "unexpected EOF", "read");
}

struct Case {
    std::string name;
    std::string stream;
    std::vector<Event> events;
    std::string last = "EOF";  // the text of the failure after the events
    bool cut = false;          // the body breaks off instead of ending
};

std::vector<Case> Cases() {
    const std::string long_value(kMaxFrame - 7, 'x');  // "data: " + value + "\n" = the limit
    const std::string half(kMaxFrame / 2 - 1, 'a');    // two halves add up to the limit - 1
    const std::string limit_text = "sse: frame exceeds size limit";
    // In "data at the limit", the second data line passes the check with (kMaxFrame/2 - 1) +
    // kMaxFrame/2 + 1 = kMaxFrame bytes exactly. One more 'a' makes kMaxFrame + 1, which fails.
    return {
        {"two data lines", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
        {"named event", "event: sample\ndata: {}\n\n", {{"sample", "{}"}}},
        {"no blank after colon", "data:x\n\n", {{"", "x"}}},
        {"two blanks keep one", "data:  x\n\n", {{"", " x"}}},
        {"bare field name", "data\n\n", {{"", ""}}},
        {"CRLF and inner CR", "event: s\r\ndata: a\rb\r\n\r\n", {{"s", "a\rb"}}},
        {"comments skipped", ": ping\ndata: a\n:\n\n", {{"", "a"}}},
        {"name without data is dropped", "event: lost\n\ndata: a\n\n", {{"", "a"}}},
        {"id, retry and unknown fields", "id: 1\nretry: 5\nData: y\ndata: a\n\n", {{"", "a"}}},
        {"last name wins, empty empties", "event: a\nevent:\ndata: x\n\n", {{"", "x"}}},
        {"two events", "data: 1\n\nevent: e\ndata: 2\n\n", {{"", "1"}, {"e", "2"}}},
        {"end after data line", "data: a\n", {{"", "a"}}},
        {"end inside the last line", "event: e\ndata: a", {{"e", "a"}}},
        {"empty stream", "", {}},
        {"blank lines only", "\n\r\n\n", {}},
        {"cut drops the pending event",
         "data: a\n\ndata: b\n",
         {{"", "a"}},
         "unexpected EOF",
         true},
        {"line at the limit", "data: " + long_value + "\n\n", {{"", long_value}}},
        {"line one past the limit", "data: " + long_value + "x\n\n", {}, limit_text},
        {"line past the limit without its end", "data: " + long_value + "xx", {}, limit_text},
        {"data at the limit",
         "data: " + half + "\ndata: " + half + "a\n\n",
         {{"", half + "\n" + half + "a"}}},
        {"data one past the limit", "data: " + half + "\ndata: " + half + "aa\n\n", {}, limit_text},
    };
}

// Fed one byte per read, the streams at the size limit take their first 16 MiB less 64 KiB
// in larger pieces (byte by byte they would take a minute under the sanitizers); the limit
// itself is still crossed one byte at a time.
TEST(Scanner, ReadsEventsWholeAndBytewise) {
    for (const auto& c : Cases()) {
        for (bool bytewise : {false, true}) {
            std::string label = c.name + (bytewise ? " (one byte per read)" : "");
            // Whole: the entire stream comes in one read; max with 1 keeps the empty stream's
            // piece size positive.
            size_t piece = bytewise ? 1 : std::max<size_t>(c.stream.size(), 1);
            size_t large_until =
                bytewise && c.stream.size() > kMaxFrame / 2 ? kMaxFrame - 65536 : 0;
            auto s = NewScanner(std::make_unique<MemoryBody>(
                c.stream, piece, c.cut ? Cut() : CleanEnd(), large_until));
            for (const auto& want : c.events) {
                auto ev = s->Next();
                ASSERT_TRUE(ev) << label << ": " << errors::Text(ev.error());
                EXPECT_EQ(ev->Name, want.Name) << label;
                // The contents are compared with EXPECT_TRUE, so a failure does not print strings
                // of up to 16 MiB. The size check shows how they differ.
                EXPECT_EQ(ev->Data.size(), want.Data.size()) << label;
                EXPECT_TRUE(ev->Data == want.Data) << label;
            }
            auto end = s->Next();
            ASSERT_FALSE(end) << label << ": one event too many";
            EXPECT_EQ(errors::Text(end.error()), c.last) << label;
            // A cut body has the text "unexpected EOF" and matches neither sentinel.
            EXPECT_EQ(errors::Is(end.error(), ErrEndOfStream()), c.last == "EOF") << label;
            EXPECT_EQ(errors::Is(end.error(), ErrFrameTooLarge()), c.last != "EOF" && !c.cut)
                << label;
            // After a clean end, another Next keeps returning ErrEndOfStream.
            if (c.last == "EOF") {
                EXPECT_TRUE(errors::Is(s->Next().error(), ErrEndOfStream())) << label;
            }
        }
    }
}

TEST(Scanner, IdleTimeoutGoesToTheBodyAndCloseHappensOnce) {
    // Options apply in order, so the second WithIdleTimeout overrides the 1 s. Only a positive
    // value reaches SetIdleTimeout.
    for (auto d : {net::Duration(5s), net::Duration(0), net::Duration(-1s)}) {
        auto body = std::make_unique<MemoryBody>("", 1, CleanEnd());
        MemoryBody* raw = body.get();
        auto s = NewScanner(std::move(body), WithIdleTimeout(1s), WithIdleTimeout(d));
        EXPECT_EQ(raw->idle, d > net::Duration(0) ? std::vector<net::Duration>{d}
                                                  : std::vector<net::Duration>{});
        s->Close();
        // The second Close does nothing; `closes` stays at 1.
        s->Close();
        EXPECT_EQ(raw->closes, 1);
        // Next after Close reads the closed body, so it fails with the Closed kind rather than
        // ending cleanly.
        auto after = s->Next();
        ASSERT_FALSE(after);
        EXPECT_EQ(net::FindNetError(after.error())->kind, net::ErrorKind::Closed);
    }
}

// --- Against real streams -------------------------------------------------------------------

class LiveStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new client::testing::FakeOrchestrator();
        ASSERT_EQ(fake_->Start(), "");
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(fake_, nullptr); }

    // Scripts `stream` at a path of its own and opens it under `ctx`.
    std::unique_ptr<net::BodyStream> Open(client::testing::EventStream stream,
                                          const context::Context& ctx) {
        // Each stream gets a path of its own, so scripts from different tests do not overwrite one
        // another.
        stream.path = "/stream/" + std::to_string(++counter_);
        EXPECT_EQ(fake_->SSE(stream), nullptr);
        net::Request req;
        req.url = *net::Url::Parse(fake_->URL() + stream.path);
        auto body = transport_.Open(ctx, req);
        EXPECT_TRUE(body) << errors::Text(body.error());
        return body ? std::move(*body) : nullptr;
    }

    // Counts the events delivered and returns the first failure, which ends the stream.
    static Err Drain(Scanner& s, int& events) {
        for (;;) {
            auto ev = s.Next();
            if (!ev) return ev.error();
            ++events;
        }
    }

    static inline client::testing::FakeOrchestrator* fake_ = nullptr;
    net::Transport transport_{[] {
        net::TransportConfig c;
        c.proxy_env = net::ProxyEnv{};
        return c;
    }()};
    context::Context ctx_ = context::Context::Background();
    int counter_ = 0;
};

// One event, then 10 s of silence. The 300 ms idle time-out closes the body, so the second Next
// fails with the Timeout kind.
TEST_F(LiveStream, SilenceFailsThePendingNext) {
    auto s = NewScanner(Open({.pieces = {{"data: a\n\n"}}, .end = "silence", .silence = 10}, ctx_),
                        WithIdleTimeout(300ms));
    int events = 0;
    Err e = Drain(*s, events);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(errors::Text(e), "idle timeout: no data received for 300ms");
    EXPECT_EQ(net::FindNetError(e)->kind, net::ErrorKind::Timeout);
}

TEST_F(LiveStream, CommentsKeepAQuietStreamOpen) {
    // Comments every 100 ms for 1.2 s under a 300 ms idle time-out: the stream ends cleanly.
    auto s = NewScanner(Open({.pieces = {{"data: a\n"}, {": split \n", 0.1}, {"\n"}},
                              .end = "comments",
                              .every = 0.1,
                              .duration = 1.2},
                             ctx_),
                        WithIdleTimeout(300ms));
    // Every comment line delivers bytes and restarts the countdown, so silence never reaches 300
    // ms before the scripted end.
    int events = 0;
    Err e = Drain(*s, events);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(errors::Is(e, ErrEndOfStream())) << errors::Text(e);
}

// With zero or a negative time-out no timer runs. The 0.6 s of silence passes, and the stream then
// ends cleanly.
TEST_F(LiveStream, NoTimerWithoutAPositiveTimeout) {
    for (auto d : {net::Duration(0), net::Duration(-1ms)}) {
        auto s =
            NewScanner(Open({.pieces = {{"data: a\n\n"}}, .end = "silence", .silence = 0.6}, ctx_),
                       WithIdleTimeout(d));
        int events = 0;
        Err e = Drain(*s, events);
        EXPECT_EQ(events, 1);
        EXPECT_TRUE(errors::Is(e, ErrEndOfStream())) << errors::Text(e);
    }
}

// The body breaks off after "data: b", so event "b" is dropped and the failure keeps the
// UnexpectedEof kind.
TEST_F(LiveStream, CutBodyIsAFailureNotAnEnd) {
    auto s = NewScanner(Open({.pieces = {{"data: a\n\ndata: b\n"}}, .end = "cut"}, ctx_));
    int events = 0;
    Err e = Drain(*s, events);
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(errors::Is(e, ErrEndOfStream()));
    EXPECT_EQ(net::FindNetError(e)->kind, net::ErrorKind::UnexpectedEof);
}

TEST_F(LiveStream, CloseFromAnotherThreadAndCancellationEndABlockedNext) {
    for (bool cancel : {false, true}) {
        auto run = ctx_.WithCancel();
        auto s =
            NewScanner(Open({.pieces = {{"data: a\n\n"}}, .end = "silence", .silence = 10}, run));
        // The first event is read before the stopper starts, so the second Next is the one blocked
        // in the silence.
        ASSERT_TRUE(s->Next());
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            if (cancel) {
                run.Cancel();
            } else {
                s->Close();
                s->Close();
            }
        });
        auto blocked = s->Next();
        // Joined before any ASSERT can return, so the thread never outlives `s` and `run`, which
        // it captures by reference.
        stopper.join();
        ASSERT_FALSE(blocked);
        EXPECT_EQ(net::FindNetError(blocked.error())->kind,
                  cancel ? net::ErrorKind::Canceled : net::ErrorKind::Closed)
            << errors::Text(blocked.error());
        // A Close after cancellation, or after the two earlier Close calls, is allowed; only the
        // first call does anything.
        s->Close();
    }
}

}  // namespace
}  // namespace zelkora::sse
