#pragma once

// The `execution` group: lists executions, shows one in titled sections and pages through
// its history.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands::execution {

std::unique_ptr<command::Command> NewExecutionCommand(const Env& env);

}  // namespace zelkora::commands::execution
