#pragma once

// The `job` group: deploys, validates and compares job files, lists jobs, their executions,
// versions and history.

#include <memory>
#include <string>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "shared/printer/styler.hpp"
#include "types/history.hpp"

namespace zelkora::commands::job {

std::unique_ptr<command::Command> NewJobCommand(const Env& env);

using common::formatMessageWithDetails;

}  // namespace zelkora::commands::job
