/*
 * Implements the node "metrics" and "resources" subcommands, which fetch one node's retained
 * window of samples and print it. runMetrics checks --pipeline and --follow, then dispatches to
 * the all-pipelines summary, the one-pipeline component view or the follow stream; runResources
 * has the same shape for resource samples. For json or yaml, each snapshot path prints the whole
 * snapshot through printStructured. For other formats it writes header lines through note and
 * renders rows with printRows against a static column set. When a fetch fails with a 404,
 * degradeOrSurface checks whether the node itself exists and turns the failure into a warning only
 * if it does.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/cmd/commands/node/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "lib/text/duration.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/flags.hpp"

// The printer's JSON and YAML paths need the row's fields, although the structured formats
// print the snapshot instead.
template <>
struct zelkora::codec::Record<zelkora::commands::node::pipelineRow> {
    using T = zelkora::commands::node::pipelineRow;
    // Each entry maps a pipelineRow member to its display name and JSON key, in the order the
    // members are listed.
    static constexpr auto fields = std::tuple{
        field("Pipeline", &T::Pipeline).json("pipeline"),
        field("Execution", &T::Execution).json("execution"),
        field("Components", &T::Components).json("components"),
        field("Received", &T::Received).json("received"),
        field("Sent", &T::Sent).json("sent"),
        field("Errors", &T::Errors).json("errors"),
        field("LatencyMs", &T::LatencyMs).json("latency_ms"),
    };
};

namespace zelkora::commands::node {

namespace {

constexpr const char* kMetricsLong =
    "Show the retained window of curated pipeline metrics for a node: per-component\n"
    "throughput and latency, collected on the edge and delivered over the control plane.\n"
    "\n"
    "By default it summarizes every pipeline with data on the node; --pipeline drills\n"
    "into one pipeline's per-component detail. With --follow (requires --pipeline) it\n"
    "tails the pipeline's live samples until interrupted.";

constexpr const char* kMetricsExample = R"(  # All pipelines on a node
  zelkora-cli node metrics node-123

  # One pipeline with per-component detail
  zelkora-cli node metrics node-123 --pipeline j-abc123

  # Live tail of one pipeline
  zelkora-cli node metrics node-123 --pipeline j-abc123 --follow

  # JSON output
  zelkora-cli node metrics node-123 --format json)";

constexpr const char* kResourcesLong =
    "Show the retained window of a node's resource usage -- CPU, memory, and disk --\n"
    "as reported by heartbeats and served from the orchestrator's in-memory store.\n"
    "With --follow it tails the node's live resource samples until interrupted.";

constexpr const char* kResourcesExample = R"(  # Recent resource usage for a node
  zelkora-cli node resources node-123

  # Live tail
  zelkora-cli node resources node-123 --follow

  # JSON output
  zelkora-cli node resources node-123 --format json)";

// An unset format counts as table, so header lines and empty-window messages appear by default.
bool isTable(const printer::Options& o) {
    return o.Format.empty() || o.Format == "table";
}

// Header lines and messages: their write failures are not the command's.
void note(const Env& env, const std::string& text) {
    (void)env.Out->write(text);
}

// Counters print as plain decimals with no grouping, so 1234 prints as "1234".
std::string count(uint64_t n) {
    return fmt::format("{}", n);
}

// The mean latency of one component in milliseconds; none without observations.
std::optional<double> meanLatencyMs(const api::ComponentMetrics& c) {
    // Both a missing histogram and a zero count return nothing, so the division never runs on
    // zero. For example, count 2 and sum 0.004 give 0.004 / 2 * 1000 = 2 ms.
    if (!c.Latency || c.Latency->Count == 0) return std::nullopt;
    return c.Latency->Sum / static_cast<double>(c.Latency->Count) * 1000;
}

// The table is built once and shared. Both ID columns go through FormatID and are capped at 30.
const std::vector<printer::TableColumn<pipelineRow>>& pipelineColumns() {
    using R = pipelineRow;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<R>> cols = {
        {.Name = "PIPELINE",
         .GetValue = [](const R& r, const S& s) { return s.FormatID(r.Pipeline); },
         .MaxWidth = 30},
        {.Name = "EXECUTION",
         .GetValue = [](const R& r, const S& s) { return s.FormatID(r.Execution); },
         .MaxWidth = 30},
        {.Name = "COMPONENTS",
         .GetValue = [](const R& r, const S&) { return fmt::format("{}", r.Components); }},
        {.Name = "RECEIVED", .GetValue = [](const R& r, const S&) { return count(r.Received); }},
        {.Name = "SENT", .GetValue = [](const R& r, const S&) { return count(r.Sent); }},
        {.Name = "ERRORS", .GetValue = [](const R& r, const S&) { return count(r.Errors); }},
        {.Name = "LATENCY",
         .GetValue = [](const R& r, const S&) { return latencyText(r.LatencyMs); }},
    };
    return cols;
}

// A component with no latency observations maps to 0 here, so its LATENCY cell prints "-".
const std::vector<printer::TableColumn<api::ComponentMetrics>>& componentColumns() {
    using C = api::ComponentMetrics;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<C>> cols = {
        {.Name = "PATH", .GetValue = [](const C& c, const S&) { return c.Path; }, .MaxWidth = 40},
        {.Name = "STAGE", .GetValue = [](const C& c, const S&) { return c.Stage; }},
        {.Name = "RECEIVED", .GetValue = [](const C& c, const S&) { return count(c.Received); }},
        {.Name = "SENT", .GetValue = [](const C& c, const S&) { return count(c.Sent); }},
        {.Name = "ERRORS", .GetValue = [](const C& c, const S&) { return count(c.Errors); }},
        {.Name = "LATENCY",
         .GetValue = [](const C& c,
                        const S&) { return latencyText(meanLatencyMs(c).value_or(0)); }},
    };
    return cols;
}

// Formats used and capacity side by side; for example, 1024 and 2048 print as "1.0 KiB / 2.0 KiB".
std::string usage(uint64_t used, uint64_t capacity) {
    return formatBytes(used) + " / " + formatBytes(capacity);
}

// The percentages use one decimal, so 1.25 prints "1.2" and 0.04 prints "0.0". TIME shows only the
// clock part of the timestamp.
const std::vector<printer::TableColumn<api::ResourceMetricSample>>& resourceColumns() {
    using R = api::ResourceMetricSample;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<R>> cols = {
        {.Name = "TIME",
         .GetValue = [](const R& r, const S&) { return timefmt::FormatClock(r.Timestamp); }},
        {.Name = "CPU%",
         .GetValue = [](const R& r, const S&) { return fmt::format("{:.1f}", r.CPUPercent); }},
        {.Name = "MEM%",
         .GetValue = [](const R& r, const S&) { return fmt::format("{:.1f}", r.MemoryPercent); }},
        {.Name = "MEMORY",
         .GetValue = [](const R& r,
                        const S&) { return usage(r.MemoryUsedBytes, r.MemoryCapacityBytes); }},
        {.Name = "DISK%",
         .GetValue = [](const R& r, const S&) { return fmt::format("{:.1f}", r.DiskPercent); }},
        {.Name = "DISK",
         .GetValue = [](const R& r,
                        const S&) { return usage(r.DiskUsedBytes, r.DiskCapacityBytes); }},
    };
    return cols;
}

// Builds a printer for the chosen format, attaches the columns and prints every row. The printer's
// error is returned as the command's result.
template <class T>
Err printRows(const Env& env, const printer::Options& options,
              const std::vector<printer::TableColumn<T>>& columns, const std::vector<T>& rows) {
    auto p = printer::NewFromOptions<T>(*env.Out, options);
    p.WithColumns(columns);
    return p.PrintItems(rows);
}

// json and yaml print the whole snapshot as one object.
template <class T>
std::optional<Err> printStructured(const Env& env, const printer::Options& options,
                                   const T& snapshot) {
    // Returning nullopt tells the caller to go on with table or csv rendering. For json and yaml,
    // the snapshot type's own codec shapes the output, not the row columns.
    if (options.Format != "json" && options.Format != "yaml") return std::nullopt;
    auto p = printer::NewFromOptions<T>(*env.Out, options);
    return p.PrintOne(snapshot);
}

// The empty-window message in table form; csv prints nothing.
void noSamples(const Env& env, const printer::Options& options, const std::string& state,
               const std::string& what) {
    // Only the table form writes a message; csv output stays empty. Any header line has already
    // been written by the caller.
    if (isTable(options)) note(env, noSamplesMessage(state, what) + "\n");
}

}  // namespace

// A value of exactly zero prints as "-", so "no observations" and a zero mean look the same.
// Anything else gets two decimals, so 2.5 prints as "2.50ms".
std::string latencyText(double ms) {
    return ms == 0 ? "-" : fmt::format("{:.2f}ms", ms);
}

std::unique_ptr<command::Command> newMetricsCommand(const Env& env) {
    auto cfg = std::make_shared<metricsConfig>();
    auto cmd = std::make_unique<command::Command>("metrics NODE_ID",
                                                  "Show recent pipeline metrics for a node");
    cmd->Long = kMetricsLong;
    cmd->Example = kMetricsExample;
    // Exactly one positional argument is enforced, which is why the Run lambda can read args[0]
    // without checking.
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteNodeIDsOrNames;
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->PipelineID, "pipeline", "", "",
                "Show one pipeline's per-component detail instead of all pipelines on the node");
    f.BoolVar(&cfg->Follow, "follow", "", false,
              "Stream live samples until interrupted (Ctrl-C); requires --pipeline");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runMetrics(c, env, args[0], *cfg);
    };
    return cmd;
}

std::unique_ptr<command::Command> newResourcesCommand(const Env& env) {
    auto cfg = std::make_shared<resourcesConfig>();
    auto cmd = std::make_unique<command::Command>(
        "resources NODE_ID", "Show recent resource usage (CPU/memory/disk) for a node");
    cmd->Long = kResourcesLong;
    cmd->Example = kResourcesExample;
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteNodeIDsOrNames;
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    cmd->Flags().BoolVar(&cfg->Follow, "follow", "", false,
                         "Stream live samples until interrupted (Ctrl-C)");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runResources(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runMetrics(command::Command& cmd, const Env& env, const std::string& nodeID,
               const metricsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // "-" is rejected outright, while an ID that only starts with a dash, such as "-p", passes
    // through as an ordinary pipeline ID.
    if (cfg.PipelineID == "-") {
        return errors::BadRequest(
            "\"-\" is the node-level sentinel; omit --pipeline to list all pipelines on the node");
    }
    // The --pipeline requirement is checked before the format guard, so "--follow" with no
    // pipeline reports the missing pipeline whatever the format. Only after both checks does the
    // stream start.
    if (cfg.Follow) {
        if (cfg.PipelineID.empty()) {
            return errors::BadRequest(
                "--follow requires --pipeline; there is no all-pipelines metrics stream");
        }
        if (Err e = guardFollowFormat(cfg.PrinterOptions.Format)) return e;
        return runFollowPipelineMetrics(cmd, env, **client, nodeID, cfg);
    }
    if (!cfg.PipelineID.empty()) return runOnePipelineMetrics(cmd, env, **client, nodeID, cfg);
    return runAllPipelineMetrics(cmd, env, **client, nodeID, cfg);
}

Err runAllPipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                          const std::string& nodeID, const metricsConfig& cfg) {
    const auto& opts = cfg.PrinterOptions;
    auto snap = client.GetNodePipelineMetrics(cmd.Context(), nodeID);
    // A failed fetch goes through degradeOrSurface, which may turn a 404 into a warning and
    // success.
    if (!snap) return degradeOrSurface(cmd, env, client, nodeID, "Pipeline metrics", snap.error());
    // Structured formats return here, so the header and row building below run only for table and
    // csv.
    if (auto handled = printStructured(env, opts, *snap)) return *handled;
    if (isTable(opts) && !opts.NoHeader) {
        note(env, printer::Line("Node {} ({})\n\n", nodeID, snap->ConnectionState));
    }
    std::vector<pipelineRow> rows;
    // The map holds the pipelines in byte order of their IDs already.
    for (const auto& [id, samples] : snap->Pipelines) {
        // Pipelines with an empty sample list are dropped. Each remaining pipeline is summarized
        // from its newest sample only.
        if (!samples.empty()) rows.push_back(summarizePipeline(id, newestSample(samples)));
    }
    // When every pipeline is empty, the command still succeeds: table form prints the empty-window
    // message and csv prints nothing.
    if (rows.empty()) {
        noSamples(env, opts, snap->ConnectionState, "pipeline metrics");
        return nullptr;
    }
    return printRows(env, opts, pipelineColumns(), rows);
}

Err runOnePipelineMetrics(command::Command& cmd, const Env& env, const metricsClient& client,
                          const std::string& nodeID, const metricsConfig& cfg) {
    const auto& opts = cfg.PrinterOptions;
    auto snap = client.GetPipelineMetrics(cmd.Context(), nodeID, cfg.PipelineID);
    if (!snap) return degradeOrSurface(cmd, env, client, nodeID, "Pipeline metrics", snap.error());
    if (auto handled = printStructured(env, opts, *snap)) return *handled;
    // Computed once because it gates both header lines below.
    bool header = isTable(opts) && !opts.NoHeader;
    if (header) {
        note(env, printer::Line("Pipeline {} on node {} ({})\n\n", cfg.PipelineID, nodeID,
                                snap->ConnectionState));
    }
    if (snap->Samples.empty()) {
        noSamples(env, opts, snap->ConnectionState, "pipeline metrics");
        return nullptr;
    }
    // Safe to call only because the empty case returned above; newestSample reads front().
    const auto& newest = newestSample(snap->Samples);
    if (header) {
        // The sample count and span cover the whole window, but the byte and error figures come
        // from the newest sample only.
        note(env, printer::Line("  {} samples over {} | bytes in/out: {} / {} | orchestration "
                                "errors: {}\n\n",
                                snap->Samples.size(), sampleSpan(snap->Samples),
                                formatBytes(newest.BytesInput), formatBytes(newest.BytesOutput),
                                newest.OrchestrationErrors));
    }
    // With no component data there are no rows to print. Table form says so, csv prints nothing,
    // and both succeed.
    if (newest.Components.empty()) {
        if (isTable(opts)) note(env, "  (latest sample carries no per-component data)\n");
        return nullptr;
    }
    return printRows(env, opts, componentColumns(), newest.Components);
}

Err runResources(command::Command& cmd, const Env& env, const std::string& nodeID,
                 const resourcesConfig& cfg) {
    const auto& opts = cfg.PrinterOptions;
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    if (cfg.Follow) {
        if (Err e = guardFollowFormat(opts.Format)) return e;
        return runFollowResources(cmd, env, **client, nodeID, cfg);
    }
    auto snap = (*client)->GetNodeResourceMetrics(cmd.Context(), nodeID);
    if (!snap) {
        return degradeOrSurface(cmd, env, **client, nodeID, "Node resource metrics", snap.error());
    }
    if (auto handled = printStructured(env, opts, *snap)) return *handled;
    if (isTable(opts) && !opts.NoHeader) {
        note(env, printer::Line("Node {} ({})\n\n", nodeID, snap->ConnectionState));
    }
    if (snap->Samples.empty()) {
        noSamples(env, opts, snap->ConnectionState, "resource metrics");
        return nullptr;
    }
    // Sorted oldest first on a copy. stable_sort keeps samples with the same instant in the order
    // they arrived.
    auto samples = snap->Samples.value;
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.Timestamp.Before(b.Timestamp); });
    return printRows(env, opts, resourceColumns(), samples);
}

// The caller must pass a non-empty vector. Because the comparison is a strict After, ties keep the
// earliest position: if two samples share the newest timestamp, the first one in the vector wins.
const api::PipelineMetricSample& newestSample(
    const std::vector<api::PipelineMetricSample>& samples) {
    const api::PipelineMetricSample* newest = &samples.front();
    for (const auto& s : samples) {
        if (s.Timestamp.After(newest->Timestamp)) newest = &s;
    }
    return *newest;
}

// Also needs a non-empty vector. The span is newest minus oldest in nanoseconds, so it is never
// negative.
std::string sampleSpan(const std::vector<api::PipelineMetricSample>& samples) {
    timefmt::Time oldest = samples.front().Timestamp;
    timefmt::Time newest = oldest;
    for (const auto& s : samples) {
        if (s.Timestamp.Before(oldest)) oldest = s.Timestamp;
        if (s.Timestamp.After(newest)) newest = s.Timestamp;
    }
    constexpr int64_t kSecond = 1'000'000'000;
    int64_t span = newest.Sub(oldest);
    // Whole seconds, halves away from zero.
    int64_t seconds = span / kSecond + (span % kSecond >= kSecond / 2 ? 1 : 0);
    return text::FormatDuration(seconds * kSecond);
}

// Received sums only components whose stage is exactly "input" and Sent only those with exactly
// "output"; the match is case-sensitive, so "Input" counts toward neither. Errors sum over every
// component.
pipelineRow summarizePipeline(const std::string& pipelineID, const api::PipelineMetricSample& s) {
    pipelineRow row{.Pipeline = pipelineID,
                    .Execution = s.ExecutionID,
                    .Components = static_cast<int64_t>(s.Components.size())};
    double latencySum = 0;
    int latencies = 0;
    for (const auto& c : s.Components) {
        if (c.Stage == "input") row.Received += c.Received;
        if (c.Stage == "output") row.Sent += c.Sent;
        row.Errors += c.Errors;
        // Latency is the unweighted mean of the per-component means, and components without
        // observations are skipped. For example, 2 ms and 4 ms give 3 ms.
        if (auto ms = meanLatencyMs(c)) {
            latencySum += *ms;
            ++latencies;
        }
    }
    // If no component had observations, LatencyMs keeps its initial value.
    if (latencies > 0) row.LatencyMs = latencySum / latencies;
    return row;
}

std::string noSamplesMessage(const std::string& state, const std::string& what) {
    // Only the exact state "disconnected" gets the gap wording. Any other state, such as "lost",
    // gets the plain message.
    if (state == "disconnected") {
        return fmt::format("Node is disconnected -- no recent {} (a gap, not zero).", what);
    }
    return fmt::format("No recent {}.", what);
}

Err degradeOrSurface(command::Command& cmd, const Env& env, const metricsClient& client,
                     const std::string& nodeID, const std::string& what, Err err) {
    auto coded = errors::FindCoded(err);
    // Errors with no code, and coded errors with any status other than 404, come back unchanged
    // without a node lookup.
    if (!coded || coded->HTTPStatus != 404) return err;
    auto node = client.GetNode(cmd.Context(), api::GetNodeRequest{.ID = nodeID});
    // An answer without its node is a failed lookup too.
    if (!node || !node->Node) return err;
    (void)env.Err->write(
        printer::Line("{} are not supported by this orchestrator version.\n", what));
    return nullptr;
}

}  // namespace zelkora::commands::node
