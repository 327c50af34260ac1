/*
 * Builds the `status` command and turns the orchestrator's status report into output. One
 * statusConfig is shared by the output flags registered on the command and by its Run closure, so
 * flag parsing fills in the printer options that runStatus then reads. runStatus gets a client
 * from the env, fetches the report and passes it to printStatus. For json or yaml the report is
 * printed as a single document; otherwise printStatus writes one headed key-value block per
 * section, leaving out sections that are absent or, for resources, all zero. formatUptime,
 * formatDBSize and sortedMapPairs supply the values of some of those blocks.
 */
#include "cli/cmd/commands/status.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "client/client.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands {

namespace {

// Two decimals, rounded: 4.256 gives "4.26%".
std::string percent(double v) {
    return fmt::format("{:.2f}%", v);
}

std::string count(int64_t n) {
    return fmt::format("{}", n);
}

// Total first, then the counts by state in ascending order.
std::vector<printer::KVPair> totalAndCounts(int64_t total,
                                            const std::map<std::string, int64_t>& counts) {
    std::vector<printer::KVPair> pairs{{"Total", count(total)}};
    auto more = sortedMapPairs(counts);
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
}

}  // namespace

std::unique_ptr<command::Command> NewStatusCommand(const Env& env) {
    // The flags write into PrinterOptions while parsing and the Run closure reads it afterwards;
    // the shared pointer keeps it alive as long as the command holds either of them.
    auto opts = std::make_shared<statusConfig>();
    auto cmd = std::make_unique<command::Command>("status", "Get status");
    cmd->Long =
        "Get detailed status including resource usage, jobs, and metrics (output varies by "
        "endpoint type).";
    cmd->Example =
        "  # Get status\n"
        "  zelkora-cli status\n"
        "\n"
        "  # Get status as JSON\n"
        "  zelkora-cli status --format json\n"
        "\n"
        "  # Get status as YAML\n"
        "  zelkora-cli status --format yaml";
    flags::AddSingleOutputFlags(*cmd, opts->PrinterOptions);
    // env is captured by value, so the closure keeps its own copy of the Env.
    cmd->Run = [opts, env](command::Command& c, const std::vector<std::string>&) {
        return runStatus(*opts, env, c.Context());
    };
    return cmd;
}

Err runStatus(const statusConfig& opts, const Env& env, const context::Context& ctx) {
    // Both failures, no client and a failed request, are returned unchanged before anything is
    // written.
    auto client = common::getClient(env, ctx);
    if (!client) return client.error();
    auto status = (*client)->GetStatus(ctx);
    if (!status) return status.error();
    return printStatus(*status, opts.PrinterOptions, *env.Out);
}

