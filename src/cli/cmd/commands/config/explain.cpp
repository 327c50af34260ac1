/*
 * Implements `config explain`, which asks the orchestrator for each configuration key, its value
 * and its source, and prints them. It uses the output printer with three columns. The SOURCE cell
 * is coloured by styleSource according to which well-known source it names. An empty answer prints
 * a single notice in any format.
 */
#include <string_view>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/config/internal.hpp"
#include "client/client.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands::config {

// Exact matches come first. For example "cli" is Info, "env" is Success and "default" is Muted;
// any other exact name is returned unchanged.
std::string styleSource(const std::string& source, const printer::Styler& styler) {
    if (source == "cli") return styler.Info(source);
    if (source == "env") return styler.Success(source);
    if (source == "default") return styler.Muted(source);
    for (auto [prefix, warning] : {std::pair<std::string_view, bool>{"file:", true},
                                   std::pair<std::string_view, bool>{"data_dir:", false}}) {
        // The strict size test requires text after the prefix, so "file:" alone falls through
        // unstyled. For "file:/etc/z.yaml" the result is Warning("file:") followed by
        // "/etc/z.yaml".
        if (source.size() > prefix.size() && source.starts_with(prefix)) {
            std::string head = warning ? styler.Warning(prefix) : styler.Info(prefix);
            return head + source.substr(prefix.size());
        }
    }
    // Unknown sources, such as "dynamic" or "CLI", are returned as they came.
    return source;
}

// KEY and VALUE are capped at 40 and 50 characters. SOURCE has no MaxWidth, so its styled text is
// never cut by the column.
std::vector<printer::TableColumn<types::ConfigSource>> explainColumns() {
    using Column = printer::TableColumn<types::ConfigSource>;
    return {
        Column{
            .Name = "KEY",
            .GetValue = [](const types::ConfigSource& s, const printer::Styler&) { return s.Key; },
            .MaxWidth = 40},
        Column{.Name = "VALUE",
               .GetValue = [](const types::ConfigSource& s,
                              const printer::Styler&) { return s.Value; },
               .MaxWidth = 50},
        Column{.Name = "SOURCE",
               .GetValue =
                   [](const types::ConfigSource& s, const printer::Styler& styler) {
                       // The cell gets the printer's Styler, so a Styler that leaves text plain
                       // also leaves the source prefixes plain.
                       return styleSource(s.Source, styler);
                   }},
    };
}

std::unique_ptr<command::Command> newExplainCommand(const Env& env) {
    auto opts = std::make_shared<explainConfig>();
    auto cmd = std::make_unique<command::Command>("explain",
                                                  "Show configuration values and their sources");
    // The two blanks after "Environment variables" belong to the text.
    cmd->Long =
        "Display the current configuration values and where each value came from.\n"
        "\n"
        "Configuration sources are shown in precedence order:\n"
        "- cli: Command line flags\n"
        "- env: Environment variables  \n"
        "- file: Configuration file\n"
        "- dynamic: Dynamic configuration\n"
        "- default: Built-in defaults";
    cmd->Example = R"(  # Show every configuration value and its source
  zelkora-cli config explain

  # Show the sources as JSON
  zelkora-cli config explain --format json

  # Show the sources as a table
  zelkora-cli config explain --format table)";
    flags::AddOutputFlags(*cmd, opts->PrinterOptions);
    // Run reads opts through the shared_ptr, so it sees the flag values that AddOutputFlags parsed
    // into PrinterOptions.
    cmd->Run = [opts, env](command::Command& c, const std::vector<std::string>&) {
        return runExplain(*opts, env, c.Context());
    };
    return cmd;
}

// Client lookup, request and printing run in order, and the first error is returned unchanged
// without any output.
Err runExplain(const explainConfig& opts, const Env& env, const context::Context& ctx) {
    auto client = common::getClient(env, ctx);
    if (!client) return client.error();
    auto response = (*client)->ExplainConfig(ctx);
    if (!response) return response.error();
    // This check comes before the printer is built. It is why json, yaml and csv print the same
    // plain notice instead of an empty list.
    if (response->Sources.empty()) return env.Out->write("No configuration values found\n");
    auto printer = printer::NewFromOptions<types::ConfigSource>(*env.Out, opts.PrinterOptions);
    printer.WithColumns(explainColumns());
    // The items are printed in the order the response gave them.
    return printer.PrintItems(response->Sources.value);
}

}  // namespace zelkora::commands::config
