/*
 * Runs before each command. RootPreRunE installs the logger from --verbose, prints warnings for
 * near-miss environment variables and stores the verbose switch in the context. Unless the command
 * sits under help, profile, version or completion, it then calls SetupClient. SetupClient loads
 * the profile through a loader fed with the command's changed flags and builds the HTTP settings
 * with profileToHttpConfig, which expands $NAME references in the API key. It stores the client,
 * the profile name and the profile as context values, which the getters read back by key once the
 * hook has replaced the command's context.
 */
#include "cli/cmd/utils/prerun.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "cli/internal/profile/loader.hpp"
#include "cli/internal/profile/surface.hpp"
#include "client/client.hpp"
#include "lib/input/input.hpp"
#include "lib/log/log.hpp"
#include "lib/text/duration.hpp"
#include "lib/version/version.hpp"

namespace zelkora::utils {

namespace {

// Used when the profile gives no time-out, or one that does not parse to a positive duration.
constexpr auto kDefaultTimeout = std::chrono::seconds(30);

// Commands that never need the orchestrator: neither they nor anything below them builds a
// client, so they work with a broken profile or no orchestrator at all.
bool skipsClientSetup(const command::Command& cmd) {
    // Walks from the selected command up through its parents, so "profile show" is skipped because
    // of its parent's name.
    for (const command::Command* c = &cmd; c; c = c->Parent()) {
        std::string name = c->Name();
        if (name == "help" || name == "profile" || name == "version" || name == "completion") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> out;
    // Each "NAME=value" entry of environ in order, for the near-miss check.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

// The characters a reference name may contain: letters, digits and underscore.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string envValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // An unset variable gives empty text, the same as one set to empty.
    return v ? std::string(v) : std::string();
}

// The connection flags as the loader wants them: a flag's text only when the user set it.
profile::FlagLookup flagLookup(const command::Command& cmd) {
    // An unknown flag and an unchanged flag both give an empty optional, so the loader falls back
    // to its other layers. A flag given with its default value still counts as set.
    return [&cmd](const std::string& name) -> Result<std::optional<std::string>> {
        const command::Flag* f = cmd.LookupFlag(name);
        if (!f || !f->Changed) return std::optional<std::string>();
        return std::optional<std::string>(f->Value->String());
    };
}

}  // namespace

Err RootPreRunE(command::Command& cmd, const std::vector<std::string>& args) {
    auto verbose = cmd.GetBool("verbose");
    // A failed lookup ends the hook before the logger or the context is touched.
    if (!verbose) return verbose.error();

    // Debug level with --verbose; otherwise only errors are logged.
    log::SetDefault(log::New({
        log::WithLevelValue(*verbose ? log::Level::Debug : log::Level::Error),
        log::WithFormatValue("minimal"),
        log::WithVersion(version::Version),
    }));

    // Printed before any set-up, so commands that skip set-up get the warnings too.
    for (const auto& warning : profile::EnvSurface("", "").NearMissWarnings(processEnvironment())) {
        (void)cmd.PrintErrln("warning: " + warning);
    }

    // Stored before the client is built, because SetupClient reads it back through GetVerbose to
    // turn on Debug.
    cmd.SetContext(cmd.Context().WithValue(kVerboseKey, std::make_shared<bool>(*verbose)));

    if (skipsClientSetup(cmd)) return nullptr;
    Err err = SetupClient(cmd, args);
    if (!err) return nullptr;
    auto tolerant = cmd.Annotations.find(kOfflineTolerantAnnotation);
    // An interrupt during set-up ends the run even where a failed set-up is tolerated.
    if (input::Canceled(err)) return err;
    // Only the exact value "true" tolerates the failure. The command then runs with the verbose
    // value stored but with no client or profile.
    if (tolerant != cmd.Annotations.end() && tolerant->second == "true") return nullptr;
    return err;
}

Err SetupClient(command::Command& cmd, const std::vector<std::string>&) {
    std::string name;
    // A missing or unreadable --profile leaves the name empty.
    if (auto p = cmd.GetString("profile")) name = *p;

    auto loader =
        profile::NewLoader({profile::WithCommand(flagLookup(cmd)), profile::WithProfileName(name),
                            profile::WithContext(cmd.Context())});
    if (!loader) {
        return errors::Wrap(loader.error(), "failed to create profile loader")
            ->WithCode(errors::code::ConfigurationError)
            ->WithComponent("CLI");
    }
    auto loaded = loader->Load();
    if (!loaded) return loaded.error();
    auto prof = std::make_shared<profile::Profile>(std::move(*loaded));

    std::string source = loader->Source("endpoint");
    // Empty or "default" means no flag, variable or file set the endpoint, so the built-in one is
    // announced on the error stream.
    if (source.empty() || source == "default") {
        (void)cmd.PrintErrf("No orchestrator configured; using the default at {}\n",
                            prof->Endpoint);
    }

    http::Config config = profileToHttpConfig(*prof);
    // Set here because profileToHttpConfig takes only the profile and never sees the context.
    if (GetVerbose(cmd.Context())) config.Debug = true;

    auto built = client::New(std::move(config));
    if (!built) {
        return errors::Wrap(built.error(), "failed to create client")
            ->WithCode(errors::code::ConfigurationError)
            ->WithComponent("CLI")
            ->WithHint("Check your profile configuration and endpoint URL");
    }
    std::shared_ptr<client::Client> c = std::move(*built);

    // One chained child context carrying all three values replaces the command's, so the run
    // function sees them.
    context::Context ctx = cmd.Context()
                               .WithValue(kClientKey, std::move(c))
                               .WithValue(kProfileNameKey, std::make_shared<std::string>(name))
                               .WithValue(kProfileKey, std::move(prof));
    cmd.SetContext(std::move(ctx));
    return nullptr;
}

http::Config profileToHttpConfig(const profile::Profile& p) {
    http::Config config;
    config.Timeout = kDefaultTimeout;
    config.RetryCount = 3;

    config.BaseURL = p.Endpoint;
    if (!p.Timeout.empty()) {
        // A day count ("2d") passes the profile check but is no duration text: 30 seconds.
        if (auto ns = text::ParseDuration(p.Timeout); ns && *ns > 0) {
            config.Timeout = std::chrono::nanoseconds(*ns);
        }
    }
    config.Headers = {};
    config.RetryCount = 1;
    // No auth section or an empty key leaves Credentials unset. A key that expands to empty text
    // still makes a credential, with an empty token.
    if (p.Auth && !p.Auth->APIKey.empty()) {
        config.Credentials = http::StaticCredentials(expandEnvReferences(p.Auth->APIKey));
    }
    // Without a TLS section, verification stays on.
    config.InsecureSkipVerify = p.TLS ? p.TLS->Insecure : false;
    return config;
}

std::string expandEnvReferences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A "$" as the last character is copied as it is.
        if (s[i] != '$' || i + 1 >= s.size()) {
            out += s[i++];
            continue;
        }
        std::size_t start = i + 1;
        bool braced = s[start] == '{';
        if (braced) ++start;
        std::size_t end = start;
        while (end < s.size() && isNameChar(s[end])) ++end;
        // A reference needs at least one name character, and a braced one also needs its closing
        // brace. "${", "${}" and "${ZQ A}" therefore fail here and are copied through one
        // character at a time.
        bool reference = end > start && (!braced || (end < s.size() && s[end] == '}'));
        if (!reference) {
            // Only the "$" is copied here; the characters after it are handled by later turns of
            // the loop.
            out += s[i++];
            continue;
        }
        out += envValue(std::string(s.substr(start, end - start)));
        // For "x${A}y": at the "$", start moves past "{", end stops at "}", A's value is appended,
        // and i resumes at "y", past the brace.
        i = braced ? end + 1 : end;
    }
    return out;
}

Result<std::shared_ptr<client::Client>> GetClient(const context::Context& ctx) {
    auto c = ctx.ValueAs<client::Client>(kClientKey);
    // A missing client is a plain error without a code.
    if (!c) {
        return Fail(errors::Plain(
            "client not found in context - this command requires a connection to an Zelkora "
            "Orchestrator instance"));
    }
    return c;
}

bool GetVerbose(const context::Context& ctx) {
    auto v = ctx.ValueAs<bool>(kVerboseKey);
    // False both when the value is missing and when it is stored as false.
    return v && *v;
}

std::shared_ptr<const profile::Profile> GetProfile(const context::Context& ctx) {
    return ctx.ValueAs<profile::Profile>(kProfileKey);
}

context::Context WithClient(const context::Context& ctx, std::shared_ptr<client::Client> client) {
    return ctx.WithValue(kClientKey, std::move(client));
}

}  // namespace zelkora::utils
