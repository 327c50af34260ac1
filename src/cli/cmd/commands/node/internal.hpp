#pragma once

// The commands of the `node` group. Each command is an options record, a constructor that
// binds the record to its flags, and a run function that works on the injected environment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/env.hpp"
#include "cli/cmd/commands/node/node.hpp"
#include "client/client.hpp"
#include "lib/codec/codec.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/sse/sse.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/printer/printer.hpp"
#include "types/api/metrics.hpp"
#include "types/execution.hpp"
#include "types/node.hpp"

namespace zelkora::commands::node {

using common::getClient;
using common::Output;

struct listConfig {
    printer::Options PrinterOptions;
    std::vector<std::string> States;
    std::vector<std::string> Labels;
    api::ListRequest Paging;  // filled by the list flags
};
std::unique_ptr<command::Command> newListCommand(const Env& env);
Err runList(command::Command& cmd, const Env& env, const listConfig& cfg);

struct describeConfig {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newDescribeCommand(const Env& env);
Err runDescribe(command::Command& cmd, const Env& env, const std::string& nodeID,
                const describeConfig& cfg);
// The titled sections of one node.
Err printNodeDetails(outstream::Writer& out, printer::Printer<types::Node>& p,
                     const types::Node& node);

struct executionsConfig {
    printer::Options PrinterOptions;
    std::vector<std::string> States;
    std::string JobID;
    int64_t Limit = 50;
    std::string NextToken;
};
std::unique_ptr<command::Command> newExecutionsCommand(const Env& env);
Err runExecutions(command::Command& cmd, const Env& env, const std::string& nodeID,
                  const executionsConfig& cfg);

struct statsConfig {
    printer::Options PrinterOptions;
    std::vector<std::string> States;
    std::vector<std::string> Labels;
};
std::unique_ptr<command::Command> newStatsCommand(const Env& env);
Err runStats(command::Command& cmd, const Env& env, const statsConfig& cfg);

struct deleteConfig {
    bool Yes = false;
    bool Force = false;
    std::string Reason;
};
std::unique_ptr<command::Command> newDeleteCommand(const Env& env);
Err runDelete(command::Command& cmd, const Env& env, const std::string& nodeIDOrName,
              const deleteConfig& cfg);
// The warning and question before a deletion: the refusal or the read failure of the answer.
Err showConfirmation(const command::Command& cmd, const Env& env, const types::Node& node,
                     bool force);

// --- Metric snapshots (metrics.cpp) ---------------------------------------------------------

// The operations the metric commands and their follow use, in this order: GetNode,
// GetNodePipelineMetrics, GetNodeResourceMetrics, GetPipelineMetrics,
// StreamNodeResourceMetrics, StreamPipelineMetrics. client::Client provides them; a test passes
// a double that overrides them.
using metricsClient = client::Client;

struct metricsConfig {
    printer::Options PrinterOptions;
    std::string PipelineID;
    bool Follow = false;
};
struct resourcesConfig {
    printer::Options PrinterOptions;
    bool Follow = false;
};
std::unique_ptr<command::Command> newMetricsCommand(const Env& env);
std::unique_ptr<command::Command> newResourcesCommand(const Env& env);
Err runMetrics(command::Command& cmd, const Env& env, const std::string& nodeID,
               const metricsConfig& cfg);
Err runAllPipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                          const std::string& nodeID, const metricsConfig& cfg);
Err runOnePipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                          const std::string& nodeID, const metricsConfig& cfg);
Err runResources(command::Command& cmd, const Env& env, const std::string& nodeID,
                 const resourcesConfig& cfg);

// One row of the all-pipelines table.
struct pipelineRow {
    std::string Pipeline;
    std::string Execution;
    int64_t Components = 0;
    uint64_t Received = 0;  // by the "input" stage
    uint64_t Sent = 0;      // by the "output" stage
    uint64_t Errors = 0;    // of all components
    double LatencyMs = 0;   // mean of the components' mean latencies; 0 without any
};
pipelineRow summarizePipeline(const std::string& pipelineID, const api::PipelineMetricSample& s);
// The sample with the latest timestamp, the earliest in the list on ties. `samples` is not
// empty.
const api::PipelineMetricSample& newestSample(
    const std::vector<api::PipelineMetricSample>& samples);
// The newest timestamp minus the oldest, rounded to whole seconds, as duration text.
std::string sampleSpan(const std::vector<api::PipelineMetricSample>& samples);
std::string noSamplesMessage(const std::string& state, const std::string& what);
// A 404 of a metrics request while the node exists means an orchestrator without the
// endpoint: a notice on standard error and no error. Anything else gives `err` back.
Err degradeOrSurface(command::Command& cmd, const Env& env, const metricsClient& client,
                     const std::string& nodeID, const std::string& what, Err err);
// A latency in milliseconds as "%.2fms"; "-" for 0.
std::string latencyText(double ms);

// --- Live metric follow (follow.cpp) --------------------------------------------------------

