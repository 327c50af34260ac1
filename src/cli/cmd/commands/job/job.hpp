#pragma once

// The `job` group: deploys, validates and compares job files, lists jobs, their executions,
// versions and history.

#include <memory>
#include <string>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "shared/printer/styler.hpp"
#include "types/history.hpp"

namespace zelkora::commands::job {

std::unique_ptr<command::Command> NewJobCommand(const Env& env);

// The MESSAGE cell of a history table: the message, and when verbose one line per detail in
// key order ("\n  key: value"), the key styled (hint green, error red, others bold).
std::string formatMessageWithDetails(const types::HistoryEvent& event,
                                     const printer::Styler& styler, bool verbose);

}  // namespace zelkora::commands::job
