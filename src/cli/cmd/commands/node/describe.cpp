/*
 * Builds `node describe`: it fetches one node and, for json or yaml, prints the whole record
 * through the printer. Every other format gets a sectioned key-value view: node details, system
 * information, capabilities and labels. Empty system fields are skipped, and the capability and
 * label sections are left out when they have nothing to show. Each section stops at the first
 * print error.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/node/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::node {

namespace {

std::string joined(const std::vector<std::string>& items) {
    // Example: {"a", "b"} becomes "a, b".
    return fmt::format("{}", fmt::join(items, ", "));
}

}  // namespace

std::unique_ptr<command::Command> newDescribeCommand(const Env& env) {
    auto cfg = std::make_shared<describeConfig>();
    auto cmd = std::make_unique<command::Command>("describe NODE_ID",
                                                  "Show detailed information about a node");
    cmd->Long =
        "Display detailed information about a specific node including its resources and "
        "current state.";
    cmd->Example = R"(  # Show the details of a node
  zelkora-cli node describe edge-node-1

  # Output as JSON
  zelkora-cli node describe edge-node-1 --format json

  # Output as YAML
  zelkora-cli node describe edge-node-1 --format yaml)";
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteNodeIDsOrNames;
    flags::AddSingleOutputFlags(*cmd, cfg->PrinterOptions);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDescribe(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runDescribe(command::Command& cmd, const Env& env, const std::string& nodeID,
                const describeConfig& cfg) {
    auto node = getNode(cmd, env, nodeID);
    if (!node) return node.error();
    auto p = printer::NewFromOptions<types::Node>(*env.Out, cfg.PrinterOptions);
    const std::string& format = cfg.PrinterOptions.Format;
    // Only json and yaml print the raw record; table and any other format fall through to the
    // detailed view.
    if (format == "json" || format == "yaml") return p.PrintOne(*node);
    return printNodeDetails(*env.Out, p, *node);
}

Err printNodeDetails(outstream::Writer& out, printer::Printer<types::Node>& p,
                     const types::Node& node) {
    const auto& spec = node.Spec;
    const auto& status = node.Status;

    common::heading(out, "NODE DETAILS", true);
    if (Err e = p.PrintKeyValue({
            {"ID", node.ID},
            {"Name", spec.Name},
            {"State", printer::Styled{p.Styler().Status(status.ConnectionState.value)}},
            {"Last Heartbeat", timefmt::FormatRFC3339Seconds(status.LastHeartbeat)},
            {"Created", timefmt::FormatRFC3339Seconds(status.CreatedAt)},
            {"Updated", timefmt::FormatRFC3339Seconds(status.UpdatedAt)},
        })) {
        return e;
    }

    // This heading is written even when all four fields are empty, unlike the capability and label
    // headings, which depend on content.
    common::heading(out, "SYSTEM INFORMATION", false);
    std::vector<printer::KVPair> system;
    // The pairs hold pointers into spec, so nothing is copied until a non-empty value is pushed.
    for (const auto& [key, value] :
         {std::pair{"Agent Version", &spec.AgentVersion}, std::pair{"OS", &spec.OS},
          std::pair{"Architecture", &spec.Arch}, std::pair{"Hostname", &spec.Hostname}}) {
        if (!value->empty()) system.push_back({key, *value});
    }
    if (!system.empty()) {
        if (Err e = p.PrintKeyValue(system)) return e;
    }

    const auto& caps = spec.Capabilities;
    std::vector<printer::KVPair> capabilities;
    for (const auto& [key, items] :
         {std::pair{"Inputs", &caps.Inputs}, std::pair{"Outputs", &caps.Outputs},
          std::pair{"Processors", &caps.Processors}, std::pair{"Runtimes", &caps.Runtimes}}) {
        if (!items->empty()) capabilities.push_back({key, joined(*items)});
    }
    if (!capabilities.empty()) {
        common::heading(out, "CAPABILITIES", false);
        if (Err e = p.PrintKeyValue(capabilities)) return e;
    }

    if (!spec.Labels.empty()) {
        common::heading(out, "LABELS", false);
        std::vector<printer::KVPair> labels;
        // Labels appear in the iteration order of spec.Labels.
        for (const auto& [key, value] : spec.Labels) labels.push_back({key, value});
        if (Err e = p.PrintKeyValue(labels)) return e;
    }
    // A null Err reports success.
    return nullptr;
}

}  // namespace zelkora::commands::node
