#pragma once

// What runs before every command: the root's pre-run hook installs the logger, warns about
// misspelt ZELKORA_CLI_* variables, stores the verbose switch and, for every command that
// talks to the orchestrator, builds the client from the effective profile. The hook passes
// what it built to the run function through the command's context; the getters below read it
// back.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/profile/profile.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"

namespace zelkora::client {
class Client;
}  // namespace zelkora::client

namespace zelkora::utils {

// Context keys of the values the hook stores.
inline constexpr const char* kVerboseKey = "zelkora-verbose";           // bool
inline constexpr const char* kClientKey = "zelkora-client";             // client::Client
inline constexpr const char* kProfileNameKey = "zelkora-profile-name";  // std::string
inline constexpr const char* kProfileKey = "zelkora-profile";           // profile::Profile

// A command annotated with this key and the value "true" runs even when client set-up fails,
// with neither client nor profile in its context. Read on the selected command only.
inline constexpr const char* kOfflineTolerantAnnotation = "zelkora/offline-tolerant";

// The root's persistent pre-run hook.
Err RootPreRunE(command::Command& cmd, const std::vector<std::string>& args);

// Loads the effective profile (flags of `cmd`, the environment, the profile files), tells on
// the error stream when the built-in endpoint is used, builds the client and stores the
// client, the --profile value and the profile in the context of `cmd`.
Err SetupClient(command::Command& cmd, const std::vector<std::string>& args);

// The REST client's settings for a profile: its endpoint; its time-out when that is duration
// text greater than zero, else 30 seconds; one retry; the API key, with references to
// environment variables expanded, as a static bearer credential; the TLS switch. Dumping is
// left off (SetupClient turns it on when verbose).
http::Config profileToHttpConfig(const profile::Profile& p);

// `s` with each "$NAME" and "${NAME}" (NAME a run of letters, digits and underscores)
// replaced by that variable's value, empty when unset. A "$" that begins no reference stays.
std::string expandEnvReferences(std::string_view s);

// The client stored by the hook; the plain error "client not found in context - ..." when
// there is none.
Result<std::shared_ptr<client::Client>> GetClient(const context::Context& ctx);
// The verbose switch stored by the hook; false when absent.
bool GetVerbose(const context::Context& ctx);
// The effective profile stored by the hook (the administration commands read it); null when
// set-up was skipped or failed on an offline-tolerant command.
std::shared_ptr<const profile::Profile> GetProfile(const context::Context& ctx);

// A child of `ctx` carrying `client` under kClientKey, as the hook stores it (tests of run
// functions and completion functions use it to hand in a double).
context::Context WithClient(const context::Context& ctx, std::shared_ptr<client::Client> client);

}  // namespace zelkora::utils
