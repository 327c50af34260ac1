#include "cli/cmd/commands/profile/profile.hpp"

#include "cli/cmd/commands/profile/internal.hpp"
#include "lib/command/completion.hpp"

namespace zelkora::commands::profile {

Result<store::Manager> newManager(const context::Context& ctx) {
    auto dir = store::resolveConfigDir();
    if (!dir) return Fail(errors::Plain("failed to create profile manager", dir.error()));
    return store::Manager(*dir, ctx);
}

std::unique_ptr<command::Command> NewProfileCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("profile", "Manage client connection profiles");
    cmd->Long = R"(Manage named profiles for connecting to different Zelkora endpoints.

WHY PROFILES?
  Zelkora runs as the hosted service or on your own infrastructure. A profile keeps
  the endpoint, authentication and TLS settings for one of them, so you don't have to
  repeat --endpoint and the authentication flags on every command.

COMMON PATTERNS:
  • Multiple environments: one profile each for production, staging and development
  • Sharing configurations: keep profiles without credentials in your dotfiles and
    supply the API key through ZELKORA_CLI_AUTH_API_KEY
  • Quick switching: change the active environment with 'profile select'

PROFILE STORAGE:
  Profiles are stored as YAML files in ~/.zelkora/cli-client/profiles/
  The current selection is the 'current' link beside them.

WHAT'S STORED IN A PROFILE:
  • Endpoint URL
  • Authentication credentials (API key)
  • TLS configuration
  • Request timeout)";
    cmd->Example = R"(  # Save a production profile and make it the current one
  zelkora-cli profile save prod --endpoint zelkora.example.com --api-key zk_live_abc123 --select

  # Save a development profile
  zelkora-cli profile save dev --endpoint dev.zelkora.example.com --api-key zk_live_def456

  # List all profiles
  zelkora-cli profile list

  # Switch to the development profile
  zelkora-cli profile select dev

  # Show the current profile
  zelkora-cli profile current

  # Show the details of a profile
  zelkora-cli profile show prod)";

    cmd->AddCommand("list", {"ls"}, [env] { return newListCommand(env); });
    cmd->AddCommand("save", {}, [env] { return newSaveCommand(env); });
    cmd->AddCommand("select", {}, [env] { return newSelectCommand(env); });
    cmd->AddCommand("show", {}, [env] { return newShowCommand(env); });
    cmd->AddCommand("delete", {"rm", "remove"}, [env] { return newDeleteCommand(env); });
    cmd->AddCommand("current", {}, [env] { return newCurrentCommand(env); });
    return cmd;
}

command::Completions completeProfileNames(command::Command& cmd,
                                          const std::vector<std::string>& args,
                                          std::string_view /*toComplete*/) {
    command::Completions out{{}, command::Directive::NoFileComp};
    if (!args.empty()) return out;
    auto manager = newManager(cmd.Context());
    if (!manager) return out;
    auto names = manager->ListProfiles();
    if (!names) return out;
    for (const std::string& name : *names) command::AddEntry(out, name);
    return out;
}

}  // namespace zelkora::commands::profile
