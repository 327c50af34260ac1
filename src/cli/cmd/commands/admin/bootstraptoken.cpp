#include <fmt/format.h>

#include "cli/cmd/commands/admin/bootstraptoken.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Mint, list, and revoke the orchestrator-local bootstrap tokens that Category-1 edge nodes
present when they enroll.

These commands call the orchestrator's admin bootstrap-token endpoints, authenticated by an
admin token minted from the profile's admin_auth block (overridable per call with --key, --iss,
--aud and --actor) and bound to the request body automatically.

The orchestrator registers these endpoints only when its bootstrap_tokens.hmac_secret setting
is configured; without it the calls fail.)";

}  // namespace

std::unique_ptr<command::Command> newBootstrapTokenCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>(
        "bootstrap-token", "Mint, list, and revoke bootstrap tokens on the orchestrator");
    cmd->Aliases = {"bootstrap-tokens", "bt"};
    cmd->Long = kLong;
    cmd->AddCommand(newBootstrapTokenCreateCommand(env));
    cmd->AddCommand(newBootstrapTokenListCommand(env));
    cmd->AddCommand(newBootstrapTokenRevokeCommand(env));
    return cmd;
}

std::string maxUsesString(std::optional<int64_t> maxUses) {
    return maxUses ? std::to_string(*maxUses) : "unlimited";
}

std::string usesString(int64_t useCount, std::optional<int64_t> maxUses) {
    return std::to_string(useCount) + "/" + maxUsesString(maxUses);
}

std::string unixOrNever(std::optional<int64_t> seconds) {
    return seconds ? formatUnix(*seconds) : "never";
}

std::string shellQuote(std::string_view s) {
    auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    };
    bool plain = !s.empty();
    for (char c : s) plain = plain && safe(c);
    if (plain) return std::string(s);
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += R"('"'"')";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace zelkora::commands::admin
