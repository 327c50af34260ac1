/*
 * Implements `profile current`, which reports which saved profile commands use by default.
 * newCurrentCommand binds single-object output flags into shared options that the Run lambda
 * passes on. runCurrent opens the profile store for the run's context and reads the current
 * profile. It prints a fixed message when none is set; otherwise it prints the name, marking it
 * when the selection environment variable names it. Only for json or yaml does it then print the
 * profile's settings, using a redacted copy.
 */
#include <cstdlib>

#include "cli/cmd/commands/profile/internal.hpp"
#include "cli/internal/profile/surface.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands::profile {

std::unique_ptr<command::Command> newCurrentCommand(const Env& env) {
    // Shared so the flag bindings and the Run lambda keep writing and reading the same object
    // after construction.
    auto opts = std::make_shared<currentOptions>();
    auto cmd = std::make_unique<command::Command>("current", "Display the current profile");
    cmd->Long = R"(Display the profile that commands use when -p/--profile is not given.

WHAT THIS SHOWS:
  The name of the current profile and, with --format json or yaml, its settings
  with credentials redacted.

WHY CHECK CURRENT PROFILE:
  • Confirm which environment your commands will target
  • Avoid running commands against the wrong environment
  • Check settings while debugging connection problems

ENVIRONMENT OVERRIDE:
  ZELKORA_CLI_PROFILE overrides the selected profile. When it names the current
  profile, the output says so.

OUTPUT FORMATS:
  • json: for tools such as jq
  • yaml: the format of the profile files)";
    cmd->Example = R"(  # Show the current profile
  zelkora-cli profile current

  # Show the current profile's settings as JSON
  zelkora-cli profile current -f json

  # Show the current profile's settings as YAML
  zelkora-cli profile current -f yaml)";
    flags::AddSingleOutputFlags(*cmd, opts->PrinterOptions);
    cmd->Run = [opts, env](command::Command& self, const std::vector<std::string>&) {
        return runCurrent(self.Context(), *opts, env);
    };
    return cmd;
}

Err runCurrent(const context::Context& ctx, const currentOptions& opts, const Env& env) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();
    auto current = manager->GetCurrentProfile();
    // The store's error is kept as the cause under a plain message.
    if (!current) return errors::Plain("failed to get current profile", current.error());
    // Having no current profile is not an error. The hint is written and the write result is
    // returned.
    if (!current->profile) {
        return writeln(env,
                       "No current profile set. Run 'zelkora-cli profile save' to create one.");
    }
    // Unset and empty are treated alike. The note is added only when the variable's value equals
    // the resolved current name.
    const char* fromEnv = std::getenv(store::ProfileEnvVar);
    Err err;
    if (fromEnv != nullptr && *fromEnv != '\0' && current->name == fromEnv) {
        err = writef(env, "Current profile: {} (from environment variable {})\n", current->name,
                     store::ProfileEnvVar);
    } else {
        err = writef(env, "Current profile: {}\n", current->name);
    }
    // A failed write stops the run before any structured output.
    if (err) return err;

    const std::string& format = opts.PrinterOptions.Format;
    // Any other format prints only the name line. Returning nullptr reports success.
    if (format != "json" && format != "yaml") return nullptr;
    // Redaction can fail. In that case the name line has already been written, and the redaction
    // error is returned.
    auto redacted = current->profile->RedactedCopy();
    if (!redacted) return redacted.error();
    auto printer = printer::NewFromOptions<store::Profile>(*env.Out, opts.PrinterOptions);
    return printer.PrintOne(*redacted);
}

}  // namespace zelkora::commands::profile
