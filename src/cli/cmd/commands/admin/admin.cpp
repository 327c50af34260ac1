#include "cli/cmd/commands/admin/admin.hpp"

#include "cli/cmd/commands/admin/bootstraptoken.hpp"
#include "cli/cmd/commands/admin/lifecycle.hpp"
#include "cli/cmd/commands/admin/trustanchor.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Operator tools that call the orchestrator's admin endpoints (/api/v1/admin/*) directly,
without the web-API hop.

They are meant for engineers and operators exercising the admin surface of a local or
self-hosted orchestrator. Production traffic from the cloud control plane signs its admin
requests through a different path; this client is the fallback for everything else.

Every request carries a short-lived ES256 JWT that the client mints for it, signed with your
own P-256 key and bound to the request body. Key, issuer, audience and actor come from the
profile's admin_auth block or from --key, --iss, --aud, --actor and --actor-claim.

Run "zelkora-cli admin --help" to list the tools.)";

constexpr const char* kExample =
    R"(  # Mint a token bound to a request body, for use with another HTTP client
  zelkora-cli admin mint-jwt --key ~/.zelkora/admin.pem --iss zelkora-demo --aud zelkora-admin \
    --actor ops@example.com --body body.json)";

}  // namespace

std::unique_ptr<command::Command> NewAdminCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>(
        "admin", "Operator tools for the orchestrator's admin surface");
    cmd->Long = kLong;
    cmd->Example = kExample;
    cmd->Hidden = true;
    // The tools, in this order: mint-jwt, trust-anchor, bootstrap-token, node, network.
    cmd->AddCommand("mint-jwt", {}, [env] { return newMintJWTCommand(env); });
    cmd->AddCommand("trust-anchor", {"trust-anchors", "ta"},
                    [env] { return newTrustAnchorCommand(env); });
    cmd->AddCommand("bootstrap-token", {"bootstrap-tokens", "bt"},
                    [env] { return newBootstrapTokenCommand(env); });
    cmd->AddCommand("node", {"nodes"}, [env] { return newNodeCommand(env); });
    cmd->AddCommand("network", {"networks"}, [env] { return newNetworkCommand(env); });
    return cmd;
}

}  // namespace zelkora::commands::admin
