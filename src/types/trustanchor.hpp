#pragma once

// Node enrolment: the ways a node can enrol, the trust-anchor specification an administrator
// writes, and its normalised form.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::types {

// A way a node can enrol. Any text is a value; the predicates know the nine listed ones, by
// exact comparison.
struct EnrollmentSourceType : codec::StringValue {
    using StringValue::StringValue;

    // One of the nine.
    bool IsValid() const;
    // One of the nine other than bootstrap_token.
    bool RequiresTrustAnchor() const;
    // aws_iid, azure_msi
    bool SupportsConfigFreeEnrollment() const;
};

namespace enrollment_source {
inline const EnrollmentSourceType BootstrapToken{"bootstrap_token"};
inline const EnrollmentSourceType X509CA{"x509_ca"};
inline const EnrollmentSourceType OIDCIssuer{"oidc_issuer"};
inline const EnrollmentSourceType AWSIID{"aws_iid"};
inline const EnrollmentSourceType AWSIAM{"aws_iam"};
inline const EnrollmentSourceType GCPIIT{"gcp_iit"};
inline const EnrollmentSourceType AzureMSI{"azure_msi"};
inline const EnrollmentSourceType TPMEK{"tpm_ek"};
inline const EnrollmentSourceType SPIREBundle{"spire_bundle"};
}  // namespace enrollment_source

// The nine source types in their documented order.
const std::vector<EnrollmentSourceType>& AllEnrollmentSourceTypes();

// The normalised trust anchor.
struct TrustAnchor {
    std::string AnchorID;
    std::string NetworkID;
    EnrollmentSourceType SourceType;
    std::string DisplayName;
    codec::RawJSON Config;         // a JSON object
    codec::RawJSON ClaimBindings;  // a JSON array of clauses
    std::optional<std::chrono::nanoseconds> RevocationPollInterval;
    std::optional<int64_t> RevocationGraceMultiplier;
    timefmt::Time UpdatedAt;

    friend bool operator==(const TrustAnchor&, const TrustAnchor&) = default;
};

// The JSON text of a value as the conversion encodes it: object keys ascending at every
// level, numbers as the reader made them or, with `numberText`, as the document wrote them.
Result<std::string> EncodeSortedJSON(const codec::Node& value, bool numberText = false);

// The declarative form, as an administrator writes it in a YAML or JSON file.
struct TrustAnchorSpec {
    std::string AnchorID;
    std::string NetworkID;
    std::string SourceType;
    std::string DisplayName;
    codec::Node Config;                  // must encode as a JSON object; null when absent
    codec::Node ClaimBindings;           // must encode as a JSON array; null when absent
    std::string RevocationPollInterval;  // duration text; empty when not set
    std::optional<int64_t> RevocationGraceMultiplier;

    // The normalised anchor, or the first failure as a plain error. An empty network takes
    // `defaultNetworkID`; `now` becomes the update time.
    Result<TrustAnchor> ToTrustAnchor(std::string_view defaultNetworkID,
                                      const timefmt::Time& now) const;

    friend bool operator==(const TrustAnchorSpec&, const TrustAnchorSpec&) = default;
};

}  // namespace zelkora::types

namespace zelkora::codec {

// A span as a number of nanoseconds in JSON and as duration text in YAML. A JSON number
// outside the 64-bit range saturates.
struct NanosJSONTextYAML {
    static Node Encode(const std::chrono::nanoseconds& v, Format format);
    static errors::Result<void> Decode(const Node& node, std::chrono::nanoseconds& out,
                                       Format format, const DecodeOptions& opts);
    static bool IsEmpty(const std::chrono::nanoseconds& v) { return v.count() == 0; }
    static bool IsZero(const std::chrono::nanoseconds& v) { return v.count() == 0; }
};

template <>
struct Record<types::TrustAnchorSpec> {
    using T = types::TrustAnchorSpec;
    static constexpr auto fields = std::tuple{
        field("AnchorID", &T::AnchorID).json("anchor_id").yaml("anchor_id"),
        field("NetworkID", &T::NetworkID).json("network_id").yaml("network_id"),
        field("SourceType", &T::SourceType).json("source_type").yaml("source_type"),
        field("DisplayName", &T::DisplayName).json("display_name").yaml("display_name"),
        field("Config", &T::Config).json("config").yaml("config"),
        field("ClaimBindings", &T::ClaimBindings).json("claim_bindings").yaml("claim_bindings"),
        field("RevocationPollInterval", &T::RevocationPollInterval)
            .json("revocation_poll_interval")
            .yaml("revocation_poll_interval"),
        field("RevocationGraceMultiplier", &T::RevocationGraceMultiplier)
            .json("revocation_grace_multiplier")
            .yaml("revocation_grace_multiplier"),
    };
};

template <>
struct Record<types::TrustAnchor> {
    using T = types::TrustAnchor;
    static constexpr auto fields = std::tuple{
        field("AnchorID", &T::AnchorID).json("anchor_id").yaml("anchor_id"),
        field("NetworkID", &T::NetworkID).json("network_id").yaml("network_id"),
        field("SourceType", &T::SourceType).json("source_type").yaml("source_type"),
        field("DisplayName", &T::DisplayName).json("display_name").yaml("display_name"),
        field("Config", &T::Config).json("config").yaml("config"),
        field("ClaimBindings", &T::ClaimBindings).json("claim_bindings").yaml("claim_bindings"),
        field("RevocationPollInterval", &T::RevocationPollInterval)
            .json("revocation_poll_interval", OmitEmpty)
            .yaml("revocation_poll_interval", OmitEmpty)
            .with<OptionalOf<NanosJSONTextYAML>>(),
        field("RevocationGraceMultiplier", &T::RevocationGraceMultiplier)
            .json("revocation_grace_multiplier", OmitEmpty)
            .yaml("revocation_grace_multiplier", OmitEmpty),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
    };
};

}  // namespace zelkora::codec
