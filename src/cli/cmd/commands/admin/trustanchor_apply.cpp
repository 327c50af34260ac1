/*
 * Builds a trust-anchor record and sends it to the orchestrator with a PUT to the admin
 * trust-anchors endpoint, then prints the record the orchestrator returns.
 * newTrustAnchorApplyCommand binds the flags into a shared applyConfig, and its Run hands that
 * config to runApply. runApply resolves auth, then calls buildApplyWire, which picks wireFromFile
 * for a --file spec or wireFromFlags for the per-field flags and rejects a mix of the two. It then
 * runs validateApplyWire, encodes the record and sends it. File mode tries YAML first and falls
 * back to JSON through specFromJSON; both results pass through specToWire, and both modes share
 * setPollInterval to turn a duration text into whole seconds.
 */
#include <algorithm>
#include <atomic>

#include "cli/cmd/commands/admin/trustanchor.hpp"
#include "lib/text/duration.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::admin {

namespace {

// Long help text; the exclusion between the two modes that it describes is enforced by
// buildApplyWire.
constexpr const char* kLong =
    R"(Create or update a trust anchor on the orchestrator.

Apply is idempotent and keyed by anchor_id: re-applying an anchor replaces the existing one.
The orchestrator stamps updated_at and rejects an anchor whose network does not match its own.

Two modes, mutually exclusive: a declarative spec given with --file (YAML or JSON, '-' for
stdin), or an anchor assembled from the per-field flags.)";

// The flag-mode example passes config and bindings as files because those two fields have no
// inline flags.
constexpr const char* kExample = R"(  # Apply a YAML spec
  cat > anchor.yaml <<'EOF'
  anchor_id: corp-oidc
  network_id: prod
  source_type: oidc_issuer
  display_name: Corporate OIDC
  config:
    issuer: https://login.example.com
    audience: zelkora-edge
  claim_bindings:
    - claim: groups
      op: in_set
      values: [edge-admins, edge-fleet]
  revocation_poll_interval: 24h
  EOF
  zelkora-cli admin trust-anchor apply -f anchor.yaml

  # Pipe a JSON spec on standard input
  cat anchor.json | zelkora-cli admin trust-anchor apply -f -

  # Assemble an anchor from flags
  zelkora-cli admin trust-anchor apply --anchor-id corp-oidc --network prod \
    --source-type oidc_issuer --config-file config.json --bindings-file bindings.json)";

// True only for a non-empty run of ASCII digits, such as "3600"; empty text gives false.
bool isAllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A grace multiplier counts as set only when non-zero, so an explicit
// --revocation-grace-multiplier 0 cannot be told apart from leaving the flag out.
bool anyPerFieldFlag(const applyConfig& c) {
    return !c.anchorID.empty() || !c.networkID.empty() || !c.sourceType.empty() ||
           !c.displayName.empty() || !c.configFile.empty() || !c.bindingsFile.empty() ||
           !c.revocationPollInterval.empty() || c.revocationGraceMultiplier != 0;
}

// Valid JSON: one complete JSON text, JSON white space around it allowed. The JSON reader skips
// a leading byte-order mark, which is not white space.
bool validJSON(std::string_view bytes) {
    // Flag-mode files go into the request body unchanged, so without this check a mark the reader
    // skips would pass validation and still be sent.
    if (bytes.starts_with("\xEF\xBB\xBF")) return false;
    // Only success matters here; the parsed tree is thrown away.
    return codec::ParseJSON(bytes).has_value();
}

// A spec's config and claim_bindings count their levels from themselves, as in the files of
// flag mode: a spec is read with room for its own level around them.
constexpr int kSpecDepth = codec::DecodeOptions{}.max_depth + 1;

// A spec value as JSON bytes; absent or null gives none.
Result<std::string> encodeSpecValue(const codec::Node& value, bool numbersAsWritten,
                                    const char* what) {
    // A missing key and an explicit null both give empty bytes, which validateApplyWire later
    // reports as a required field rather than sending JSON null.
    if (value.is_null()) return std::string();
    // numbersAsWritten is true only for JSON specs, whose tree still holds each number's source
    // text, as specFromJSON shows.
    auto bytes = types::EncodeSortedJSON(value, numbersAsWritten);
    // The label names the field, giving for example "encode claim_bindings".
    if (!bytes) return Fail(errors::Wrapf(bytes.error(), "encode {}", what));
    return bytes;
}

