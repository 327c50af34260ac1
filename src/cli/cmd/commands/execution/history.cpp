/*
 * Defines `execution history`, which takes exactly one execution ID, binds the output and history
 * flags into one shared config, and on run sends a single GetExecutionHistory request built from
 * that config. The returned page goes to the shared page printer with the compact or verbose
 * history columns, plus a notice naming the ID for an empty page.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/execution/internal.hpp"
#include "client/client.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::execution {

std::unique_ptr<command::Command> newHistoryCommand(const Env& env) {
    // Held by shared_ptr because the flag bindings write into its fields and the Run lambda reads
    // the same instance later, after this function has returned.
    auto cfg = std::make_shared<historyConfig>();
    auto cmd = std::make_unique<command::Command>("history EXECUTION_ID",
                                                  "Show history events for an execution");
    cmd->Long =
        "Display history events for a specific execution, showing lifecycle changes and state "
        "transitions.";
    cmd->Example = R"(  # Show the history of an execution
  zelkora-cli execution history e-1a2b3c4d

  # Events of the last hour
  zelkora-cli execution history e-1a2b3c4d --since 1h

  # Events of the last 7 days
  zelkora-cli execution history e-1a2b3c4d --since 7d

  # Events since a date
  zelkora-cli execution history e-1a2b3c4d --since 2024-10-15

  # Events since a date and time (UTC)
  zelkora-cli execution history e-1a2b3c4d --since "2024-10-15 14:30:00"

  # Events since an RFC3339 time
  zelkora-cli execution history e-1a2b3c4d --since 2024-10-15T14:00:00Z

  # Show sequence numbers and event details
  zelkora-cli execution history e-1a2b3c4d --verbose

  # Limit the number of events
  zelkora-cli execution history e-1a2b3c4d --limit 20

  # Output as JSON
  zelkora-cli execution history e-1a2b3c4d --format json)";
    // Zero or two arguments are rejected before Run, which is why the lambda can index args[0]
    // unchecked.
    cmd->Args = command::ExactArgs(1);
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    // The flags keep raw pointers into cfg's fields; they stay valid because the Run lambda keeps
    // cfg alive alongside the command.
    common::addHistoryFlags(cmd->Flags(), &cfg->Since, &cfg->Limit, &cfg->NextToken, &cfg->Verbose);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runHistory(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runHistory(command::Command& cmd, const Env& env, const std::string& executionID,
               const historyConfig& cfg) {
    // A failure to obtain the client is returned before any request is sent.
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::GetExecutionHistoryRequest req;
    req.ExecutionID = executionID;
    // Since is forwarded as the typed text (e.g. "1h" or "2024-10-15 14:30:00"); Limit defaults to
    // 50 when the flag is not given.
    req.Since = cfg.Since;
    req.Limit = cfg.Limit;
    req.NextToken = cfg.NextToken;
    auto page = (*client)->GetExecutionHistory(cmd.Context(), req);
    // A request error is returned unchanged and nothing is printed.
    if (!page) return page.error();
    // The empty-page notice quotes the ID exactly as the user gave it.
    return common::showPage(
        env, cfg.PrinterOptions, cfg.Verbose ? historyVerboseColumns() : historyColumns(),
        std::move(*page),
        printer::Line("No history events found for execution '{}'\n", executionID));
}

}  // namespace zelkora::commands::execution
