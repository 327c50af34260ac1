#pragma once

// A named connection profile: the endpoint, time-out, credentials and TLS settings a run
// connects with, stored as one YAML file per profile.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::profile {

// The built-in endpoint and time-out of a new profile.
inline constexpr const char* DefaultEndpoint = "http://localhost:9010";
inline constexpr const char* DefaultTimeout = "30s";

// The endpoint with a password in its user information masked as in error details
// ("http://user:xxxxx@host"); anything else unchanged. For showing a profile: the file keeps
// the password.
std::string RedactedEndpoint(std::string_view endpoint);

struct AuthConfig {
    // Sent as the bearer credential; may refer to environment variables ($NAME, ${NAME}),
    // expanded when the client is built.
    std::string APIKey;

    Err Validate() const { return nullptr; }
    friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

// Signing settings of the administration commands.
struct AdminAuthConfig {
    std::string KeyPath;
    std::string Issuer;
    std::string Audience;
    std::string Actor;
    std::string ActorClaim;

    Err Validate() const { return nullptr; }
    friend bool operator==(const AdminAuthConfig&, const AdminAuthConfig&) = default;
};

struct TLSConfig {
    bool Insecure = false;  // skip verification of the server certificate

    Err Validate() const { return nullptr; }
    friend bool operator==(const TLSConfig&, const TLSConfig&) = default;
};

struct Profile {
    std::string Description;
    std::string Endpoint;
    std::string Timeout;  // duration text, e.g. "30s"
    std::optional<AuthConfig> Auth;
    std::optional<AdminAuthConfig> AdminAuth;
    std::optional<TLSConfig> TLS;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;

    // Checks the endpoint (a URL) and, when set, the time-out (duration text or a day count);
    // the failures joined under "invalid profile configuration".
    Err Validate() const;
    // Overlays `other` in place: texts when non-empty, sections when `other` has them (the TLS
    // switch whatever its value); `UpdatedAt` becomes now. Nothing happens for null.
    void Merge(const Profile* other);
    // A copy made by writing the profile as YAML and reading it back.
    Result<Profile> Clone() const;
    // A clone with the API key, the signing key path, the actor and a password in the
    // endpoint masked.
    Result<Profile> RedactedCopy() const;
    Result<std::string> ToYAML() const;

    // 30 seconds when `Timeout` is empty, else its span (zero when it does not parse).
    std::chrono::nanoseconds GetTimeout() const;
    // "api-key" when an API key is set, else "none".
    std::string GetAuthType() const;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// A profile with the built-in values: endpoint, time-out, empty sections, both times now.
Profile NewProfile();

// Reads a profile from YAML into an empty record; fails with ErrProfileYAMLParseFailed.
Result<Profile> FromYAML(std::string_view yaml);

// The current time at the offset of the local clock.
timefmt::Time Now();

}  // namespace zelkora::profile

namespace zelkora::codec {

// YAML keys are those of the profile file; JSON keys are the field names, every field written.
template <>
struct Record<profile::AuthConfig> {
    static constexpr auto fields = std::tuple{
        field("APIKey", &profile::AuthConfig::APIKey).yaml("api_key", OmitEmpty),
    };
};

template <>
struct Record<profile::AdminAuthConfig> {
    static constexpr auto fields = std::tuple{
        field("KeyPath", &profile::AdminAuthConfig::KeyPath).yaml("key_path", OmitEmpty),
        field("Issuer", &profile::AdminAuthConfig::Issuer).yaml("issuer", OmitEmpty),
        field("Audience", &profile::AdminAuthConfig::Audience).yaml("audience", OmitEmpty),
        field("Actor", &profile::AdminAuthConfig::Actor).yaml("actor", OmitEmpty),
        field("ActorClaim", &profile::AdminAuthConfig::ActorClaim).yaml("actor_claim", OmitEmpty),
    };
};

template <>
struct Record<profile::TLSConfig> {
    static constexpr auto fields = std::tuple{
        field("Insecure", &profile::TLSConfig::Insecure).yaml("insecure", OmitEmpty),
    };
};

template <>
struct Record<profile::Profile> {
    static constexpr auto fields = std::tuple{
        field("Description", &profile::Profile::Description).yaml("description", OmitEmpty),
        field("Endpoint", &profile::Profile::Endpoint).yaml("endpoint"),
        field("Timeout", &profile::Profile::Timeout).yaml("timeout", OmitEmpty),
        field("Auth", &profile::Profile::Auth).yaml("auth", OmitEmpty),
        field("AdminAuth", &profile::Profile::AdminAuth).yaml("admin_auth", OmitEmpty),
        field("TLS", &profile::Profile::TLS).yaml("tls", OmitEmpty),
        field("CreatedAt", &profile::Profile::CreatedAt).yaml("created_at", OmitEmpty),
        field("UpdatedAt", &profile::Profile::UpdatedAt).yaml("updated_at", OmitEmpty),
    };
};

}  // namespace zelkora::codec
