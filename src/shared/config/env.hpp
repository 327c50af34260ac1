#pragma once

// The environment variables a program reads, as data: rendered as the root help's
// "ENVIRONMENT:" section and by `config env`, and compared with the process environment for
// near misses (a prefixed variable that is not one of the known names).

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::config {

// One environment variable.
struct EnvVar {
    std::string Name;         // the full variable name
    std::string ConfigKey;    // the configuration key it sets; empty for none
    std::string Flag;         // the equivalent flag with its dashes; empty for none
    bool Secret = false;      // the value is a secret
    std::string Description;  // one-line help
    bool Common = false;      // listed in the root help
};

// The variables of one program.
struct EnvSurface {
    std::string Binary;
    std::string Version;
    std::string EnvPrefix;
    std::vector<std::string> ConfigPaths;
    std::vector<EnvVar> Vars;
    // Prefixes of variables made at run time: no near-miss warning for them.
    std::vector<std::string> DynamicPrefixes;

    // A copy of `Vars` sorted by name.
    std::vector<EnvVar> Sorted() const;
    std::set<std::string> KnownNames() const;

    // The "ENVIRONMENT:" help section: the common variables, one aligned line each, and the
    // advice to prefer variables over flags for secrets.
    std::string EnvironmentHelp() const;

    // The listing of `config env`: an aligned table of every variable, the secrets advice and
    // one "Config dir:" line per configuration path.
    std::string RenderText() const;
    // The surface as JSON indented by two blanks, variables sorted by name, with a line end.
    Result<std::string> RenderJSON() const;

    // One warning per prefixed variable of `environ` ("name=value" entries) that is not a
    // known name, suggesting the closest known name when one is close enough; sorted.
    std::vector<std::string> NearMissWarnings(const std::vector<std::string>& environ) const;
};

// `key` with every `delim` replaced by "_", upper-cased.
std::string configKeyToEnvVar(std::string_view key, std::string_view delim);

// The closest of `candidates` to `name` (case-insensitive edit distance; the first of equal
// distance wins), or empty when none is within len(name)/3 + 2.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates);

// Levenshtein distance over bytes.
size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace zelkora::config

namespace zelkora::codec {

template <>
struct Record<config::EnvVar> {
    static constexpr auto fields = std::tuple{
        field("Name", &config::EnvVar::Name).json("name"),
        field("ConfigKey", &config::EnvVar::ConfigKey).json("config_key", OmitEmpty),
        field("Flag", &config::EnvVar::Flag).json("flag", OmitEmpty),
        field("Secret", &config::EnvVar::Secret).json("secret"),
        field("Description", &config::EnvVar::Description).json("description", OmitEmpty),
        field("Common", &config::EnvVar::Common).json("Common", OmitSkip).yaml("common", OmitSkip),
    };
};

template <>
struct Record<config::EnvSurface> {
    static constexpr auto fields = std::tuple{
        field("Binary", &config::EnvSurface::Binary).json("binary"),
        field("Version", &config::EnvSurface::Version).json("version", OmitEmpty),
        field("EnvPrefix", &config::EnvSurface::EnvPrefix).json("env_prefix"),
        field("ConfigPaths", &config::EnvSurface::ConfigPaths).json("config_paths", OmitEmpty),
        field("Vars", &config::EnvSurface::Vars).json("env"),
        field("DynamicPrefixes", &config::EnvSurface::DynamicPrefixes)
            .json("DynamicPrefixes", OmitSkip)
            .yaml("dynamicprefixes", OmitSkip),
    };
};

}  // namespace zelkora::codec
