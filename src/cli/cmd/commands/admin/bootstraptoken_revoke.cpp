/*
 * Builds the bootstrap-token "revoke" subcommand. It takes one token id, asks for confirmation
 * unless --yes is given, sends a DELETE for that id and reports the revocation.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/admin/bootstraptoken.hpp"
#include "lib/net/url.hpp"
#include "lib/text/quote.hpp"

namespace zelkora::commands::admin {

std::unique_ptr<command::Command> newBootstrapTokenRevokeCommand(const Env& env) {
    auto cfg = std::make_shared<revokeTokenConfig>();
    auto cmd = std::make_unique<command::Command>("revoke TOKEN_ID",
                                                  "Revoke a bootstrap token by id (idempotent)");
    cmd->Aliases = {"rm", "delete"};
    cmd->Long =
        "Revoke a bootstrap token so that it can no longer enroll nodes.\n\n"
        "Pass the token ID shown by list or create, not the raw token.";
    cmd->Example = R"(  # Revoke after confirming
  zelkora-cli admin bootstrap-token revoke bt_01HZX3

  # Revoke without asking
  zelkora-cli admin bootstrap-token revoke bt_01HZX3 --yes)";
    // Exactly one argument is enforced here, which is what lets Run read args[0] without a check.
    cmd->Args = command::ExactArgs(1);
    addAdminAuthFlags(*cmd);
    cmd->Flags().BoolVar(&cfg->yes, "yes", "y", false, "Skip the confirmation prompt.");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runRevokeToken(c, env, args[0], cfg->yes);
    };
    return cmd;
}

Err runRevokeToken(const command::Command& cmd, const Env& env, const std::string& tokenID,
                   bool yes) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    // An empty segment would name the collection, not a token.
    if (tokenID.empty()) return errors::BadRequest("token id must not be empty");
    std::string question;
    // Without --yes the question names the quoted id; under --yes it stays empty, and that empty
    // question is what confirmedAdminRequest receives.
    if (!yes) question = fmt::format("Revoke bootstrap token {}?", text::Quote(tokenID));
    // PathEscape keeps an id that holds a slash or another reserved character inside this one path
    // segment.
    if (Err err = confirmedAdminRequest(
            cmd, env, *pa, question, "DELETE",
            "/api/v1/admin/bootstrap-tokens/" + net::PathEscape(tokenID), "", nullptr)) {
        return err;
    }
    return env.Out->write(fmt::format("Bootstrap token {} revoked\n", text::Quote(tokenID)));
}

}  // namespace zelkora::commands::admin
