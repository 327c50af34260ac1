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
#include <string>
#include <string_view>

#include "cli/cmd/commands/admin/es256.hpp"
#include "cli/cmd/commands/env.hpp"
#include "cli/internal/profile/profile.hpp"
#include "lib/codec/codec.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/input/input.hpp"
#include "lib/outstream/outstream.hpp"
#include "lib/timefmt/time.hpp"
#include "types/api/listing.hpp"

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

// A decoder of a list answer into the listing `out` (an api::Listing), which must outlive the
// request: every item is checked, one at a time, and the bytes are kept to be shown.
template <class L>
Decoder listInto(L& out) {
    return [&out](std::string_view body) -> Err {
        auto checked = L::Check(body);
        if (!checked) return checked.error();
        out = std::move(*checked);
        out.Keep(std::string(body));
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

// The bytes of the file at `path`, or all of the run's standard input when `path` is "-", at
// most `kind.limit` of them. An interrupt ends the wait at once with REQUEST_CANCELED.
Result<std::string> readInput(const Env& env, const context::Context& ctx, const std::string& path,
                              const input::Kind& kind);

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

// --- Confirmed requests ----------------------------------------------------------------------

// Asks `question` through MustConfirm (no question when it is empty), then sends the request;
// a refusal or a failed read sends nothing.
Err confirmedAdminRequest(const command::Command& cmd, const Env& env, const ProfileAuth& pa,
                          const std::string& question, std::string_view method,
                          std::string_view path, std::string_view body, const Decoder& answer);

}  // namespace zelkora::commands::admin