// A JSON document read into the anchor record; `config` and `claim_bindings` are taken from the
// parsed tree itself, where each number still has its source text.
Result<types::TrustAnchorSpec> specFromJSON(std::string_view bytes, const std::atomic<bool>* stop) {
    // Parsed once into a tree with the spec depth and the stop flag, so an interrupt can cut a
    // long parse short.
    auto tree = codec::ParseJSON(bytes, kSpecDepth, stop);
    if (!tree) return Fail(tree.error());
    types::TrustAnchorSpec spec;
    // Decode fills every field, but config and claim_bindings are overwritten below from the raw
    // tree.
    if (auto r = codec::Decode(*tree, spec, codec::Format::JSON); !r) return Fail(r.error());
    const codec::Node* config = tree->find("config");
    const codec::Node* bindings = tree->find("claim_bindings");
    // A key that is not in the document becomes Null, which encodeSpecValue turns into empty
    // bytes.
    spec.Config = config ? *config : codec::Node::Null();
    spec.ClaimBindings = bindings ? *bindings : codec::Node::Null();
    return spec;
}

}  // namespace

// The config is held in a shared_ptr because the flags write into it through raw pointers and the
// Run closure, which outlives this function, reads it.
std::unique_ptr<command::Command> newTrustAnchorApplyCommand(const Env& env) {
    auto cfg = std::make_shared<applyConfig>();
    auto cmd =
        std::make_unique<command::Command>("apply", "Create or update a trust anchor (idempotent)");
    cmd->Long = kLong;
    cmd->Example = kExample;
    // All input comes from flags or the spec file, so positional arguments are rejected.
    cmd->Args = command::NoArgs();
    addAdminAuthFlags(*cmd);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->file, "file", "f", "",
                "Path to a trust anchor spec (YAML or JSON; '-' for stdin).");
    f.StringVar(&cfg->anchorID, "anchor-id", "", "", "Anchor ID (flag mode).");
    f.StringVar(&cfg->networkID, "network", "", "",
                "Network ID the anchor admits nodes into (flag mode).");
    f.StringVar(&cfg->sourceType, "source-type", "", "",
                "Source type, e.g. oidc_issuer, x509_ca (flag mode).");
    f.StringVar(&cfg->displayName, "display-name", "", "", "Human-friendly label (flag mode).");
    f.StringVar(&cfg->configFile, "config-file", "", "",
                "Path to the source-specific config as JSON (flag mode).");
    f.StringVar(&cfg->bindingsFile, "bindings-file", "", "",
                "Path to the claim_bindings as a JSON array (flag mode).");
    f.StringVar(&cfg->revocationPollInterval, "revocation-poll-interval", "", "",
                "How often to poll the source's revocation mechanism, e.g. 24h (flag mode).");
    // The default 0 means not given: anyPerFieldFlag ignores it and wireFromFlags leaves the key
    // out.
    f.IntVar(&cfg->revocationGraceMultiplier, "revocation-grace-multiplier", "", 0,
             "Poll intervals a node may go unchecked before token mints are denied; must be "
             ">= 1 (flag mode; default 4).");
    (void)cmd->RegisterFlagCompletion("source-type", completeAnchorSourceTypes);
    // cfg is read only when Run fires, after flag parsing has filled it.
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runApply(c, env, *cfg);
    };
    return cmd;
}

// Auth is resolved first, and the build, validate and encode steps all finish before any request,
// so a spec that fails locally never reaches the orchestrator.
Err runApply(const command::Command& cmd, const Env& env, const applyConfig& config) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    auto wire = buildApplyWire(env, cmd.Context(), config);
    if (!wire) return wire.error();
    // The first failing check is returned; the request is not sent.
    if (Err err = validateApplyWire(*wire)) return err;
    auto body = codec::ToJSON(*wire);
    if (!body) return errors::Wrap(body.error(), "encode trust anchor request");

    // The printed fields come from the orchestrator's answer rather than the sent record, so the
    // output shows the updated_at the orchestrator stamped.
    trustAnchorWire answer;
    // PUT goes to the collection path; the anchor is identified by the anchor_id in the body, not
    // by the URL.
    if (Err err = doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "PUT",
                                 "/api/v1/admin/trust-anchors", *body, decodeInto(answer))) {
        return err;
    }
    // Only the anchor ID is quoted; the source, network and time are printed as returned.
    return env.Out->write(
        printer::Line("Trust anchor {} applied (source {}, network {}, updated {})\n",
                      text::Quote(answer.AnchorID), answer.SourceType, answer.NetworkID,
                      formatUnix(answer.UpdatedAt)));
}

// --file alone picks the mode. When it is empty, flag mode runs without further checks; when it is
// set, any per-field flag fails the command before the file is read.
Result<applyTrustAnchorWire> buildApplyWire(const Env& env, const context::Context& ctx,
                                            const applyConfig& config) {
    if (config.file.empty()) return wireFromFlags(env, ctx, config);
    if (anyPerFieldFlag(config)) {
        return Fail(errors::BadRequest("--file cannot be combined with the per-field flags")
                        ->WithHint("provide either a full --file spec or the individual flags, "
                                   "not both"));
    }
    return wireFromFile(env, ctx, config.file);
}

