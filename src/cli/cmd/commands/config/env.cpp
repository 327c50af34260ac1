/*
 * Implements `config env`, which prints the environment-variable surface of this program. The
 * surface is built from the version and the resolved configuration directory, then rendered as
 * text by default or as JSON with --json. No orchestrator client is involved.
 */
#include "cli/cmd/commands/config/internal.hpp"
#include "cli/internal/profile/manager.hpp"
#include "cli/internal/profile/surface.hpp"
#include "lib/version/version.hpp"

namespace zelkora::commands::config {

std::unique_ptr<command::Command> newEnvCommand(const Env& env) {
    auto opts = std::make_shared<envOptions>();
    auto cmd = std::make_unique<command::Command>(
        "env", "List the environment variables zelkora-cli understands");
    cmd->Long =
        "List the environment variables zelkora-cli reads, with the equivalent flag and\n"
        "config key for each and whether it carries a secret.\n"
        "\n"
        "Prefer environment variables over flags for secrets: a flag value is visible in\n"
        "`ps` output and in /proc/<pid>/cmdline on Linux. Use --json for a\n"
        "machine-readable surface (for agents and scripts).";
    cmd->Example =
        "  # Human-readable listing\n"
        "  zelkora-cli config env\n"
        "\n"
        "  # Machine-readable surface\n"
        "  zelkora-cli config env --json";
    // The flag parser writes into opts->json. Run reads it through the same shared_ptr, so the
    // value seen at run time is the parsed one.
    cmd->Flags().BoolVar(&opts->json, "json", "", false, "Emit the environment surface as JSON");
    cmd->Run = [opts, env](command::Command&, const std::vector<std::string>&) {
        return runEnv(*opts, env);
    };
    return cmd;
}

// A configuration directory that cannot be resolved is not an error: the surface gets an empty
// path and both renderings still succeed.
Err runEnv(const envOptions& opts, const Env& env) {
    // Without a configuration directory the listing still helps; the path is left empty.
    auto dir = ::zelkora::profile::resolveConfigDir();
    auto surface = ::zelkora::profile::EnvSurface(version::Version, dir ? *dir : std::string());
    // The text rendering cannot fail here. Only the JSON rendering returns a Result whose error is
    // passed back unchanged.
    if (!opts.json) return env.Out->write(surface.RenderText());
    auto json = surface.RenderJSON();
    if (!json) return json.error();
    return env.Out->write(*json);
}

}  // namespace zelkora::commands::config
