/*
 * Table-driven tests of validateSecrets, with further checks that a wrapped failure carries a
 * code, that Normalize trims fields, and of the ProviderAuthMethods table. Small builders return
 * valid provider and secret specs. Cases then break one field inline through `with`, and compare
 * errors::Text of the result with the expected joined text, where an empty text means no error.
 * The expected texts fix the message order: all provider failures come before any secret failure,
 * and a secret's own checks come before its from lookup. Each provider or secret entry's failures
 * share one "secret_providers[name]: " or "secrets[name]: " prefix.
 */
#include "types/secret.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelkora::types {
namespace {

using namespace std::chrono_literals;

using Providers = std::map<std::string, SecretProviderSpec>;
using Secrets = std::map<std::string, SecretSpec>;

// Static auth with a literal token. The "vault static auth without token" case shows that without
// one of token, token_env or token_file the vault check fails.
SecretAuthConfig staticToken() {
    return SecretAuthConfig{.Method = "static", .Token = "t"};
}

// The second case expects this provider to pass alone. Most vault cases start from it and change
// exactly one field, so each expected text names only that field's failure.
SecretProviderSpec vault() {
    return SecretProviderSpec{
        .Provider = "hashicorp_vault", .Address = "https://vault:8200", .Auth = staticToken()};
}

// A file provider needs only its type. "file provider with auth" shows that adding any auth block
// is rejected.
SecretProviderSpec fileProvider() {
    return SecretProviderSpec{.Provider = "file"};
}

// durationSeconds is passed through unchanged so the range cases can probe both edges: 0 passes
// (unset), 899 and 43201 fail, and 900 and 43200 pass. Kubernetes auth carries a role because "aws
// sts without role and region" shows it is required.
SecretProviderSpec awsSTS(int64_t durationSeconds) {
    return SecretProviderSpec{
        .Provider = "aws_sts",
        .Region = "eu-west-1",
        .RoleARN = "arn:aws:iam::1:role/r",
        .DurationSeconds = durationSeconds,
        .Auth = SecretAuthConfig{.Method = "kubernetes", .Role = "r"},
    };
}

// All four vault secret fields are set, so only engineVersion varies across cases: 0 and 2 pass,
// while -1 and 3 give "engine_version must be 1 or 2".
SecretSpec vaultSecret(int64_t engineVersion) {
    return SecretSpec{.From = "v",
                      .Mount = "kv",
                      .SecretPath = "app/db",
                      .EngineVersion = engineVersion,
                      .Field = "password"};
}

// Takes the value by copy, applies change to it and returns the changed copy, so a builder's
// result can be edited inside a brace initializer. Callers name F explicitly, because F cannot be
// deduced from a lambda passed as std::function.
template <class F>
F with(F value, const std::function<void(F&)>& change) {
    change(value);
    return value;
}

// Keys are "f00", "f01" and so on, so every key is distinct and far under the 64-character name
// limit. With n = 17 the only failure is the count limit of 16.
Providers manyFileProviders(int n) {
    Providers p;
    for (int i = 0; i < n; ++i) p[fmt::format("f{:02}", i)] = fileProvider();
    return p;
}

// Every secret points at provider "f" with a path, which a valid file secret needs. With n = 65
// only the limit of 64 secrets is reported.
Secrets manyFileSecrets(int n) {
    Secrets s;
    for (int i = 0; i < n; ++i) s[fmt::format("s{:02}", i)] = SecretSpec{.From = "f", .Path = "/x"};
    return s;
}

struct Case {
    std::string name;
    Providers providers;
    Secrets secrets;
    std::string want;  // the joined text; empty: passes
};

// Runs every case against validateSecrets and compares the whole joined error text.
TEST(ValidateSecrets, Table) {
    // 65 characters, one over the 64 that both the provider-key and secret-key length checks
    // allow.
    const std::string longName(65, 'p');
    // One valid provider of each type.
    const Providers allProviders{
        {"am", SecretProviderSpec{.Provider = "aws_secrets_manager",
                                  .Region = "r",
                                  .Auth = SecretAuthConfig{.Method = "file", .Path = "/p"}}},
        {"ap", SecretProviderSpec{.Provider = "aws_parameter_store",
                                  .Region = "r",
                                  .Auth = SecretAuthConfig{.Method = "file", .Path = "/p"}}},
        {"g", SecretProviderSpec{.Provider = "gcp_secret_manager",
                                 .Project = "p",
                                 .Auth = SecretAuthConfig{.Method = "file", .Path = "/p"}}},
        {"z", SecretProviderSpec{.Provider = "azure_key_vault",
                                 .VaultURL = "https://kv",
                                 .Auth = SecretAuthConfig{.Method = "file", .Path = "/p"}}},
        {"f", fileProvider()},
        {"t", awsSTS(0)},
    };
    // Cases with several failures on one entry expect them joined by newlines, with the entry
    // prefix only on the first line. "empty provider type" expects both "provider is required" and
    // "unknown provider type: " with nothing after the colon. The "file secret with a bad
    // encoding" case expects the prefix on each of its two lines. Provider names and from values
    // are compared exactly as written; leading blanks are not trimmed here.
    const std::vector<Case> cases = {
        {"nothing declared", {}, {}, ""},
        {"valid vault provider and secret", {{"v", vault()}}, {{"s", vaultSecret(2)}}, ""},
        {"17 providers", manyFileProviders(17), {}, "too many secret providers: 17 (max 16)"},
        {"65 secrets",
         {{"f", fileProvider()}},
         manyFileSecrets(65),
         "too many secrets: 65 (max 64)"},
        {"provider name too long",
         {{longName, fileProvider()}},
         {},
         "secret_providers key \"" + longName + "\" exceeds maximum length of 64"},
        {"secret name too long",
         {{"f", fileProvider()}},
         {{longName, SecretSpec{.From = "f", .Path = "/x"}}},
         "secrets key \"" + longName + "\" exceeds maximum length of 64"},
        {"unknown provider, own check first",
         {},
         {{"s", SecretSpec{.From = "nope", .Refresh = Duration(0s)}}},
         "secrets[s]: refresh must be a positive duration\n"
         "secrets[s].from references unknown provider \"nope\""},
        {"from is matched exactly as written",
         {{"v", vault()}},
         {{"s", with<SecretSpec>(vaultSecret(0), [](auto& s) { s.From = " v"; })}},
         "secrets[s].from references unknown provider \" v\""},
        {"empty provider type",
         {{"x", SecretProviderSpec{}}},
         {},
         "secret_providers[x]: provider is required\nunknown provider type: "},
        {"unknown provider type has no auth rules",
         {{"x", SecretProviderSpec{.Provider = "consul"}}},
         {},
         "secret_providers[x]: unknown provider type: consul"},
        {"vault without address",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Address = ""; })}},
         {},
         "secret_providers[v]: address is required for hashicorp_vault provider\n"
         "address must be a valid HTTP(S) URL for hashicorp_vault provider"},
        {"vault with ftp address",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Address = "ftp://host"; })}},
         {},
         "secret_providers[v]: address must be a valid HTTP(S) URL for hashicorp_vault provider"},
        {"vault without auth",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth.reset(); })}},
         {},
         "secret_providers[v]: auth is required for hashicorp_vault provider"},
        {"vault TLS with certificate but no key",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.TLS = {.ClientCert = "c"}; })}},
         {},
         "secret_providers[v]: tls: client_cert and client_key must be set together"},
        {"vault TLS with neither",
         {{"v", with<SecretProviderSpec>(vault(),
                                         [](auto& p) { p.TLS = TLSConfig{.SkipVerify = true}; })}},
         {},
         ""},
        {"vault static auth without token",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth->Token = ""; })}},
         {},
         "secret_providers[v]: static auth for hashicorp_vault requires one of: token, "
         "token_env, token_file"},
        {"vault static auth with token_env",
         {{"v", with<SecretProviderSpec>(vault(),
                                         [](auto& p) {
                                             // Clearing the token and setting only token_env shows
                                             // that any one of the three token sources satisfies
                                             // static vault auth.
                                             p.Auth->Token = "";
                                             p.Auth->TokenEnv = "VAULT_TOKEN";
                                         })}},
         {},
         ""},
        {"method with blanks is not accepted",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth->Method = " static"; })}},
         {},
         "secret_providers[v]: auth method \" static\" is not compatible with hashicorp_vault "
         "provider"},
        {"empty method is not accepted",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth->Method = ""; })}},
         {},
         "secret_providers[v]: auth method \"\" is not compatible with hashicorp_vault provider"},
        {"file provider with auth",
         {{"f", SecretProviderSpec{.Provider = "file", .Auth = staticToken()}}},
         {},
         "secret_providers[f]: auth is not applicable for file provider"},
        {"gcp with approle",
         {{"g", SecretProviderSpec{.Provider = "gcp_secret_manager",
                                   .Project = "p",
                                   .Auth = SecretAuthConfig{.Method = "approle"}}}},
         {},
         "secret_providers[g]: auth method \"approle\" is not compatible with "
         "gcp_secret_manager provider"},
        {"gcp without project, static without key file",
         {{"g", SecretProviderSpec{.Provider = "gcp_secret_manager",
                                   .Auth = SecretAuthConfig{.Method = "static"}}}},
         {},
         "secret_providers[g]: project is required for gcp_secret_manager provider\n"
         "static auth for gcp_secret_manager requires service_account_key_file"},
        {"aws secrets manager",
         {{"a",
           SecretProviderSpec{.Provider = "aws_secrets_manager",
                              .EndpointURL = "localhost:4566",
                              .Auth = SecretAuthConfig{.Method = "static", .AccessKeyID = "id"}}}},
         {},
         "secret_providers[a]: region is required for aws_secrets_manager provider\n"
         "endpoint_url must be a valid URL\n"
         "static auth for aws_secrets_manager requires access_key_id and secret_access_key"},
        {"aws parameter store with endpoint",
         {{"a", SecretProviderSpec{.Provider = "aws_parameter_store",
                                   .Region = "us-east-1",
                                   .EndpointURL = "http://localhost:4566",
                                   .Auth = SecretAuthConfig{.Method = "file", .Path = "/creds"}}}},
         {{"s", SecretSpec{.From = "a", .Name = "/app/db"}}},
         ""},
        {"aws sts without role and region",
         {{"a", SecretProviderSpec{.Provider = "aws_sts",
                                   .Auth = SecretAuthConfig{.Method = "kubernetes"}}}},
         {},
         "secret_providers[a]: role_arn is required for aws_sts provider\n"
         "region is required for aws_sts provider\n"
         "kubernetes auth requires role"},
        {"aws sts duration 0", {{"a", awsSTS(0)}}, {}, ""},
        {"aws sts duration 899",
         {{"a", awsSTS(899)}},
         {},
         "secret_providers[a]: duration_seconds must be between 900 and 43200 (15 minutes to 12 "
         "hours)"},
        {"aws sts duration 900", {{"a", awsSTS(900)}}, {}, ""},
        {"aws sts duration 43200", {{"a", awsSTS(43200)}}, {}, ""},
        {"aws sts duration 43201",
         {{"a", awsSTS(43201)}},
         {},
         "secret_providers[a]: duration_seconds must be between 900 and 43200 (15 minutes to 12 "
         "hours)"},
        {"azure without vault url and credentials",
         {{"z", SecretProviderSpec{.Provider = "azure_key_vault",
                                   .Auth = SecretAuthConfig{.Method = "static", .TenantID = "t"}}}},
         {},
         "secret_providers[z]: vault_url is required for azure_key_vault provider\n"
         "vault_url must be a valid HTTP(S) URL for azure_key_vault provider\n"
         "static auth for azure_key_vault requires managed_identity_client_id, or tenant_id and "
         "client_id"},
        {"azure with managed identity",
         {{"z", SecretProviderSpec{.Provider = "azure_key_vault",
                                   .VaultURL = "https://kv.vault.azure.net",
                                   .Auth = SecretAuthConfig{.Method = "static",
                                                            .ManagedIdentityClientID = "m"}}}},
         {{"s", SecretSpec{.From = "z", .SecretName = "db"}}},
         ""},
        {"approle auth fields",
         {{"a",
           with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth = {.Method = "approle"}; })}},
         {},
         "secret_providers[a]: approle auth requires one of: role_id, role_id_file, role_id_env"},
        {"approle auth with role_id_env",
         {{"a",
           with<SecretProviderSpec>(
               vault(), [](auto& p) { p.Auth = {.Method = "approle", .RoleIDEnv = "ROLE"}; })}},
         {},
         ""},
        {"jwt auth fields",
         {{"j", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth = {.Method = "jwt"}; })}},
         {},
         "secret_providers[j]: jwt auth requires role\n"
         "jwt auth requires one of: jwt, jwt_file, jwt_env"},
        {"kubernetes auth fields",
         {{"k",
           with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth = {.Method = "kubernetes"}; })}},
         {},
         "secret_providers[k]: kubernetes auth requires role"},
        {"file auth fields",
         {{"f", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth = {.Method = "file"}; })}},
         {},
         "secret_providers[f]: file auth requires path"},
        {"vault secret fields",
         {{"v", vault()}},
         {{"s", SecretSpec{.From = "v", .EngineVersion = 3}}},
         "secrets[s]: mount is required for hashicorp_vault secrets\n"
         "secret_path is required for hashicorp_vault secrets\n"
         "field is required for hashicorp_vault secrets\n"
         "engine_version must be 1 or 2"},
        {"vault engine version 0", {{"v", vault()}}, {{"s", vaultSecret(0)}}, ""},
        {"vault engine version -1",
         {{"v", vault()}},
         {{"s", vaultSecret(-1)}},
         "secrets[s]: engine_version must be 1 or 2"},
        {"aws secrets manager secret",
         allProviders,
         {{"s", SecretSpec{.From = "am", .VersionStage = "AWSCURRENT", .VersionID = "v1"}}},
         "secrets[s]: secret_id is required for aws_secrets_manager secrets\n"
         "version_stage and version_id are mutually exclusive"},
        {"aws parameter store secret",
         allProviders,
         {{"s", SecretSpec{.From = "ap"}}},
         "secrets[s]: name is required for aws_parameter_store secrets"},
        {"gcp secret",
         allProviders,
         {{"s", SecretSpec{.From = "g"}}},
         "secrets[s]: secret is required for gcp_secret_manager secrets"},
        {"azure secret",
         allProviders,
         {{"s", SecretSpec{.From = "z"}}},
         "secrets[s]: secret_name is required for azure_key_vault secrets"},
        {"file secret with a bad encoding",
         allProviders,
         {{"s", SecretSpec{.From = "f", .Encoding = "hex"}}},
         "secrets[s]: encoding must be one of: raw, base64\n"
         "secrets[s]: path is required for file secrets"},
        {"aws sts secret needs nothing", allProviders, {{"s", SecretSpec{.From = "t"}}}, ""},
        {"providers before secrets, all at once",
         {{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Auth.reset(); })}},
         {{"s", SecretSpec{.From = "", .Encoding = "base64"}}},
         "secret_providers[v]: auth is required for hashicorp_vault provider\n"
         "secrets[s]: from is required\n"
         "secrets[s].from references unknown provider \"\""},
    };
    // EXPECT_EQ rather than ASSERT, so one failing case does not hide the rest.
    for (const auto& c : cases) {
        // Labels any failure below with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        // errors::Text flattens the returned error, or null, into the joined text compared with
        // want.
        EXPECT_EQ(errors::Text(validateSecrets(c.providers, c.secrets)), c.want);
    }
}

