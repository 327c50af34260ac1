#include "cli/cmd/commands/profile/internal.hpp"
#include "lib/input/input.hpp"
#include "lib/quote/quote.hpp"

namespace zelkora::commands::profile {

std::unique_ptr<command::Command> newSelectCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("select PROFILE_NAME", "Set the current profile");
    cmd->Long = R"(Set the current profile used by all commands.

WHAT HAPPENS:
  The selected profile becomes your default connection configuration: its endpoint,
  credentials, TLS settings and timeout are used by every command.

WHY SELECT A PROFILE?
  • Avoid repeating --endpoint and authentication flags
  • Switch between environments with one command
  • Make sure commands go to the environment you intend

SWITCHING ENVIRONMENTS:
  zelkora-cli profile select staging
  zelkora-cli job list    # lists the jobs in staging

Use -p/--profile to override the selection for a single command.)";
    cmd->Example = R"(  # Switch to the production profile
  zelkora-cli profile select production

  # Switch to the development profile
  zelkora-cli profile select dev

  # Check which profile is current
  zelkora-cli profile current)";
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completeProfileNames;
    cmd->Run = [env](command::Command& self, const std::vector<std::string>& args) {
        return runSelect(self.Context(), env, args[0]);
    };
    return cmd;
}

Err runSelect(const context::Context& ctx, const Env& env, const std::string& name) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();
    if (auto existing = manager->GetProfile(name); !existing) {
        // An interrupted read is no answer about the profile.
        if (input::Canceled(existing.error())) return existing.error();
        return errors::Plainf("profile {} not found", text::Quote(name));
    }
    if (Err err = manager->SetCurrentProfile(name)) return err;
    if (Err err = writef(env, "✓ Switched to profile {}\n", text::Quote(name))) return err;
    auto p = manager->GetProfile(name);
    if (!p) return nullptr;
    if (Err err = writef(env, "  Endpoint: {}\n", store::RedactedEndpoint(p->Endpoint))) return err;
    if (!p->Description.empty()) return writef(env, "  Description: {}\n", p->Description);
    return nullptr;
}

}  // namespace zelkora::commands::profile
