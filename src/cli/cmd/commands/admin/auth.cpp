#include <set>

#include <fmt/format.h>

#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "lib/net/url.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::commands::admin {

namespace {

// Standard claims that the actor claim would overwrite.
const std::set<std::string>& reservedClaims() {
    static const std::set<std::string> names = {"iss", "sub", "aud", "exp",
                                                "nbf", "iat", "jti", "ath"};
    return names;
}

bool blank(const std::string& s) {
    return text::TrimSpace(s).empty();
}

// The authentication flags, in merge order, with the setting each one overrides.
struct AuthFlag {
    const char* name;
    const char* usage;
    std::string profile::AdminAuthConfig::*field;
};
constexpr AuthFlag kAuthFlags[] = {
    {"key",
     "Path to the ES256 (P-256) admin private key PEM. Overrides profile admin_auth.key_path.",
     &profile::AdminAuthConfig::KeyPath},
    {"iss",
     "JWT `iss` claim; must match the orchestrator admin_auth.issuer. Overrides profile "
     "admin_auth.issuer.",
     &profile::AdminAuthConfig::Issuer},
    {"aud",
     "JWT `aud` claim; must match the orchestrator admin_auth.audience. Overrides profile "
     "admin_auth.audience.",
     &profile::AdminAuthConfig::Audience},
    {"actor",
     "Actor claim value (operator identity recorded for audit). Overrides profile "
     "admin_auth.actor.",
     &profile::AdminAuthConfig::Actor},
    {"actor-claim",
     "Name of the actor claim; must match the orchestrator admin_auth.actor_claim. Overrides "
     "profile admin_auth.actor_claim (default email).",
     &profile::AdminAuthConfig::ActorClaim},
};

}  // namespace

void addAdminAuthFlags(command::Command& cmd) {
    for (const AuthFlag& f : kAuthFlags) cmd.Flags().StringVar(nullptr, f.name, "", "", f.usage);
}

std::string flagString(const command::Command& cmd, std::string_view name) {
    auto value = command::GetString(cmd.Flags().Lookup(name));
    return value ? *value : std::string();
}

profile::AdminAuthConfig resolveAdminAuth(const command::Command& cmd, const profile::Profile* p) {
    profile::AdminAuthConfig auth;
    if (p && p->AdminAuth) auth = *p->AdminAuth;
    for (const AuthFlag& f : kAuthFlags) {
        std::string value = flagString(cmd, f.name);
        if (!value.empty()) auth.*f.field = std::move(value);
    }
    if (auth.ActorClaim.empty()) auth.ActorClaim = "email";
    return auth;
}

Result<ProfileAuth> resolveProfileAuth(const command::Command& cmd) {
    auto p = utils::GetProfile(cmd.Context());
    if (!p) {
        return Fail(errors::Plain(
            "profile configuration not found in context - this command requires a profile "
            "configuration"));
    }
    warnIfPlaintextEndpoint(cmd, p->Endpoint);
    profile::AdminAuthConfig auth = resolveAdminAuth(cmd, p.get());
    return ProfileAuth{std::move(p), std::move(auth)};
}

void warnIfPlaintextEndpoint(const command::Command& cmd, std::string_view endpoint) {
    auto url = net::Url::Parse(endpoint);
    if (!url || url->scheme != "http") return;
    std::string host = url->Hostname();
    // Loopback names as written; "LOCALHOST" or 127.0.0.2 still warn.
    if (host.empty() || host == "::1" || host == "127.0.0.1" || host == "localhost") return;
    (void)cmd.PrintErr(
        fmt::format("warning: sending the admin token over plaintext http to {}; use https so the "
                    "credential is not exposed on the network\n",
                    text::Quote(url->scheme + "://" + url->host)));
}

Err validateAdminAuth(const profile::AdminAuthConfig& auth) {
    struct Check {
        const std::string& value;
        const char* message;
        const char* hint;
    };
    const Check checks[] = {
        {auth.KeyPath, "--key must not be empty",
         "pass --key or set admin_auth.key_path in your profile"},
        {auth.Issuer, "--iss must not be empty",
         "pass --iss or set admin_auth.issuer; it must match the orchestrator admin_auth.issuer"},
        {auth.Audience, "--aud must not be empty",
         "pass --aud or set admin_auth.audience; it must match the orchestrator "
         "admin_auth.audience"},
        {auth.Actor, "--actor must not be empty",
         "pass --actor or set admin_auth.actor (the operator identity recorded for audit)"},
        {auth.ActorClaim, "--actor-claim must not be empty", ""},
    };
    for (const Check& c : checks) {
        if (!blank(c.value)) continue;
        auto err = errors::BadRequest(c.message);
        if (*c.hint) err->WithHint(c.hint);
        return err;
    }
    if (reservedClaims().contains(auth.ActorClaim)) {
        return errors::BadRequestf(
            "--actor-claim {} would overwrite a standard JWT claim; reserved names: {}",
            text::Quote(auth.ActorClaim), reservedClaimList());
    }
    return nullptr;
}

const std::string& reservedClaimList() {
    static const std::string list = fmt::format("{}", fmt::join(reservedClaims(), ", "));
    return list;
}

}  // namespace zelkora::commands::admin
