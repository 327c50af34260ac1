/*
 * Builds `node delete`, which resolves the node first, asks for confirmation unless --yes is set,
 * and then sends a DeleteNodeRequest carrying the force flag and the reason. On success it prints
 * the argument, any message from the orchestrator and notes about retention. The confirmation text
 * depends on --force together with the node's connection state.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/node/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "cli/cmd/utils/confirm.hpp"
#include "client/client.hpp"

namespace zelkora::commands::node {

namespace {

constexpr const char* kDeletedNodesLine =
    "To view deleted nodes, use: zelkora-cli node list --state deleted\n";

}  // namespace

std::unique_ptr<command::Command> newDeleteCommand(const Env& env) {
    // Filled by the flag bindings during parsing and read by the Run closure, which holds it by
    // shared pointer.
    auto cfg = std::make_shared<deleteConfig>();
    auto cmd = std::make_unique<command::Command>("delete NODE_ID_OR_NAME", "Delete a node");
    cmd->Long =
        "Soft-delete a node and mark it as deleted. The node data is preserved for audit "
        "purposes and will be permanently removed after the garbage collection retention "
        "period.";
    cmd->Example = R"(  # Delete a node by name
  zelkora-cli node delete edge-node-1

  # Delete a node by ID
  zelkora-cli node delete n-1a2b3c4d-0000-4000-8000-000000000001

  # Delete without asking for confirmation
  zelkora-cli node delete edge-node-1 --yes

  # Force-delete a connected node (dangerous - node will reconnect if still online)
  zelkora-cli node delete edge-node-1 --force

  # Force-delete without asking for confirmation
  zelkora-cli node delete edge-node-1 --yes --force

  # Record why the node is deleted
  zelkora-cli node delete edge-node-1 --reason "Hardware decommissioned"

  # View deleted nodes
  zelkora-cli node list --state deleted)";
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteNodeIDsOrNames;
    auto& f = cmd->Flags();
    f.BoolVar(&cfg->Yes, "yes", "y", false, "Skip confirmation prompt");
    f.BoolVar(&cfg->Force, "force", "f", false, "Force deletion even if node is connected");
    f.StringVar(&cfg->Reason, "reason", "", "", "Reason for deletion");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDelete(c, env, args[0], *cfg);
    };
    return cmd;
}

Err showConfirmation(const command::Command& cmd, const Env& env, const types::Node& node,
                     bool force) {
    const std::string& state = node.Status.ConnectionState.value;
    // The long warning appears only when --force is set and the node reports Connected; forcing a
    // node in any other state gets the plain question.
    if (force && state == types::node_connection::Connected.value) {
        Output out(env);
        out.print("\n⚠️  WARNING: You are about to force-delete a CONNECTED node!\n\n");
        out.printf("Node: {} ({})\n", node.Spec.Name, state);
        out.print(
            "This is dangerous because:\n"
            "  • The node will reconnect and be re-registered if it's still online\n"
            "  • Only use this if the node is permanently offline but showing stale state\n"
            "  • Consider waiting for the node to reach 'lost' state naturally\n\n");
        // No question without its warning.
        if (out.err()) return out.err();
        // Any non-null result stops runDelete before the delete request is sent.
        return utils::MustConfirm(cmd.Context(), *env.Out, *env.In,
                                  "Are you SURE you want to force-delete this connected node?");
    }
    // The plain question names the node by its spec name, which can differ from the ID or name
    // that was typed.
    return utils::MustConfirm(
        cmd.Context(), *env.Out, *env.In,
        printer::Line("Are you sure you want to delete node '{}'?", node.Spec.Name));
}

Err runDelete(command::Command& cmd, const Env& env, const std::string& nodeIDOrName,
              const deleteConfig& cfg) {
    // Read first, also with --yes: a node the orchestrator does not know is never deleted.
    auto node = getNode(cmd, env, nodeIDOrName);
    if (!node) return node.error();
    // With --yes the prompt is skipped entirely, including the forced-connected warning.
    if (!cfg.Yes) {
        if (Err e = showConfirmation(cmd, env, *node, cfg.Force)) return e;
    }
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::DeleteNodeRequest req{
        .NodeIDOrName = nodeIDOrName, .Force = cfg.Force, .Reason = cfg.Reason};
    auto resp = (*client)->DeleteNode(cmd.Context(), req);
    if (!resp) return resp.error();
    Output out(env);
    out.printf("Node '{}' deleted successfully\n", nodeIDOrName);
    // The orchestrator's message is printed only when it is non-empty.
    if (!resp->Message.empty()) out.line(resp->Message);
    out.print(
        "\nNote: Node data is preserved for audit purposes.\n"
        "The node will be permanently removed by garbage collection after the retention "
        "period.\n");
    out.print(kDeletedNodesLine);
    // Only a failed write turns a completed delete into an error.
    return out.err();
}

}  // namespace zelkora::commands::node
