/*
 * Declares the limits, the provider type and auth method names, the TLS, auth, provider and secret
 * structs, and the codec records that give every member its JSON and YAML key. A job's providers
 * and secrets live in two maps keyed by name, and each SecretSpec names its provider through From.
 * validateSecrets checks each provider, each secret and that reference, and returns all failures
 * joined. Normalize trims text in place and runs separately from Validate, whose checks compare
 * names exactly. Every member apart from Provider, Method and From is marked OmitEmpty in both
 * formats.
 */
#pragma once

// Secret stores a job may read (providers) and the secrets it fetches from them, with the
// checks that run before a job is submitted. Nothing here talks to a store.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "types/duration.hpp"

namespace zelkora::types {

// Inclusive caps checked by validateSecrets: up to 16 providers and 64 secrets per job.
inline constexpr size_t MaxSecretProviders = 16;
inline constexpr size_t MaxSecrets = 64;
// The longest key allowed in either map, counted in bytes.
inline constexpr size_t MaxSecretNameLength = 64;

// Provider types.
inline constexpr std::string_view SecretProviderHashicorpVault = "hashicorp_vault";
inline constexpr std::string_view SecretProviderAWSSecretsManager = "aws_secrets_manager";
inline constexpr std::string_view SecretProviderAWSParameterStore = "aws_parameter_store";
inline constexpr std::string_view SecretProviderAWSSTS = "aws_sts";
inline constexpr std::string_view SecretProviderGCPSecretManager = "gcp_secret_manager";
inline constexpr std::string_view SecretProviderAzureKeyVault = "azure_key_vault";
// The file provider takes no auth block, as its empty entry in ProviderAuthMethods shows.
inline constexpr std::string_view SecretProviderFile = "file";

// Auth methods.
inline constexpr std::string_view SecretAuthAppRole = "approle";
inline constexpr std::string_view SecretAuthKubernetes = "kubernetes";
inline constexpr std::string_view SecretAuthJWT = "jwt";
inline constexpr std::string_view SecretAuthStatic = "static";
// Has the same text as SecretProviderFile, but the two are compared against different members,
// Method and Provider.
inline constexpr std::string_view SecretAuthFile = "file";

// The members carry initialisers so that a designated initialiser may name only some.

// TLS settings of the connection to a store.
struct TLSConfig {
    // No rule in Validate checks this field; only the client pair is checked.
    std::string CACert{};
    std::string ClientCert{};
    std::string ClientKey{};
    bool SkipVerify = false;

    // Certificate and key come together.
    Err Validate() const;

    friend bool operator==(const TLSConfig&, const TLSConfig&) = default;
};

// How a job authenticates to a store. Several settings come inline, as a file or as an
// environment variable.
struct SecretAuthConfig {
    // Must be non-blank and one of the five methods; it is compared exactly, after Normalize has
    // trimmed it.
    std::string Method{};
    // approle auth takes its role id from any one of these three fields.
    std::string RoleID{};
    std::string RoleIDFile{};
    std::string RoleIDEnv{};
    std::string SecretID{};
    std::string SecretIDFile{};
    std::string SecretIDEnv{};
    // Required by kubernetes and jwt auth.
    std::string Role{};
    // Static auth to Hashicorp Vault needs one of Token, TokenEnv or TokenFile.
    std::string TokenFile{};
    // jwt auth needs one of JWT, JWTFile or JWTEnv besides Role.
    std::string JWT{};
    std::string JWTFile{};
    std::string JWTEnv{};
    std::string Token{};
    std::string TokenEnv{};
    // Static auth to any AWS type needs both key fields.
    std::string AccessKeyID{};
    std::string SecretAccessKey{};
    // Required for static auth to GCP Secret Manager.
    std::string ServiceAccountKeyFile{};
    std::string ImpersonateServiceAccount{};
    // Static auth to Azure Key Vault needs TenantID with ClientID, or ManagedIdentityClientID
    // alone.
    std::string TenantID{};
    std::string ClientID{};
    std::string ClientSecretEnv{};
    std::string ManagedIdentityClientID{};
    // Required by file auth.
    std::string Path{};
    std::string MountPath{};

