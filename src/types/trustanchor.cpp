/*
 * Defines which of the nine enrolment source types exist and which need a trust anchor, encodes
 * JSON with object keys sorted, and turns an administrator's TrustAnchorSpec into a normalised
 * TrustAnchor. ToTrustAnchor checks its fields in a fixed order and returns the first failure as a
 * plain error; config and claim bindings are stored as sorted JSON text from EncodeSortedJSON. The
 * codec part maps a nanosecond span to an integer in JSON and to duration text in YAML, saturating
 * out-of-range JSON numbers.
 */
#include "types/trustanchor.hpp"

#include <cmath>
#include <limits>

#include "lib/text/duration.hpp"
#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::types {

const std::vector<EnrollmentSourceType>& AllEnrollmentSourceTypes() {
    // The function-local static is built once on first call; its order is the order callers see.
    static const std::vector<EnrollmentSourceType> all = {
        enrollment_source::BootstrapToken, enrollment_source::X509CA,
        enrollment_source::OIDCIssuer,     enrollment_source::AWSIID,
        enrollment_source::AWSIAM,         enrollment_source::GCPIIT,
        enrollment_source::AzureMSI,       enrollment_source::TPMEK,
        enrollment_source::SPIREBundle,
    };
    return all;
}

// Linear scan with exact, case-sensitive comparison, so "X509_CA" and " x509_ca" are not valid.
bool EnrollmentSourceType::IsValid() const {
    for (const auto& t : AllEnrollmentSourceTypes()) {
        if (t == *this) return true;
    }
    return false;
}

bool EnrollmentSourceType::RequiresTrustAnchor() const {
    // IsValid is checked first, so unknown text is false; bootstrap_token is the only listed type
    // excluded.
    return IsValid() && *this != enrollment_source::BootstrapToken;
}

bool EnrollmentSourceType::SupportsConfigFreeEnrollment() const {
    // Exactly two types qualify, so any other text, known or not, gives false.
    return *this == enrollment_source::AWSIID || *this == enrollment_source::AzureMSI;
}

namespace {

// Object keys in ascending order at every level, as a map would be written.
void sortObjects(codec::Node& n) {
    // Only objects get the flag, but the walk descends through both array items and object
    // members, so objects nested at any depth are sorted.
    if (n.kind == codec::Node::Kind::Object) n.sorted = true;
    for (auto& item : n.items) sortObjects(item);
    for (auto& [key, value] : n.members) sortObjects(value);
}

}  // namespace

Result<std::string> EncodeSortedJSON(const codec::Node& value, bool numberText) {
    // The flags are set on a copy, so the caller's node is left as given.
    codec::Node copy = value;
    sortObjects(copy);
    return numberText ? codec::WriteJSONNumberText(copy) : codec::WriteJSON(copy);
}