Result<applyTrustAnchorWire> wireFromFile(const Env& env, const context::Context& ctx,
                                          const std::string& path) {
    // Read failures are wrapped so the message names the spec file.
    auto bytes = readInput(env, ctx, path, input::kAnchorFile);
    if (!bytes) return Fail(errors::Wrap(bytes.error(), "read trust anchor file"));
    // An interrupt stops a long parse between items.
    input::StopFlag stop(ctx);
    // The YAML decode below gets the same stop flag and depth that specFromJSON uses for JSON.
    codec::DecodeOptions opts;
    opts.stop = stop.get();
    opts.max_depth = kSpecDepth;
    // Only when YAML decoding fails is the input parsed again as JSON; a spec accepted here goes
    // to specToWire with numbersAsWritten false, even if its text is JSON.
    if (auto spec = codec::FromYAML<types::TrustAnchorSpec>(*bytes, opts))
        return specToWire(*spec, false);
    // A YAML failure may come from the interrupt, so cancellation is reported here instead of
    // attempting JSON.
    if (ctx.Done()) return Fail(input::Done(ctx));
    auto spec = specFromJSON(*bytes, stop.get());
    // Same check after the JSON attempt, so an interrupted parse is not reported as a syntax
    // error.
    if (ctx.Done()) return Fail(input::Done(ctx));
    // Both parse errors are dropped in favour of one message; neither reader's detail is shown.
    if (!spec) {
        return Fail(errors::BadRequest("trust anchor file is neither valid YAML nor JSON")
                        ->WithHint("check the file syntax"));
    }
    return specToWire(*spec, true);
}

// The IDs and source type are trimmed, so anchor_id "  corp-oidc " goes out as "corp-oidc";
// display_name is kept exactly as written.
Result<applyTrustAnchorWire> specToWire(const types::TrustAnchorSpec& spec, bool numbersAsWritten) {
    applyTrustAnchorWire wire;
    wire.AnchorID = std::string(text::TrimSpace(spec.AnchorID));
    wire.NetworkID = std::string(text::TrimSpace(spec.NetworkID));
    wire.SourceType = std::string(text::TrimSpace(spec.SourceType));
    wire.DisplayName = spec.DisplayName;
    auto config = encodeSpecValue(spec.Config, numbersAsWritten, "config");
    if (!config) return Fail(config.error());
    wire.Config.bytes = std::move(*config);
    auto bindings = encodeSpecValue(spec.ClaimBindings, numbersAsWritten, "claim_bindings");
    if (!bindings) return Fail(bindings.error());
    wire.ClaimBindings.bytes = std::move(*bindings);
    // Shared with flag mode: blank text leaves the interval unset.
    if (Err err = setPollInterval(wire, spec.RevocationPollInterval)) return Fail(err);
    // Copied as given; validateApplyWire later rejects a present value below 1.
    wire.RevocationGraceMultiplier = spec.RevocationGraceMultiplier;
    return wire;
}

// The config and bindings files are sent as their raw bytes, neither parsed nor re-encoded;
// validateApplyWire only checks them.
Result<applyTrustAnchorWire> wireFromFlags(const Env& env, const context::Context& ctx,
                                           const applyConfig& config) {
    applyTrustAnchorWire wire;
    wire.AnchorID = std::string(text::TrimSpace(config.anchorID));
    wire.NetworkID = std::string(text::TrimSpace(config.networkID));
    wire.SourceType = std::string(text::TrimSpace(config.sourceType));
    wire.DisplayName = config.displayName;
    // An unset flag leaves the bytes empty, which validation reports as required.
    if (!config.configFile.empty()) {
        auto bytes = readInput(env, ctx, config.configFile, input::kAnchorConfigFile);
        if (!bytes) return Fail(errors::Wrap(bytes.error(), "read --config-file"));
        wire.Config.bytes = std::move(*bytes);
    }
    if (!config.bindingsFile.empty()) {
        auto bytes = readInput(env, ctx, config.bindingsFile, input::kBindingsFile);
        if (!bytes) return Fail(errors::Wrap(bytes.error(), "read --bindings-file"));
        wire.ClaimBindings.bytes = std::move(*bytes);
    }
    // Same parsing and limits as in file mode.
    if (Err err = setPollInterval(wire, config.revocationPollInterval)) return Fail(err);
    // 0 leaves the key out: the orchestrator applies its default.
    if (config.revocationGraceMultiplier != 0) {
        wire.RevocationGraceMultiplier = config.revocationGraceMultiplier;
    }
    return wire;
}