Err printStatus(const types::StatusResponse& report, const printer::Options& options,
                outstream::Writer& out) {
    auto p = printer::NewFromOptions<types::StatusResponse>(out, options);
    // Documents are printed from the report as received; only the titled sections use the copy
    // from printer::ForDisplay.
    if (options.Format == "json" || options.Format == "yaml") return p.PrintOne(report);
    const printer::Styler& styler = p.Styler();
    const types::StatusResponse s = printer::ForDisplay(report);

    // The first heading passes true; in the tests it is underlined with "=", and later headings
    // are underlined with "-" and preceded by a blank line.
    common::heading(out, "STATUS", true);
    // As the tests show, a pair with an empty value is left out but still counts toward the key
    // width of its block.
    if (Err e = p.PrintKeyValue({
            {"Name", s.Identity.Name},
            {"NodeID", s.Identity.NodeID},
            {"Version", s.Runtime.Version},
            {"Status", printer::Styled{styler.Status(s.Runtime.Status)}},
            {"Uptime", formatUptime(s.Runtime.UptimeSeconds)},
            {"Start Time", timefmt::FormatRFC3339Seconds(s.Runtime.StartTime)},
            {"Network", s.Identity.NetworkID},
            {"Organization", s.Identity.OrganizationID},
        })) {
        return e;
    }

    // Optional sections: each block is printed only when the report carries that section.
    if (const auto& b = s.Runtime.Build) {
        common::heading(out, "BUILD", false);
        if (Err e = p.PrintKeyValue({
                {"Commit", b->Commit},
                {"Date", b->Date},
                {"Go Version", b->GoVersion},
                {"Platform", b->Platform},
            })) {
            return e;
        }
    }

    if (const auto& c = s.Connection) {
        common::heading(out, "CONNECTION", false);
        // A zero heartbeat gives an empty value, which drops the Last Heartbeat line.
        const auto& beat = c->Health.LastHeartbeat;
        if (Err e = p.PrintKeyValue({
                {"URL", c->URL},
                {"State", c->Health.State},
                {"Last Heartbeat", beat.IsZero() ? "" : timefmt::FormatRFC3339Seconds(beat)},
            })) {
            return e;
        }
    }

    const auto& r = s.Resources;
    // The resource figures have no presence marker, so the block appears only when at least one of
    // them is non-zero; all zeros are treated as no data.
    if (r.CPUPercent != 0 || r.MemoryPercent != 0 || r.DiskPercent != 0 || r.GoRoutines != 0) {
        common::heading(out, "RESOURCE USAGE", false);
        if (Err e = p.PrintKeyValue({
                {"CPU Usage", percent(r.CPUPercent)},
                {"Memory Usage", percent(r.MemoryPercent)},
                {"Disk Usage", percent(r.DiskPercent)},
                {"Goroutines", count(r.GoRoutines)},
            })) {
            return e;
        }
    }

    if (const auto& n = s.Nodes) {
        common::heading(out, "NODES", false);
        // The first printer error ends the output at that point, and the sections already written
        // stay written.
        if (Err e = p.PrintKeyValue(totalAndCounts(n->Total, n->ByConnection))) return e;
    }
    if (const auto& j = s.Jobs) {
        common::heading(out, "JOBS", false);
        if (Err e = p.PrintKeyValue(totalAndCounts(j->Total, j->ByState))) return e;
    }
    if (const auto& x = s.Executions) {
        common::heading(out, "EXECUTIONS", false);
        if (Err e = p.PrintKeyValue(totalAndCounts(x->Total, x->ByState))) return e;
    }
    if (const auto& ev = s.Evaluations) {
        common::heading(out, "EVALUATIONS", false);
        if (Err e = p.PrintKeyValue({
                {"Ready", count(ev->Ready)},
                {"Inflight", count(ev->Inflight)},
                {"Pending", count(ev->Pending)},
                {"Waiting", count(ev->Waiting)},
            })) {
            return e;
        }
    }
    if (const auto& st = s.Store) {
        common::heading(out, "STORE", false);
        // The DB size comes first, followed by the entity counts in key order.
        std::vector<printer::KVPair> pairs{{"DB Size", formatDBSize(st->DBSizeBytes)}};
        auto more = sortedMapPairs(st->Entities);
        pairs.insert(pairs.end(), more.begin(), more.end());
        if (Err e = p.PrintKeyValue(pairs)) return e;
    }
    return nullptr;
}

std::string formatUptime(double seconds) {
    // Converting a value outside the range of a span would be undefined: such an uptime is
    // no uptime at all.
    double ns = seconds * 1e9;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(ns) || ns >= kLimit || ns < -kLimit) return "0s";
    // The cast truncates toward zero: 59.9 becomes 59, and -5.5 becomes -5, which, being below 60,
    // gives "-5s".
    int64_t s = static_cast<int64_t>(ns) / 1'000'000'000;
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
    if (s < 86400) return fmt::format("{}h{}m", s / 3600, (s / 60) % 60);
    // For 90061 seconds: 90061/86400 = 1 day, (90061/3600)%24 = 25%24 = 1 hour, (90061/60)%60 =
    // 1501%60 = 1 minute, giving "1d1h1m".
    return fmt::format("{}d{}h{}m", s / 86400, (s / 3600) % 24, (s / 60) % 60);
}

std::string formatDBSize(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    // Counts below 10 are printed as plain bytes. This also keeps a zero count away from log(0)
    // and avoids the "9.0 B" that the path below would produce.
    if (bytes < 10) return fmt::format("{} B", bytes);
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    auto size = static_cast<double>(bytes);
    // e is the power of 1024 that picks the unit: for 1536, log base 1024 is about 1.06, so e is
    // 1.
    int e = static_cast<int>(std::floor(std::log(size) / std::log(1024.0)));
    // The int64 maximum, about 9.2e18, is below 1024^7, about 1.2e21, so e already stays within
    // the seven units.
    if (e > 6) e = 6;
    // Rounds to one decimal. 1536/1024 = 1.5 gives "1.5 KiB". 1048575 keeps e = 1 because the unit
    // is chosen before rounding, and 1023.999 rounds to 1024.0.
    double value = std::floor(size / std::pow(1024.0, e) * 10 + 0.5) / 10;
    // Below 10 one decimal is kept; from 10 up the value is shown whole, so 10240 gives "10 KiB".
    if (value < 10) return fmt::format("{:.1f} {}", value, kUnits[e]);
    return fmt::format("{:.0f} {}", value, kUnits[e]);
}

std::vector<printer::KVPair> sortedMapPairs(const std::map<std::string, int64_t>& counts) {
    std::vector<printer::KVPair> pairs;
    pairs.reserve(counts.size());
    // std::map keeps its keys in ascending byte order.
    for (const auto& [key, n] : counts) pairs.push_back({"  " + key, count(n)});
    return pairs;
}

}  // namespace zelkora::commands
