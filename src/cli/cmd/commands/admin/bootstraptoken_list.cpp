/*
 * Builds the bootstrap-token "list" subcommand and runs it. The network and the two include flags
 * become query parameters of a single GET. The decoded listing is printed through a printer chosen
 * by the output flags, using the fixed column set below. When nothing comes back, a single notice
 * line is written instead.
 */
#include "cli/cmd/commands/admin/bootstraptoken.hpp"
#include "lib/net/url.hpp"
#include "lib/text/strings.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(List the bootstrap tokens of a network by their metadata; the raw token is never returned.

Expired and fully used tokens are hidden unless --include-expired or --include-exhausted is
given.)";

constexpr const char* kExample =
    R"(  # Active tokens of a network
  zelkora-cli admin bootstrap-token list --network prod

  # Every token, as JSON
  zelkora-cli admin bootstrap-token list --network prod --include-expired --include-exhausted -f json)";

// Built once as a function-local static and shared by every call. Each column reads one field, and
// USES joins UseCount and MaxUses, as in 3/10 or 3/unlimited. A missing expiry shows as never.
const std::vector<printer::TableColumn<listedBootstrapToken>>& tokenColumns() {
    using B = listedBootstrapToken;
    using S = printer::Styler;
    static const std::vector<printer::TableColumn<B>> cols = {
        {.Name = "TOKEN ID", .GetValue = [](const B& b, const S&) { return b.TokenID; }},
        {.Name = "KEY PREFIX", .GetValue = [](const B& b, const S&) { return b.KeyPrefix; }},
        {.Name = "NETWORK", .GetValue = [](const B& b, const S&) { return b.NetworkID; }},
        {.Name = "USES",
         .GetValue = [](const B& b, const S&) { return usesString(b.UseCount, b.MaxUses); }},
        {.Name = "EXPIRES",
         .GetValue = [](const B& b, const S&) { return unixOrNever(b.ExpiresAt); }},
        {.Name = "CREATED",
         .GetValue = [](const B& b, const S&) { return formatUnix(b.CreatedAt); }},
    };
    return cols;
}

}  // namespace

std::unique_ptr<command::Command> newBootstrapTokenListCommand(const Env& env) {
    auto cfg = std::make_shared<listTokensConfig>();
    auto cmd = std::make_unique<command::Command>("list",
                                                  "List the active bootstrap tokens for a network");
    cmd->Aliases = {"ls"};
    cmd->Long = kLong;
    cmd->Example = kExample;
    cmd->Args = command::NoArgs();
    addAdminAuthFlags(*cmd);
    // These flags fill PrinterOptions, which picks the printer at run time.
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->network, "network", "", "", "Network ID to list tokens for (required).");
    f.BoolVar(&cfg->includeExpired, "include-expired", "", false,
              "Include tokens past their expiry.");
    f.BoolVar(&cfg->includeExhausted, "include-exhausted", "", false,
              "Include tokens that have hit max_uses.");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runListTokens(c, env, *cfg);
    };
    return cmd;
}

Err runListTokens(const command::Command& cmd, const Env& env, const listTokensConfig& config) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    // Trimmed, so whitespace alone counts as missing.
    std::string network(text::TrimSpace(config.network));
    if (network.empty()) {
        return errors::BadRequest("--network is required")
            ->WithHint("bootstrap tokens are scoped to a network; pass --network");
    }
    // network_id always comes first, and each include flag adds its parameter only when set, so
    // unset flags send nothing.
    net::QueryParams query = {{"network_id", network}};
    if (config.includeExpired) query.emplace_back("include_expired", "true");
    if (config.includeExhausted) query.emplace_back("include_exhausted", "true");

    bootstrapTokenListing answer;
    // FormEncode escapes the values, so a network id that holds & or = stays one parameter.
    if (Err err = doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "GET",
                                 "/api/v1/admin/bootstrap-tokens?" + net::FormEncode(query), "",
                                 listInto(answer))) {
        return err;
    }
    // The same notice in every format: never an empty array.
    if (answer.empty()) return env.Out->write("No bootstrap tokens found\n");
    // The columns are attached after the printer is made from the options.
    auto p = printer::NewFromOptions<listedBootstrapToken>(*env.Out, config.PrinterOptions);
    p.WithColumns(tokenColumns());
    return p.PrintItems(answer);
}

}  // namespace zelkora::commands::admin
