/*
 * Checks secret-provider and secret specifications before submission and normalises their text
 * fields. SecretProviderSpec::Validate checks the type name, the fields that type needs and its
 * auth block. That block must use a method the type accepts and, for static auth, carry that
 * type's credentials. A SecretSpec has its own checks plus ValidateWith for the referenced
 * provider's type. validateSecrets drives both over a job's two maps, keeps going after each
 * failure and joins every error, prefixed with the map key; the lookup tables are function-local
 * statics built on first call and only read afterwards.
 */
#include "types/secret.hpp"

#include <array>
#include <utility>

#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::types {

namespace {

// Holds the seven provider type names, the allowed set for the unknown-type check in
// SecretProviderSpec::Validate.
const std::vector<std::string>& providerTypes() {
    static const std::vector<std::string> types{
        std::string(SecretProviderHashicorpVault),
        std::string(SecretProviderAWSSecretsManager),
        std::string(SecretProviderAWSParameterStore),
        std::string(SecretProviderAWSSTS),
        std::string(SecretProviderGCPSecretManager),
        std::string(SecretProviderAzureKeyVault),
        std::string(SecretProviderFile),
    };
    return types;
}

// Holds the five auth method names, the allowed set for the unknown-method check in
// SecretAuthConfig::Validate.
const std::vector<std::string>& authMethods() {
    static const std::vector<std::string> methods{
        std::string(SecretAuthAppRole), std::string(SecretAuthKubernetes),
        std::string(SecretAuthJWT),     std::string(SecretAuthStatic),
        std::string(SecretAuthFile),
    };
    return methods;
}

// Filled once on first use and only read afterwards.
const std::map<std::string_view, std::vector<std::string_view>>& providerAuthMethods() {
    // Hashicorp Vault accepts all five methods; the three AWS types accept kubernetes, static and
    // file; GCP and Azure accept only static and file. The file provider maps to an empty list,
    // which providerAuthCheck reads as auth being forbidden.
    static const std::map<std::string_view, std::vector<std::string_view>> table{
        {SecretProviderHashicorpVault,
         {SecretAuthAppRole, SecretAuthKubernetes, SecretAuthJWT, SecretAuthStatic,
          SecretAuthFile}},
        {SecretProviderAWSSecretsManager, {SecretAuthKubernetes, SecretAuthStatic, SecretAuthFile}},
        {SecretProviderAWSParameterStore, {SecretAuthKubernetes, SecretAuthStatic, SecretAuthFile}},
        {SecretProviderAWSSTS, {SecretAuthKubernetes, SecretAuthStatic, SecretAuthFile}},
        {SecretProviderGCPSecretManager, {SecretAuthStatic, SecretAuthFile}},
        {SecretProviderAzureKeyVault, {SecretAuthStatic, SecretAuthFile}},
        {SecretProviderFile, {}},
    };
    return table;
}

// Set means non-empty, so a value of only white space counts as set.
bool isSet(const std::string& s) {
    return !s.empty();
}

// The URL fields lose surrounding white space and then every trailing slash.
std::string trimURL(std::string_view s) {
    // Example: "  a/b//  " becomes "a/b", while a value of only slashes becomes empty and so
    // counts as unset.
    std::string_view t = text::TrimSpace(s);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    return std::string(t);
}

Err endpointURLCheck(const SecretProviderSpec& p) {
    // The endpoint is optional for the AWS types; only a set value must parse as a URL.
    if (!isSet(p.EndpointURL)) return nullptr;
    return validate::IsValidURL(p.EndpointURL, "endpoint_url must be a valid URL");
}

// The fields that the provider's type needs.
Err providerFieldsCheck(const SecretProviderSpec& p) {
    const std::string& t = p.Provider;
    std::vector<Err> errs;
    // Each check's result is pushed whether it passed or not and Join combines them, so one call
    // reports every missing field; the file provider and unknown types add nothing here.
    if (t == SecretProviderHashicorpVault) {
        errs.push_back(
            validate::NotBlank(p.Address, "address is required for hashicorp_vault provider"));
        errs.push_back(validate::IsValidHTTPURL(
            p.Address, "address must be a valid HTTP(S) URL for hashicorp_vault provider"));
        // TLS settings are checked only for this type and only when present.
        if (p.TLS) errs.push_back(p.TLS->Validate());
    } else if (t == SecretProviderAWSSecretsManager || t == SecretProviderAWSParameterStore) {
        // One message serves both AWS store types by formatting the type name into it.
        errs.push_back(validate::NotBlank(p.Region, "region is required for {} provider", t));
        errs.push_back(endpointURLCheck(p));
    } else if (t == SecretProviderAWSSTS) {
        errs.push_back(validate::NotBlank(p.RoleARN, "role_arn is required for aws_sts provider"));
        errs.push_back(validate::NotBlank(p.Region, "region is required for aws_sts provider"));
        // Zero means unset and passes; otherwise the bounds are inclusive, so 900 and 43200 pass
        // while 899 and 43201 fail.
        if (p.DurationSeconds != 0 && (p.DurationSeconds < 900 || p.DurationSeconds > 43200)) {
            errs.push_back(errors::Validation(
                "duration_seconds must be between 900 and 43200 (15 minutes to 12 hours)"));
        }
        errs.push_back(endpointURLCheck(p));
    } else if (t == SecretProviderGCPSecretManager) {
        errs.push_back(
            validate::NotBlank(p.Project, "project is required for gcp_secret_manager provider"));
    } else if (t == SecretProviderAzureKeyVault) {
        errs.push_back(
            validate::NotBlank(p.VaultURL, "vault_url is required for azure_key_vault provider"));
        errs.push_back(validate::IsValidHTTPURL(
            p.VaultURL, "vault_url must be a valid HTTP(S) URL for azure_key_vault provider"));
    }
    return errors::Join(std::move(errs));
}

// Credentials that a static auth block needs for the provider's type.
Err staticAuthCheck(const std::string& providerType, const SecretAuthConfig& a) {
    // Non-static methods need no credentials here; their fields are checked by
    // SecretAuthConfig::Validate.
    if (a.Method != SecretAuthStatic) return nullptr;
    if (providerType == SecretProviderAWSSTS || providerType == SecretProviderAWSSecretsManager ||
        providerType == SecretProviderAWSParameterStore) {
        // Both keys are needed; either one alone fails.
        if (isSet(a.AccessKeyID) && isSet(a.SecretAccessKey)) return nullptr;
        return errors::Validationf(
            "static auth for {} requires access_key_id and secret_access_key", providerType);
    }
    if (providerType == SecretProviderAzureKeyVault) {
        // Example: tenant_id with client_id passes, tenant_id alone fails, and
        // managed_identity_client_id passes by itself.
        if (isSet(a.ManagedIdentityClientID) || (isSet(a.TenantID) && isSet(a.ClientID))) {
            return nullptr;
        }
        return errors::Validation(
            "static auth for azure_key_vault requires managed_identity_client_id, or tenant_id and "
            "client_id");
    }
    if (providerType == SecretProviderHashicorpVault) {
        if (isSet(a.Token) || isSet(a.TokenEnv) || isSet(a.TokenFile)) return nullptr;
        return errors::Validation(
            "static auth for hashicorp_vault requires one of: token, token_env, token_file");
    }
    if (providerType == SecretProviderGCPSecretManager) {
        if (isSet(a.ServiceAccountKeyFile)) return nullptr;
        return errors::Validation(
            "static auth for gcp_secret_manager requires service_account_key_file");
    }
    // Any other type needs nothing further; for the file provider, providerAuthCheck has already
    // rejected any auth block before this point.
    return nullptr;
}

// The auth block against the methods the provider's type accepts.
Err providerAuthCheck(const SecretProviderSpec& p) {
    const std::vector<std::string_view>* accepted = ProviderAuthMethods(p.Provider);
    // A type outside the table is reported by the unknown-type check in
    // SecretProviderSpec::Validate, so nothing is added here.
    if (accepted == nullptr) return nullptr;
    // An empty list, which only the file provider has, means the auth block must be absent.
    if (accepted->empty()) {
        if (!p.Auth) return nullptr;
        return errors::Validationf("auth is not applicable for {} provider", p.Provider);
    }
    if (!p.Auth) return errors::Validationf("auth is required for {} provider", p.Provider);
    bool ok = false;
    // The comparison is exact, so a method with surrounding white space matches only after
    // SecretAuthConfig::Normalize has trimmed it.
    for (std::string_view m : *accepted) ok = ok || m == p.Auth->Method;
    if (!ok) {
        return errors::Validationf("auth method {} is not compatible with {} provider",
                                   text::Quote(p.Auth->Method), p.Provider);
    }
    // Only an accepted method reaches the block's own checks and the per-type static credential
    // check.
    return errors::Join({p.Auth->Validate(), staticAuthCheck(p.Provider, *p.Auth)});
}

}  // namespace

