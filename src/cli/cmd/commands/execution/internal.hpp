#pragma once

// The commands of the `execution` group. Each command is an options record, a constructor
// that binds the record to its flags, and a run function that works on the injected
// environment.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/env.hpp"
#include "cli/cmd/commands/execution/execution.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/printer/printer.hpp"
#include "types/execution.hpp"
#include "types/history.hpp"
#include "types/labels.hpp"

namespace zelkora::commands::execution {

using common::formatMessageWithDetails;
using common::getClient;

// --- list ------------------------------------------------------------------------------------

struct listConfig {
    printer::Options PrinterOptions;
    std::string JobID;
    uint64_t JobVersion = 0;
    std::vector<std::string> NodeIDs;
    std::string Namespace;
    std::vector<std::string> States;
    api::ListRequest Paging;  // filled by the list flags
};
std::unique_ptr<command::Command> newListCommand(const Env& env);
Err runList(command::Command& cmd, const Env& env, const listConfig& cfg);

// --- describe --------------------------------------------------------------------------------

struct describeConfig {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newDescribeCommand(const Env& env);
Err runDescribe(command::Command& cmd, const Env& env, const std::string& executionID,
                const describeConfig& cfg);

using ExecutionPrinter = printer::Printer<types::Execution>;

// EXECUTION DETAILS, then ERROR DETAILS or STATE DETAILS, then SECRETS HEALTH; `out` is the
// printer's writer.
Err printExecutionDetails(outstream::Writer& out, ExecutionPrinter& p, const types::Execution& e);
Err printErrorDetails(outstream::Writer& out, ExecutionPrinter& p,
                      const types::StringMap& statusDetails);
// Left out when the details name no secret.
Err printSecretHealthSection(outstream::Writer& out, ExecutionPrinter& p,
                             const types::StringMap& statusDetails);
// The names N of the keys "secret_<N>_status", sorted and distinct; an empty N is no name.
std::vector<std::string> extractSecretNames(const types::StringMap& statusDetails);
// RECENT HISTORY: the first ten events of the execution; the failure of taking the client,
// the request or the rendering is returned.
Err printRecentExecutionHistory(command::Command& cmd, const Env& env, const types::Execution& e);

// --- history ---------------------------------------------------------------------------------

struct historyConfig {
    printer::Options PrinterOptions;
    std::string Since;
    int64_t Limit = 50;
    std::string NextToken;
    bool Verbose = false;
};
std::unique_ptr<command::Command> newHistoryCommand(const Env& env);
Err runHistory(command::Command& cmd, const Env& env, const std::string& executionID,
               const historyConfig& cfg);

// --- Column sets -----------------------------------------------------------------------------

const std::vector<printer::TableColumn<types::Execution>>& executionColumns();
const std::vector<printer::TableColumn<types::HistoryEvent>>& historyColumns();
const std::vector<printer::TableColumn<types::HistoryEvent>>& historyVerboseColumns();

}  // namespace zelkora::commands::execution
