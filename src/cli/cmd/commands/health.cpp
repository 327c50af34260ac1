/*
 * Implements the `health` command. It fetches the orchestrator's health answer through a client
 * and prints it either as one JSON or YAML document or as a titled HEALTH section with status and
 * timestamp. runHealth does the fetching and printHealth only the formatting, so printHealth works
 * with any HealthResponse and writer.
 */
#include "cli/cmd/commands/health.hpp"

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "client/client.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands {

std::unique_ptr<command::Command> NewHealthCommand(const Env& env) {
    auto opts = std::make_shared<healthConfig>();
    auto cmd = std::make_unique<command::Command>("health", "Check health");
    cmd->Long =
        "Check service liveness.\n"
        "\n"
        "This is the unauthenticated probe response and reports only whether the service\n"
        "is healthy. For version, uptime, build info, and per-component status, use:\n"
        "\n"
        "  zelkora-cli status";
    cmd->Example =
        "  # Check health\n"
        "  zelkora-cli health\n"
        "\n"
        "  # Get health status as JSON\n"
        "  zelkora-cli health --format json\n"
        "\n"
        "  # Get health status as YAML\n"
        "  zelkora-cli health --format yaml";
    // Single-record output flags are used because the answer is one HealthResponse rather than a
    // list.
    flags::AddSingleOutputFlags(*cmd, opts->PrinterOptions);
    cmd->Run = [opts, env](command::Command& c, const std::vector<std::string>&) {
        return runHealth(*opts, env, c.Context());
    };
    return cmd;
}

// Client and request errors are returned unchanged, and nothing is printed when either fails.
Err runHealth(const healthConfig& opts, const Env& env, const context::Context& ctx) {
    auto client = common::getClient(env, ctx);
    if (!client) return client.error();
    auto health = (*client)->GetHealth(ctx);
    if (!health) return health.error();
    return printHealth(*health, opts.PrinterOptions, *env.Out);
}

Err printHealth(const types::HealthResponse& answer, const printer::Options& options,
                outstream::Writer& out) {
    auto p = printer::NewFromOptions<types::HealthResponse>(out, options);
    // Machine formats get the record as received, without the display copy made below.
    if (options.Format == "json" || options.Format == "yaml") return p.PrintOne(answer);
    const types::HealthResponse health = printer::ForDisplay(answer);

    (void)out.write("HEALTH\n");
    (void)out.write("======\n\n");
    // Status is styled through the printer's styler. The timestamp is shown to whole seconds in
    // RFC 3339 form.
    return p.PrintKeyValue({
        {"Status", printer::Styled{p.Styler().Status(health.Status)}},
        {"Timestamp", timefmt::FormatRFC3339Seconds(health.Timestamp)},
    });
}

}  // namespace zelkora::commands
