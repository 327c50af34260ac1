// The live metric follow: one stream at a time, read and rendered on a thread of its own,
// reopened with a capped back-off until the user interrupts, the orchestrator refuses the
// stream for good, the first open fails or the output is gone.

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cli/cmd/commands/node/internal.hpp"
#include "lib/context/task.hpp"
#include "lib/text/quote.hpp"

namespace zelkora::commands::node {

// The JSON line of a connection state.
struct statusLine {
    // Serialized as connection_state; it carries both state changes and the "reconnecting" marker
    // in JSON mode.
    std::string ConnectionState;
};

}  // namespace zelkora::commands::node

// Maps the single field to its JSON key for codec::FromJSON and the JSON writer.
template <>
struct zelkora::codec::Record<zelkora::commands::node::statusLine> {
    using T = zelkora::commands::node::statusLine;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
    };
};

namespace zelkora::commands::node {

namespace {

using namespace std::chrono_literals;

// The back-off starts at 1s and doubles after each quick failure up to 30s: 1, 2, 4, 8, 16, 30,
// 30. A stream that stayed open for at least kHealthyStream resets it to 1s.
constexpr std::chrono::nanoseconds kFirstBackoff = 1s;
constexpr std::chrono::nanoseconds kMaxBackoff = 30s;
constexpr std::chrono::nanoseconds kHealthyStream = 5s;

// Marks a failed output write so that writeFailureOf can tell it apart from a stream failure;
// followStream then stops instead of reconnecting.
class writeError final : public errors::ErrorNode {
public:
    explicit writeError(Err err) : err_(std::move(err)) {}
    std::string Text() const override { return "writing follow output: " + errors::Text(err_); }
    Err Unwrap() const override { return err_; }

private:
    Err err_;
};

template <class T>
Result<T> decode(std::string_view data) {
    return codec::FromJSON<T>(data);
}

// Pipeline samples are keyed by timestamp and execution ID, so two executions at the same instant
// both show.
sampleID idOf(const api::PipelineMetricSample& s) {
    return {s.Timestamp.UnixNano(), s.ExecutionID};
}
sampleID idOf(const api::ResourceMetricSample& s) {
    // Resource samples are keyed by timestamp alone, so two samples with equal nanoseconds count
    // as one.
    return {s.Timestamp.UnixNano(), {}};
}

// The samples of a history not rendered yet, oldest first, after forgetting the keys older
// than the history's window.
template <class S>
std::vector<const S*> unseen(const std::vector<S>& samples, const std::set<sampleID>& seen) {
    std::vector<const S*> out;
    for (const auto& s : samples) {
        if (!seen.contains(idOf(s))) out.push_back(&s);
    }
    // stable_sort keeps samples that share a timestamp in their received order.
    std::stable_sort(out.begin(), out.end(),
                     [](const S* a, const S* b) { return a->Timestamp.Before(b->Timestamp); });
    return out;
}

template <class S>
const timefmt::Time& oldestOf(const std::vector<S>& samples) {
    // Requires a non-empty vector; showHistory checks this before calling it.
    const timefmt::Time* t = &samples.front().Timestamp;
    for (const auto& s : samples) {
        if (s.Timestamp.Before(*t)) t = &s.Timestamp;
    }
    return *t;
}

// Standard output as a writer that reports a closed pipe, since a follow must end when its
// reader goes away, and whose writes are given up when the command's context ends, so that
// the reading task can be joined whatever the reader does (or, held by a terminal, leaves it
// to the end of the process; see outstream::JoinOrExit). Other writers (tests) are used as
// they are.
struct followOutput {
    followOutput(outstream::Writer& out, const context::Context& ctx) : given(&out) {
        // A negative fd means the writer has no descriptor, and the given writer is used
        // unchanged.
        if (out.fd() >= 0) {
            own.emplace(out.fd(), out.fd() == STDOUT_FILENO ? "/dev/stdout" : "output",
                        outstream::ClosedPipe::Report, ctx);
        }
    }
    outstream::Writer& writer() { return own ? static_cast<outstream::Writer&>(*own) : *given; }

