#pragma once

// The lifecycle actions: `admin network suspend` and `admin node suspend|revoke|drain|undrain`.

#include <cstdint>
#include <memory>
#include <string>

#include "lib/codec/codec.hpp"

#include "cli/cmd/commands/admin/request.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::commands::admin {

// --- admin network and admin node ------------------------------------------------------------

struct networkSuspendConfig {
    std::string reason;
    bool yes = false;
};

struct nodeActionConfig {
    std::string reason;
    bool yes = false;
};

struct networkSuspendResponse {
    std::string NetworkID;
    int64_t Suspended = 0;
    int64_t Skipped = 0;
    std::string CorrelationID;  // empty: the action is not confirmed
};

struct nodeAdminResponse {
    std::string NodeID;
    std::string Status;  // the node's status after the action
};

// The body of a lifecycle action that carries an audit reason.
struct lifecycleReasonWire {
    std::string Reason;
};

std::unique_ptr<command::Command> newNetworkCommand(const Env& env);
std::unique_ptr<command::Command> newNetworkSuspendCommand(const Env& env);
Err runNetworkSuspend(const command::Command& cmd, const Env& env, const std::string& networkID,
                      const networkSuspendConfig& config);

std::unique_ptr<command::Command> newNodeCommand(const Env& env);
std::unique_ptr<command::Command> newNodeSuspendCommand(const Env& env);
std::unique_ptr<command::Command> newNodeRevokeCommand(const Env& env);
std::unique_ptr<command::Command> newNodeDrainCommand(const Env& env);
std::unique_ptr<command::Command> newNodeUndrainCommand(const Env& env);
// `action` is "suspend", "revoke", "drain" or "undrain": the last path segment too.
Err runNodeAction(const command::Command& cmd, const Env& env, const std::string& nodeID,
                  const std::string& action, const nodeActionConfig& config);

}  // namespace zelkora::commands::admin

namespace zelkora::codec {

template <>
struct Record<commands::admin::networkSuspendResponse> {
    using T = commands::admin::networkSuspendResponse;
    static constexpr auto fields = std::tuple{
        field("NetworkID", &T::NetworkID).json("network_id"),
        field("Suspended", &T::Suspended).json("suspended"),
        field("Skipped", &T::Skipped).json("skipped"),
        field("CorrelationID", &T::CorrelationID).json("correlation_id"),
    };
};

template <>
struct Record<commands::admin::nodeAdminResponse> {
    using T = commands::admin::nodeAdminResponse;
    static constexpr auto fields = std::tuple{
        field("NodeID", &T::NodeID).json("node_id"),
        field("Status", &T::Status).json("status"),
    };
};

template <>
struct Record<commands::admin::lifecycleReasonWire> {
    using T = commands::admin::lifecycleReasonWire;
    static constexpr auto fields = std::tuple{
        field("Reason", &T::Reason).json("reason"),
    };
};

}  // namespace zelkora::codec
