#pragma once

// `version`: the build version, needing no orchestrator and no valid profile.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands {

struct VersionOptions {};

std::unique_ptr<command::Command> NewVersionCommand(const Env& env);

// Writes "Zelkora CLI version <version>" and a line end on the output stream. A failed write
// is no failure of the command.
Err runVersion(const VersionOptions& opts, const Env& env);

}  // namespace zelkora::commands
