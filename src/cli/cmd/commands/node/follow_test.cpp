// The live follow: renderers fed event bytes, and the follow loop over scripted streams with
// an injected sleep and clock, so that the back-off is checked without waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cli/cmd/commands/node/internal.hpp"
#include "lib/net/error.hpp"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::commands::node {
namespace {

using namespace std::chrono_literals;

// --- renderers --------------------------------------------------------------------------------

std::string pipelineSample(const char* ts, const char* execution = "e-1") {
    // A pipeline sample with two components; only "in" has latency (2 readings summing 0.004 s).
    // The line shows the time of day as written, so 10:00:00+02:00 prints as 10:00:00.
    return fmt::format(
        R"({{"timestamp": "2025-03-03T{}+02:00", "execution_id": "{}", "bytes_input": 2048,
            "bytes_output": 10, "components": [
              {{"path": "in", "stage": "input", "received": 5, "latency": {{"count": 2, "sum": 0.004}}}},
              {{"path": "out", "stage": "output", "sent": 4, "errors": 1}}]}})",
        ts, execution);
}

// The text line for pipelineSample: recv 5 comes from the input stage, sent 4 from the output
// stage, and err 1 is summed over the components. Latency is 0.004 / 2 = 2.00 ms, bytes_input 2048
// prints as 2.0 KiB, and the last field is the component count.
std::string pipelineLine(const char* ts) {
    return fmt::format("{}  recv 5  sent 4  err 1  lat 2.00ms  in 2.0 KiB  out 10 B  [2 comps]\n",
                       ts);
}

// Joins raw sample JSON strings with commas, in the given order, into a history payload carrying
// the connection state.
std::string pipelineHistory(const std::string& state, const std::vector<std::string>& samples) {
    return fmt::format(R"({{"connection_state": "{}", "samples": [{}]}})", state,
                       fmt::join(samples, ","));
}

struct RendererTest : ::testing::Test {
    void feed(followRenderer& r, const std::string& name, const std::string& data) {
        // A fatal assertion here returns only from this helper, so the message names the event
        // that failed.
        ASSERT_EQ(dispatch(r, name, data), nullptr) << name << " " << data;
    }
    std::string take() {
        std::string s = out.str();
        // Clearing the writer means each expectation sees only what was rendered since the
        // previous take.
        out.clear();
        return s;
    }
    outstream::StringWriter out;
};

TEST_F(RendererTest, PipelineTextAcrossReconnections) {
    pipelineFollowRenderer r(out, {}, "node-1", "p-1");
    // The window arrives newest first; it prints oldest first under the header.
    feed(r, "history",
         pipelineHistory("connected", {pipelineSample("10:00:02"), pipelineSample("10:00:00"),
                                       pipelineSample("10:00:01")}));
    // The header carries the history's connection state, so no separate state line follows it. The
    // samples come out sorted by timestamp.
    EXPECT_EQ(take(), "Following pipeline p-1 on node node-1 (connected) -- Ctrl-C to stop\n\n" +
                          pipelineLine("10:00:00") + pipelineLine("10:00:01") +
                          pipelineLine("10:00:02"));

    // After a reconnection the history repeats three printed samples and adds one.
    ASSERT_EQ(r.reconnecting(), nullptr);
    // The three earlier samples are still in the seen set, so only 10:00:03 prints. The mark comes
    // first because reconnecting() writes it at once, and the header is not repeated.
    feed(r, "history",
         pipelineHistory("connected", {pipelineSample("10:00:00"), pipelineSample("10:00:01"),
                                       pipelineSample("10:00:03"), pipelineSample("10:00:02")}));
    EXPECT_EQ(take(), "-- reconnecting --\n" + pipelineLine("10:00:03"));

    // A sample event is printed even when seen before.
    feed(r, "sample", pipelineSample("10:00:03"));
    EXPECT_EQ(take(), pipelineLine("10:00:03"));

    // A status prints a line only when the state changes: a repeated state prints nothing, and so
    // does an empty one. Disconnected and lost are marked as gaps.
    feed(r, "status", R"({"connection_state": "connected"})");
    feed(r, "status", R"({"connection_state": "disconnected"})");
    feed(r, "status", R"({"connection_state": "disconnected"})");
    feed(r, "status", R"({"connection_state": ""})");
    feed(r, "status", R"({"connection_state": "connected"})");
    feed(r, "status", R"({"connection_state": "lost"})");
    EXPECT_EQ(take(), "-- node disconnected (gap) --\n-- connected --\n-- node lost (gap) --\n");

    // A window that starts at 10:00:01 forgets 10:00:00 only; no second header.
    feed(r, "history",
         pipelineHistory("lost", {pipelineSample("10:00:01"), pipelineSample("10:00:04")}));
    // The first window's oldest sample, 10:00:01, prunes only 10:00:00 from the seen set. So
    // 10:00:04 prints, and the next window prints 10:00:00 again. The repeated lost state adds no
    // line.
    feed(r, "history", pipelineHistory("lost", {pipelineSample("10:00:00")}));
    EXPECT_EQ(take(), pipelineLine("10:00:04") + pipelineLine("10:00:00"));
}