    // Not owned; the writer passed in must outlive this object.
    outstream::Writer* given;
    std::optional<outstream::FdWriter> own;
};

}  // namespace

Err renderWriteError(Err err) {
    return std::make_shared<writeError>(std::move(err));
}

Err writeFailureOf(const Err& err) {
    for (Err e = err; e; e = e->Unwrap()) {
        // Walks the Unwrap chain and returns the error inside the first writeError; if there is
        // none, it returns null.
        if (auto w = std::dynamic_pointer_cast<const writeError>(e)) return w->Unwrap();
    }
    return nullptr;
}

// --- followBase -----------------------------------------------------------------------------

Err followBase::write(std::string_view text) {
    if (Err e = out_->write(text)) return renderWriteError(std::move(e));
    return nullptr;
}

void followBase::pruneSeenBefore(const timefmt::Time& t) {
    // Keys are ordered by timestamp first: drop everything below {t, ""}.
    seen_.erase(seen_.begin(), seen_.lower_bound(sampleID{t.UnixNano(), {}}));
}

Err followBase::renderState(const std::string& state) {
    // Empty or repeated states produce nothing, so a history and a status that report the same
    // state write it once.
    if (state.empty() || state == lastState_) return nullptr;
    // lastState_ changes before the write, so a failed write is not retried for the same state.
    std::string previous = std::exchange(lastState_, state);
    // JSON reports every change, the first one included.
    if (isJSON()) return writeJSON(statusLine{state});
    if (previous.empty()) return nullptr;  // the header shows the first state
    if (state == "connected") return write("-- connected --\n");
    // Example: a change to "lost" writes "-- node lost (gap) --".
    return write(printer::Line("-- node {} (gap) --\n", state));
}

template <class S, class Emit>
Err followBase::showHistory(const std::string& header, const std::string& state,
                            const std::vector<S>& samples, Emit emit) {
    // headerDone_ outlives reconnects, so the header is written once per renderer; JSON output and
    // NoHeader never write it.
    if (!isJSON() && !headerDone_ && !opts_.NoHeader) {
        if (Err e = write(header)) return e;
        headerDone_ = true;
    }
    if (!samples.empty()) pruneSeenBefore(oldestOf(samples));
    // After a reconnect, samples already rendered from the previous stream are skipped.
    for (const S* s : unseen(samples, seen_)) {
        if (Err e = emit(*s)) return e;
    }
    // The state comes after the samples, so a gap marker follows the data that preceded it.
    return renderState(state);
}

Err followBase::reconnecting() {
    if (isJSON()) return writeJSON(statusLine{"reconnecting"});
    return write("-- reconnecting --\n");
}

// --- pipelineFollowRenderer -------------------------------------------------------------------

Err pipelineFollowRenderer::history(std::string_view data) {
    auto snap = decode<api::PipelineMetricsSnapshot>(data);
    if (!snap) return snap.error();
    return showHistory(printer::Line("Following pipeline {} on node {} ({}) -- Ctrl-C to stop\n\n",
                                     pipelineID_, nodeID_, snap->ConnectionState),
                       snap->ConnectionState, snap->Samples.value,
                       [this](const auto& s) { return emit(s); });
}

Err pipelineFollowRenderer::sample(std::string_view data) {
    auto s = decode<api::PipelineMetricSample>(data);
    if (!s) return s.error();
    return emit(*s);
}

Err pipelineFollowRenderer::status(std::string_view data) {
    auto s = decode<api::PipelineMetricsStatus>(data);
    if (!s) return s.error();
    return renderState(s->ConnectionState);
}

Err pipelineFollowRenderer::emit(const api::PipelineMetricSample& s) {
    // The key is recorded before writing, so a later history that repeats this sample skips it.
    seen_.insert(idOf(s));
    if (isJSON()) return writeJSON(s);
    pipelineRow row = summarizePipeline(pipelineID_, s);
    return write(fmt::format("{}  recv {}  sent {}  err {}  lat {}  in {}  out {}  [{} comps]\n",
                             timefmt::FormatClock(s.Timestamp), row.Received, row.Sent, row.Errors,
                             latencyText(row.LatencyMs), formatBytes(s.BytesInput),
                             formatBytes(s.BytesOutput), s.Components.size()));
}

// --- resourceFollowRenderer -------------------------------------------------------------------

Err resourceFollowRenderer::history(std::string_view data) {
    auto snap = decode<api::NodeResourceMetricsSnapshot>(data);
    if (!snap) return snap.error();
    return showHistory(printer::Line("Following resource metrics for node {} ({}) -- Ctrl-C to "
                                     "stop\n\n",
                                     nodeID_, snap->ConnectionState),
                       snap->ConnectionState, snap->Samples.value,
                       [this](const auto& s) { return emit(s); });
}

Err resourceFollowRenderer::sample(std::string_view data) {
    auto s = decode<api::ResourceMetricSample>(data);
    if (!s) return s.error();
    return emit(*s);
}

Err resourceFollowRenderer::status(std::string_view data) {
    auto s = decode<api::NodeResourceMetricsStatus>(data);
    if (!s) return s.error();
    return renderState(s->ConnectionState);
}

Err resourceFollowRenderer::emit(const api::ResourceMetricSample& s) {
    seen_.insert(idOf(s));
    if (isJSON()) return writeJSON(s);
    return write(fmt::format("{}  CPU {:.1f}%  MEM {:.1f}% ({} / {})  DISK {:.1f}% ({} / {})\n",
                             timefmt::FormatClock(s.Timestamp), s.CPUPercent, s.MemoryPercent,
                             formatBytes(s.MemoryUsedBytes), formatBytes(s.MemoryCapacityBytes),
                             s.DiskPercent, formatBytes(s.DiskUsedBytes),
                             formatBytes(s.DiskCapacityBytes)));
}

// --- the follow loop --------------------------------------------------------------------------

Err guardFollowFormat(const std::string& format) {
    // An empty format means the default table.
    if (format.empty() || format == "table" || format == "json") return nullptr;
    return errors::BadRequestf("--follow supports only table and json output, not {}",
                               text::Quote(format));
}

bool sleepCtx(const context::Context& ctx, std::chrono::nanoseconds d) {
    // Negates WaitFor, so true means the full wait passed and following continues.
    return !ctx.WaitFor(std::chrono::duration_cast<context::Clock::duration>(d));
}

bool isPermanentHTTPError(const Err& err) {
    auto coded = errors::FindCoded(err);
    if (!coded) return false;
    int status = coded->HTTPStatus;
    // 3xx and 4xx answers other than 429 end the follow; for example, 404 stops it, while 429, 5xx
    // and errors without a status keep retrying.
    return status >= 300 && status <= 499 && status != 429;
}

Err dispatch(followRenderer& renderer, const std::string& name, std::string_view data) {
    if (name == "sample") return renderer.sample(data);
    if (name == "status") return renderer.status(data);
    if (name == "history") return renderer.history(data);
    // Unknown event names are ignored, not failures.
    return nullptr;
}

Err runOneStream(const context::Context& ctx, sse::Scanner& scanner, followRenderer& renderer) {
    // The one-slot queue: the reading thread puts its first failure and ends.
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Err> failure;
        bool done = false;  // the context ended
    };
    // Held by shared pointer because the reader thread and the OnDone hook both reach it.
    auto slot = std::make_shared<Slot>();
    context::Task reader([&scanner, &renderer, slot] {
        // The loop leaves only after setting failure, so storing it always makes the optional hold
        // a value and wakes the waiter.
        Err failure;
        for (;;) {
            auto ev = scanner.Next();
            if (!ev) {
                failure = ev.error();
                break;
            }
            if (Err e = dispatch(renderer, ev->Name, ev->Data)) {
                failure = std::move(e);
                break;
            }
        }
        std::lock_guard lock(slot->mu);
        slot->failure = std::move(failure);
        slot->cv.notify_all();
    });
    uint64_t hook = ctx.OnDone([slot] {
        std::lock_guard lock(slot->mu);
        slot->done = true;
        slot->cv.notify_all();
    });
    Err result;
    {
        std::unique_lock lock(slot->mu);
        // Wakes on whichever comes first, the reader's failure or the end of the context.
        slot->cv.wait(lock, [&] { return slot->failure.has_value() || slot->done; });
        // Cancellation wins: a failure that races with it is not reported.
        if (!slot->done) result = *slot->failure;
    }
    // The hook is removed once the wait is over, so it cannot fire into a later stream.
    ctx.RemoveOnDone(hook);
    // The reading thread may finish the event in hand; the closed body fails its next read.
    scanner.Close();
    // Held in a write to a terminal that nobody reads, it ends the process as an interrupted
    // follow ends.
    outstream::JoinOrExit(reader, renderer.output(), 0);
    // An ended context always reports null, so an interrupt ends the follow quietly.
    return ctx.Done() ? nullptr : result;
}

