/*
 * Builds this program's environment-variable surface. A fixed table of connection settings is
 * turned into variables, each named from the prefix and its configuration key. The profile and
 * configuration-directory variables are added after them. envRecords holds the table once per
 * process, and EnvSurface copies it into a config::EnvSurface with the binary name, the given
 * version and a single configuration path.
 */
#include "cli/internal/profile/surface.hpp"

namespace zelkora::profile {

const std::vector<EnvRecord>& envRecords() {
    // Built on the first call and returned by reference, so every caller shares one table; the
    // order here is not the order of the rendered listings, which the tests show sorted by name.
    static const std::vector<EnvRecord> records = {
        {"endpoint", "endpoint", "API endpoint URL", false},
        {"timeout", "timeout", "Request timeout, e.g. 30s", false},
        {"description", "description", "Profile description", false},
        {"auth.api_key", "api-key", "API key for authentication (zk_live_...)", true},
        {"tls.insecure", "insecure", "Skip TLS certificate verification (dev only)", false},
    };
    return records;
}

config::EnvSurface EnvSurface(const std::string& version, const std::string& configPath) {
    config::EnvSurface s;
    s.Binary = Binary;
    s.Version = version;
    s.EnvPrefix = EnvPrefix;
    s.ConfigPaths = {configPath};
    for (const auto& r : envRecords()) {
        // The name is the prefix plus the converted key, e.g. auth.api_key gives
        // ZELKORA_CLI_AUTH_API_KEY and tls.insecure gives ZELKORA_CLI_TLS_INSECURE.
        s.Vars.push_back(config::EnvVar{
            .Name = std::string(EnvPrefix) + config::configKeyToEnvVar(r.ConfigKey, "."),
            .ConfigKey = r.ConfigKey,
            .Flag = "--" + r.FlagName,
            .Secret = r.Secret,
            .Description = r.Description,
            .Common = true,
        });
    }
    // Its key is empty because this variable picks a profile rather than overriding one setting;
    // the JSON listing then leaves config_key out.
    s.Vars.push_back(config::EnvVar{.Name = ProfileEnvVar,
                                    .ConfigKey = "",
                                    .Flag = "--profile",
                                    .Secret = false,
                                    .Description = "Profile to use",
                                    .Common = true});
    // With neither flag nor key, the text listing leaves its FLAG cell blank and the JSON listing
    // omits both fields.
    s.Vars.push_back(config::EnvVar{
        .Name = ConfigDirEnvVar,
        .ConfigKey = "",
        .Flag = "",
        .Secret = false,
        .Description = "Base dir for CLI config/profiles (default ~/.zelkora/cli-client)",
        .Common = true});
    return s;
}

}  // namespace zelkora::profile
