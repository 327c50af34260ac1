/*
 * Implements `profile delete`, which removes one saved profile by name. newDeleteCommand requires
 * exactly one argument, completes it from stored profile names and binds `--force`. runDelete
 * opens the store and checks the profile exists, then reads the current selection. It asks for
 * confirmation when the target is the current profile and `--force` is off. Only after that does
 * it delete and print a confirmation line.
 */
#include "cli/cmd/commands/profile/internal.hpp"
#include "cli/cmd/utils/confirm.hpp"
#include "lib/input/input.hpp"
#include "lib/quote/quote.hpp"

namespace zelkora::commands::profile {

std::unique_ptr<command::Command> newDeleteCommand(const Env& env) {
    auto opts = std::make_shared<deleteOptions>();
    auto cmd = std::make_unique<command::Command>("delete PROFILE_NAME", "Delete a profile");
    cmd->Aliases = {"rm", "remove"};
    cmd->Long = R"(Delete a saved profile.

WHAT GETS DELETED:
  The profile's file in the profiles directory, with all of its settings
  (endpoint, credentials, TLS settings and timeout).

WHEN TO DELETE:
  • An environment has been decommissioned
  • Credentials have been rotated and the old profile is no longer needed
  • Cleaning up temporary or test profiles

SAFETY CHECKS:
  • Deleting the current profile asks for confirmation unless --force is given
  • After deleting the current profile, select another one with 'profile select'

RECOVERING:
  Deletion is permanent. Keep a copy first by redirecting 'profile show' into a file.)";
    cmd->Example = R"(  # Delete a profile
  zelkora-cli profile delete old-staging

  # Delete without confirmation
  zelkora-cli profile delete temp-test --force

  # Back up a profile, then delete it
  zelkora-cli profile show old-env > old-env-backup.yaml
  zelkora-cli profile delete old-env)";
    // Guarantees `args[0]` exists when the Run lambda reads it.
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completeProfileNames;
    cmd->Flags().BoolVar(&opts->force, "force", "f", false, "Force deletion without confirmation");
    cmd->Run = [opts, env](command::Command& self, const std::vector<std::string>& args) {
        return runDelete(self.Context(), *opts, env, args[0]);
    };
    return cmd;
}

Err runDelete(const context::Context& ctx, const deleteOptions& opts, const Env& env,
              const std::string& name) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();
    // Apart from cancellation, every lookup error is reported as "not found", and the underlying
    // cause is dropped.
    if (auto existing = manager->GetProfile(name); !existing) {
        // An interrupted read is no answer about the profile.
        if (input::Canceled(existing.error())) return existing.error();
        return errors::Plainf("profile {} not found", text::Quote(name));
    }
    auto current = manager->GetCurrentProfile();
    if (!current) return errors::Plain("failed to get current profile", current.error());

    // Compared by file name: "team/prod" and "team_prod" are the same profile, and deleting
    // it under either spelling removes the current selection.
    bool isCurrent = current->profile.has_value() && store::profileFileName(name) == current->name;
    if (isCurrent && !opts.force) {
        auto yes = utils::Confirm(
            ctx, *env.Out, *env.In,
            fmt::format("! Profile '{}' is the current profile. Delete anyway?", name));
        // A failed or interrupted read of the answer is wrapped and returned, and nothing is
        // deleted.
        if (!yes) return errors::Plain("failed to read confirmation", yes.error());
        // Any answer other than yes returns an error rather than success, so the run ends as
        // failed and the profile is kept.
        if (!*yes) return errors::Plain("deletion canceled");
    }
    // A failed delete returns its error as is, and the success line is not printed.
    if (Err err = manager->DeleteProfile(name)) return err;
    return writef(env, "✓ Deleted profile '{}'\n", name);
}

}  // namespace zelkora::commands::profile
