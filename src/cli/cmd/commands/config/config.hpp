#pragma once

// The `config` group: the orchestrator's runtime configuration (`get`), where each of its
// values came from (`explain`), and the environment variables of this program (`env`).

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands::config {

std::unique_ptr<command::Command> NewConfigCommand(const Env& env);

}  // namespace zelkora::commands::config
