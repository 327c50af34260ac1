/*
 * Registers the profile and connection flags. Both entry points go through
 * addProfileConfigFlagsVar, which creates a fresh profile record, clears its connection fields and
 * binds the flags to them. The returned shared record must outlive the command, since the flags
 * write into its fields.
 */
#include "cli/cmd/flags/flags.hpp"

namespace zelkora::cliflags {

std::shared_ptr<profile::Profile> AddProfileConfigPersistentFlags(command::Command& cmd) {
    command::FlagSet& flags = cmd.PersistentFlags();
    // Bound to no variable; it is read back by name.
    flags.StringVar(nullptr, "profile", "p", "", "Profile to use for configuration");
    return addProfileConfigFlagsVar(flags);
}

std::shared_ptr<profile::Profile> AddProfileManagementFlags(command::Command& cmd) {
    auto record = addProfileConfigFlagsVar(cmd.Flags());
    // Cleared like the connection fields, so the help text shows no default for --description.
    record->Description.clear();
    cmd.Flags().StringVar(&record->Description, "description", "", "", "Profile description");
    return record;
}

std::shared_ptr<profile::Profile> addProfileConfigFlagsVar(command::FlagSet& flags) {
    auto record = std::make_shared<profile::Profile>(profile::NewProfile());
    record->Endpoint.clear();
    record->Timeout.clear();
    // Sections are created so that --api-key and --insecure have fields to bind to.
    if (!record->Auth) record->Auth.emplace();
    record->Auth->APIKey.clear();
    if (!record->TLS) record->TLS.emplace();

    flags.StringVar(&record->Endpoint, "endpoint", "e", "", "API endpoint URL");
    flags.StringVar(&record->Timeout, "timeout", "", "", "Request timeout duration");
    flags.StringVar(&record->Auth->APIKey, "api-key", "", "",
                    "API key for authentication (e.g., zk_live_...). Env: ZELKORA_CLI_AUTH_API_KEY "
                    "(preferred; flag values show in ps output)");
    flags.BoolVar(&record->TLS->Insecure, "insecure", "k", false,
                  "Skip TLS certificate verification");
    return record;
}

}  // namespace zelkora::cliflags