TEST_F(RendererTest, SamplesOfOneInstant) {
    // Pipeline samples are told apart by execution; resource samples only by time.
    pipelineFollowRenderer p(out, {.NoHeader = true}, "n", "p");
    // Same timestamp but different executions gives two sample identities, so both print. NoHeader
    // drops the header.
    feed(p, "history",
         pipelineHistory("connected",
                         {pipelineSample("10:00:00", "e-1"), pipelineSample("10:00:00", "e-2")}));
    EXPECT_EQ(take(), pipelineLine("10:00:00") + pipelineLine("10:00:00"));
    feed(p, "history",
         pipelineHistory("connected",
                         {pipelineSample("10:00:00", "e-2"), pipelineSample("10:00:00", "e-3")}));
    // e-2 was already seen at 10:00:00, so only e-3 prints.
    EXPECT_EQ(take(), pipelineLine("10:00:00"));

    resourceFollowRenderer r(out, {}, "n-1");
    const char* a = R"({"timestamp": "2025-03-03T10:00:00Z", "cpu_percent": 1.25,
        "memory_used_bytes": 1024, "memory_capacity_bytes": 4096, "memory_percent": 25,
        "disk_used_bytes": 0, "disk_capacity_bytes": 1073741824, "disk_percent": 0})";
    const char* b = R"({"timestamp": "2025-03-03T10:00:00Z", "cpu_percent": 9})";
    // Both resource samples share one timestamp, yet both print because they arrive in one
    // history. Fields missing from b print as 0.0% and 0 B.
    feed(r, "history",
         fmt::format(R"({{"connection_state": "connected", "samples": [{}, {}]}})", a, b));
    // A CPU of 1.25 prints with one decimal as 1.2, and 1073741824 bytes print as 1.0 GiB.
    EXPECT_EQ(take(),
              "Following resource metrics for node n-1 (connected) -- Ctrl-C to stop\n\n"
              "10:00:00  CPU 1.2%  MEM 25.0% (1.0 KiB / 4.0 KiB)  DISK 0.0% (0 B / 1.0 GiB)\n"
              "10:00:00  CPU 9.0%  MEM 0.0% (0 B / 0 B)  DISK 0.0% (0 B / 0 B)\n");
    // A later history with the same timestamp prints nothing, because a resource sample is
    // identified by its time alone.
    feed(r, "history", fmt::format(R"({{"connection_state": "connected", "samples": [{}]}})", b));
    EXPECT_EQ(take(), "");
}

TEST_F(RendererTest, JSONLines) {
    // JSON output has no header and writes each sample and each state change as one compact line.
    pipelineFollowRenderer r(out, {.Format = "json"}, "n", "p");
    feed(r, "history", pipelineHistory("connected", {R"({"timestamp": "2025-03-03T10:00:00Z"})"}));
    ASSERT_EQ(r.reconnecting(), nullptr);
    feed(r, "history",
         pipelineHistory("connected", {R"({"timestamp": "2025-03-03T10:00:00Z"})",
                                       R"({"timestamp": "2025-03-03T10:00:01Z"})"}));
    feed(r, "status", R"({"connection_state": "disconnected"})");
    // Fields absent from the input are written with empty or zero values, in this key order.
    const std::string sample =
        R"("pipeline_id":"","execution_id":"","orchestration_errors":0,"bytes_input":0,"bytes_output":0})";
    EXPECT_EQ(take(), R"({"timestamp":"2025-03-03T10:00:00Z",)" + sample + "\n" +
                          R"({"connection_state":"connected"})"
                          "\n"
                          R"({"connection_state":"reconnecting"})"
                          "\n"
                          R"({"timestamp":"2025-03-03T10:00:01Z",)" +
                          sample + "\n" +
                          R"({"connection_state":"disconnected"})"
                          "\n");
}