    // The method and the fields it needs; all failures joined.
    Err Validate() const;
    void Normalize();
    // Returns a member-wise copy.
    SecretAuthConfig Copy() const { return *this; }

    // The defaulted equality compares every member.
    friend bool operator==(const SecretAuthConfig&, const SecretAuthConfig&) = default;
};

// One secret store of a job. TLS and auth settings are out of line: most stores have neither,
// and a listing holds thousands of these.
struct SecretProviderSpec {
    // Must be one of the seven type names, and it picks which other members are checked.
    std::string Provider{};
    // Required for hashicorp_vault and must be an HTTP(S) URL; Normalize trims it and strips its
    // trailing slashes.
    std::string Address{};
    std::string Namespace{};
    // Tested for presence like an optional, and validated only for hashicorp_vault.
    codec::Box<TLSConfig> TLS{};
    // Required by all three AWS types.
    std::string Region{};
    std::string Profile{};
    // Optional for the AWS store and STS types, but a set value must be a valid URL.
    std::string EndpointURL{};
    // Required for aws_sts.
    std::string RoleARN{};
    std::string SessionName{};
    std::string ExternalID{};
    // Zero means unset; otherwise aws_sts requires 900 to 43200 seconds.
    int64_t DurationSeconds = 0;
    // Required for gcp_secret_manager.
    std::string Project{};
    std::string Location{};
    // Required for azure_key_vault and must be an HTTP(S) URL; Normalize trims it like Address.
    std::string VaultURL{};
    // Required for every known type except file, where it must be absent; its Method must be one
    // the type accepts.
    codec::Box<SecretAuthConfig> Auth{};

    // The provider type, its fields and its auth block; all failures joined.
    Err Validate() const;
    // Runs the same checks as Validate.
    Err ValidateSubmission() const { return Validate(); }
    // Trims the URLs (and their trailing "/") and the auth method.
    void Normalize();
    SecretProviderSpec Copy() const { return *this; }

    friend bool operator==(const SecretProviderSpec&, const SecretProviderSpec&) = default;
};

// One secret a job fetches from a provider.
struct SecretSpec {
    // The map key of the providing entry in the job's provider map; it is required and trimmed by
    // Normalize.
    std::string From{};
    // Mount, SecretPath and Field are all required when the provider is hashicorp_vault.
    std::string Mount{};
    std::string SecretPath{};
    // Zero means unset; otherwise it must be 1 or 2.
    int64_t EngineVersion = 0;
    // Required when the provider is aws_secrets_manager.
    std::string SecretID{};
    // At most one of VersionStage and VersionID may be set.
    std::string VersionStage{};
    std::string VersionID{};
    // Required for aws_parameter_store.
    std::string Name{};
    // Absent is kept apart from false.
    std::optional<bool> WithDecryption{};
    // Required for gcp_secret_manager.
    std::string Secret{};
    // Required for azure_key_vault.
    std::string SecretName{};
    std::string Field{};
    std::string Version{};
    // Required when the provider is file.
    std::string Path{};
    // Must be empty, "raw" or "base64".
    std::string Encoding{};
    // When present, it must be a positive duration.
    std::optional<Duration> Refresh{};

    // The secret's own fields; all failures joined.
    Err Validate() const;
    Err ValidateSubmission() const { return Validate(); }
    // The fields the given provider type needs.
    Err ValidateWith(std::string_view providerType) const;
    void Normalize();
    SecretSpec Copy() const { return *this; }

    friend bool operator==(const SecretSpec&, const SecretSpec&) = default;
};

// The auth methods a provider type accepts; null for a type outside the table. The file
// provider accepts none.
const std::vector<std::string_view>* ProviderAuthMethods(std::string_view providerType);

// The secret check of a job specification: counts, names, each provider and each secret, and
// each secret's reference to its provider.
Err validateSecrets(const std::map<std::string, SecretProviderSpec>& providers,
                    const std::map<std::string, SecretSpec>& secrets);

}  // namespace zelkora::types

