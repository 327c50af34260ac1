/*
 * Builds the `node` command group and the shared lookup of a single node. NewNodeCommand creates
 * the parent command, with alias "nodes" and a long help text, and registers seven subcommands
 * through factory lambdas that each hold a copy of the environment. getNode is the common path for
 * commands that act on one node. It gets a client from the environment and command, asks it for
 * the node by ID or name, and turns an answer that carries no node into a NotFound error, so
 * callers only ever receive a real record.
 */
#include "cli/cmd/commands/node/node.hpp"

#include "cli/cmd/commands/node/internal.hpp"
#include "client/client.hpp"

namespace zelkora::commands::node {

namespace {

// Help text for the group only. It lists the subcommands as typed examples, so the `node list` and
// `node describe` lines here must be kept in step with the names and aliases registered below.
constexpr const char* kLong = R"(View and manage edge nodes in your Zelkora deployment.

WHAT IS A NODE?
  A node is an edge agent (zelkora-edge) running on your infrastructure that connects to
  the control plane. Each node:
  • Connects securely to the control plane via the NATS transport
  • Reports its identity, labels and resource capabilities
  • Executes jobs assigned by the control plane based on selectors
  • Sends execution status, logs and metrics back to the control plane
  • Keeps its connection alive and reconnects automatically

NODE LIFECYCLE:
  1. Bootstrap: Obtains its credentials from the bootstrap service (once)
  2. Connect: Establishes a secure connection to the control plane
  3. Register: Reports its identity, labels, capabilities and resources
  4. Ready: Becomes available for job assignments
  5. Execute: Runs the jobs assigned to it
  6. Disconnect: Connection lost; the node is shown as disconnected until it reconnects

NODE LABELS:
  System labels (set by the agent):
  • region, zone: Where the node runs
  • os, arch: Operating system and CPU architecture
  Custom labels (set by you), for example:
  • env=production
  Labels are used in job selectors to choose the nodes a job runs on.

NODE CAPABILITIES:
  • Available resources (CPU, memory, disk)
  • Supported job types
  • Network connectivity
  • Storage capabilities

COMMON TASKS:
  # List all nodes
  zelkora-cli node list

  # List the nodes with a label
  zelkora-cli node list --label env=production

  # Show the details of a node
  zelkora-cli node describe edge-node-1

  # List the executions on a node
  zelkora-cli node executions edge-node-1

  # Show aggregate statistics of all nodes
  zelkora-cli node stats)";

}  // namespace

// Returns the group root. Subcommand behaviour lives in their own constructors; this only wires
// names, aliases and help.
std::unique_ptr<command::Command> NewNodeCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("node", "Manage nodes");
    cmd->Aliases = {"nodes"};
    cmd->Long = kLong;

    // Each factory lambda captures `env` by value, so the environment passed here need not outlive
    // this call. Aliases go in the brace list, for example `ls` runs `list`.
    cmd->AddCommand("list", {"ls"}, [env] { return newListCommand(env); });
    cmd->AddCommand("describe", {}, [env] { return newDescribeCommand(env); });
    cmd->AddCommand("executions", {"exec", "execs"}, [env] { return newExecutionsCommand(env); });
    cmd->AddCommand("stats", {}, [env] { return newStatsCommand(env); });
    cmd->AddCommand("metrics", {}, [env] { return newMetricsCommand(env); });
    cmd->AddCommand("resources", {}, [env] { return newResourcesCommand(env); });
    cmd->AddCommand("delete", {}, [env] { return newDeleteCommand(env); });
    return cmd;
}

// Errors from getting the client and from the request pass through unchanged. Only the
// empty-answer case is turned into a coded NotFound that names `idOrName`.
Result<types::Node> getNode(command::Command& cmd, const Env& env, const std::string& idOrName) {
    auto client = getClient(env, cmd);
    if (!client) return Fail(client.error());
    // The same string is sent whether the caller typed an ID or a name. Telling the two apart is
    // left to the receiver of the request.
    auto resp = (*client)->GetNode(cmd.Context(), api::GetNodeRequest{.ID = idOrName});
    if (!resp) return Fail(resp.error());
    // An answer without the record names no node: treat it as one that does not exist.
    if (!resp->Node) return Fail(errors::NotFound("node", idOrName));
    // The node is moved out of the response, which is discarded right after.
    return std::move(*resp->Node);
}

}  // namespace zelkora::commands::node