// Names other than history, sample and status are ignored before their data is decoded. The three
// known names return a decode error that writeFailureOf does not count as a write failure.
TEST_F(RendererTest, IgnoredAndUndecodableEvents) {
    resourceFollowRenderer r(out, {}, "n");
    EXPECT_EQ(dispatch(r, "ping", "not json"), nullptr);
    EXPECT_EQ(dispatch(r, "", "not json"), nullptr);
    for (const char* name : {"history", "sample", "status"}) {
        Err e = dispatch(r, name, "{");
        EXPECT_NE(e, nullptr) << name;
        EXPECT_EQ(writeFailureOf(e), nullptr) << name;
    }
    EXPECT_EQ(take(), "");
}

// --- the follow loop --------------------------------------------------------------------------

// A body that hands out `data` in one piece, then ends with `end`; `onEnd` runs as it ends.
// With `block` set it waits at its end until closed.
class ScriptedBody final : public net::BodyStream {
public:
    ScriptedBody(std::string data, Err end, std::function<void()> onEnd, bool block)
        : data_(std::move(data)), end_(std::move(end)), onEnd_(std::move(onEnd)), block_(block) {}
    const net::Response& Head() const override { return head_; }
    Result<std::string> Read() override {
        // The first read returns all the data and empties it, so the next read reaches the end.
        if (!data_.empty()) return std::exchange(data_, {});
        // onEnd is taken out before it runs, so it fires only once.
        if (onEnd_) std::exchange(onEnd_, {})();
        std::unique_lock lock(mu_);
        if (block_) cv_.wait(lock, [&] { return closed_; });
        // A closed body reports Closed instead of its scripted end.
        if (closed_) return Fail(net::MakeError(net::ErrorKind::Closed, "closed"));
        return Fail(end_);
    }
    void SetIdleTimeout(net::Duration) override {}
    // Close wakes a read that is waiting at the end. Such a read only ends when the scanner is
    // closed.
    void Close() override {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    net::Response head_;
    std::string data_;
    Err end_;
    std::function<void()> onEnd_;
    bool block_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

Err statusError(int status) {
    return errors::Newf("metrics stream failed with status {}", status)->WithHTTPStatus(status);
}
// A clean end makes the follow reopen after one second with no reconnecting mark.
Err cleanEnd() {
    return net::MakeError(net::ErrorKind::Eof, "EOF", "read");
}
// A cut makes the follow print the reconnecting mark and back off.
Err cut() {
    return net::MakeError(net::ErrorKind::UnexpectedEof, "unexpected EOF", "read");
}

// One attempt: an open failure, or a stream of `data` that ends with `end` after `lives`.
struct Attempt {
    Err openFailure;
    std::string data;
    Err end;
    // How long the stream seems to live; this is added to the fake clock as the stream ends.
    std::chrono::seconds lives{0};
};

// One SSE frame: the event line, a data line holding a one-sample history, and the blank line that
// ends the event.
std::string historyEvent(const char* ts) {
    return "event: history\ndata: " +
           pipelineHistory("connected", {fmt::format(R"({{"timestamp": "{}"}})", ts)}) + "\n\n";
}

class FollowLoopTest : public ::testing::Test {
protected:
    // Runs the follow over the script; once it is used up every open fails with a 401.
    Err Follow(std::vector<Attempt> script, outstream::Writer* output = nullptr) {
        pipelineFollowRenderer renderer(output ? *output : out, {}, "n", "p");
        size_t next = 0;
        auto open = [&](const context::Context&) -> Result<std::unique_ptr<sse::Scanner>> {
            ++opens;
            if (onOpen) onOpen();
            // The first open failure goes to degrade. After that, this 401 is permanent, so the
            // follow ends with a notice.
            if (next >= script.size()) return Fail(statusError(401));
            Attempt a = script[next++];
            if (a.openFailure) return Fail(a.openFailure);
            auto lives = std::chrono::duration_cast<std::chrono::nanoseconds>(a.lives).count();
            auto body = std::make_unique<ScriptedBody>(
                a.data, a.end,
                [this, lives] {
                    // Moving the clock forward at the stream's end makes the stream seem to have
                    // lived `lives`, and the back-off reset depends on that span.
                    now += lives;
                    if (onStreamEnd) onStreamEnd();
                },
                block);
            return sse::NewScanner(std::move(body));
        };
        // Records each first-open failure and returns it unchanged, so the follow passes it back
        // to the caller.
        auto degrade = [&](Err err) {
            degraded.push_back(err);
            return err;
        };
        followTiming timing{
            .sleep =
                [this](const context::Context& c, std::chrono::nanoseconds d) {
                    // Each sleep is recorded in whole seconds, and the clock jumps by the full
                    // wait instead of actually waiting.
                    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
                    now += d.count();
                    if (onSleep) onSleep();
                    // Returning false once the context is done is how a cancel during a wait ends
                    // the loop.
                    return !c.Done();
                },
            .now =
                [this] {
                    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now));
                },
        };
        return followStream(ctx, errOut, renderer, open, degrade, timing);
    }

