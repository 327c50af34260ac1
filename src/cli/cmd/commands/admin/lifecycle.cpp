/*
 * Builds the `admin network` and `admin node` command trees and runs their lifecycle actions
 * against the orchestrator. Each leaf keeps its flag values in a shared config that its Run
 * closure reads, passing the one positional argument to runNetworkSuspend or runNodeAction. Those
 * check the id, resolve the profile and merged settings, build a confirmation question only for
 * the destructive cases, and hand the POST to postLifecycleAction. That function encodes the
 * optional reason and goes through confirmedAdminRequest. The decoded answer becomes one line on
 * the run's output. The four node subcommands share one builder, each driven by a nodeAction table
 * entry.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/admin/lifecycle.hpp"
#include "lib/net/url.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"
#include "shared/printer/display.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kReasonHelp = "Optional reason recorded in the audit log.";
constexpr const char* kYesHelp = "Skip the confirmation prompt.";

constexpr const char* kNetworkLong =
    R"(Bulk operator actions over every node on the orchestrator's network.

Whole-organization actions that span several networks or orchestrators are driven by the cloud
web API, not by this client.)";

constexpr const char* kNetworkSuspendLong =
    R"(Suspend every node on a network. The orchestrator denies new Node Access Token mints and
credential refreshes for all of them and, when the NATS auth-callout is enabled, refuses their
reconnection. Suspension is reversible per node.

The action covers the nodes that exist now; it does not stop new enrollments. To seal a network,
disable the enrollment gate too.

NETWORK_ID must be this orchestrator's own network. Because of its blast radius the command
asks for confirmation unless --yes is given.)";

constexpr const char* kNetworkSuspendExample =
    R"(  # Suspend the fleet of a network, recording why
  zelkora-cli admin network suspend prod --reason "incident #42"

  # Without the confirmation prompt
  zelkora-cli admin network suspend prod --yes)";

constexpr const char* kNodeLong =
    R"(Manage a node's lifecycle on the orchestrator.

Identity actions:
  suspend   block new credential issuance (reversible at the state-machine level)
  revoke    terminal; the node can never come back under the same node_id

Scheduling actions:
  drain     stop the scheduler from placing new work on the node; in-flight work keeps running
  undrain   make a drained node schedulable again

Drain does not touch the node's identity or its connection.)";

// One row of the node-action table: `name` is both the subcommand word and the last path segment
// posted, and `asks` decides whether the builder registers --yes.
struct nodeAction {
    const char* name;
    const char* shortHelp;
    const char* longHelp;
    bool asks;  // destructive: asks unless --yes
};

const nodeAction kSuspend{
    "suspend", "Suspend a node (deny new credentials; reversible)",
    R"(Suspend a node. The orchestrator denies new Node Access Token mints and credential refreshes
for it and, with the NATS auth-callout enabled, refuses its reconnection. A connection that is
already established persists until its minted token expires.

Suspension is reversible at the state-machine level.)",
    false};

// The only table entry with `asks` set, so `node revoke` is the only node subcommand that has a
// --yes/-y flag.
const nodeAction kRevoke{
    "revoke", "Revoke a node (terminal; cannot be undone)",
    R"(Revoke a node. This is terminal: the node can never be reactivated under the same node_id.

Token mints and credential refreshes are denied at once, and reconnection is refused with the
NATS auth-callout enabled. The command asks for confirmation unless --yes is given.)",
    true};

const nodeAction kDrain{
    "drain", "Stop scheduling new work to a node (reversible)",
    R"(Drain a node: the scheduler stops placing new executions on it. The node stays enrolled and
connected and keeps its identity and credentials; in-flight executions run to completion (an
eventual drain).

The drain takes effect at the next scheduler evaluation (new job activity or the next periodic
reconciler cycle), not at once for work that is already queued. Reverse it with undrain.

Typical use: preparing a node for maintenance or decommissioning.)",
    false};

const nodeAction kUndrain{
    "undrain", "Make a drained node schedulable again (reverse of drain)",
    R"(Mark a node eligible for scheduling again, reversing a drain. On a node that is already
eligible this is a no-op.)",
    false};

// The config is shared between the flag bindings, which write into its fields, and the Run
// closure, so the closure sees the parsed values. The Env is copied into the closure by value.
std::unique_ptr<command::Command> newNodeActionCommand(const Env& env, const nodeAction& action) {
    auto cfg = std::make_shared<nodeActionConfig>();
    auto cmd =
        std::make_unique<command::Command>(std::string(action.name) + " NODE_ID", action.shortHelp);
    cmd->Long = action.longHelp;
    // ExactArgs(1) makes args[0] in the Run closure always present.
    cmd->Args = command::ExactArgs(1);
    addAdminAuthFlags(*cmd);
    cmd->Flags().StringVar(&cfg->reason, "reason", "", "", kReasonHelp);
    if (action.asks) cmd->Flags().BoolVar(&cfg->yes, "yes", "y", false, kYesHelp);
    std::string name = action.name;
    cmd->Run = [cfg, env, name](command::Command& c, const std::vector<std::string>& args) {
        return runNodeAction(c, env, args[0], name, *cfg);
    };
    return cmd;
}

// The confirmation (unless skipped) and the POST of one action with its optional reason: the
// reason as given, or no body at all.
Err postLifecycleAction(const command::Command& cmd, const Env& env, const ProfileAuth& pa,
                        const std::string& question, const std::string& path,
                        const std::string& reason, const Decoder& answer) {
    // With an empty reason the body stays empty and the POST carries no body. The token is still
    // minted over those zero bytes, because doAdminRequest always binds the body. A reason such as
    // "incident #42" becomes a JSON object whose single key is "reason".
    std::string body;
    if (!reason.empty()) {
        auto encoded = codec::ToJSON(lifecycleReasonWire{reason});
        // An encoding failure returns before any prompt, so nothing is asked and nothing is sent.
        if (!encoded) return encoded.error();
        body = std::move(*encoded);
    }
    // An empty question skips the prompt; refusing the prompt sends nothing.
    return confirmedAdminRequest(cmd, env, pa, question, "POST", path, body, answer);
}

}  // namespace

// The group has a single child, suspend; the aliases let "networks" reach it too.
std::unique_ptr<command::Command> newNetworkCommand(const Env& env) {
    auto cmd =
        std::make_unique<command::Command>("network", "Bulk fleet actions scoped to a network");
    cmd->Aliases = {"networks"};
    cmd->Long = kNetworkLong;
    cmd->AddCommand(newNetworkSuspendCommand(env));
    return cmd;
}

std::unique_ptr<command::Command> newNetworkSuspendCommand(const Env& env) {
    auto cfg = std::make_shared<networkSuspendConfig>();
    auto cmd = std::make_unique<command::Command>(
        "suspend NETWORK_ID", "Suspend EVERY node on a network (fast fleet cutoff)");
    cmd->Long = kNetworkSuspendLong;
    cmd->Example = kNetworkSuspendExample;
    cmd->Args = command::ExactArgs(1);
    addAdminAuthFlags(*cmd);
    cmd->Flags().StringVar(&cfg->reason, "reason", "", "", kReasonHelp);
    // Network suspend always registers --yes, unlike the node builder, because it always asks.
    cmd->Flags().BoolVar(&cfg->yes, "yes", "y", false, kYesHelp);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runNetworkSuspend(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runNetworkSuspend(const command::Command& cmd, const Env& env, const std::string& networkID,
                      const networkSuspendConfig& config) {
    // A blank or whitespace-only id is rejected before the profile is resolved. A non-blank id is
    // sent as given (untrimmed), path-escaped into one segment.
    if (text::TrimSpace(networkID).empty()) {
        return errors::BadRequest("network id must not be empty");
    }
    // A failure here returns before the prompt, so the user is never asked about a request that
    // cannot be sent.
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    std::string question;
    // With --yes the question stays empty, which confirmedAdminRequest takes as "no prompt".
    if (!config.yes) {
        question = fmt::format("Suspend ALL nodes on network {}? This is a fleet-wide action.",
                               text::Quote(networkID));
    }
    networkSuspendResponse answer;
    if (Err err =
            postLifecycleAction(cmd, env, *pa, question,
                                "/api/v1/admin/networks/" + net::PathEscape(networkID) + "/suspend",
                                config.reason, decodeInto(answer))) {
        return err;
    }
    // A success status alone is not taken as proof of the cutoff. Without a correlation_id the
    // command fails with an internal error, even though the POST was answered.
    if (answer.CorrelationID.empty()) {
        return errors::Internal(
            "network suspend not confirmed: orchestrator returned success but no correlation_id "
            "(a proxy or version skew in front of the endpoint?); the fleet may NOT be suspended "
            "-- re-run or verify before relying on the cutoff");
    }
    // For example, 3 suspended and 1 skipped on network prod prints the quoted id, "suspended 3
    // node(s), skipped 1" and the correlation id.
    return env.Out->write(printer::Line(
        "Network {}: suspended {} node(s), skipped {} (correlation {}).\n", text::Quote(networkID),
        answer.Suspended, answer.Skipped, answer.CorrelationID));
}

// Registers the four node actions in this order: suspend, revoke, drain, undrain.
std::unique_ptr<command::Command> newNodeCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>(
        "node", "Manage a node's lifecycle (suspend / revoke / drain / undrain)");
    cmd->Aliases = {"nodes"};
    cmd->Long = kNodeLong;
    cmd->AddCommand(newNodeSuspendCommand(env));
    cmd->AddCommand(newNodeRevokeCommand(env));
    cmd->AddCommand(newNodeDrainCommand(env));
    cmd->AddCommand(newNodeUndrainCommand(env));
    return cmd;
}

// Each of these four builders only selects its table entry; the help texts and the --yes choice
// live in that entry.
std::unique_ptr<command::Command> newNodeSuspendCommand(const Env& env) {
    return newNodeActionCommand(env, kSuspend);
}
std::unique_ptr<command::Command> newNodeRevokeCommand(const Env& env) {
    return newNodeActionCommand(env, kRevoke);
}
std::unique_ptr<command::Command> newNodeDrainCommand(const Env& env) {
    return newNodeActionCommand(env, kDrain);
}
std::unique_ptr<command::Command> newNodeUndrainCommand(const Env& env) {
    return newNodeActionCommand(env, kUndrain);
}

Err runNodeAction(const command::Command& cmd, const Env& env, const std::string& nodeID,
                  const std::string& action, const nodeActionConfig& config) {
    // Same check as the network id: blank ids fail before the profile or the key is touched.
    if (text::TrimSpace(nodeID).empty()) return errors::BadRequest("node id must not be empty");
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    std::string question;
    // Only revoke builds a question. Suspend, drain and undrain post at once; their config.yes
    // stays false because they never register --yes.
    if (action == "revoke" && !config.yes) {
        question = fmt::format("Revoke node {}? This is TERMINAL and cannot be undone.",
                               text::Quote(nodeID));
    }
    nodeAdminResponse answer;
    if (Err err =
            postLifecycleAction(cmd, env, *pa, question,
                                "/api/v1/admin/nodes/" + net::PathEscape(nodeID) + "/" + action,
                                config.reason, decodeInto(answer))) {
        return err;
    }
    // A non-empty status reports the node's new state. Without one, the request still succeeded,
    // so the line reports acceptance rather than an error.
    if (!answer.Status.empty()) {
        return env.Out->write(
            printer::Line("Node {} is now {}.\n", text::Quote(nodeID), answer.Status));
    }
    return env.Out->write(
        printer::Line("Node {}: {} request accepted (server returned no status).\n",
                      text::Quote(nodeID), action));
}

}  // namespace zelkora::commands::admin
