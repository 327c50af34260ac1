/*
 * Builds the `execution list` command. Its flags fill one shared listConfig. Running it copies
 * those filters and the paging settings into a single ListExecutionsRequest, fetches one page from
 * the orchestrator and passes that page to the common page printer.
 */
#include "cli/cmd/commands/common/executions.hpp"
#include "cli/cmd/commands/execution/internal.hpp"
#include "client/client.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::execution {

std::unique_ptr<command::Command> newListCommand(const Env& env) {
    // Shared ownership keeps the flag targets alive after this function returns, because the Run
    // lambda holds the second reference to the same object.
    auto cfg = std::make_shared<listConfig>();
    auto cmd = std::make_unique<command::Command>("list", "List executions");
    cmd->Aliases = {"ls"};
    cmd->Long = "List all executions with optional filtering and pagination.";
    cmd->Example = R"(  # List all executions
  zelkora-cli execution list

  # Filter by job
  zelkora-cli execution list --job-id job-123

  # Filter by job and version
  zelkora-cli execution list --job-id job-123 --job-version 3

  # Filter by node
  zelkora-cli execution list --node-id node-1

  # Filter by two nodes
  zelkora-cli execution list --node-id node-1 --node-id node-2

  # Filter by namespace
  zelkora-cli execution list --namespace production

  # Filter by states
  zelkora-cli execution list --state running --state failed

  # Limit the number of results
  zelkora-cli execution list --limit 10

  # Get the next page of results
  zelkora-cli execution list --limit 10 --next-token <token-from-previous-response>)";
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->JobID, "job-id", "", "", "Filter by job ID");
    f.Uint64Var(&cfg->JobVersion, "job-version", "", 0,
                "Filter by job version (requires --job-id)");
    // Each --node-id adds one entry, so two flags give a two-element NodeIDs list that is sent as
    // it is.
    f.StringSliceVar(&cfg->NodeIDs, "node-id", "", {}, "Filter by node ID (can specify multiple)");
    f.StringVar(&cfg->Namespace, "namespace", "n", "", "Filter by namespace");
    // States are collected as strings here and converted into the request's state type only in
    // runList.
    flags::ExecutionStateSliceVar(f, &cfg->States, "state", {}, "Filter by execution state");
    // The shared list paging flags write into cfg->Paging, which runList copies into the request
    // unchanged.
    common::addListFlags(f, cfg->Paging);
    flags::RegisterExecutionStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runList(c, env, *cfg);
    };
    return cmd;
}

// If no client can be built, this returns before any request is made. An error from the call
// itself is returned unchanged and nothing is printed.
Err runList(command::Command& cmd, const Env& env, const listConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // Sent as given: the orchestrator judges the combination (a version without a job too).
    api::ListExecutionsRequest req;
    req.Paging = cfg.Paging;
    req.JobID = cfg.JobID;
    req.JobVersion = cfg.JobVersion;
    req.NodeIDs = cfg.NodeIDs;
    req.Namespace = cfg.Namespace;
    // Each state string becomes one request element, in flag order. Duplicates are kept.
    for (const std::string& s : cfg.States) req.States.emplace_back(s);
    auto page = (*client)->ListExecutions(cmd.Context(), req);
    if (!page) return page.error();
    // The given message is what showPage receives for the case of a page with no items. Rows use
    // the execution columns, and the summary line comes from showingExecutionsLine.
    return common::showPage(env, cfg.PrinterOptions, executionColumns(), std::move(*page),
                            "No executions found\n", common::showingExecutionsLine);
}

}  // namespace zelkora::commands::execution