    // Also counts overlapping matches, because the search resumes one character after each hit.
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    context::Context ctx = context::Context::Background().WithCancel();
    outstream::StringWriter out, errOut;
    // Atomic because the end hook moves the clock on the follow's reading thread.
    std::atomic<int64_t> now{0};
    std::vector<int64_t> sleeps;
    std::vector<Err> degraded;
    int opens = 0;
    bool block = false;
    std::function<void()> onOpen, onSleep, onStreamEnd;
};

TEST_F(FollowLoopTest, CleanEndsReopenAfterOneSecondSilently) {
    // Each of the three clean 10 s streams is followed by a 1 s sleep and no mark. The fourth open
    // gets the 401, which ends the follow with a notice and no error.
    std::vector<Attempt> script(
        3, Attempt{.data = historyEvent("2025-03-03T10:00:00Z"), .end = cleanEnd(), .lives = 10s});
    EXPECT_EQ(Follow(script), nullptr);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(count(out.str(), "-- reconnecting --"), 0u);
    // All three histories carry one timestamp, so its line prints once.
    EXPECT_EQ(count(out.str(), "10:00:00  recv"), 1u);
    EXPECT_EQ(errOut.str(),
              "metrics stream closed: [UNAUTHORIZED] metrics stream failed with "
              "status 401\n");
    EXPECT_TRUE(degraded.empty());
}

TEST_F(FollowLoopTest, BackoffDoublesToThirtyAndResetsAfterFiveSeconds) {
    const struct {
        const char* name;
        std::vector<std::chrono::seconds> lives;
        std::vector<int64_t> sleeps;
    } cases[] = {
        {"failing after 2 s",
         std::vector<std::chrono::seconds>(8, 2s),
         {1, 2, 4, 8, 16, 30, 30, 30}},
        {"a stream of exactly 5 s", {2s, 2s, 2s, 5s, 2s, 4s}, {1, 2, 4, 1, 1, 2}},
    };
    // With 2 s streams the wait doubles 1, 2, 4, 8, 16, and 32 is then held at 30. A 5 s stream
    // counts as healthy: its wait and the next are both 1 s, and doubling resumes at 2 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        out.clear();
        std::vector<Attempt> script;
        for (auto l : c.lives) script.push_back({.data = ": hi\n", .end = cut(), .lives = l});
        EXPECT_EQ(Follow(script), nullptr);
        EXPECT_EQ(sleeps, c.sleeps);
        // One mark per cut stream; the open after the script fails with the 401 and adds no mark.
        EXPECT_EQ(count(out.str(), "-- reconnecting --\n"), c.lives.size());
    }
}

