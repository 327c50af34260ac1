/*
 * Builds the `config` command group: a parent command with long help text and three subcommands,
 * get, explain and env. Each subcommand is registered by name with a factory lambda, and each
 * factory builds its command from a copy of the Env.
 */
#include "cli/cmd/commands/config/config.hpp"

#include "cli/cmd/commands/config/internal.hpp"

namespace zelkora::commands::config {

std::unique_ptr<command::Command> NewConfigCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("config", "Configuration management commands");
    cmd->Long = R"(Inspect and understand runtime configuration from the configured endpoint.

WHAT ARE CONFIG COMMANDS?
  Config commands show how the orchestrator you are connected to is configured:
  the effective value of each setting and where that value came from.

CONFIG vs PROFILE:
  • Profiles hold the client's connection settings (endpoint, credentials, TLS)
  • Config is the orchestrator's own service settings

AVAILABLE COMMANDS:
  • get: show the current configuration
  • explain: show each configuration value and its source

COMMON WORKFLOWS:
  # Review the running configuration
  zelkora-cli config get

  # Find out where a value came from
  zelkora-cli config explain

  # Save the configuration into a file
  zelkora-cli config get --format yaml > zelkora-config.yaml)";

    // Each lambda captures env by value. The subcommand it builds therefore uses that copy and
    // does not depend on the caller's Env still being alive.
    cmd->AddCommand("get", {}, [env] { return newGetCommand(env); });
    cmd->AddCommand("explain", {}, [env] { return newExplainCommand(env); });
    cmd->AddCommand("env", {}, [env] { return newEnvCommand(env); });
    return cmd;
}

}  // namespace zelkora::commands::config
