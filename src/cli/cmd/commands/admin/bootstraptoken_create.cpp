/*
 * Builds the bootstrap-token "create" subcommand and runs it. Flag parsing writes into a
 * createTokenConfig, and the Run closure reads that same config. runCreateToken resolves the
 * profile's auth and checks the network, the max uses and the lifetime. It turns them into a mint
 * request, posts it once and prints the token that comes back. Only a positive max uses or
 * lifetime reaches the request, so their zero defaults mean unlimited and no expiry. With --quiet
 * only the token is written; otherwise it is shown with its metadata and an enroll command line
 * ready to paste.
 */
#include <fmt/format.h>

#include "cli/cmd/commands/admin/bootstraptoken.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Mint a bootstrap token that admits edge nodes into a network.

The raw token is printed exactly once: the orchestrator stores only its HMAC hash and can never
show it again. Store it before you close the terminal.)";

constexpr const char* kExample =
    R"(  # Single-use token for a network
  zelkora-cli admin bootstrap-token create --network prod

  # Ten enrollments, expiring in 24h, with a label
  zelkora-cli admin bootstrap-token create --network prod --max-uses 10 --expires-in 24h \
    --description "rack 12 rollout"

  # Capture only the token for a script
  TOKEN=$(zelkora-cli admin bootstrap-token create --network prod --quiet))";

}  // namespace

std::unique_ptr<command::Command> newBootstrapTokenCreateCommand(const Env& env) {
    // Held by shared_ptr because the flag bindings point into it and the Run closure keeps its own
    // copy of the pointer, so the parsed values are still there when the command runs.
    auto cfg = std::make_shared<createTokenConfig>();
    auto cmd = std::make_unique<command::Command>("create", "Mint a bootstrap token for a network");
    cmd->Aliases = {"mint"};
    cmd->Long = kLong;
    cmd->Example = kExample;
    cmd->Args = command::NoArgs();
    addAdminAuthFlags(*cmd);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->network, "network", "", "",
                "Network ID the token admits nodes into (required).");
    f.IntVar(&cfg->maxUses, "max-uses", "", 1,
             "Maximum enrollments the token allows. Default 1 (single use); 0 means unlimited.");
    f.DurationVar(&cfg->expiresIn, "expires-in", "", std::chrono::nanoseconds{0},
                  "Token lifetime, e.g. 24h or 30m. Default: no expiry.");
    f.StringVar(&cfg->description, "description", "", "",
                "Human-friendly label recorded with the token.");
    f.BoolVar(&cfg->quiet, "quiet", "q", false, "Print only the raw token (for scripting).");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runCreateToken(c, env, *cfg);
    };
    return cmd;
}

// Returns the whole Unix seconds of now plus span and drops what is left of the fraction: with now
// at .5s, a span of 499ms gives the same second and 500ms gives the next.
int64_t tokenExpiry(const timefmt::Time& now, std::chrono::nanoseconds span) {
    // Added as an instant: seconds and nanoseconds apart, so that the largest span fits, and
    // the fractions carry (now + 999ms is a second later when now is past .001).
    return now.Add(span.count()).Unix();
}

Err runCreateToken(const command::Command& cmd, const Env& env, const createTokenConfig& config) {
    auto pa = resolveProfileAuth(cmd);
    if (!pa) return pa.error();
    // Trimmed first, so a network of only spaces counts as missing.
    std::string network(text::TrimSpace(config.network));
    if (network.empty()) {
        return errors::BadRequest("--network is required")
            ->WithHint(
                "set the network the token admits nodes into; it must match the orchestrator's "
                "network");
    }
    if (config.maxUses < 0) {
        return errors::BadRequest(
            "--max-uses must not be negative (0 = unlimited, 1 = single use)");
    }
    if (config.expiresIn.count() < 0) {
        return errors::BadRequest("--expires-in must not be negative");
    }

    mintBootstrapTokenRequest request;
    request.NetworkID = network;
    request.Description = config.description;
    // A max uses of zero (unlimited) leaves MaxUses unset instead of sending 0, and a zero
    // lifetime leaves ExpiresAt unset in the same way.
    if (config.maxUses > 0) request.MaxUses = config.maxUses;
    if (config.expiresIn.count() > 0) {
        // A clock supplied in env takes precedence over the system time.
        request.ExpiresAt =
            tokenExpiry(env.Now ? env.Now() : timefmt::Time::Now(), config.expiresIn);
    }
    auto body = codec::ToJSON(request);
    if (!body) return errors::Wrap(body.error(), "encode bootstrap token request");

    // One attempt only: a resent mint would leave a second live token that nobody ever sees.
    mintBootstrapTokenResponse answer;
    if (Err err = doAdminRequest(env, cmd.Context(), pa->Profile.get(), pa->Auth, "POST",
                                 "/api/v1/admin/bootstrap-tokens", *body, decodeInto(answer),
                                 Retry::Disabled)) {
        return err;
    }
    // Success without the token is no token anyone can use, whatever was stored; never print
    // an empty one (or an enrolment line around it) as if it were.
    if (answer.Token.empty()) {
        return errors::Internal(
            "bootstrap token not confirmed: orchestrator returned success but no token (a proxy "
            "or version skew in front of the endpoint?); a token may have been stored that "
            "nobody can see -- list the network's tokens and revoke any you do not recognise");
    }
    // Only the token and a newline are written, so command substitution captures exactly the
    // token.
    if (config.quiet) return env.Out->write(printer::Line("{}\n", answer.Token));
    // The token and the endpoint go through shellQuote in the enroll line so it can be pasted into
    // a shell as it is; the other cells come from the shared formatters.
    return env.Out->write(
        printer::Line("Bootstrap token created (network {})\n\n"
                      "  {}\n\n"
                      "This is the only time the token is shown; store it now.\n"
                      "  token id:  {}\n"
                      "  max uses:  {}\n"
                      "  expires:   {}\n"
                      "\nEnroll a node with:\n  zelkora-edge enroll --token {} --orchestrator {}\n",
                      answer.NetworkID, answer.Token, answer.TokenID, maxUsesString(answer.MaxUses),
                      unixOrNever(answer.ExpiresAt), shellQuote(answer.Token),
                      shellQuote(pa->Profile->Endpoint)));
}

}  // namespace zelkora::commands::admin
