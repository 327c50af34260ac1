#pragma once

// `health`: the orchestrator's liveness answer as a titled section, or one JSON or YAML
// document.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "shared/printer/printer.hpp"
#include "types/reports.hpp"

namespace zelkora::commands {

struct healthConfig {
    printer::Options PrinterOptions;
};

std::unique_ptr<command::Command> NewHealthCommand(const Env& env);

Err runHealth(const healthConfig& opts, const Env& env, const context::Context& ctx);

// The HEALTH section of a report.
Err printHealth(const types::HealthResponse& health, const printer::Options& options,
                outstream::Writer& out);

}  // namespace zelkora::commands
