#pragma once

// What the commands of the `admin` group share: the authentication flags and their merge
// with the profile's admin_auth block, the checks of those settings, the signed token, the
// one authenticated request through which every admin command talks to the orchestrator, and
// the reading of request files.
//
// An admin command that sends a request runs, in its own order around these steps:
//
//   auto pa = resolveProfileAuth(cmd);            // profile, plaintext warning, merged settings
//   if (!pa) return pa.error();
//   auto body = codec::ToJSON(wire);               // the exact bytes that are hashed and sent
//   Answer answer;
//   return doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "PUT",
//                         "/api/v1/admin/...", *body, decodeInto(answer));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cmd/commands/admin/es256.hpp"
#include "cli/cmd/commands/env.hpp"
#include "cli/internal/profile/profile.hpp"
#include "lib/codec/codec.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/outstream/outstream.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/printer/printer.hpp"
#include "types/trustanchor.hpp"

namespace zelkora::commands::admin {

// --- Authentication settings -----------------------------------------------------------------

// Registers --key, --iss, --aud, --actor and --actor-claim as local text flags (empty
// defaults, values kept in the flags) on a leaf command.
void addAdminAuthFlags(command::Command& cmd);

// The value of one of the command's local text flags; empty when it cannot be read.
std::string flagString(const command::Command& cmd, std::string_view name);

// The effective settings: a copy of the profile's admin_auth block (when `p` is given and has
// one), each non-empty flag over it (untrimmed), then "email" for an empty claim name.
profile::AdminAuthConfig resolveAdminAuth(const command::Command& cmd, const profile::Profile* p);

struct ProfileAuth {
    std::shared_ptr<const profile::Profile> Profile;
    profile::AdminAuthConfig Auth;
};

// The profile that the pre-run hook stored in the command's context (a plain error without
// one), the plaintext warning for its endpoint, and the merged settings. Admin commands call
// it before anything else that touches the profile.
Result<ProfileAuth> resolveProfileAuth(const command::Command& cmd);

// Warns on the command's error stream when `endpoint` is plain http to a host other than
// ::1, 127.0.0.1 or localhost. Shows only the scheme, host and port.
void warnIfPlaintextEndpoint(const command::Command& cmd, std::string_view endpoint);

// The first failed check of the settings as a BAD_REQUEST error, or null.
Err validateAdminAuth(const profile::AdminAuthConfig& auth);

// The claim names the actor claim may not take, ascending, joined by ", ".
const std::string& reservedClaimList();

// --- The token -------------------------------------------------------------------------------

// The clock of a run: `Env::Now`; null means the system clock.
using Clock = std::function<timefmt::Time()>;

// The compact ES256 token for these claims: the actor claim, "iss", "aud", "iat" (the time,
// read once from `clock`, in whole seconds), "exp" (that time plus `lifetime`, whole seconds)
// and, when `bind` is set, "ath" (SHA-256 of `body`, base64url). Signing failures are wrapped
// "sign jwt".
Result<std::string> MintAdminJWT(const ECKey& key, const Clock& clock, const std::string& issuer,
                                 const std::string& audience, const std::string& actor,
                                 const std::string& actorClaim, std::chrono::nanoseconds lifetime,
                                 std::string_view body, bool bind);

// --- The admin request -----------------------------------------------------------------------

// Decodes a success body; null: the answer is not decoded.
using Decoder = std::function<Err(std::string_view body)>;

// A decoder of the answer's JSON into `out`, which must outlive the request.
template <class T>
Decoder decodeInto(T& out) {
    return [&out](std::string_view body) -> Err {
        auto decoded = codec::FromJSON<T>(body);
        if (!decoded) return decoded.error();
        out = std::move(*decoded);
        return nullptr;
    };
}

// Whether the HTTP layer may resend the request (the profile's one retry). Only requests
// that must never run twice, such as minting a bootstrap token, say no.
enum class Retry { Allowed, Disabled };

// The HTTP settings of one admin request: the profile's endpoint as stored, its time-out
// (30 seconds unless it reads as a positive span), one retry unless `retry` forbids it, its TLS
// switch, `token` as the bearer credential, no dumping.
http::Config adminHTTPConfig(const profile::Profile& profile, std::string token, Retry retry);

// Sends one authenticated request under `ctx`: checks the endpoint and the settings, loads
// the key, mints a 5-minute token bound to `body` (the exact bytes sent; empty: no body) and
// sends `method` ("GET", "PUT", "POST" or "DELETE") to `path` (below /api/v1/admin, may carry
// a query) with the profile's endpoint, time-out and TLS switch, never its API key and never
// dumped. Failures of the exchange are the HTTP layer's coded errors.
Err doAdminRequest(const Env& env, const context::Context& ctx, const profile::Profile* profile,
                   const profile::AdminAuthConfig& auth, std::string_view method,
                   std::string_view path, std::string_view body, const Decoder& response,
                   Retry retry = Retry::Allowed);

// --- Input -----------------------------------------------------------------------------------

// The bytes of the file at `path`, or all of the run's standard input when `path` is "-".
// A run interrupted while it waited for the input fails with REQUEST_CANCELED once the read
// returns, so nothing is made from what was read.
Result<std::string> readInput(const Env& env, const context::Context& ctx, const std::string& path);

// --- admin mint-jwt --------------------------------------------------------------------------

struct mintJWTOpts {
    std::string keyPath;
    std::string issuer;
    std::string audience;
    std::string actor;
    std::string actorClaim;
    std::chrono::nanoseconds ttl{0};
    std::string bodyPath;
};

std::unique_ptr<command::Command> newMintJWTCommand(const Env& env);
// The checks of the settings, then a positive lifetime.
Err validateMintOpts(const mintJWTOpts& opts);
// Checks, loads the key, reads the body when asked, and writes the token and a line end.
Err runMintJWT(const Env& env, const context::Context& ctx, outstream::Writer& out,
               const mintJWTOpts& opts);

// --- Admin output ----------------------------------------------------------------------------

// Unix seconds as UTC RFC 3339 text ("2025-03-04T05:06:07Z"), whatever the local zone.
std::string formatUnix(int64_t seconds);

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

struct listTrustAnchorsWire {
    std::vector<trustAnchorWire> TrustAnchors;
};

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

// --- admin bootstrap-token -------------------------------------------------------------------

// The body of the mint request.
struct mintBootstrapTokenRequest {
    std::string NetworkID;
    std::optional<int64_t> ExpiresAt;  // Unix seconds; absent: no expiry
    std::optional<int64_t> MaxUses;    // absent: unlimited
    std::string Description;
};

// The mint answer: the only place the raw token ever appears.
struct mintBootstrapTokenResponse {
    std::string Token;
    std::string TokenID;
    std::string KeyPrefix;
    std::string NetworkID;
    int64_t CreatedAt = 0;  // Unix seconds
    std::optional<int64_t> ExpiresAt;
    std::optional<int64_t> MaxUses;
    std::string Description;
};

// One token's metadata in the list answer.
struct listedBootstrapToken {
    std::string TokenID;
    std::string KeyPrefix;
    std::string NetworkID;
    int64_t CreatedAt = 0;  // Unix seconds
    std::string CreatedBy;
    std::optional<int64_t> ExpiresAt;
    std::optional<int64_t> MaxUses;
    int64_t UseCount = 0;
    std::optional<int64_t> RevokedAt;
    std::string Description;
};

struct listBootstrapTokensResponse {
    std::vector<listedBootstrapToken> Tokens;
};

struct createTokenConfig {
    std::string network;
    std::string description;
    int64_t maxUses = 1;
    std::chrono::nanoseconds expiresIn{0};
    bool quiet = false;
};

struct listTokensConfig {
    printer::Options PrinterOptions;
    std::string network;
    bool includeExpired = false;
    bool includeExhausted = false;
};

struct revokeTokenConfig {
    bool yes = false;
};

std::unique_ptr<command::Command> newBootstrapTokenCommand(const Env& env);
std::unique_ptr<command::Command> newBootstrapTokenCreateCommand(const Env& env);
Err runCreateToken(const command::Command& cmd, const Env& env, const createTokenConfig& config);
std::unique_ptr<command::Command> newBootstrapTokenListCommand(const Env& env);
Err runListTokens(const command::Command& cmd, const Env& env, const listTokensConfig& config);
std::unique_ptr<command::Command> newBootstrapTokenRevokeCommand(const Env& env);
Err runRevokeToken(const command::Command& cmd, const Env& env, const std::string& tokenID,
                   bool yes);

// The expiry sent for a token that lives `span` from `now`: the whole Unix seconds of the
// instant, not the sum of the two parts' whole seconds.
int64_t tokenExpiry(const timefmt::Time& now, std::chrono::nanoseconds span);
// "3/10", or "3/unlimited" without a maximum.
std::string usesString(int64_t useCount, std::optional<int64_t> maxUses);
// The maximum in decimal, or "unlimited".
std::string maxUsesString(std::optional<int64_t> maxUses);
// formatUnix of the seconds, or "never".
std::string unixOrNever(std::optional<int64_t> seconds);
// `s` as one POSIX shell word: unchanged when non-empty and made only of ASCII letters, digits
// and "@%+=:,./_-", otherwise in single quotes with each quote written as '"'"'.
std::string shellQuote(std::string_view s);

// --- Confirmed requests ----------------------------------------------------------------------

// Asks `question` through MustConfirm (no question when it is empty), then sends the request;
// a refusal or a failed read sends nothing.
Err confirmedAdminRequest(const command::Command& cmd, const Env& env, const ProfileAuth& pa,
                          const std::string& question, std::string_view method,
                          std::string_view path, std::string_view body, const Decoder& answer);

// --- admin network and admin node ------------------------------------------------------------

struct networkSuspendConfig {
    std::string reason;
    bool yes = false;
};

struct nodeActionConfig {
    std::string reason;
    bool yes = false;
};

struct networkSuspendResponse {
    std::string NetworkID;
    int64_t Suspended = 0;
    int64_t Skipped = 0;
    std::string CorrelationID;  // empty: the action is not confirmed
};

struct nodeAdminResponse {
    std::string NodeID;
    std::string Status;  // the node's status after the action
};

// The body of a lifecycle action that carries an audit reason.
struct lifecycleReasonWire {
    std::string Reason;
};

std::unique_ptr<command::Command> newNetworkCommand(const Env& env);
std::unique_ptr<command::Command> newNetworkSuspendCommand(const Env& env);
Err runNetworkSuspend(const command::Command& cmd, const Env& env, const std::string& networkID,
                      const networkSuspendConfig& config);

std::unique_ptr<command::Command> newNodeCommand(const Env& env);
std::unique_ptr<command::Command> newNodeSuspendCommand(const Env& env);
std::unique_ptr<command::Command> newNodeRevokeCommand(const Env& env);
std::unique_ptr<command::Command> newNodeDrainCommand(const Env& env);
std::unique_ptr<command::Command> newNodeUndrainCommand(const Env& env);
// `action` is "suspend", "revoke", "drain" or "undrain": the last path segment too.
Err runNodeAction(const command::Command& cmd, const Env& env, const std::string& nodeID,
                  const std::string& action, const nodeActionConfig& config);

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

template <>
struct Record<commands::admin::mintBootstrapTokenRequest> {
    using T = commands::admin::mintBootstrapTokenRequest;
    static constexpr auto fields = std::tuple{
        field("NetworkID", &T::NetworkID).json("network_id"),
        field("ExpiresAt", &T::ExpiresAt).json("expires_at", OmitEmpty),
        field("MaxUses", &T::MaxUses).json("max_uses", OmitEmpty),
        field("Description", &T::Description).json("description", OmitEmpty),
    };
};

template <>
struct Record<commands::admin::mintBootstrapTokenResponse> {
    using T = commands::admin::mintBootstrapTokenResponse;
    static constexpr auto fields = std::tuple{
        field("Token", &T::Token).json("token"),
        field("TokenID", &T::TokenID).json("token_id"),
        field("KeyPrefix", &T::KeyPrefix).json("key_prefix"),
        field("NetworkID", &T::NetworkID).json("network_id"),
        field("CreatedAt", &T::CreatedAt).json("created_at"),
        field("ExpiresAt", &T::ExpiresAt).json("expires_at", OmitEmpty),
        field("MaxUses", &T::MaxUses).json("max_uses", OmitEmpty),
        field("Description", &T::Description).json("description", OmitEmpty),
    };
};

template <>
struct Record<commands::admin::listedBootstrapToken> {
    using T = commands::admin::listedBootstrapToken;
    static constexpr auto fields = std::tuple{
        field("TokenID", &T::TokenID).json("token_id").yaml("token_id"),
        field("KeyPrefix", &T::KeyPrefix).json("key_prefix").yaml("key_prefix"),
        field("NetworkID", &T::NetworkID).json("network_id").yaml("network_id"),
        field("CreatedAt", &T::CreatedAt).json("created_at").yaml("created_at"),
        field("CreatedBy", &T::CreatedBy)
            .json("created_by", OmitEmpty)
            .yaml("created_by", OmitEmpty),
        field("ExpiresAt", &T::ExpiresAt)
            .json("expires_at", OmitEmpty)
            .yaml("expires_at", OmitEmpty),
        field("MaxUses", &T::MaxUses).json("max_uses", OmitEmpty).yaml("max_uses", OmitEmpty),
        field("UseCount", &T::UseCount).json("use_count").yaml("use_count"),
        field("RevokedAt", &T::RevokedAt)
            .json("revoked_at", OmitEmpty)
            .yaml("revoked_at", OmitEmpty),
        field("Description", &T::Description)
            .json("description", OmitEmpty)
            .yaml("description", OmitEmpty),
    };
};

template <>
struct Record<commands::admin::listBootstrapTokensResponse> {
    using T = commands::admin::listBootstrapTokensResponse;
    static constexpr auto fields = std::tuple{
        field("Tokens", &T::Tokens).json("tokens").yaml("tokens"),
    };
};

template <>
struct Record<commands::admin::networkSuspendResponse> {
    using T = commands::admin::networkSuspendResponse;
    static constexpr auto fields = std::tuple{
        field("NetworkID", &T::NetworkID).json("network_id"),
        field("Suspended", &T::Suspended).json("suspended"),
        field("Skipped", &T::Skipped).json("skipped"),
        field("CorrelationID", &T::CorrelationID).json("correlation_id"),
    };
};

template <>
struct Record<commands::admin::nodeAdminResponse> {
    using T = commands::admin::nodeAdminResponse;
    static constexpr auto fields = std::tuple{
        field("NodeID", &T::NodeID).json("node_id"),
        field("Status", &T::Status).json("status"),
    };
};

template <>
struct Record<commands::admin::lifecycleReasonWire> {
    using T = commands::admin::lifecycleReasonWire;
    static constexpr auto fields = std::tuple{
        field("Reason", &T::Reason).json("reason"),
    };
};

}  // namespace zelkora::codec
