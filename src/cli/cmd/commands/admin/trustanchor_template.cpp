#include <map>

#include <fmt/format.h>

#include "cli/cmd/commands/admin/trustanchor.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::commands::admin {

namespace {

constexpr const char* kLong =
    R"(Without an argument, list the trust-anchor source types. With a source type, print a
starter spec (YAML) to edit and feed to "zelkora-cli admin trust-anchor apply".

The envelope (anchor_id, network_id, source_type) and the claim_bindings language are
authoritative. For a shipped source (oidc_issuer, x509_ca, aws_iid, aws_iam, azure_msi,
gcp_iit) the config block is that source's real schema, with filled-in examples in the
documentation; only the reserved tpm_ek and spire_bundle sources (no verifier yet) use a
labelled placeholder.

Accepts the canonical source type or a shorthand (oidc, x509, aws, gcp, azure, tpm, spire).
Runs offline: it needs no orchestrator connection and no admin credentials.)";

const std::map<std::string, std::string, std::less<>>& shorthands() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"oidc", "oidc_issuer"}, {"x509", "x509_ca"}, {"aws", "aws_iid"},        {"gcp", "gcp_iit"},
        {"azure", "azure_msi"},  {"tpm", "tpm_ek"},   {"spire", "spire_bundle"},
    };
    return table;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

constexpr const char* kPlaceholderCertificate = R"(    -----BEGIN CERTIFICATE-----
    <base64-encoded certificate>
    -----END CERTIFICATE-----
)";

}  // namespace

std::unique_ptr<command::Command> newTrustAnchorTemplateCommand(const Env&) {
    auto cmd = std::make_unique<command::Command>(
        "template [SOURCE_TYPE]", "List the source types, or print a starter spec for one");
    cmd->Long = kLong;
    cmd->Example = R"(  # List the source types
  zelkora-cli admin trust-anchor template

  # Scaffold an OIDC anchor, edit it, apply it
  zelkora-cli admin trust-anchor template oidc > anchor.yaml
  zelkora-cli admin trust-anchor apply -f anchor.yaml)";
    cmd->Args = command::MaximumNArgs(1);
    // Neither profile nor key: it works when the client set-up failed.
    cmd->Annotations[utils::kOfflineTolerantAnnotation] = "true";
    cmd->ValidArgsFunction = [](command::Command& c, const std::vector<std::string>& args,
                                std::string_view toComplete) {
        if (!args.empty()) return command::Completions{{}, command::Directive::NoFileComp};
        return completeAnchorSourceTypes(c, args, toComplete);
    };
    cmd->Run = [](command::Command& c, const std::vector<std::string>& args) -> Err {
        if (args.empty()) return listSourceTypes(c);
        return runTemplate(c, args[0]);
    };
    return cmd;
}

Err listSourceTypes(const command::Command& cmd) {
    std::string out = "Available trust-anchor source types:\n";
    for (const auto& t : anchorSourceTypeList()) out += "  " + t + "\n";
    out += "\nRun \"zelkora-cli admin trust-anchor template <source_type>\" to scaffold a spec.\n";
    return cmd.Print(out);
}

Err runTemplate(const command::Command& cmd, const std::string& argument) {
    auto trimmed = text::TrimSpace(argument);
    auto it = shorthands().find(lower(trimmed));
    std::string type = it != shorthands().end() ? it->second : std::string(trimmed);
    if (!types::EnrollmentSourceType(type).RequiresTrustAnchor()) {
        return errors::BadRequestf("unknown trust-anchor source type {}", text::Quote(argument))
            ->WithHint("one of: " + anchorSourceTypes());
    }
    return cmd.Print(trustAnchorTemplate(type));
}

