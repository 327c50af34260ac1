#pragma once

// The effective profile of a run, resolved in layers, each key overriding the one below:
// built-in defaults ("default"), the chosen profile file ("profile:" and its name), the
// ZELKORA_CLI_* variables ("env") and the connection flags the user set ("cli"). The label of
// the layer that last changed each key stays available after the load.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/profile/manager.hpp"
#include "cli/internal/profile/profile.hpp"
#include "lib/errors/errors.hpp"
#include "shared/config/store.hpp"

namespace zelkora::profile {

// Reads one flag of the command by name (after the flag set's name normalisation): its value
// as text ("true"/"false" for a switch) when the command has the flag and the user set it,
// nothing when the flag is absent or was not set.
using FlagLookup = std::function<Result<std::optional<std::string>>(const std::string& name)>;

class Loader;
using LoaderOption = std::function<void(Loader&)>;

// Applies the flags that `flags` reports as set.
LoaderOption WithCommand(FlagLookup flags);
// The profile named by --profile; empty to fall back to ZELKORA_CLI_PROFILE, then to the
// current profile.
LoaderOption WithProfileName(std::string name);
// The run's context: reads of profile files wait on it (without it they cannot be
// interrupted).
LoaderOption WithContext(context::Context ctx);

// Resolves the configuration directory (its failure returned) and applies the options.
Result<Loader> NewLoader(std::vector<LoaderOption> options = {});

class Loader {
public:
    // Loads every layer, decodes the result, normalises the endpoint and validates it.
    Result<Profile> Load();

    // Label per key of the layer that last changed it.
    const std::map<std::string, std::string>& Sources() const { return tracker_.Sources(); }
    // The label of `key`; empty when no layer set it.
    std::string Source(const std::string& key) const { return tracker_.Source(key); }

    const Manager& manager() const { return manager_; }

private:
    friend Result<Loader> NewLoader(std::vector<LoaderOption>);
    friend LoaderOption WithCommand(FlagLookup);
    friend LoaderOption WithProfileName(std::string);
    friend LoaderOption WithContext(context::Context);

    explicit Loader(std::string configDir);
    Err loadProfileLayer();

    std::unique_ptr<config::Store> k_;  // owned apart, so the tracker's reference survives moves
    config::SourceTracker tracker_;
    std::string profileName_;
    Manager manager_;
    FlagLookup cmd_;
};

}  // namespace zelkora::profile