// A provider failure is wrapped in a coded validation error. The coded error's message is only the
// "secret_providers[v]" prefix, while the details stay in the wrapped error. The coded error maps
// to HTTP 400.
TEST(ValidateSecrets, WrappedFailuresAreCodedUnderTheirPrefix) {
    Providers providers{{"v", with<SecretProviderSpec>(vault(), [](auto& p) { p.Address = ""; })}};
    Err e = validateSecrets(providers, {});
    // ASSERT_NE stops the test before coded is dereferenced when no coded error is found in e.
    auto coded = errors::FindCoded(e);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);
    EXPECT_EQ(coded->Message, "secret_providers[v]");
    EXPECT_EQ(coded->HTTPStatus, 400);
}

// Validate is called before and after Normalize to show that normalizing alone turns a rejected
// spec into an accepted one.
TEST(SecretNormalize, TrimsAndMakesStaticAuthAcceptable) {
    SecretProviderSpec p = vault();
    p.Address = "  https://vault:8200//  ";
    p.VaultURL = " https://kv/ ";
    p.EndpointURL = "\thttp://e/\n";
    p.Auth->Method = " static\t";
    // Fails because " static\t" is matched exactly as written, as the "method with blanks is not
    // accepted" case shows.
    EXPECT_NE(p.Validate(), nullptr);
    p.Normalize();
    EXPECT_EQ(p.Address, "https://vault:8200");
    EXPECT_EQ(p.VaultURL, "https://kv");
    EXPECT_EQ(p.EndpointURL, "http://e");
    EXPECT_EQ(p.Auth->Method, "static");
    EXPECT_EQ(p.Validate(), nullptr);

    // Trimming From lets a reference with blanks resolve, which the table's " v" case shows fails
    // without Normalize.
    SecretSpec s{.From = "  v \n"};
    s.Normalize();
    EXPECT_EQ(s.From, "v");
}

// A null result means an unknown provider type, while "file" returns a list that exists but is
// empty. Vault accepts five methods, and gcp accepts exactly static then file, in that order.
TEST(ProviderAuthMethods, Table) {
    // Checks for null first so the size call below never dereferences a null pointer.
    ASSERT_NE(ProviderAuthMethods("hashicorp_vault"), nullptr);
    EXPECT_EQ(ProviderAuthMethods("hashicorp_vault")->size(), 5u);
    EXPECT_EQ(*ProviderAuthMethods("gcp_secret_manager"),
              (std::vector<std::string_view>{"static", "file"}));
    EXPECT_TRUE(ProviderAuthMethods("file")->empty());
    EXPECT_EQ(ProviderAuthMethods("consul"), nullptr);
}

}  // namespace
}  // namespace zelkora::types