std::string trustAnchorTemplate(const std::string& sourceType) {
    return fmt::format(
        R"(# Trust anchor template for source_type {0}.
#
# Replace the <placeholders>, then apply with:
#   zelkora-cli admin trust-anchor apply -f anchor.yaml
#
# For a shipped source (oidc_issuer, x509_ca, aws_iid, aws_iam, azure_msi, gcp_iit) the config
# fields below are that source's real schema, with filled-in examples in the documentation.
# Only the reserved tpm_ek and spire_bundle sources (no verifier yet) use a generic placeholder.

anchor_id: <unique-anchor-id>
network_id: <network-id>  # must match the orchestrator's network
source_type: {1}
display_name: <human-friendly label>

{2}
# claim_bindings admit a node only when every clause matches (AND-composed).
# op is one of: equals, in_set, regex.
# An empty list [] admits any credential from this source (permissive, not recommended).
claim_bindings:
  - claim: <claim-name>
    op: in_set
    values: [<value-1>, <value-2>]

# Optional: how often to poll the source's revocation mechanism. Omit it for sources whose
# revocation is implicit (OIDC, cloud attestation).
# revocation_poll_interval: 24h

# Optional: how many poll intervals a node may go without a successful revocation check
# before token mints are denied (fail-closed with grace). Must be >= 1; defaults to 4 when
# omitted. Matters only for polled sources.
# revocation_grace_multiplier: 4
)",
        text::Quote(sourceType), sourceType, configTemplate(sourceType));
}

std::string configTemplate(const std::string& sourceType) {
    if (sourceType == "oidc_issuer") {
        return R"(config:
  issuer: https://login.example.com  # the identity provider's issuer URL
  audience: <expected-audience>
)";
    }
    if (sourceType == "x509_ca") {
        return std::string(R"(config:
  # Required, non-empty: the CA certificates the chain must verify against.
  ca_bundle: |
)") + kPlaceholderCertificate +
               R"(  # Caps the credential lifetime (default 7 days).
  # max_binding_ttl_seconds: 604800
  # Enables CRL revocation checking.
  # revocation_url: <https://ca.example.com/crl.pem>
  # Preferred revocation source, with the CRL as fallback.
  # ocsp_url: <https://ocsp.example.com>
)";
    }
    if (sourceType == "aws_iid") {
        return R"(config:
  # Required, non-empty.
  allowed_account_ids:
    - "123456789012"
  # Omit to allow any region.
  # allowed_regions: [us-east-1, eu-west-1]
  # Default 21600 (6 hours).
  # refresh_interval_seconds: 21600
)";
    }
    if (sourceType == "aws_iam") {
        return R"(config:
  # Required, non-empty.
  allowed_account_ids:
    - "123456789012"
  # At least one of allowed_role_names and allowed_role_arns is required.
  allowed_role_names:
    - my-edge-role
  # Match the full base role ARN instead of, or besides, the name.
  # allowed_role_arns:
  #   - arn:aws:iam::123456789012:role/my-edge-role
  # Required: the edge signs it into the X-Zelkora-AWS-IAM-Server-ID header.
  server_id: <this-orchestrator-id>
  # Pin the STS hosts; omit for the built-in AWS STS host check (https only).
  # allowed_sts_hosts: [sts.us-east-1.amazonaws.com]
  # Freshness window of a signed request (default 300).
  # max_request_age_seconds: 300
  # Default 21600 (6 hours).
  # refresh_interval_seconds: 21600
)";
    }
    if (sourceType == "gcp_iit") {
        return R"(config:
  # Required; must match the edge's enrollment.gcp_iit.audience.
  audience: <expected-audience>
  # Required, non-empty.
  allowed_project_ids:
    - "my-gcp-project"
  # Omit to allow any zone.
  # allowed_zones: [us-central1-a]
  # Optional; Google's default issuer when omitted.
  # issuer: https://accounts.google.com
  # Optional; Google's default key set when omitted.
  # jwks_uri: https://www.googleapis.com/oauth2/v3/certs
  # Default 21600 (6 hours).
  # refresh_interval_seconds: 21600
)";
    }
    if (sourceType == "azure_msi") {
        return std::string(R"(config:
  # root_ca_bundle holds the Azure IMDS signing roots from Microsoft's CA-details page.
  # Required, non-empty.
  root_ca_bundle: |
)") + kPlaceholderCertificate +
               R"(  # Required, non-empty.
  allowed_subscription_ids:
    - "00000000-0000-0000-0000-000000000000"
  # Optional; sovereign clouds override Azure's default metadata domain.
  # metadata_domain: <metadata-domain>
  # Default 21600 (6 hours).
  # refresh_interval_seconds: 21600
)";
    }
    // tpm_ek, spire_bundle: reserved, no verifier yet.
    return R"(config:
  # Source-specific settings (schema defined by this source's verifier).
  <key>: <value>
)";
}

}  // namespace zelkora::commands::admin