// "--follow supports only table and json output, not %q" for any other format.
Err guardFollowFormat(const std::string& format);
Err runFollowPipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                             const std::string& nodeID, const metricsConfig& cfg);
Err runFollowResources(command::Command& cmd, const Env& env, const metricsClient& client,
                       const std::string& nodeID, const resourcesConfig& cfg);

// The two kinds of follow output. One renderer lives for the whole follow, across streams.
class followRenderer {
public:
    virtual ~followRenderer() = default;
    virtual Err history(std::string_view data) = 0;
    virtual Err reconnecting() = 0;
    virtual Err sample(std::string_view data) = 0;
    virtual Err status(std::string_view data) = 0;
    // The writer it renders through, when it has one.
    virtual const outstream::Writer* output() const { return nullptr; }
};

// The identity of a rendered sample: its timestamp in nanoseconds and, for pipeline samples,
// its execution ID.
struct sampleID {
    int64_t ts = 0;
    std::string id;
    friend auto operator<=>(const sampleID&, const sampleID&) = default;
};

// The state both renderers share: the output, the samples seen, the last connection state.
class followBase : public followRenderer {
public:
    Err reconnecting() override;
    const outstream::Writer* output() const override { return out_; }

protected:
    followBase(outstream::Writer& out, printer::Options opts)
        : out_(&out), opts_(std::move(opts)) {}
    bool isJSON() const { return opts_.Format == "json"; }
    // Forgets the samples stamped strictly before `t`.
    void pruneSeenBefore(const timefmt::Time& t);
    Err renderState(const std::string& state);
    // A history: the header once per follow (unless JSON or --no-header), the samples not yet
    // seen oldest first through `emit`, then the state.
    template <class S, class Emit>
    Err showHistory(const std::string& header, const std::string& state,
                    const std::vector<S>& samples, Emit emit);
    // One line of output; a failure comes back as a renderWriteError.
    Err write(std::string_view text);
    // `value` as one compact JSON line.
    template <class T>
    Err writeJSON(const T& value) {
        auto json = codec::ToJSON(value);
        if (!json) return json.error();
        return write(*json + "\n");
    }

    outstream::Writer* out_;
    printer::Options opts_;
    std::string lastState_;
    std::set<sampleID> seen_;
    bool headerDone_ = false;
};

class pipelineFollowRenderer final : public followBase {
public:
    pipelineFollowRenderer(outstream::Writer& out, printer::Options opts, std::string nodeID,
                           std::string pipelineID)
        : followBase(out, std::move(opts)),
          nodeID_(std::move(nodeID)),
          pipelineID_(std::move(pipelineID)) {}
    Err history(std::string_view data) override;
    Err sample(std::string_view data) override;
    Err status(std::string_view data) override;

private:
    Err emit(const api::PipelineMetricSample& s);
    std::string nodeID_;
    std::string pipelineID_;
};

class resourceFollowRenderer final : public followBase {
public:
    resourceFollowRenderer(outstream::Writer& out, printer::Options opts, std::string nodeID)
        : followBase(out, std::move(opts)), nodeID_(std::move(nodeID)) {}
    Err history(std::string_view data) override;
    Err sample(std::string_view data) override;
    Err status(std::string_view data) override;

private:
    Err emit(const api::ResourceMetricSample& s);
    std::string nodeID_;
};

// The failure of a write of follow output: "writing follow output: <err>", unwrapping to it.
Err renderWriteError(Err err);
// The write failure inside a renderWriteError in the chain of `err`, or null.
Err writeFailureOf(const Err& err);

using streamOpener =
    std::function<Result<std::unique_ptr<sse::Scanner>>(const context::Context& ctx)>;
using firstFailureHandler = std::function<Err(Err)>;
// Sleeps `d` unless the context ends first: true when `d` elapsed.
bool sleepCtx(const context::Context& ctx, std::chrono::nanoseconds d);
struct followTiming {
    std::function<bool(const context::Context&, std::chrono::nanoseconds)> sleep = sleepCtx;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};
// Keeps one follow alive across stream failures until the context ends, the orchestrator
// refuses the stream for good, the first open fails or the output is gone. Notices go to
// `errOut`.
Err followStream(const context::Context& ctx, outstream::Writer& errOut, followRenderer& renderer,
                 const streamOpener& open, const firstFailureHandler& degrade,
                 const followTiming& timing = {});
// Reads one stream on a thread of its own that also renders; gives the failure that ended it,
// or null when the context ended first. The scanner is closed and the thread joined on return.
Err runOneStream(const context::Context& ctx, sse::Scanner& scanner, followRenderer& renderer);
Err dispatch(followRenderer& renderer, const std::string& name, std::string_view data);
// A coded error with an HTTP status from 300 to 499 other than 429.
bool isPermanentHTTPError(const Err& err);

// The columns of `node list`.
const std::vector<printer::TableColumn<types::Node>>& nodeColumns();

// The node of a GetNode answer; an answer without one is the node's not-found error.
Result<types::Node> getNode(command::Command& cmd, const Env& env, const std::string& idOrName);

}  // namespace zelkora::commands::node
