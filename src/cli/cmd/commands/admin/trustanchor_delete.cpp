/*
 * Deletes one anchor by the ID given as the command's single argument, with a DELETE to that
 * anchor's escaped path. It asks for confirmation unless --yes is set, and on success prints the
 * ID it was given.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/admin/trustanchor.hpp"
#include "lib/net/url.hpp"
#include "lib/text/quote.hpp"

namespace zelkora::commands::admin {

std::unique_ptr<command::Command> newTrustAnchorDeleteCommand(const Env& env) {
    auto cfg = std::make_shared<deleteConfig>();
    auto cmd = std::make_unique<command::Command>("delete ANCHOR_ID",
                                                  "Delete a trust anchor (idempotent)");
    cmd->Aliases = {"rm"};
    cmd->Long =
        "Delete a trust anchor from the orchestrator. Deleting an anchor that does not exist "
        "succeeds.";
    cmd->Example = R"(  # Delete an anchor after confirming
  zelkora-cli admin trust-anchor delete corp-oidc

  # Delete without asking
  zelkora-cli admin trust-anchor delete corp-oidc --yes)";
    cmd->Args = command::ExactArgs(1);
    addAdminAuthFlags(*cmd);
    cmd->Flags().BoolVar(&cfg->yes, "yes", "y", false, "Skip the confirmation prompt.");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDelete(c, env, args[0], cfg->yes);
    };
    return cmd;
}

// Auth is resolved before the ID check, so a missing profile is reported even when the ID is
// empty.
Err runDelete(const command::Command& cmd, const Env& env, const std::string& anchorID, bool yes) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    // An empty segment would name the collection, not an anchor.
    if (anchorID.empty()) return errors::BadRequest("trust anchor id must not be empty");
    std::string question;
    // The question is built only without --yes; with it, an empty string goes to
    // confirmedAdminRequest.
    if (!yes) question = fmt::format("Delete trust anchor {}?", text::Quote(anchorID));
    // PathEscape keeps an ID containing slashes or spaces inside one path segment; no answer body
    // is decoded.
    if (Err err = confirmedAdminRequest(cmd, env, *pa, question, "DELETE",
                                        "/api/v1/admin/trust-anchors/" + net::PathEscape(anchorID),
                                        "", nullptr)) {
        return err;
    }
    // The message echoes the ID from the argument, since the answer is not read.
    return env.Out->write(fmt::format("Trust anchor {} deleted\n", text::Quote(anchorID)));
}

}  // namespace zelkora::commands::admin
