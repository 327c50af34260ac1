/*
 * Builds `node executions`, which lists the executions of one node through ListNodeExecutions. The
 * list is filtered by state and job ID and paged by a limit and a continuation token. The page is
 * handed to common::showPage with six columns, a line naming the node for an empty result, and the
 * shared summary line for executions.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/common/executions.hpp"
#include "cli/cmd/commands/node/internal.hpp"
#include "client/client.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::node {

namespace {

// Built afresh by each run; no NODE column, since the node is the one asked for.
std::vector<printer::TableColumn<types::Execution>> executionColumns() {
    using common::ExecutionCell;
    using common::executionColumn;
    return {executionColumn(ExecutionCell::ID),       executionColumn(ExecutionCell::Job),
            executionColumn(ExecutionCell::Desired),  executionColumn(ExecutionCell::State),
            executionColumn(ExecutionCell::Revision), executionColumn(ExecutionCell::Updated)};
}

}  // namespace

std::unique_ptr<command::Command> newExecutionsCommand(const Env& env) {
    // Shared by the flag bindings, which fill it during parsing, and by the Run closure.
    auto cfg = std::make_shared<executionsConfig>();
    auto cmd =
        std::make_unique<command::Command>("executions NODE_ID", "List executions on a node");
    cmd->Aliases = {"exec", "execs"};
    cmd->Long = "List all executions running on a specific node with optional filtering.";
    cmd->Example = R"(  # List all executions on a node
  zelkora-cli node executions edge-node-1

  # Filter by state
  zelkora-cli node executions edge-node-1 --state running --state failed

  # Filter by job
  zelkora-cli node executions edge-node-1 --job-id j-1a2b3c4d

  # Get the next page of results
  zelkora-cli node executions edge-node-1 --limit 10 --next-token <token-from-previous-response>)";
    cmd->Args = command::ExactArgs(1);
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    // The flag can repeat; each --state value is appended to cfg->States.
    flags::ExecutionStateSliceVar(f, &cfg->States, "state", {}, "Filter by execution state");
    f.StringVar(&cfg->JobID, "job-id", "", "", "Filter by job ID");
    // The default of 50 is sent as-is; no local bound is applied.
    f.IntVar(&cfg->Limit, "limit", "", 50, "Maximum number of results to return");
    f.StringVar(&cfg->NextToken, "next-token", "", "", "Continuation token for pagination");
    flags::RegisterExecutionStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runExecutions(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runExecutions(command::Command& cmd, const Env& env, const std::string& nodeID,
                  const executionsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::ListNodeExecutionsRequest req;
    // OrderBy and Order are left empty, so no ordering is requested.
    req.Paging = {.Limit = cfg.Limit, .NextToken = cfg.NextToken, .OrderBy = {}, .Order = {}};
    req.NodeID = nodeID;
    // Each string is converted to the request's state type as it is appended.
    for (const std::string& s : cfg.States) req.States.emplace_back(s);
    req.JobID = cfg.JobID;
    auto page = (*client)->ListNodeExecutions(cmd.Context(), req);
    if (!page) return page.error();
    // The page is moved into showPage, so it is not used again here.
    return common::showPage(env, cfg.PrinterOptions, executionColumns(), std::move(*page),
                            printer::Line("No executions found on node '{}'\n", nodeID),
                            common::showingExecutionsLine);
}

}  // namespace zelkora::commands::node