// The returned pointer refers into the static table and stays valid for the rest of the program;
// the lookup is exact and case-sensitive.
const std::vector<std::string_view>* ProviderAuthMethods(std::string_view providerType) {
    const auto& table = providerAuthMethods();
    auto it = table.find(providerType);
    return it == table.end() ? nullptr : &it->second;
}

Err TLSConfig::Validate() const {
    // Fails when exactly one of the two is set, while neither or both pass; CACert and SkipVerify
    // are not checked.
    if (isSet(ClientCert) != isSet(ClientKey)) {
        return errors::Validation("tls: client_cert and client_key must be set together");
    }
    return nullptr;
}

Err SecretAuthConfig::Validate() const {
    std::vector<Err> errs;
    // Static auth needs nothing here, since its credentials depend on the provider type and
    // staticAuthCheck covers them.
    errs.push_back(validate::NotBlank(Method, "auth method is required"));
    errs.push_back(
        validate::StringIsOneOf(Method, authMethods(), "unknown auth method: {}", Method));
    if (Method == SecretAuthAppRole) {
        // Any one of the three role id sources is enough.
        if (!isSet(RoleID) && !isSet(RoleIDFile) && !isSet(RoleIDEnv)) {
            errs.push_back(errors::Validation(
                "approle auth requires one of: role_id, role_id_file, role_id_env"));
        }
    } else if (Method == SecretAuthKubernetes) {
        errs.push_back(validate::NotBlank(Role, "kubernetes auth requires role"));
    } else if (Method == SecretAuthJWT) {
        errs.push_back(validate::NotBlank(Role, "jwt auth requires role"));
        if (!isSet(JWT) && !isSet(JWTFile) && !isSet(JWTEnv)) {
            errs.push_back(errors::Validation("jwt auth requires one of: jwt, jwt_file, jwt_env"));
        }
    } else if (Method == SecretAuthFile) {
        errs.push_back(validate::NotBlank(Path, "file auth requires path"));
    }
    return errors::Join(std::move(errs));
}