// Blank text succeeds and leaves the field unset. Otherwise the duration is parsed to nanoseconds
// and truncated to whole seconds: "90s" gives 90 and "1500ms" gives 1.
Err setPollInterval(applyTrustAnchorWire& wire, std::string_view textValue) {
    auto trimmed = text::TrimSpace(textValue);
    if (trimmed.empty()) return nullptr;
    auto ns = text::ParseDuration(trimmed);
    if (!ns) {
        auto err =
            errors::Wrapf(ns.error(), "invalid revocation_poll_interval {}", text::Quote(trimmed))
                ->WithCode(errors::code::BadRequest);
        // Only an all-digit text that failed to parse gets the hint about a missing unit.
        if (isAllDigits(trimmed)) {
            err->WithHint("durations need a unit (e.g. 3600s or 1h), not a bare number of seconds");
        }
        return err;
    }
    // Negative values are reported in duration form, for example "-5s".
    if (*ns < 0) {
        return errors::BadRequestf("revocation_poll_interval must not be negative: {}",
                                   text::FormatDuration(*ns));
    }
    // Integer division truncates, so 999ms gives 0 and is rejected below rather than sent as a
    // zero interval.
    int64_t seconds = *ns / 1'000'000'000;
    if (seconds == 0) {
        return errors::BadRequestf(
            "revocation_poll_interval must be at least 1 second (got {}, which rounds down to 0)",
            text::FormatDuration(*ns));
    }
    wire.RevocationPollIntervalSeconds = seconds;
    return nullptr;
}

// Empty text gets its own message listing the choices; any other value must be a type for which
// RequiresTrustAnchor holds.
Err validateSourceType(std::string_view sourceType) {
    if (sourceType.empty()) {
        return errors::BadRequest("source_type is required")
            ->WithHint("one of: " + anchorSourceTypes());
    }
    // The source type is converted to EnrollmentSourceType to ask whether it takes an anchor.
    if (!types::EnrollmentSourceType(std::string(sourceType)).RequiresTrustAnchor()) {
        return errors::BadRequestf("source_type {} does not take a trust anchor",
                                   text::Quote(sourceType))
            ->WithHint("valid trust-anchor source types: " + anchorSourceTypes());
    }
    return nullptr;
}

// Emptiness and null are judged on the trimmed text, but the JSON check runs on the untrimmed
// bytes that are sent. For example, " null " parses, then fails as null.
Err validateConfigJSON(std::string_view config) {
    auto trimmed = text::TrimSpace(config);
    if (trimmed.empty()) {
        return errors::BadRequest("config is required")
            ->WithHint("provide the source-specific configuration object");
    }
    // Checked before null, so an unparseable config reports the syntax error.
    if (!validJSON(config)) return errors::BadRequest("config is not valid JSON");
    if (trimmed == "null") return errors::BadRequest("config must not be null");
    return nullptr;
}

// A missing value and null give the same error, while an empty array [] passes.
Err validateBindingsJSON(std::string_view bindings) {
    auto trimmed = text::TrimSpace(bindings);
    if (trimmed.empty() || trimmed == "null") {
        return errors::BadRequest("claim_bindings is required")
            ->WithHint(
                "use an explicit empty list [] to admit all claims (not recommended), or "
                "list {claim, op, value|values} clauses");
    }
    // The whole text must parse before its shape is checked.
    if (!validJSON(bindings)) return errors::BadRequest("claim_bindings is not valid JSON");
    // Only the first non-space character is checked for array shape, so {} or "x" is rejected
    // while any valid array passes.
    if (!trimmed.starts_with('[')) {
        return errors::BadRequest(
            "claim_bindings must be a JSON array of {claim, op, value|values} clauses");
    }
    return nullptr;
}

// The checks run in a fixed order and the first failure wins, so an anchor missing both anchor_id
// and config reports only anchor_id.
Err validateApplyWire(const applyTrustAnchorWire& wire) {
    if (wire.AnchorID.empty()) return errors::BadRequest("anchor_id is required");
    if (wire.NetworkID.empty()) {
        return errors::BadRequest("network_id is required")
            ->WithHint(
                "set the network this anchor admits nodes into; it must match the "
                "orchestrator's network");
    }
    if (Err err = validateSourceType(wire.SourceType)) return err;
    if (Err err = validateConfigJSON(wire.Config.bytes)) return err;
    // An absent multiplier passes. A 0 from a spec file reaches this check and is rejected, while
    // a 0 from the flags never does because wireFromFlags leaves the key out.
    if (wire.RevocationGraceMultiplier && *wire.RevocationGraceMultiplier < 1) {
        return errors::BadRequest("revocation_grace_multiplier must be >= 1");
    }
    // The bindings are checked last, after every other field has passed.
    return validateBindingsJSON(wire.ClaimBindings.bytes);
}

}  // namespace zelkora::commands::admin
