/*
 * Builds the version command, whose Run ignores its arguments and writes the version line through
 * runVersion.
 */
#include "cli/cmd/commands/version.hpp"

#include <fmt/format.h>

#include "lib/version/version.hpp"

namespace zelkora::commands {

std::unique_ptr<command::Command> NewVersionCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("version", "Print version information");
    cmd->Long = "Display the version, git commit, and build date of the Zelkora CLI.";
    auto opts = std::make_shared<VersionOptions>();
    cmd->Run = [opts, env](command::Command&, const std::vector<std::string>&) {
        return runVersion(*opts, env);
    };
    return cmd;
}

Err runVersion(const VersionOptions&, const Env& env) {
    (void)env.Out->write(fmt::format("Zelkora CLI version {}\n", version::Version));
    return nullptr;
}

}  // namespace zelkora::commands
