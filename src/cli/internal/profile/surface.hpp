#pragma once

// This program's environment variables: the five connection settings that the environment
// can override, and the two variables that choose the profile and the configuration directory.

#include <string>
#include <vector>

#include "shared/config/env.hpp"

namespace zelkora::profile {

inline constexpr const char* Binary = "zelkora-cli";
inline constexpr const char* EnvPrefix = "ZELKORA_CLI_";
inline constexpr const char* ProfileEnvVar = "ZELKORA_CLI_PROFILE";
inline constexpr const char* ConfigDirEnvVar = "ZELKORA_CLI_CONFIG_DIR";

// One connection setting: its configuration key, the flag that sets it (without dashes), its
// help and whether it is a secret. The variable's name is the prefix and the upper-cased key.
struct EnvRecord {
    std::string ConfigKey;
    std::string FlagName;
    std::string Description;
    bool Secret = false;
};

// The connection settings in the order of the listings.
const std::vector<EnvRecord>& envRecords();

// The surface of this program with the given build version and configuration directory (the
// root help passes empty texts).
config::EnvSurface EnvSurface(const std::string& version, const std::string& configPath);

}  // namespace zelkora::profile
