/*
 * Holds the send path shared by every admin command. doAdminRequest checks the endpoint and the
 * auth settings, loads the key, and mints one token bound to the body. It then builds a client
 * from adminHTTPConfig and sends one RequestSpec. confirmedAdminRequest puts an optional
 * confirmation prompt in front of it.
 */
#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/utils/confirm.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::commands::admin {

namespace {

// One lifetime covers every attempt, because a retry resends the same token, which must still be
// valid.
constexpr auto kTokenLifetime = std::chrono::minutes(5);

bool supportedMethod(std::string_view method) {
    // An exact, case-sensitive match: "post" is refused.
    return method == "GET" || method == "PUT" || method == "POST" || method == "DELETE";
}

}  // namespace

http::Config adminHTTPConfig(const profile::Profile& profile, std::string token, Retry retry) {
    // The profile's endpoint, time-out and TLS switch; never its API key, never dumped.
    http::Config config = utils::profileToHttpConfig(profile);
    config.Credentials = http::StaticCredentials(std::move(token));
    config.Debug = false;
    // Retries stay at the profile's setting unless the caller passes Retry::Disabled.
    config.DisableRetry = retry == Retry::Disabled;
    return config;
}

Err doAdminRequest(const Env& env, const context::Context& ctx, const profile::Profile* profile,
                   const profile::AdminAuthConfig& auth, std::string_view method,
                   std::string_view path, std::string_view body, const Decoder& response,
                   Retry retry) {
    // A missing profile and a blank endpoint give the same configuration error, before any key is
    // read.
    if (!profile || text::TrimSpace(profile->Endpoint).empty()) {
        return errors::New("no orchestrator endpoint configured")
            ->WithCode(errors::code::ConfigurationError)
            ->WithHint("pass --endpoint or set an endpoint in your profile");
    }
    if (Err err = validateAdminAuth(auth)) return err;
    auto key = loadES256Key(ctx, auth.KeyPath);
    if (!key) return errors::Wrap(key.error(), "load admin signing key");

    // One token for every attempt: a retry resends the same token and body.
    auto token = MintAdminJWT(*key, env.Now, auth.Issuer, auth.Audience, auth.Actor,
                              auth.ActorClaim, kTokenLifetime, body, true);
    if (!token) return token.error();

    auto client = http::NewClient(adminHTTPConfig(*profile, std::move(*token), retry));
    if (!client) return errors::Wrap(client.error(), "create admin http client");

    http::RequestSpec spec;
    spec.method = std::string(method);
    spec.path = std::string(path);
    spec.body = std::string(body);
    spec.decode = response;
    // The method check returns before Do is called, so an unsupported method never reaches the
    // network.
    if (!supportedMethod(method)) {
        return errors::Newf("unsupported admin method {}", text::Quote(method))
            ->WithCode(errors::code::InternalError);
    }
    auto sent = (*client)->Do(ctx, spec);
    return sent ? nullptr : sent.error();
}

Err confirmedAdminRequest(const command::Command& cmd, const Env& env, const ProfileAuth& pa,
                          const std::string& question, std::string_view method,
                          std::string_view path, std::string_view body, const Decoder& answer) {
    if (!question.empty()) {
        // A refusal or a failed read returns here, and doAdminRequest is never reached.
        if (Err err = utils::MustConfirm(cmd.Context(), *env.Out, *env.In, question)) return err;
    }
    return doAdminRequest(env, cmd.Context(), pa.Profile.get(), pa.Auth, method, path, body,
                          answer);
}

}  // namespace zelkora::commands::admin
