#pragma once

// `status`: the orchestrator's status report as titled sections (identity and runtime, build,
// connection, resource usage, the node, job, execution and evaluation summaries, the store),
// or one JSON or YAML document.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "shared/printer/printer.hpp"
#include "types/reports.hpp"

namespace zelkora::commands {

struct statusConfig {
    printer::Options PrinterOptions;
};

std::unique_ptr<command::Command> NewStatusCommand(const Env& env);

Err runStatus(const statusConfig& opts, const Env& env, const context::Context& ctx);

// The titled sections of a report, the sections without data left out.
Err printStatus(const types::StatusResponse& status, const printer::Options& options,
                outstream::Writer& out);

// "59s", "59m59s", "23h59m", "1d1h1m" from a number of seconds (fractions cut off). An uptime
// that is not finite or too large for a span of nanoseconds gives "0s".
std::string formatUptime(double seconds);

// A byte count in units of 1024: "9 B", "1.5 KiB", "10 KiB"; negative counts as 0.
std::string formatDBSize(int64_t bytes);

// One pair per entry in ascending key order: key "  <key>", value the count.
std::vector<printer::KVPair> sortedMapPairs(const std::map<std::string, int64_t>& counts);

}  // namespace zelkora::commands