Err followStream(const context::Context& ctx, outstream::Writer& errOut, followRenderer& renderer,
                 const streamOpener& open, const firstFailureHandler& degrade,
                 const followTiming& timing) {
    auto backoff = kFirstBackoff;
    // Only the first open failure goes to the degrade handler; later ones retry or stop.
    bool first = true;
    auto grow = [&] { backoff = std::min(backoff * 2, kMaxBackoff); };
    for (;; first = false) {
        auto scanner = open(ctx);
        if (!scanner) {
            // A failure caused by the context ending is not reported.
            if (ctx.Done()) return nullptr;
            if (first) return degrade(scanner.error());
            if (isPermanentHTTPError(scanner.error())) {
                (void)errOut.write(
                    printer::Line("metrics stream closed: {}\n", errors::FormatV(scanner.error())));
                return nullptr;
            }
            if (Err e = renderer.reconnecting()) return e;
            if (!timing.sleep(ctx, backoff)) return nullptr;
            grow();
            continue;
        }
        auto opened = timing.now();
        Err failure = runOneStream(ctx, **scanner, renderer);
        (*scanner)->Close();
        if (ctx.Done()) return nullptr;
        // A failed output write ends the follow with that write's error.
        if (Err w = writeFailureOf(failure)) return w;
        // Example: a stream open for 7s resets the back-off to 1s; one that lasted 2s while the
        // back-off was 4s sleeps 4s and then grows it to 8s.
        bool healthy = timing.now() - opened >= kHealthyStream;
        if (healthy) backoff = kFirstBackoff;
        // A clean end of stream reconnects after the sleep without writing a reconnecting marker.
        if (!errors::Is(failure, sse::ErrEndOfStream())) {
            if (Err e = renderer.reconnecting()) return e;
        }
        if (!timing.sleep(ctx, backoff)) return nullptr;
        // The back-off grows after the sleep, so this sleep uses the value from before.
        if (!healthy) grow();
    }
}

