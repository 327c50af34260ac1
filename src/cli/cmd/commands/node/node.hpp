#pragma once

// The `node` group: lists, describes and deletes edge nodes, lists the executions placed on
// one and sums up the statistics of all of them.

#include <cstdint>
#include <memory>
#include <string>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands::node {

std::unique_ptr<command::Command> NewNodeCommand(const Env& env);

// A byte count as "<n> B" below 1024, else divided by the largest power of 1024 (up to 1024^6)
// that the whole quotient reaches, with one decimal and a binary unit: "1.5 KiB".
std::string formatBytes(uint64_t bytes);

}  // namespace zelkora::commands::node
