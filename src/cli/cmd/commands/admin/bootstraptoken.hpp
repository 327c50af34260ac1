#pragma once

// The `admin bootstrap-token` commands: the mint, list and revoke records and the text of
// their fields.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "shared/printer/printer.hpp"

#include "cli/cmd/commands/admin/request.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::commands::admin {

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

// The list answer, read one token at a time.
struct listBootstrapTokensResponse {
    codec::Each<listedBootstrapToken> Tokens;
};
using bootstrapTokenListing =
    api::Listing<listBootstrapTokensResponse, &listBootstrapTokensResponse::Tokens>;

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

}  // namespace zelkora::commands::admin

namespace zelkora::codec {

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

}  // namespace zelkora::codec