void SecretAuthConfig::Normalize() {
    // Only the method is trimmed; the credential fields keep their text as given.
    Method = std::string(text::TrimSpace(Method));
}

Err SecretProviderSpec::Validate() const {
    // All four checks run and are joined, so a blank type can be reported alongside other
    // failures.
    return errors::Join({
        validate::NotBlank(Provider, "provider is required"),
        validate::StringIsOneOf(Provider, providerTypes(), "unknown provider type: {}", Provider),
        providerFieldsCheck(*this),
        providerAuthCheck(*this),
    });
}

void SecretProviderSpec::Normalize() {
    // Trims the URLs in place before validation sees them; Auth is normalised only when present.
    Address = trimURL(Address);
    VaultURL = trimURL(VaultURL);
    EndpointURL = trimURL(EndpointURL);
    if (Auth) Auth->Normalize();
}

Err SecretSpec::Validate() const {
    std::vector<Err> errs;
    errs.push_back(validate::NotBlank(From, "from is required"));
    // An absent refresh is allowed, but a present one of zero or less fails.
    if (Refresh && Refresh->ns <= 0) {
        errs.push_back(errors::Validation("refresh must be a positive duration"));
    }
    // Empty means unset; otherwise the match is exact, so "RAW" fails.
    if (isSet(Encoding) && Encoding != "raw" && Encoding != "base64") {
        errs.push_back(errors::Validation("encoding must be one of: raw, base64"));
    }
    return errors::Join(std::move(errs));
}

