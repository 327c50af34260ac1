/*
 * Builds the admin trust-anchor command group and the helpers that list the enrollment source
 * types needing a trust anchor. The list comes from filtering all enrollment source types by
 * RequiresTrustAnchor, keeping their order, and it feeds both the comma-joined text and shell
 * completion. The group command adds its five subcommands, each made with the same Env.
 */
#include "cli/cmd/commands/admin/trustanchor.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Configure the trust anchors with which the orchestrator validates enrolling nodes (OIDC
issuer, X.509 CA, cloud attestation).

These commands call the orchestrator's admin trust-anchor endpoints, authenticated by an admin
token minted from the profile's admin_auth block (overridable per call with --key, --iss, --aud
and --actor).

An anchor tells a verifier how to validate a credential (config) and which claims admit the
node (claim_bindings).)";

}  // namespace

std::vector<std::string> anchorSourceTypeList() {
    std::vector<std::string> out;
    for (const auto& t : types::AllEnrollmentSourceTypes()) {
        if (t.RequiresTrustAnchor()) out.push_back(t.value);
    }
    return out;
}

std::string anchorSourceTypes() {
    std::string out;
    for (const auto& t : anchorSourceTypeList()) {
        // The separator goes before every item but the first, so types a and b give "a, b", and no
        // types give the empty string.
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

command::Completions completeAnchorSourceTypes(command::Command&, const std::vector<std::string>&,
                                               std::string_view) {
    // NoFileComp keeps the shell from offering file names when no source type matches.
    return command::Completions{anchorSourceTypeList(), command::Directive::NoFileComp};
}

std::unique_ptr<command::Command> newTrustAnchorCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("trust-anchor",
                                                  "Manage trust anchors on the orchestrator");
    cmd->Aliases = {"trust-anchors", "ta"};
    cmd->Long = kLong;
    cmd->AddCommand(newTrustAnchorApplyCommand(env));
    cmd->AddCommand(newTrustAnchorListCommand(env));
    cmd->AddCommand(newTrustAnchorGetCommand(env));
    cmd->AddCommand(newTrustAnchorDeleteCommand(env));
    cmd->AddCommand(newTrustAnchorTemplateCommand(env));
    return cmd;
}

}  // namespace zelkora::commands::admin
