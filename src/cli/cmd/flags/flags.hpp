#pragma once

// The profile and connection flags: the root's persistent --profile, --endpoint, --timeout,
// --api-key and --insecure, and the local ones of `profile save`.
//
// The connection flags write into a connection-flag record that the caller keeps for as long
// as the command lives. The loader reads the flags back by name, so only `profile save` uses
// the record as data.

#include <memory>

#include "cli/internal/profile/profile.hpp"
#include "lib/command/command.hpp"

namespace zelkora::cliflags {

// Registers --profile/-p (read by name) and the connection flags on the persistent flags of
// `cmd`; returns the connection-flag record.
std::shared_ptr<profile::Profile> AddProfileConfigPersistentFlags(command::Command& cmd);

// Registers the connection flags and --description on the local flags of `cmd`; returns the
// record they fill, which `profile save` merges into the profile it saves.
std::shared_ptr<profile::Profile> AddProfileManagementFlags(command::Command& cmd);

// Registers --endpoint/-e, --timeout, --api-key and --insecure/-k on `flags`, bound to a new
// profile whose endpoint, time-out and API key are cleared (so help shows no defaults).
std::shared_ptr<profile::Profile> addProfileConfigFlagsVar(command::FlagSet& flags);

}  // namespace zelkora::cliflags
