/*
 * Fetches the anchors the orchestrator holds, optionally filtered by network through a query
 * parameter. It prints them with the printer chosen by the output flags and a fixed set of table
 * columns. An empty answer prints a plain notice instead of any formatted output.
 */
#include "cli/cmd/commands/admin/trustanchor.hpp"
#include "lib/net/url.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::admin {

namespace {

// Built once on the first call and reused; each column reads one field, and only the anchor ID
// column caps its width, at 30.
const std::vector<printer::TableColumn<trustAnchorWire>>& anchorColumns() {
    using A = trustAnchorWire;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<A>> cols = {
        {.Name = "ANCHOR ID",
         .GetValue = [](const A& a, const S&) { return a.AnchorID; },
         .MaxWidth = 30},
        {.Name = "SOURCE TYPE", .GetValue = [](const A& a, const S&) { return a.SourceType; }},
        {.Name = "NETWORK", .GetValue = [](const A& a, const S&) { return a.NetworkID; }},
        {.Name = "DISPLAY NAME", .GetValue = [](const A& a, const S&) { return a.DisplayName; }},
        {.Name = "UPDATED",
         .GetValue = [](const A& a, const S&) { return formatUnix(a.UpdatedAt); }},
    };
    return cols;
}

}  // namespace

std::unique_ptr<command::Command> newTrustAnchorListCommand(const Env& env) {
    auto cfg = std::make_shared<listConfig>();
    auto cmd = std::make_unique<command::Command>(
        "list", "List the trust anchors the orchestrator has cached");
    cmd->Aliases = {"ls"};
    cmd->Example = R"(  # List all trust anchors
  zelkora-cli admin trust-anchor list

  # Anchors of one network, as JSON
  zelkora-cli admin trust-anchor list --network prod -f json)";
    cmd->Args = command::NoArgs();
    addAdminAuthFlags(*cmd);
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    // An empty value, the default, sends no filter.
    cmd->Flags().StringVar(&cfg->network, "network", "", "", "Filter to a single network ID.");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runList(c, env, *cfg);
    };
    return cmd;
}

Err runList(const command::Command& cmd, const Env& env, const listConfig& config) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    std::string path = "/api/v1/admin/trust-anchors";
    // QueryEscape keeps characters such as & or spaces in the network ID from breaking the query
    // string.
    if (!config.network.empty()) path += "?network_id=" + net::QueryEscape(config.network);
    trustAnchorListing answer;
    // The path carries the filter, so filtering happens on the orchestrator, not here.
    if (Err err = doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "GET", path, "",
                                 listInto(answer))) {
        return err;
    }
    // The same notice in every format: never an empty array.
    if (answer.empty()) return env.Out->write("No trust anchors found\n");
    auto p = printer::NewFromOptions<trustAnchorWire>(*env.Out, config.PrinterOptions);
    p.WithColumns(anchorColumns());
    // The items are printed in the order the answer lists them.
    return p.PrintItems(answer);
}

}  // namespace zelkora::commands::admin
