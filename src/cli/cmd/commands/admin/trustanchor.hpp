#pragma once

// The `admin trust-anchor` commands: the wire records of an anchor, the apply modes and
// checks, and the detail view.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/printer/printer.hpp"
#include "types/trustanchor.hpp"

#include "cli/cmd/commands/admin/request.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::commands::admin {

// --- admin trust-anchor ----------------------------------------------------------------------

// The body of the apply request.
struct applyTrustAnchorWire {
    std::string AnchorID;
    std::string NetworkID;
    std::string SourceType;
    std::string DisplayName;
    codec::RawJSON Config;
    codec::RawJSON ClaimBindings;
    std::optional<int64_t> RevocationPollIntervalSeconds;
    std::optional<int64_t> RevocationGraceMultiplier;
};

// One anchor as the orchestrator returns it.
struct trustAnchorWire {
    std::string AnchorID;
    std::string NetworkID;
    std::string SourceType;
    std::string DisplayName;
    codec::RawJSON Config;
    codec::RawJSON ClaimBindings;
    std::optional<int64_t> RevocationPollIntervalSeconds;
    std::optional<int64_t> RevocationGraceMultiplier;
    int64_t UpdatedAt = 0;  // Unix seconds
};

// The list answer, read one anchor at a time.
struct listTrustAnchorsWire {
    codec::Each<trustAnchorWire> TrustAnchors;
};
using trustAnchorListing = api::Listing<listTrustAnchorsWire, &listTrustAnchorsWire::TrustAnchors>;

// The source types that take a trust anchor, in list order, and the same joined by ", ".
std::vector<std::string> anchorSourceTypeList();
std::string anchorSourceTypes();
// Offers the anchor-taking source types, never file names.
command::Completions completeAnchorSourceTypes(command::Command& cmd,
                                               const std::vector<std::string>& args,
                                               std::string_view toComplete);

std::unique_ptr<command::Command> newTrustAnchorCommand(const Env& env);

struct applyConfig {
    std::string file;
    std::string anchorID;
    std::string networkID;
    std::string sourceType;
    std::string displayName;
    std::string configFile;
    std::string bindingsFile;
    std::string revocationPollInterval;
    int64_t revocationGraceMultiplier = 0;
};

std::unique_ptr<command::Command> newTrustAnchorApplyCommand(const Env& env);
Err runApply(const command::Command& cmd, const Env& env, const applyConfig& config);
// File mode or flag mode; the two do not mix (judged on the values).
Result<applyTrustAnchorWire> buildApplyWire(const Env& env, const context::Context& ctx,
                                            const applyConfig& config);
Result<applyTrustAnchorWire> wireFromFile(const Env& env, const context::Context& ctx,
                                          const std::string& path);
Result<applyTrustAnchorWire> specToWire(const types::TrustAnchorSpec& spec, bool numbersAsWritten);
Result<applyTrustAnchorWire> wireFromFlags(const Env& env, const context::Context& ctx,
                                           const applyConfig& config);
// Fills the poll seconds from duration text; empty text leaves them absent.
Err setPollInterval(applyTrustAnchorWire& wire, std::string_view text);
// The client-side checks in their order; the first failure, BAD_REQUEST.
Err validateApplyWire(const applyTrustAnchorWire& wire);
Err validateSourceType(std::string_view sourceType);
Err validateConfigJSON(std::string_view config);
Err validateBindingsJSON(std::string_view bindings);

struct listConfig {
    printer::Options PrinterOptions;
    std::string network;
};
struct getConfig {
    printer::Options PrinterOptions;
};
struct deleteConfig {
    bool yes = false;
};

std::unique_ptr<command::Command> newTrustAnchorListCommand(const Env& env);
Err runList(const command::Command& cmd, const Env& env, const listConfig& config);

std::unique_ptr<command::Command> newTrustAnchorGetCommand(const Env& env);
Err runGet(const command::Command& cmd, const Env& env, const std::string& anchorID,
           const getConfig& config);
Err printAnchorDetail(printer::Printer<trustAnchorWire>& p, outstream::Writer& out,
                      const trustAnchorWire& anchor);
// "(none)" for no bytes; valid JSON re-indented by two blanks (member order and number texts
// kept); anything else as it is.
std::string prettyJSON(std::string_view bytes);
// Whole seconds as duration text ("24h0m0s", "1m30s"), for every 64-bit value.
std::string formatSeconds(int64_t seconds);

std::unique_ptr<command::Command> newTrustAnchorDeleteCommand(const Env& env);
Err runDelete(const command::Command& cmd, const Env& env, const std::string& anchorID, bool yes);

std::unique_ptr<command::Command> newTrustAnchorTemplateCommand(const Env& env);
Err listSourceTypes(const command::Command& cmd);
Err runTemplate(const command::Command& cmd, const std::string& argument);
// The starter spec of an anchor-taking source type, and its config block alone.
std::string trustAnchorTemplate(const std::string& sourceType);
std::string configTemplate(const std::string& sourceType);

}  // namespace zelkora::commands::admin

namespace zelkora::codec {

template <>
struct Record<commands::admin::applyTrustAnchorWire> {
    using T = commands::admin::applyTrustAnchorWire;
    static constexpr auto fields = std::tuple{
        field("AnchorID", &T::AnchorID).json("anchor_id"),
        field("NetworkID", &T::NetworkID).json("network_id"),
        field("SourceType", &T::SourceType).json("source_type"),
        field("DisplayName", &T::DisplayName).json("display_name", OmitEmpty),
        field("Config", &T::Config).json("config"),
        field("ClaimBindings", &T::ClaimBindings).json("claim_bindings"),
        field("RevocationPollIntervalSeconds", &T::RevocationPollIntervalSeconds)
            .json("revocation_poll_interval_seconds", OmitEmpty),
        field("RevocationGraceMultiplier", &T::RevocationGraceMultiplier)
            .json("revocation_grace_multiplier", OmitEmpty),
    };
};

template <>
struct Record<commands::admin::trustAnchorWire> {
    using T = commands::admin::trustAnchorWire;
    static constexpr auto fields = std::tuple{
        field("AnchorID", &T::AnchorID).json("anchor_id").yaml("anchor_id"),
        field("NetworkID", &T::NetworkID).json("network_id").yaml("network_id"),
        field("SourceType", &T::SourceType).json("source_type").yaml("source_type"),
        field("DisplayName", &T::DisplayName)
            .json("display_name", OmitEmpty)
            .yaml("display_name", OmitEmpty),
        field("Config", &T::Config).json("config").yaml("config"),
        field("ClaimBindings", &T::ClaimBindings).json("claim_bindings").yaml("claim_bindings"),
        field("RevocationPollIntervalSeconds", &T::RevocationPollIntervalSeconds)
            .json("revocation_poll_interval_seconds")
            .yaml("revocation_poll_interval_seconds"),
        field("RevocationGraceMultiplier", &T::RevocationGraceMultiplier)
            .json("revocation_grace_multiplier", OmitEmpty)
            .yaml("revocation_grace_multiplier", OmitEmpty),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
    };
};

template <>
struct Record<commands::admin::listTrustAnchorsWire> {
    using T = commands::admin::listTrustAnchorsWire;
    static constexpr auto fields = std::tuple{
        field("TrustAnchors", &T::TrustAnchors).json("trust_anchors").yaml("trust_anchors"),
    };
};

}  // namespace zelkora::codec