Err runFollowPipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                             const std::string& nodeID, const metricsConfig& cfg) {
    // Declared first so it outlives the renderer and the follow loop that write through it.
    followOutput out(*env.Out, cmd.Context());
    pipelineFollowRenderer renderer(out.writer(), cfg.PrinterOptions, nodeID, cfg.PipelineID);
    return followStream(
        cmd.Context(), *env.Err, renderer,
        [&](const context::Context& ctx) {
            return client.StreamPipelineMetrics(ctx, nodeID, cfg.PipelineID);
        },
        [&](Err err) {
            // Handles only the first open failure, with the caller's command, client and node.
            return degradeOrSurface(cmd, env, client, nodeID, "Pipeline metrics", std::move(err));
        });
}

Err runFollowResources(command::Command& cmd, const Env& env, const metricsClient& client,
                       const std::string& nodeID, const resourcesConfig& cfg) {
    followOutput out(*env.Out, cmd.Context());
    resourceFollowRenderer renderer(out.writer(), cfg.PrinterOptions, nodeID);
    return followStream(
        cmd.Context(), *env.Err, renderer,
        [&](const context::Context& ctx) { return client.StreamNodeResourceMetrics(ctx, nodeID); },
        [&](Err err) {
            return degradeOrSurface(cmd, env, client, nodeID, "Node resource metrics",
                                    std::move(err));
        });
}

}  // namespace zelkora::commands::node
