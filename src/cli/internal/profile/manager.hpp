#pragma once

// The profile store: one YAML file per profile in DIR/profiles (DIR being the configuration
// directory) and a symbolic link `current` beside them whose relative target is the current
// profile's file name.
//
// A profile's file name is its name with every "/" and then every ".." replaced by "_", so
// "team/prod" and "team_prod" name the same file. The store keeps no state beyond its
// directory: every operation reads the disk afresh.

#include <optional>
#include <string>
#include <vector>

#include "cli/internal/profile/profile.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::profile {

// The configuration directory: ZELKORA_CLI_CONFIG_DIR when non-empty, else
// $HOME/.zelkora/cli-client; ErrHomeDirectoryFailed when there is no home directory.
Result<std::string> resolveConfigDir();

// The file name of a profile, without ".yaml".
std::string profileFileName(const std::string& name);

// The current profile and its name; no profile and an empty name when none is current.
struct CurrentProfile {
    std::optional<Profile> profile;
    std::string name;
};

class Manager {
public:
    // Reads of profile files wait on `ctx`: an interrupt ends them (a profile may be a FIFO).
    Manager(std::string configDir, context::Context ctx)
        : configDir_(std::move(configDir)), ctx_(std::move(ctx)) {}

    const std::string& configDir() const { return configDir_; }
    std::string profilesDir() const;
    std::string profilePath(const std::string& name) const;
    std::string currentPath() const;

    // The profile names (file names without ".yaml"), sorted; empty without a directory.
    Result<std::vector<std::string>> ListProfiles() const;
    // Not found: NotFound("profile", name) of component "Profile".
    Result<Profile> GetProfile(const std::string& name) const;
    Result<CurrentProfile> GetCurrentProfile() const;
    // Normalises the endpoint, validates, sets `UpdatedAt` and writes the file atomically
    // (mode 0600, the profiles directory made with mode 0750). When the profile's path is a
    // symbolic link, the file it points to is replaced.
    Err SaveProfile(const std::string& name, Profile& profile) const;
    // Removes the file, and the `current` link when it marks this profile.
    Err DeleteProfile(const std::string& name) const;
    // Points `current` at the profile's file; the profile must exist.
    Err SetCurrentProfile(const std::string& name) const;
    Result<std::string> ExportProfile(const std::string& name) const;
    Result<std::string> ExportProfileRedacted(const std::string& name) const;

    // The name the `current` link selects; empty when there is no link.
    Result<std::string> getCurrentProfileName() const;

private:
    std::string configDir_;
    context::Context ctx_;
};

}  // namespace zelkora::profile
