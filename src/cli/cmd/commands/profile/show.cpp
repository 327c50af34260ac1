#include <sys/stat.h>

#include "cli/cmd/commands/profile/internal.hpp"

namespace zelkora::commands::profile {
namespace {

bool IsCharDevice(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::unique_ptr<command::Command> newShowCommand(const Env& env) {
    auto opts = std::make_shared<showOptions>();
    auto cmd = std::make_unique<command::Command>("show PROFILE_NAME", "Show profile details");
    cmd->Long = R"(Display the full configuration for a profile in YAML format.

WHAT YOU SEE:
  • Endpoint URL and timeout
  • Authentication settings (API key redacted)
  • Admin signing settings (key path and actor redacted)
  • TLS settings
  • Creation and last update times

TOKEN SECURITY:
  Tokens are redacted by default so that the output is safe to share or paste.
  Use --show-token to display the full API key.

USE CASES:
  • Verify a profile's settings before selecting it
  • Debug connection problems
  • Back up a profile

OUTPUT FORMAT:
  The profile is printed as YAML, the format of the profile files, so it can be
  redirected into a file as a backup.)";
    cmd->Example = R"(  # Show the production profile
  zelkora-cli profile show production

  # Show the profile with the full API key
  zelkora-cli profile show production --show-token

  # Back up a profile into a YAML file
  zelkora-cli profile show production > production-backup.yaml)";
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completeProfileNames;
    cmd->Flags().BoolVar(&opts->showToken, "show-token", "", false,
                         "Display full authentication token (not redacted)");
    cmd->Run = [opts, env](command::Command& self, const std::vector<std::string>& args) {
        return runShow(self.Context(), *opts, env, args[0]);
    };
    return cmd;
}

Err runShow(const context::Context& ctx, const showOptions& opts, const Env& env,
            const std::string& name) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();
    auto yaml =
        opts.showToken ? manager->ExportProfile(name) : manager->ExportProfileRedacted(name);
    if (!yaml) return yaml.error();
    if (Err err = env.Out->write(*yaml)) return err;
    if (IsCharDevice(env.Out->fd())) return env.Out->write("\n");
    return nullptr;
}

}  // namespace zelkora::commands::profile