namespace zelkora::codec {

template <>
struct Record<types::TLSConfig> {
    using T = types::TLSConfig;
    // Each member gets the same snake_case key in JSON and YAML, and every one is OmitEmpty.
    static constexpr auto fields = std::tuple{
        field("CACert", &T::CACert).json("ca_cert", OmitEmpty).yaml("ca_cert", OmitEmpty),
        field("ClientCert", &T::ClientCert)
            .json("client_cert", OmitEmpty)
            .yaml("client_cert", OmitEmpty),
        field("ClientKey", &T::ClientKey)
            .json("client_key", OmitEmpty)
            .yaml("client_key", OmitEmpty),
        field("SkipVerify", &T::SkipVerify)
            .json("skip_verify", OmitEmpty)
            .yaml("skip_verify", OmitEmpty),
    };
};

template <>
struct Record<types::SecretAuthConfig> {
    using T = types::SecretAuthConfig;
    // Method alone lacks OmitEmpty, so it is written even when empty.
    static constexpr auto fields = std::tuple{
        field("Method", &T::Method).json("method").yaml("method"),
        field("RoleID", &T::RoleID).json("role_id", OmitEmpty).yaml("role_id", OmitEmpty),
        field("RoleIDFile", &T::RoleIDFile)
            .json("role_id_file", OmitEmpty)
            .yaml("role_id_file", OmitEmpty),
        field("RoleIDEnv", &T::RoleIDEnv)
            .json("role_id_env", OmitEmpty)
            .yaml("role_id_env", OmitEmpty),
        field("SecretID", &T::SecretID).json("secret_id", OmitEmpty).yaml("secret_id", OmitEmpty),
        field("SecretIDFile", &T::SecretIDFile)
            .json("secret_id_file", OmitEmpty)
            .yaml("secret_id_file", OmitEmpty),
        field("SecretIDEnv", &T::SecretIDEnv)
            .json("secret_id_env", OmitEmpty)
            .yaml("secret_id_env", OmitEmpty),
        field("Role", &T::Role).json("role", OmitEmpty).yaml("role", OmitEmpty),
        field("TokenFile", &T::TokenFile)
            .json("token_file", OmitEmpty)
            .yaml("token_file", OmitEmpty),
        field("JWT", &T::JWT).json("jwt", OmitEmpty).yaml("jwt", OmitEmpty),
        field("JWTFile", &T::JWTFile).json("jwt_file", OmitEmpty).yaml("jwt_file", OmitEmpty),
        field("JWTEnv", &T::JWTEnv).json("jwt_env", OmitEmpty).yaml("jwt_env", OmitEmpty),
        field("Token", &T::Token).json("token", OmitEmpty).yaml("token", OmitEmpty),
        field("TokenEnv", &T::TokenEnv).json("token_env", OmitEmpty).yaml("token_env", OmitEmpty),
        field("AccessKeyID", &T::AccessKeyID)
            .json("access_key_id", OmitEmpty)
            .yaml("access_key_id", OmitEmpty),
        field("SecretAccessKey", &T::SecretAccessKey)
            .json("secret_access_key", OmitEmpty)
            .yaml("secret_access_key", OmitEmpty),
        field("ServiceAccountKeyFile", &T::ServiceAccountKeyFile)
            .json("service_account_key_file", OmitEmpty)
            .yaml("service_account_key_file", OmitEmpty),
        field("ImpersonateServiceAccount", &T::ImpersonateServiceAccount)
            .json("impersonate_service_account", OmitEmpty)
            .yaml("impersonate_service_account", OmitEmpty),
        field("TenantID", &T::TenantID).json("tenant_id", OmitEmpty).yaml("tenant_id", OmitEmpty),
        field("ClientID", &T::ClientID).json("client_id", OmitEmpty).yaml("client_id", OmitEmpty),
        field("ClientSecretEnv", &T::ClientSecretEnv)
            .json("client_secret_env", OmitEmpty)
            .yaml("client_secret_env", OmitEmpty),
        field("ManagedIdentityClientID", &T::ManagedIdentityClientID)
            .json("managed_identity_client_id", OmitEmpty)
            .yaml("managed_identity_client_id", OmitEmpty),
        field("Path", &T::Path).json("path", OmitEmpty).yaml("path", OmitEmpty),
        field("MountPath", &T::MountPath)
            .json("mount_path", OmitEmpty)
            .yaml("mount_path", OmitEmpty),
    };
};

template <>
struct Record<types::SecretProviderSpec> {
    using T = types::SecretProviderSpec;
    // Provider is the only member written even when empty; TLS and Auth are encoded through their
    // own records.
    static constexpr auto fields = std::tuple{
        field("Provider", &T::Provider).json("provider").yaml("provider"),
        field("Address", &T::Address).json("address", OmitEmpty).yaml("address", OmitEmpty),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty).yaml("namespace", OmitEmpty),
        field("TLS", &T::TLS).json("tls", OmitEmpty).yaml("tls", OmitEmpty),
        field("Region", &T::Region).json("region", OmitEmpty).yaml("region", OmitEmpty),
        field("Profile", &T::Profile).json("profile", OmitEmpty).yaml("profile", OmitEmpty),
        field("EndpointURL", &T::EndpointURL)
            .json("endpoint_url", OmitEmpty)
            .yaml("endpoint_url", OmitEmpty),
        field("RoleARN", &T::RoleARN).json("role_arn", OmitEmpty).yaml("role_arn", OmitEmpty),
        field("SessionName", &T::SessionName)
            .json("session_name", OmitEmpty)
            .yaml("session_name", OmitEmpty),
        field("ExternalID", &T::ExternalID)
            .json("external_id", OmitEmpty)
            .yaml("external_id", OmitEmpty),
        field("DurationSeconds", &T::DurationSeconds)
            .json("duration_seconds", OmitEmpty)
            .yaml("duration_seconds", OmitEmpty),
        field("Project", &T::Project).json("project", OmitEmpty).yaml("project", OmitEmpty),
        field("Location", &T::Location).json("location", OmitEmpty).yaml("location", OmitEmpty),
        field("VaultURL", &T::VaultURL).json("vault_url", OmitEmpty).yaml("vault_url", OmitEmpty),
        field("Auth", &T::Auth).json("auth", OmitEmpty).yaml("auth", OmitEmpty),
    };
};

