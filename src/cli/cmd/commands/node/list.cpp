/*
 * Builds the "node list" subcommand, also reachable as "ls". Its output-format, connection-state,
 * label and paging flags are bound into one shared listConfig, and the run callback turns that
 * config into a ListNodesRequest. The page that comes back is rendered by common::showPage using
 * the fixed column set from nodeColumns, or replaced by a "No nodes found" message. nodeLabels
 * flattens a node's labels into a single table cell.
 */
#include "cli/cmd/commands/node/internal.hpp"
#include "cli/cmd/labelflag/labelflag.hpp"
#include "client/client.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::node {

namespace {

// Joins the labels as key=value pairs in the order the Labels container yields them. For example,
// env=prod then region=eu gives "env=prod,region=eu". A node with no labels gives an empty cell.
std::string nodeLabels(const types::Node& n) {
    std::string out;
    for (const auto& [key, value] : n.Spec.Labels) {
        // The comma is written before every pair except the first, so the result never ends with a
        // separator.
        if (!out.empty()) out += ',';
        out += key + "=" + value;
    }
    return out;
}

}  // namespace

// The columns are built once as a function-local static and returned by reference, so every call
// shares one vector. MaxWidth is set only on ID, NAME, LABELS and RESOURCES.
const std::vector<printer::TableColumn<types::Node>>& nodeColumns() {
    using N = types::Node;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<N>> cols = {
        {.Name = "ID",
         .GetValue = [](const N& n, const S& s) { return s.FormatID(n.ID); },
         .MaxWidth = 20},
        {.Name = "NAME",
         .GetValue = [](const N& n, const S&) { return n.Spec.Name; },
         .MaxWidth = 30},
        {.Name = "STATE",
         .GetValue = [](const N& n, const S&) { return n.Status.ConnectionState.value; }},
        {.Name = "VERSION",
         .GetValue =
             [](const N& n, const S&) {
                 // An agent that reported no version shows "unknown" instead of a blank cell.
                 return n.Spec.AgentVersion.empty() ? std::string("unknown") : n.Spec.AgentVersion;
             }},
        {.Name = "LABELS",
         .GetValue = [](const N& n, const S&) { return nodeLabels(n); },
         .MaxWidth = 40},
        {.Name = "RESOURCES",
         .GetValue = [](const N&, const S&) { return std::string(); },
         .MaxWidth = 40},
        {.Name = "LAST_SEEN",
         .GetValue = [](const N& n,
                        const S&) { return timefmt::FormatTable(n.Status.LastHeartbeat); }},
    };
    return cols;
}

std::unique_ptr<command::Command> newListCommand(const Env& env) {
    // The config lives in a shared_ptr so the Run lambda, which captures it by value, keeps it
    // alive after this function returns and sees the values the flag parser writes through the
    // pointers bound below.
    auto cfg = std::make_shared<listConfig>();
    auto cmd = std::make_unique<command::Command>("list", "List nodes");
    cmd->Aliases = {"ls"};
    cmd->Long = "List all nodes with optional filtering and pagination.";
    cmd->Example = R"(  # List all nodes
  zelkora-cli node list

  # Filter by connection state
  zelkora-cli node list --state connected --state lost

  # Filter by labels
  zelkora-cli node list --label env=production --label region=eu-west

  # Limit the number of results
  zelkora-cli node list --limit 10

  # Get the next page of results
  zelkora-cli node list --limit 10 --next-token <token-from-previous-response>

  # Sort by name
  zelkora-cli node list --order-by name --order asc)";
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    flags::NodeConnectionStateSliceVar(f, &cfg->States, "state", {},
                                       "Filter by node connection state");
    labelflag::LabelSliceVar(f, &cfg->Labels, "label", "L", "Filter by labels (format: key=value)");
    common::addListFlags(f, cfg->Paging);
    // The name passed here has to match the flag registered above for completion to attach to it.
    flags::RegisterNodeConnectionStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runList(c, env, *cfg);
    };
    return cmd;
}

// Returns the client error before building anything if no client can be made. Otherwise it copies
// paging and labels as they are and passes the page through to showPage.
Err runList(command::Command& cmd, const Env& env, const listConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::ListNodesRequest req;
    req.Paging = cfg.Paging;
    // Each --state string constructs one request entry. With no --state flags the filter list
    // stays empty.
    for (const std::string& s : cfg.States) req.ConnectionStates.emplace_back(s);
    req.Labels = cfg.Labels;
    auto page = (*client)->ListNodes(cmd.Context(), req);
    if (!page) return page.error();
    // The page is moved into showPage, which prints either the rows or the given empty message.
    return common::showPage(env, cfg.PrinterOptions, nodeColumns(), std::move(*page),
                            "No nodes found\n");
}

}  // namespace zelkora::commands::node
