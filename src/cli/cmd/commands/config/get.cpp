/*
 * Implements `config get`, which fetches the orchestrator's effective configuration as a
 * codec::Node and prints it as one value. Before printing, asPrinted walks the tree once, marking
 * every object to print with sorted keys and every number to keep its original digits. The output
 * is YAML unless the format flags ask for JSON.
 */
#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/config/internal.hpp"
#include "client/client.hpp"
#include "lib/codec/codec.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands::config {

namespace {

// The configuration as it is printed: every object a map (its keys sorted, whatever order the
// orchestrator sent them in), every number in the digits it was sent with.
void asPrinted(codec::Node& n) {
    // This is a depth-first walk. Objects and arrays recurse into their children, numbers are
    // marked, and strings, booleans and null are left as they are.
    switch (n.kind) {
        case codec::Node::Kind::Object:
            // The order in which the orchestrator sent the keys is set aside: the output sorts
            // them as the test shows, by bytes in JSON and naturally in YAML.
            n.sorted = true;
            for (auto& [k, v] : n.members) asPrinted(v);
            break;
        case codec::Node::Kind::Array:
            for (codec::Node& item : n.items) asPrinted(item);
            break;
        case codec::Node::Kind::Int:
        case codec::Node::Kind::Uint:
        case codec::Node::Kind::Float:
            // keep_text makes the printer write the number in its received digits. That keeps 1.10
            // and -0.0, and integers beyond 64 bits, from being reformatted.
            n.keep_text = true;
            break;
        default:
            break;
    }
}

}  // namespace

// The single-output flags are used because the result is one value, not a list or table.
std::unique_ptr<command::Command> newGetCommand(const Env& env) {
    auto opts = std::make_shared<getConfig>();
    auto cmd = std::make_unique<command::Command>("get", "Get the current configuration");
    cmd->Long = R"(Retrieve and display the current configuration from the configured endpoint.

WHAT THIS SHOWS:
  • API server settings
  • Scheduler settings
  • Node manager settings
  • Logging, telemetry and metrics settings
  • Resource limits and quotas

WHEN TO USE THIS:
  • Verify the settings of a running orchestrator
  • Debug unexpected scheduling or connection behaviour
  • Keep a record of the configuration before and after a change

CONFIGURATION SOURCES:
  The values shown are the effective ones. Use 'config explain' to see where each
  value came from.

OUTPUT FORMATS:
  • yaml (default)
  • json

This reads the orchestrator's configuration, not your profile: use
'profile current' to see which profile you are connected with.)";
    cmd->Example = R"(  # Show the configuration (YAML)
  zelkora-cli config get

  # Show the configuration as JSON
  zelkora-cli config get --format json

  # Save the configuration into a file
  zelkora-cli config get --format yaml > zelkora-config.yaml

  # Pick one section with jq
  zelkora-cli config get --format json | jq '.scheduler'

  # Compare the configurations of two environments
  diff <(zelkora-cli config get -p staging) <(zelkora-cli config get -p prod))";
    flags::AddSingleOutputFlags(*cmd, opts->PrinterOptions);
    cmd->Run = [opts, env](command::Command& c, const std::vector<std::string>&) {
        return runGet(*opts, env, c.Context());
    };
    return cmd;
}

// Client lookup and the request come first, and their errors return unchanged before anything is
// printed.
Err runGet(const getConfig& opts, const Env& env, const context::Context& ctx) {
    auto client = common::getClient(env, ctx);
    if (!client) return client.error();
    auto value = (*client)->GetConfig(ctx);
    if (!value) return value.error();
    // The tree is marked in place. It must happen before PrintOne, or keys would follow the
    // received order and numbers could be reformatted.
    asPrinted(*value);
    // A single value renders only as JSON or YAML; without a format it is YAML.
    printer::Options options = opts.PrinterOptions;
    // The flags' own options are copied, not changed. An empty Format becomes "yaml", so `config
    // get` with no -f prints YAML.
    if (options.Format.empty()) options.Format = "yaml";
    auto printer = printer::NewFromOptions<codec::Node>(*env.Out, options);
    return printer.PrintOne(*value);
}

}  // namespace zelkora::commands::config