template <>
struct Record<types::SecretSpec> {
    using T = types::SecretSpec;
    // From is the only member without OmitEmpty.
    static constexpr auto fields = std::tuple{
        field("From", &T::From).json("from").yaml("from"),
        field("Mount", &T::Mount).json("mount", OmitEmpty).yaml("mount", OmitEmpty),
        field("SecretPath", &T::SecretPath)
            .json("secret_path", OmitEmpty)
            .yaml("secret_path", OmitEmpty),
        field("EngineVersion", &T::EngineVersion)
            .json("engine_version", OmitEmpty)
            .yaml("engine_version", OmitEmpty),
        field("SecretID", &T::SecretID).json("secret_id", OmitEmpty).yaml("secret_id", OmitEmpty),
        field("VersionStage", &T::VersionStage)
            .json("version_stage", OmitEmpty)
            .yaml("version_stage", OmitEmpty),
        field("VersionID", &T::VersionID)
            .json("version_id", OmitEmpty)
            .yaml("version_id", OmitEmpty),
        field("Name", &T::Name).json("name", OmitEmpty).yaml("name", OmitEmpty),
        field("WithDecryption", &T::WithDecryption)
            .json("with_decryption", OmitEmpty)
            .yaml("with_decryption", OmitEmpty),
        field("Secret", &T::Secret).json("secret", OmitEmpty).yaml("secret", OmitEmpty),
        field("SecretName", &T::SecretName)
            .json("secret_name", OmitEmpty)
            .yaml("secret_name", OmitEmpty),
        field("Field", &T::Field).json("field", OmitEmpty).yaml("field", OmitEmpty),
        field("Version", &T::Version).json("version", OmitEmpty).yaml("version", OmitEmpty),
        field("Path", &T::Path).json("path", OmitEmpty).yaml("path", OmitEmpty),
        field("Encoding", &T::Encoding).json("encoding", OmitEmpty).yaml("encoding", OmitEmpty),
        field("Refresh", &T::Refresh).json("refresh", OmitEmpty).yaml("refresh", OmitEmpty),
    };
};

}  // namespace zelkora::codec