Result<TrustAnchor> TrustAnchorSpec::ToTrustAnchor(std::string_view defaultNetworkID,
                                                   const timefmt::Time& now) const {
    TrustAnchor out;
    // Identifiers are trimmed before the empty check, so " " counts as missing; DisplayName is
    // copied later without trimming.
    out.AnchorID = std::string(text::TrimSpace(AnchorID));
    if (out.AnchorID.empty()) return Fail(errors::Plain("anchor_id is required"));

    out.SourceType = std::string(text::TrimSpace(SourceType));
    if (out.SourceType.empty()) return Fail(errors::Plain("source_type is required"));
    // Rejects bootstrap_token and any unknown or wrongly cased text. " X509_CA " is trimmed to
    // "X509_CA" and then fails here, quoted in the message.
    if (!out.SourceType.RequiresTrustAnchor()) {
        return Fail(errors::Plainf("source_type {} does not take a trust anchor",
                                   text::Quote(out.SourceType.value)));
    }

    // Config is checked before claim bindings, so when both are missing only config is reported.
    if (Config.is_null()) return Fail(errors::Plainf("{} is required", "config"));
    auto config = EncodeSortedJSON(Config);
    if (!config)
        return Fail(errors::Plainf("encode {}: {}", "config", errors::Text(config.error())));
    // Only the encoded text's first character is inspected: arrays, strings and numbers fail,
    // objects pass.
    if (!text::TrimSpace(*config).starts_with('{')) {
        return Fail(errors::Plainf("{} must be a JSON object", "config"));
    }
    out.Config.bytes = std::move(*config);

    // A missing value fails, but an empty array is accepted.
    if (ClaimBindings.is_null()) {
        return Fail(errors::Plain(
            "claim_bindings is required (use [] to admit all claims, not recommended)"));
    }
    auto bindings = EncodeSortedJSON(ClaimBindings);
    if (!bindings) {
        return Fail(errors::Plainf("encode claim_bindings: {}", errors::Text(bindings.error())));
    }
    auto trimmed = text::TrimSpace(*bindings);
    // Only text starting with '[' passes, so an object such as {} is rejected.
    if (trimmed.empty() || trimmed == "null" || !trimmed.starts_with('[')) {
        return Fail(errors::Plain(
            "claim_bindings must be a JSON array of {claim, op, value|values} clauses"));
    }
    out.ClaimBindings.bytes = std::move(*bindings);

    auto interval = text::TrimSpace(RevocationPollInterval);
    // A blank interval leaves the optional unset rather than failing.
    if (!interval.empty()) {
        // ParseDuration yields nanoseconds and needs a unit, so " 3600 " fails here with the
        // trimmed text quoted.
        auto ns = text::ParseDuration(interval);
        if (!ns) {
            return Fail(errors::Plainf(
                "invalid revocation_poll_interval {}: durations need a unit, e.g. 3600s or 1h",
                text::Quote(interval)));
        }
        if (*ns < 0) {
            return Fail(errors::Plainf("revocation_poll_interval must not be negative: {}",
                                       text::FormatDuration(*ns)));
        }
        // One second is 1'000'000'000 ns. "500ms" is 500'000'000 and fails; "1s" is exactly the
        // limit and passes.
        if (*ns < 1'000'000'000) {
            return Fail(errors::Plainf(
                "revocation_poll_interval must be at least 1 second (got {}, which rounds down "
                "to 0)",
                text::FormatDuration(*ns)));
        }
        out.RevocationPollInterval = std::chrono::nanoseconds(*ns);
    }

    // An absent multiplier is allowed; a present one must be at least 1, so 0 fails.
    if (RevocationGraceMultiplier && *RevocationGraceMultiplier < 1) {
        return Fail(errors::Plain("revocation_grace_multiplier must be >= 1"));
    }

    auto network = text::TrimSpace(NetworkID);
    // A blank network id takes the default passed by the caller.
    out.NetworkID = network.empty() ? std::string(defaultNetworkID) : std::string(network);
    out.DisplayName = DisplayName;
    out.RevocationGraceMultiplier = RevocationGraceMultiplier;
    out.UpdatedAt = now;
    return out;
}

}  // namespace zelkora::types

namespace zelkora::codec {

Node NanosJSONTextYAML::Encode(const std::chrono::nanoseconds& v, Format format) {
    // One hour encodes as 3600000000000 in JSON and as FormatDuration text such as "1h0m0s" in
    // YAML.
    if (format == Format::JSON) return Node::Int(v.count());
    return Node::String(text::FormatDuration(v.count()));
}

errors::Result<void> NanosJSONTextYAML::Decode(const Node& node, std::chrono::nanoseconds& out,
                                               Format format, const DecodeOptions& opts) {
    // YAML must hold duration text with a unit; a failure from ParseDuration is reported against
    // the node.
    if (format == Format::YAML) {
        std::string s;
        if (auto r = Codec<std::string>::Decode(node, s, format, opts); !r) return r;
        auto ns = text::ParseDuration(s);
        if (!ns) return Fail(detail::Custom(node, format, ns.error()));
        out = std::chrono::nanoseconds(*ns);
        return {};
    }
    // Server values beyond the 64-bit range saturate rather than wrap.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    switch (node.kind) {
        case Node::Kind::Int:
            out = std::chrono::nanoseconds(node.i);
            return {};
        case Node::Kind::Uint:
            // Unsigned values above the int64 maximum clamp, so 18446744073709551615 becomes kMax.
            out = std::chrono::nanoseconds(node.u > uint64_t(kMax) ? kMax : int64_t(node.u));
            return {};
        case Node::Kind::Float:
            // NaN and floats with a fractional part, such as 1.5, fall through to the mismatch
            // error.
            if (std::isnan(node.f) || std::trunc(node.f) != node.f) break;
            // 0x1p63 is 2^63, one past the int64 maximum, so 1e30 gives kMax and -1e30 gives kMin;
            // exactly -2^63 is kMin itself.
            if (node.f >= 0x1p63) {
                out = std::chrono::nanoseconds(kMax);
            } else if (node.f <= -0x1p63) {
                out = std::chrono::nanoseconds(kMin);
            } else {
                out = std::chrono::nanoseconds(int64_t(node.f));
            }
            return {};
        default:
            break;
    }
    // Strings, booleans and other kinds land here, so "1h" and true fail in JSON.
    return Fail(detail::Mismatch(node, "int64", format));
}

}  // namespace zelkora::codec
