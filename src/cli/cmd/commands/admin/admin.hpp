#pragma once

// The hidden `admin` group: operator tools that call the orchestrator's administration
// endpoints below /api/v1/admin directly, each request signed with the operator's own key.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands::admin {

std::unique_ptr<command::Command> NewAdminCommand(const Env& env);

}  // namespace zelkora::commands::admin