Err SecretSpec::ValidateWith(std::string_view providerType) const {
    if (providerType == SecretProviderHashicorpVault) {
        std::vector<Err> errs;
        errs.push_back(validate::NotBlank(Mount, "mount is required for hashicorp_vault secrets"));
        errs.push_back(
            validate::NotBlank(SecretPath, "secret_path is required for hashicorp_vault secrets"));
        errs.push_back(validate::NotBlank(Field, "field is required for hashicorp_vault secrets"));
        // Zero means unset; otherwise only 1 and 2 are accepted.
        if (EngineVersion != 0 && EngineVersion != 1 && EngineVersion != 2) {
            errs.push_back(errors::Validation("engine_version must be 1 or 2"));
        }
        return errors::Join(std::move(errs));
    }
    if (providerType == SecretProviderAWSSecretsManager) {
        std::vector<Err> errs;
        errs.push_back(
            validate::NotBlank(SecretID, "secret_id is required for aws_secrets_manager secrets"));
        // Setting both fails, while either alone or neither passes.
        if (isSet(VersionStage) && isSet(VersionID)) {
            errs.push_back(
                errors::Validation("version_stage and version_id are mutually exclusive"));
        }
        return errors::Join(std::move(errs));
    }
    if (providerType == SecretProviderAWSParameterStore) {
        return validate::NotBlank(Name, "name is required for aws_parameter_store secrets");
    }
    if (providerType == SecretProviderGCPSecretManager) {
        return validate::NotBlank(Secret, "secret is required for gcp_secret_manager secrets");
    }
    if (providerType == SecretProviderAzureKeyVault) {
        return validate::NotBlank(SecretName,
                                  "secret_name is required for azure_key_vault secrets");
    }
    if (providerType == SecretProviderFile) {
        return validate::NotBlank(Path, "path is required for file secrets");
    }
    // aws_sts and any type not listed above need no secret fields.
    return nullptr;
}

void SecretSpec::Normalize() {
    // Trimming From lets it match a provider key in validateSecrets; the map keys themselves are
    // not trimmed.
    From = std::string(text::TrimSpace(From));
}

Err validateSecrets(const std::map<std::string, SecretProviderSpec>& providers,
                    const std::map<std::string, SecretSpec>& secrets) {
    // A job with neither map set passes at once.
    if (providers.empty() && secrets.empty()) return nullptr;
    std::vector<Err> errs;
    // The limits are inclusive, so 16 providers pass and 17 fail; checking continues after an
    // overflow so every item is still reported.
    if (providers.size() > MaxSecretProviders) {
        errs.push_back(errors::Validationf("too many secret providers: {} (max {})",
                                           providers.size(), MaxSecretProviders));
    }
    if (secrets.size() > MaxSecrets) {
        errs.push_back(
            errors::Validationf("too many secrets: {} (max {})", secrets.size(), MaxSecrets));
    }
    for (const auto& [name, provider] : providers) {
        // Length is counted in bytes, so a 64-byte key passes and a 65-byte key fails.
        if (name.size() > MaxSecretNameLength) {
            errs.push_back(
                errors::Validationf("secret_providers key {} exceeds maximum length of {}",
                                    text::Quote(name), MaxSecretNameLength));
        }
        if (Err e = provider.Validate()) {
            // The prefix names the map key, such as secret_providers[v], ahead of the provider's
            // own errors.
            errs.push_back(errors::Wrap(e, fmt::format("secret_providers[{}]", name)));
        }
    }
    for (const auto& [name, secret] : secrets) {
        if (name.size() > MaxSecretNameLength) {
            errs.push_back(errors::Validationf("secrets key {} exceeds maximum length of {}",
                                               text::Quote(name), MaxSecretNameLength));
        }
        if (Err e = secret.Validate()) {
            errs.push_back(errors::Wrap(e, fmt::format("secrets[{}]", name)));
        }
        // From names a provider by its map key, not by its type, and the referenced provider's
        // type then picks the per-type checks. Example: with providers {"v": hashicorp_vault}, a
        // secret with from "v" must carry mount, secret_path and field.
        auto it = providers.find(secret.From);
        if (it == providers.end()) {
            errs.push_back(errors::Validationf("secrets[{}].from references unknown provider {}",
                                               name, text::Quote(secret.From)));
        } else if (Err e = secret.ValidateWith(it->second.Provider)) {
            errs.push_back(errors::Wrap(e, fmt::format("secrets[{}]", name)));
        }
    }
    // Errors come out in map key order, since std::map iterates sorted.
    return errors::Join(std::move(errs));
}

}  // namespace zelkora::types
