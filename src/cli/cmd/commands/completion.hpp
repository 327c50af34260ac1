#pragma once

// `completion`: the shell completion scripts for bash, zsh, fish and PowerShell.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands {

std::unique_ptr<command::Command> NewCompletionCommand(const Env& env);

}  // namespace zelkora::commands
