#pragma once

// The `profile` group: lists, saves, selects, shows and deletes the connection profiles of
// the local store and reports the current one. It never talks to the orchestrator.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands::profile {

std::unique_ptr<command::Command> NewProfileCommand(const Env& env);

}  // namespace zelkora::commands::profile
