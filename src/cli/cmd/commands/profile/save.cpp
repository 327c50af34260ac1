#include "cli/cmd/commands/profile/internal.hpp"
#include "cli/cmd/flags/flags.hpp"
#include "lib/quote/quote.hpp"

namespace zelkora::commands::profile {

std::unique_ptr<command::Command> newSaveCommand(const Env& env) {
    auto opts = std::make_shared<saveCommandOptions>();
    auto cmd = std::make_unique<command::Command>("save PROFILE_NAME",
                                                  "Save a profile (create new or update existing)");
    cmd->Long = R"(Save a named profile with connection settings for a Zelkora endpoint.

WHAT ARE PROFILES?
  A profile is a named set of connection settings: the endpoint URL, authentication
  credentials, TLS settings and request timeout.

WHY USE PROFILES?
  • Switch between environments without retyping connection flags
  • Save credentials once instead of passing them to every command
  • Make sure commands go to the environment you intend

PROFILE BEHAVIOR:
  • A new name creates a new profile
  • An existing name merges the new settings into the profile
  • --from starts from a copy of another profile
  • --select makes the profile the current one

ENDPOINT CONVENIENCE:
  A bare host name gets a scheme and a port, as in these examples:
  • localhost            -> http://localhost:9010
  • zelkora.example.com  -> https://zelkora.example.com:9010

PROFILES LOCATION:
  Profiles are stored in ~/.zelkora/cli-client/profiles/)";
    cmd->Example = R"(  # Save a production profile and make it the current one
  zelkora-cli profile save prod --endpoint zelkora.example.com --api-key zk_live_abc123 --select

  # Save a development profile
  zelkora-cli profile save dev --endpoint localhost

  # Create a staging profile from a copy of production
  zelkora-cli profile save staging --from prod --endpoint staging.zelkora.example.com

  # Use a full HTTPS URL with a custom port
  zelkora-cli profile save custom --endpoint https://zelkora.internal.example.com:8080)";
    cmd->Args = command::ExactArgs(1);
    opts->profile = cliflags::AddProfileManagementFlags(*cmd);
    cmd->Flags().StringVar(&opts->from, "from", "", "", "Copy settings from an existing profile");
    cmd->Flags().BoolVar(&opts->selectProfile, "select", "", false, "Set as current profile");
    cmd->Run = [opts, env](command::Command& self, const std::vector<std::string>& args) {
        return runSave(self.Context(), *opts, env, args[0]);
    };
    return cmd;
}

Err runSave(const context::Context& ctx, const saveCommandOptions& opts, const Env& env,
            const std::string& name) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();

    store::Profile record;
    bool created = true;
    if (!opts.from.empty()) {
        auto base = manager->GetProfile(opts.from);
        if (!base) {
            return errors::Plain(
                fmt::format("failed to load base profile {}", text::Quote(opts.from)),
                base.error());
        }
        auto clone = base->Clone();
        if (!clone) {
            return errors::Plain(
                fmt::format("failed to clone base profile {}", text::Quote(opts.from)),
                clone.error());
        }
        record = std::move(*clone);
    } else if (auto existing = manager->GetProfile(name)) {
        record = std::move(*existing);
        created = false;
    } else {
        record = store::NewProfile();
    }

    record.Merge(opts.profile.get());
    if (Err err = manager->SaveProfile(name, record)) return err;
    if (Err err =
            writef(env, "{} profile {}\n", created ? "Created" : "Updated", text::Quote(name)))
        return err;
    if (opts.selectProfile) {
        if (Err err = manager->SetCurrentProfile(name)) {
            return errors::Plain("failed to set current profile", err);
        }
        if (Err err = writeln(env, "Set as current profile")) return err;
    }
    if (Err err = writeln(env, "Profile saved to " + manager->profilePath(name))) return err;
    if (!opts.selectProfile) {
        return writef(env, "\nTo use this profile: zelkora-cli profile select {}\n", name);
    }
    return nullptr;
}

}  // namespace zelkora::commands::profile
