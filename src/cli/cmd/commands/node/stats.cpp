/*
 * Serves `node stats`, which asks for aggregate node statistics and prints them. newStatsCommand
 * binds output, connection-state and label flags into one shared config that the Run lambda passes
 * to runStats. runStats copies the filters into a GetNodeStatsRequest and calls the client. It
 * prints json or yaml through the printer and writes a fixed-layout text summary for every other
 * format. The summary is assembled by summary from count lines and a resource section.
 */
#include <map>

#include <fmt/format.h>

#include "cli/cmd/commands/node/internal.hpp"
#include "cli/cmd/labelflag/labelflag.hpp"
#include "client/client.hpp"
#include "shared/cli/flags/flags.hpp"
#include "types/api/nodestats.hpp"

namespace zelkora::commands::node {

namespace {

// "  <label><state> (<count>), ..." and a line break; nothing for no entries.
std::string countsLine(std::string_view label, const std::map<std::string, int64_t>& counts) {
    // An empty map returns nothing, not even a line break, so a missing breakdown leaves no blank
    // label line.
    if (counts.empty()) return {};
    std::string out(label);
    bool first = true;
    // `std::map` iterates in key order, so the entries come out sorted, for example "amd64 (1),
    // arm64 (2)".
    for (const auto& [key, n] : counts) {
        if (!first) out += ", ";
        first = false;
        out += printer::Line("{} ({})", key, n);
    }
    return out + "\n";
}

std::string summary(const api::GetNodeStatsResponse& s) {
    std::string out = fmt::format("Total Nodes: {}\n", s.TotalNodes);
    out += countsLine("  Connection States: ", s.NodesByConnectionState);
    out += countsLine("  Operating Systems: ", s.NodesByOS);
    out += countsLine("  Architectures:     ", s.NodesByArch);
    // This blank line is always written, which is why a reply with only a total ends in "\n\n".
    out += "\n";
    // The whole resource block is skipped when the reply has no resource statistics. Otherwise all
    // three rows are printed.
    if (const auto& r = s.ResourceStats) {
        // Average, minimum, maximum: not the record's order.
        const auto& cpu = r->CPU;
        const auto& mem = r->Memory;
        const auto& disk = r->Disk;
        out += "Resource Usage (Connected Nodes Only):\n";
        // `{:6.2f}` pads to six characters with two decimals: 42.5 becomes " 42.50" and 99.999
        // becomes "100.00". Only the CPU row has no byte totals.
        out += fmt::format("  CPU:        Avg: {:6.2f}%   Min: {:6.2f}%   Max: {:6.2f}%\n",
                           cpu.AvgPercent, cpu.MinPercent, cpu.MaxPercent);
        out +=
            fmt::format("  Memory:     Avg: {:6.2f}%   Min: {:6.2f}%   Max: {:6.2f}%   ({} / {})\n",
                        mem.AvgPercent, mem.MinPercent, mem.MaxPercent, formatBytes(mem.UsedBytes),
                        formatBytes(mem.CapacityBytes));
        out +=
            fmt::format("  Disk:       Avg: {:6.2f}%   Min: {:6.2f}%   Max: {:6.2f}%   ({} / {})\n",
                        disk.AvgPercent, disk.MinPercent, disk.MaxPercent,
                        formatBytes(disk.UsedBytes), formatBytes(disk.CapacityBytes));
    }
    return out;
}

}  // namespace

std::unique_ptr<command::Command> newStatsCommand(const Env& env) {
    // Held by shared pointer because the flags write into its fields and the Run lambda keeps it
    // alive after this function returns.
    auto cfg = std::make_shared<statsConfig>();
    auto cmd = std::make_unique<command::Command>("stats", "Get aggregate statistics for nodes");
    cmd->Long =
        "Get aggregate statistics across all nodes in your workspace including resource usage, "
        "connection states, and distribution by OS/architecture.";
    cmd->Example = R"(  # Show statistics of all nodes
  zelkora-cli node stats

  # Statistics of the connected nodes only
  zelkora-cli node stats --state connected

  # Statistics of the nodes with some labels
  zelkora-cli node stats --label env=production --label region=eu-west

  # Output as JSON
  zelkora-cli node stats --format json)";
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    // The state list starts empty. An empty list puts no connection-state filter in the request.
    flags::NodeConnectionStateSliceVar(f, &cfg->States, "state", {},
                                       "Filter by node connection state");
    labelflag::LabelSliceVar(f, &cfg->Labels, "label", "", "Filter by labels (format: key=value)");
    flags::RegisterNodeConnectionStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runStats(c, env, *cfg);
    };
    return cmd;
}

Err runStats(command::Command& cmd, const Env& env, const statsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::GetNodeStatsRequest req;
    // Each flag string is converted into the request's element type as it is appended, keeping the
    // flag order.
    for (const std::string& s : cfg.States) req.ConnectionStates.emplace_back(s);
    req.Labels = cfg.Labels;
    auto stats = (*client)->GetNodeStats(cmd.Context(), req);
    if (!stats) return stats.error();
    const std::string& format = cfg.PrinterOptions.Format;
    // Only these two formats use the printer. Any other value, including table and csv, falls
    // through to the text summary.
    if (format == "json" || format == "yaml") {
        auto p = printer::NewFromOptions<api::GetNodeStatsResponse>(*env.Out, cfg.PrinterOptions);
        return p.PrintOne(*stats);
    }
    return env.Out->write(summary(*stats));
}

}  // namespace zelkora::commands::node
