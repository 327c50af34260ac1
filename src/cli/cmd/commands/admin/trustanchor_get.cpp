/*
 * Shows one anchor by listing all anchors and picking the first whose ID matches exactly. The json
 * and yaml formats print that record whole. Any other format prints a titled key-value block, then
 * the config and claim bindings re-indented from the bytes received. formatSeconds renders the
 * poll interval as hours, minutes and seconds.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/admin/trustanchor.hpp"
#include "lib/text/quote.hpp"
#include "shared/cli/flags/flags.hpp"
#include "shared/printer/display.hpp"

namespace zelkora::commands::admin {

// Single-record output flags are bound into the shared config's printer options.
std::unique_ptr<command::Command> newTrustAnchorGetCommand(const Env& env) {
    auto cfg = std::make_shared<getConfig>();
    auto cmd =
        std::make_unique<command::Command>("get ANCHOR_ID", "Show a single trust anchor in detail");
    cmd->Aliases = {"describe"};
    cmd->Long =
        "Show the full detail of one trust anchor, including its config and claim_bindings.\n\n"
        "The orchestrator has no get-by-ID endpoint: this lists the cached anchors and selects "
        "the one matching ANCHOR_ID.";
    cmd->Example = R"(  # Show an anchor
  zelkora-cli admin trust-anchor get corp-oidc

  # The same as indented JSON
  zelkora-cli admin trust-anchor get corp-oidc -f json --pretty)";
    cmd->Args = command::ExactArgs(1);
    addAdminAuthFlags(*cmd);
    flags::AddSingleOutputFlags(*cmd, cfg->PrinterOptions);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runGet(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runGet(const command::Command& cmd, const Env& env, const std::string& anchorID,
           const getConfig& config) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    trustAnchorListing answer;
    // The whole listing is fetched with no network filter, so an anchor with the ID matches in any
    // network.
    if (Err err = doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "GET",
                                 "/api/v1/admin/trust-anchors", "", listInto(answer))) {
        return err;
    }
    // The first in the answer's order.
    std::optional<trustAnchorWire> found;
    (void)answer.ForEach([&](const trustAnchorWire& a) {
        if (!found && a.AnchorID == anchorID) found = a;
        return Err();
    });
    if (!found) {
        // An unknown ID is a NotFound error, not empty output.
        return errors::Newf("trust anchor {} not found", text::Quote(anchorID))
            ->WithCode(errors::code::NotFound);
    }
    auto p = printer::NewFromOptions<trustAnchorWire>(*env.Out, config.PrinterOptions);
    const std::string& format = config.PrinterOptions.Format;
    // Structured formats skip the detail layout and its display escaping.
    if (format == "json" || format == "yaml") return p.PrintOne(*found);
    return printAnchorDetail(p, *env.Out, *found);
}

Err printAnchorDetail(printer::Printer<trustAnchorWire>& p, outstream::Writer& out,
                      const trustAnchorWire& anchor) {
    // Answer texts with their controls escaped, as every titled section shows them.
    const trustAnchorWire shown = printer::ForDisplay(anchor);
    if (Err err = out.write("TRUST ANCHOR\n============\n")) return err;
    std::vector<printer::KVPair> pairs = {
        {"Anchor ID", shown.AnchorID},
        {"Network", shown.NetworkID},
        {"Source Type", shown.SourceType},
        {"Display Name", shown.DisplayName},
        {"Updated", formatUnix(shown.UpdatedAt)},
    };
    // The poll row appears only when the orchestrator sent an interval.
    if (shown.RevocationPollIntervalSeconds) {
        pairs.push_back({"Revocation Poll", formatSeconds(*shown.RevocationPollIntervalSeconds)});
    }
    if (Err err = p.PrintKeyValue(pairs)) return err;
    // Config and bindings come after the key-value block, each under its own heading.
    return out.write(printer::Line("\nCONFIG\n------\n{}\nCLAIM BINDINGS\n--------------\n{}\n",
                                   prettyJSON(shown.Config.bytes),
                                   prettyJSON(shown.ClaimBindings.bytes)));
}

std::string prettyJSON(std::string_view bytes) {
    if (bytes.empty()) return "(none)";
    // Laid out from the bytes as sent, not from a parsed tree, which would re-escape and
    // re-encode the texts and drop repeated keys.
    auto indented = codec::ReindentJSON(bytes, 2);
    // Not JSON: as sent, with its terminal controls escaped like any other answer text.
    return indented ? *indented : printer::EscapeControls(bytes);
}

// For example, 90 gives 1m30s and -90 gives -1m30s; hours are not split into days, so 86400 gives
// 24h0m0s.
std::string formatSeconds(int64_t seconds) {
    // On the magnitude, so that the most negative value has one too.
    uint64_t s = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    std::string sign = seconds < 0 ? "-" : "";
    if (s < 60) return fmt::format("{}{}s", sign, s);
    if (s < 3600) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
    return fmt::format("{}{}h{}m{}s", sign, s / 3600, s / 60 % 60, s % 60);
}

}  // namespace zelkora::commands::admin
