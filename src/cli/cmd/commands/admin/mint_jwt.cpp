/*
 * Defines `admin mint-jwt`, which prints a signed admin token and sends no request itself. The Run
 * closure merges the profile's admin_auth block with the flags through resolveAdminAuth, copies
 * the merged values over the flag-bound options, and calls runMintJWT. That function validates the
 * options, loads the key, reads the body only when --body is set, and calls MintAdminJWT with
 * binding on exactly then.
 */
#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "lib/text/duration.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Mint a short-lived ES256 JWT for the orchestrator's admin endpoints and print it.

The token carries "iss", "aud", "iat", "exp" and the configured actor claim (default
"email"). With --body it also carries an "ath" claim that binds the token to the SHA-256 of
the request payload (base64url, in the manner of RFC 9449, section 4.1.4): the orchestrator
accepts it only for a request with exactly those body bytes.

The trust-anchor commands mint a token and send their request in one step; this command is
the lower-level primitive for hand-made HTTP calls.

Key, issuer, audience, actor and actor claim come from the profile's admin_auth block; the
flags override them. The key must be a P-256 private key in PKCS#8 form (what
"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256" writes) or in the older
SEC 1 form ("EC PRIVATE KEY").)";

constexpr const char* kExample =
    R"(  # Mint a token bound to a bootstrap-token request and send that same body, byte for byte
  printf %s '{"network_id":"prod","max_uses":1}' > body.json
  TOKEN=$(zelkora-cli admin mint-jwt --key ~/.zelkora/admin.pem \
    --iss zelkora-demo --aud zelkora-admin --actor ops@example.com --body body.json)
  curl -X POST http://127.0.0.1:9010/api/v1/admin/bootstrap-tokens \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    --data-binary @body.json

  # Careful: a plain 'echo' adds a trailing newline, which breaks the ath hash
  echo '{"network_id":"prod","max_uses":1}' > body.json     # wrong
  printf %s '{"network_id":"prod","max_uses":1}' > body.json  # right)";

}  // namespace

std::unique_ptr<command::Command> newMintJWTCommand(const Env& env) {
    // The options are shared so the flag bindings and the Run closure refer to the same storage
    // for as long as the command lives.
    auto opts = std::make_shared<mintJWTOpts>();
    auto cmd = std::make_unique<command::Command>(
        "mint-jwt", "Mint a synthetic admin JWT for orchestrator /api/v1/admin/* endpoints");
    cmd->Long = kLong;
    cmd->Example = kExample;
    // The command takes no positional arguments; all input comes through flags.
    cmd->Args = command::NoArgs();
    // It needs no orchestrator: a failed client set-up does not stop it.
    cmd->Annotations[utils::kOfflineTolerantAnnotation] = "true";
    addAdminAuthFlags(*cmd);
    // The default of 5 minutes matches the lifetime that doAdminRequest uses for its own tokens.
    cmd->Flags().DurationVar(&opts->ttl, "ttl", "", std::chrono::minutes(5),
                             "Token lifetime: exp = iat + ttl.");
    cmd->Flags().StringVar(
        &opts->bodyPath, "body", "", "",
        "Request body file for the ath claim (use '-' for stdin). The bytes MUST match what your "
        "HTTP client will send -- a trailing newline from plain 'echo' breaks the ath hash; use "
        "'printf %s' or 'echo -n'. Omit to skip ath entirely.");
    cmd->Run = [opts, env](command::Command& c, const std::vector<std::string>&) -> Err {
        // The profile only when set-up succeeded; the flags alone otherwise.
        auto prof = utils::GetProfile(c.Context());
        profile::AdminAuthConfig auth = resolveAdminAuth(c, prof.get());
        // A copy keeps the shared options holding only raw flag values. The five auth fields take
        // the merged settings, while ttl and bodyPath come straight from the flags.
        mintJWTOpts o = *opts;
        o.keyPath = auth.KeyPath;
        o.issuer = auth.Issuer;
        o.audience = auth.Audience;
        o.actor = auth.Actor;
        o.actorClaim = auth.ActorClaim;
        return runMintJWT(env, c.Context(), c.OutStream(), o);
    };
    return cmd;
}

Err validateMintOpts(const mintJWTOpts& opts) {
    profile::AdminAuthConfig auth{opts.keyPath, opts.issuer, opts.audience, opts.actor,
                                  opts.actorClaim};
    if (Err err = validateAdminAuth(auth)) return err;
    // Zero is rejected too: --ttl 0s would give exp equal to iat.
    if (opts.ttl.count() <= 0) {
        return errors::BadRequestf(
            "--ttl must be positive; got {} (a non-positive ttl mints an already-expired JWT)",
            text::FormatDuration(opts.ttl.count()));
    }
    return nullptr;
}

Err runMintJWT(const Env& env, const context::Context& ctx, outstream::Writer& out,
               const mintJWTOpts& opts) {
    if (Err err = validateMintOpts(opts)) return err;
    auto key = loadES256Key(ctx, opts.keyPath);
    if (!key) return errors::Wrap(key.error(), "load admin signing key");

    std::string body;
    // Binding depends on whether a path was given, not on the contents. An empty file still adds
    // an ath claim, the hash of zero bytes.
    bool bind = !opts.bodyPath.empty();
    if (bind) {
        // "-" reads standard input; either source is capped at the input::kBodyFile limit.
        auto read = readInput(env, ctx, opts.bodyPath, input::kBodyFile);
        if (!read) return errors::Wrap(read.error(), "read body for ath");
        body = std::move(*read);
    }

    auto token = MintAdminJWT(*key, env.Now, opts.issuer, opts.audience, opts.actor,
                              opts.actorClaim, opts.ttl, body, bind);
    if (!token) return token.error();
    // The trailing line end is added only for display; a shell capture such as $(...) strips it,
    // so the token bytes are unchanged.
    if (Err err = out.write(*token + "\n")) return errors::Wrap(err, "write jwt to output");
    return nullptr;
}

}  // namespace zelkora::commands::admin