TEST_F(FollowLoopTest, OpenFailures) {
    const Attempt healthy{.data = "", .end = cleanEnd(), .lives = 10s};
    // First attempt: the degrade path decides, whatever the status.
    for (int status : {401, 503}) {
        degraded.clear();
        Err first = statusError(status);
        EXPECT_EQ(Follow({{.openFailure = first}}), first);
        EXPECT_EQ(degraded, std::vector<Err>{first});
    }
    // Later: 503, 429 and transport failures are retried with a mark, 401 ends quietly.
    opens = 0;
    out.clear();
    errOut.clear();
    // 503, 429 and an error without a status are retried, each with a mark and a growing wait. 302
    // is permanent and ends the follow with a notice.
    EXPECT_EQ(Follow({healthy,
                      {.openFailure = statusError(503)},
                      {.openFailure = statusError(429)},
                      {.openFailure = errors::Plain("connection refused")},
                      {.openFailure = statusError(302)}}),
              nullptr);
    EXPECT_EQ(opens, 5);
    // The first 1 s follows the clean end; then 1, 2 and 4 s follow the retried open failures.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1, 1, 2, 4}));
    EXPECT_EQ(out.str(), "-- reconnecting --\n-- reconnecting --\n-- reconnecting --\n");
    EXPECT_EQ(errOut.str(),
              "metrics stream closed: [UNKNOWN_ERROR] metrics stream failed with status 302\n");
}

// Fails every write from the `failAt`-th on.
class FailingWriter final : public outstream::Writer {
public:
    explicit FailingWriter(int failAt) : left_(failAt) {}
    Err write(std::string_view) override {
        // A write succeeds while the count stays above zero after its decrement: failAt 1 fails
        // the first write, failAt 3 the third.
        if (--left_ > 0) return nullptr;
        return errors::Plain("write /dev/stdout: broken pipe");
    }

private:
    int left_;
};

TEST_F(FollowLoopTest, WriteFailuresEndTheFollow) {
    // The header is the first write: the bare failure.
    FailingWriter header(1);
    Err e = Follow({{.data = historyEvent("2025-03-03T10:00:00Z"), .end = cleanEnd()}}, &header);
    EXPECT_EQ(errors::Text(e), "write /dev/stdout: broken pipe");
    // A failed output ends the follow without reopening.
    EXPECT_EQ(opens, 1);

    // The reconnecting mark after a cut stream: the wrapped failure.
    FailingWriter mark(1);
    // The stream holds only a comment line and renders nothing, so the first write is the mark
    // after the cut.
    e = Follow({{.data = ": hi\n", .end = cut()}}, &mark);
    EXPECT_EQ(errors::Text(e), "writing follow output: write /dev/stdout: broken pipe");
    EXPECT_NE(writeFailureOf(e), nullptr);
}

TEST_F(FollowLoopTest, CancellationEndsAtOnce) {
    const Attempt cutStream{.data = ": hi\n", .end = cut()};
    // While waiting between attempts.
    onSleep = [this] { ctx.Cancel(); };
    // The cancel during the first wait makes sleep return false, so the follow returns no error
    // and never reopens.
    EXPECT_EQ(Follow({cutStream, cutStream}), nullptr);
    EXPECT_EQ(opens, 1);

    // While opening: the open fails because of the cancellation.
    ctx = context::Context::Background().WithCancel();
    onSleep = nullptr;
    opens = 0;
    onOpen = [this] {
        if (opens == 2) ctx.Cancel();
    };
    out.clear();
    // An open that fails after the context ended is neither reported nor returned.
    EXPECT_EQ(Follow({cutStream, {.openFailure = errors::Plain("canceled")}}), nullptr);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(out.str(), "-- reconnecting --\n");

    // While reading: the interrupt comes as the reader waits at the end of the stream, which
    // only closing the scanner ends.
    ctx = context::Context::Background().WithCancel();
    onOpen = nullptr;
    opens = 0;
    out.clear();
    block = true;
    // The end hook cancels while the read waits at the blocked end. runOneStream then closes the
    // scanner, which wakes the read without a reopen, a mark or a notice.
    onStreamEnd = [this] { ctx.Cancel(); };
    Attempt reading{.data = historyEvent("2025-03-03T10:00:00Z"), .end = cut()};
    EXPECT_EQ(Follow({reading}), nullptr);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(out.str().find("-- reconnecting --"), std::string::npos);
    EXPECT_NE(out.str().find("10:00:00  recv"), std::string::npos);
    EXPECT_EQ(errOut.str(), "");
}

}  // namespace
}  // namespace zelkora::commands::node
