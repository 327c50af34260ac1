/*
 * Tests the source-type predicates and their listed order, the first-failure order and trimming of
 * the spec-to-anchor conversion, the conversion of a YAML file form, and the TrustAnchor codec.
 * The codec tests cover the poll interval as nanoseconds in JSON and text in YAML, omitted keys,
 * round trips, and saturation of huge JSON numbers.
 */
#include "types/trustanchor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace zelkora::types {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each row gives a text and its expected IsValid, RequiresTrustAnchor and
// SupportsConfigFreeEnrollment results; the last three rows show that case and leading blanks make
// a type unknown.
TEST(EnrollmentSourceType, PredicatesTable) {
    struct Case {
        const char* value;
        bool valid, anchor, configFree;
    };
    const Case cases[] = {
        {"bootstrap_token", true, false, false},
        {"x509_ca", true, true, false},
        {"oidc_issuer", true, true, false},
        {"aws_iid", true, true, true},
        {"aws_iam", true, true, false},
        {"gcp_iit", true, true, false},
        {"azure_msi", true, true, true},
        {"tpm_ek", true, true, false},
        {"spire_bundle", true, true, false},
        {"X509_CA", false, false, false},
        {"", false, false, false},
        {" x509_ca", false, false, false},
    };
    for (const auto& c : cases) {
        EnrollmentSourceType t(c.value);
        EXPECT_EQ(t.IsValid(), c.valid) << c.value;
        EXPECT_EQ(t.RequiresTrustAnchor(), c.anchor) << c.value;
        EXPECT_EQ(t.SupportsConfigFreeEnrollment(), c.configFree) << c.value;
    }

    std::vector<std::string> all;
    // The list must come out in this exact order, not merely contain the nine names.
    for (const auto& t : AllEnrollmentSourceTypes()) all.push_back(t.String());
    EXPECT_THAT(
        all, ::testing::ElementsAre("bootstrap_token", "x509_ca", "oidc_issuer", "aws_iid",
                                    "aws_iam", "gcp_iit", "azure_msi", "tpm_ek", "spire_bundle"));
}

// On a parse failure it records a test failure and returns a default Node, which the conversion
// treats as a missing value.
codec::Node Value(const char* json) {
    auto n = codec::ParseJSON(json);
    EXPECT_TRUE(n) << json;
    return n ? *n : codec::Node{};
}

// Identifiers are padded so every conversion exercises trimming; the minimal config {} and
// bindings [] pass, and network, interval and multiplier are left unset.
TrustAnchorSpec validSpec() {
    TrustAnchorSpec s;
    s.AnchorID = " corp-ca ";
    s.SourceType = " x509_ca\t";
    s.DisplayName = " Corp CA ";
    s.Config = Value("{}");
    s.ClaimBindings = Value("[]");
    return s;
}

// Each row changes one field of the valid spec, so the message shows which check runs first.
TEST(TrustAnchorSpec, ToTrustAnchorStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        void (*change)(TrustAnchorSpec&);
        const char* error;  // null: passes
    };
    const Case cases[] = {
        {"valid", [](TrustAnchorSpec&) {}, nullptr},
        {"blank anchor", [](TrustAnchorSpec& s) { s.AnchorID = " "; }, "anchor_id is required"},
        {"blank source", [](TrustAnchorSpec& s) { s.SourceType = "  "; },
         "source_type is required"},
        {"bootstrap", [](TrustAnchorSpec& s) { s.SourceType = "bootstrap_token"; },
         "source_type \"bootstrap_token\" does not take a trust anchor"},
        {"upper case", [](TrustAnchorSpec& s) { s.SourceType = " X509_CA "; },
         "source_type \"X509_CA\" does not take a trust anchor"},
        {"no config, no bindings",
         [](TrustAnchorSpec& s) {
             // With both cleared, only "config is required" appears, because config is checked
             // first.
             s.Config = {};
             s.ClaimBindings = {};
         },
         "config is required"},
        {"config list", [](TrustAnchorSpec& s) { s.Config = Value("[]"); },
         "config must be a JSON object"},
        {"no bindings", [](TrustAnchorSpec& s) { s.ClaimBindings = {}; },
         "claim_bindings is required (use [] to admit all claims, not recommended)"},
        {"bindings object", [](TrustAnchorSpec& s) { s.ClaimBindings = Value("{}"); },
         "claim_bindings must be a JSON array of {claim, op, value|values} clauses"},
        {"no unit", [](TrustAnchorSpec& s) { s.RevocationPollInterval = " 3600 "; },
         "invalid revocation_poll_interval \"3600\": durations need a unit, e.g. 3600s or 1h"},
        {"negative", [](TrustAnchorSpec& s) { s.RevocationPollInterval = "-5s"; },
         "revocation_poll_interval must not be negative: -5s"},
        {"under a second", [](TrustAnchorSpec& s) { s.RevocationPollInterval = "500ms"; },
         "revocation_poll_interval must be at least 1 second (got 500ms, which rounds down to 0)"},
        {"one second", [](TrustAnchorSpec& s) { s.RevocationPollInterval = "1s"; }, nullptr},
        {"grace 0", [](TrustAnchorSpec& s) { s.RevocationGraceMultiplier = 0; },
         "revocation_grace_multiplier must be >= 1"},
        {"grace 1", [](TrustAnchorSpec& s) { s.RevocationGraceMultiplier = 1; }, nullptr},
    };
    for (const auto& c : cases) {
        TrustAnchorSpec s = validSpec();
        c.change(s);
        // The same default network and fixed time are used for every row.
        auto r = s.ToTrustAnchor("net-default", timefmt::Time::FromUnix(1700000000));
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.what << ": " << errors::Text(r.error());
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(errors::Text(r.error()), c.error) << c.what;
        // Every conversion failure is plain, with no coded cause.
        EXPECT_EQ(errors::FindCoded(r.error()), nullptr) << c.what << ": a plain error";
    }

    // Identifiers come out trimmed, the display name as written.
    auto a = validSpec().ToTrustAnchor("net-default", timefmt::Time::FromUnix(1700000000));
    ASSERT_TRUE(a) << errors::Text(a.error());
    EXPECT_EQ(a->AnchorID, "corp-ca");
    EXPECT_EQ(a->SourceType, enrollment_source::X509CA);
    // The display name keeps its surrounding blanks, unlike the identifiers above.
    EXPECT_EQ(a->DisplayName, " Corp CA ");
    EXPECT_EQ(a->Config.bytes, "{}");
    EXPECT_EQ(a->ClaimBindings.bytes, "[]");
    EXPECT_FALSE(a->RevocationPollInterval);
    EXPECT_FALSE(a->RevocationGraceMultiplier);
}

// The file form an administrator writes, as YAML.
constexpr const char* kSpecYAML = R"(anchor_id: corp-ca
network_id: ""
source_type: x509_ca
display_name: Corp CA
config:
    trust_bundle: "-----BEGIN CERTIFICATE-----"
    allowed_sans:
        - "*.edge.example"
    max_chain_depth: 3
claim_bindings:
    - claim: subject.cn
      op: equals
      value: node-1
revocation_poll_interval: 24h
revocation_grace_multiplier: 3
)";

TEST(TrustAnchorSpec, ConvertsTheFileForm) {
    // The YAML is read into the spec record first; conversion is a separate step.
    auto spec = codec::FromYAML<TrustAnchorSpec>(kSpecYAML);
    ASSERT_TRUE(spec) << errors::Text(spec.error());
    auto now = timefmt::Time::FromUnix(1700000000);
    auto a = spec->ToTrustAnchor("net-default", now);
    ASSERT_TRUE(a) << errors::Text(a.error());
    EXPECT_EQ(a->AnchorID, "corp-ca");
    // network_id "" in the file takes the default.
    EXPECT_EQ(a->NetworkID, "net-default");
    EXPECT_EQ(a->SourceType, enrollment_source::X509CA);
    EXPECT_EQ(a->DisplayName, "Corp CA");
    // Keys ascending at every level, as a map is written.
    EXPECT_EQ(a->Config.bytes, R"({"allowed_sans":["*.edge.example"],"max_chain_depth":3,)"
                               R"("trust_bundle":"-----BEGIN CERTIFICATE-----"})");
    EXPECT_EQ(a->ClaimBindings.bytes, R"([{"claim":"subject.cn","op":"equals","value":"node-1"}])");
    EXPECT_EQ(a->RevocationPollInterval, std::chrono::hours(24));
    EXPECT_EQ(a->RevocationGraceMultiplier, 3);
    EXPECT_EQ(a->UpdatedAt, now);

    // Every key of the record is written, the absent multiplier as null.
    TrustAnchorSpec empty;
    // The spec record omits nothing: empty strings stay, the null nodes appear as null, and the
    // unset multiplier is written as null.
    EXPECT_EQ(*codec::ToJSON(empty),
              R"({"anchor_id":"","network_id":"","source_type":"","display_name":"",)"
              R"("config":null,"claim_bindings":null,"revocation_poll_interval":"",)"
              R"("revocation_grace_multiplier":null})");
}

TEST(TrustAnchorCodec, PollIntervalIsNanosecondsInJSONAndTextInYAML) {
    TrustAnchor a;
    a.AnchorID = "a1";
    a.SourceType = enrollment_source::OIDCIssuer;
    a.Config.bytes = R"({"issuer":"https://id.example"})";
    a.ClaimBindings.bytes = "[]";
    a.RevocationPollInterval = std::chrono::hours(1);
    a.UpdatedAt = timefmt::Time::FromUnix(1700000000);

    auto json = codec::ToJSON(a);
    ASSERT_TRUE(json);
    // The interval is written as integer nanoseconds (3600000000000 for 1h) and config is embedded
    // as raw JSON. The unset multiplier is omitted, and updated_at is written as UTC text.
    EXPECT_EQ(*json,
              R"({"anchor_id":"a1","network_id":"","source_type":"oidc_issuer","display_name":"",)"
              R"("config":{"issuer":"https://id.example"},"claim_bindings":[],)"
              R"("revocation_poll_interval":3600000000000,"updated_at":"2023-11-14T22:13:20Z"})");
    auto back = codec::FromJSON<TrustAnchor>(*json);
    ASSERT_TRUE(back) << errors::Text(back.error());
    // Decoding the JSON must restore an anchor equal to the original.
    EXPECT_EQ(*back, a);

    auto yaml = codec::ToYAML(a);
    ASSERT_TRUE(yaml);
    // YAML writes the same interval as duration text, "1h0m0s", and leaves out the unset
    // multiplier.
    EXPECT_THAT(*yaml, HasSubstr("revocation_poll_interval: 1h0m0s"));
    EXPECT_THAT(*yaml, HasSubstr("issuer: https://id.example"));
    EXPECT_THAT(*yaml, Not(HasSubstr("revocation_grace_multiplier")));
    auto fromYAML = codec::FromYAML<TrustAnchor>(*yaml);
    ASSERT_TRUE(fromYAML) << errors::Text(fromYAML.error());
    EXPECT_EQ(fromYAML->RevocationPollInterval, a.RevocationPollInterval);

    // With the interval unset, its key disappears from both JSON and YAML.
    a.RevocationPollInterval.reset();
    EXPECT_THAT(*codec::ToJSON(a), Not(HasSubstr("revocation_poll_interval")));
    EXPECT_THAT(*codec::ToYAML(a), Not(HasSubstr("revocation_poll_interval")));
}

TEST(TrustAnchorCodec, HugePollIntervalsSaturate) {
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* value;
        int64_t want;
    };
    // The maximum uint64 value and 1e30 clamp to the int64 maximum, -1e30 clamps to the minimum,
    // and in-range values pass unchanged.
    const Case cases[] = {
        {"18446744073709551615", kMax},
        {"1e30", kMax},
        {"-1e30", kMin},
        {"9223372036854775807", kMax},
        {"5000000000", 5000000000},
    };
    for (const auto& c : cases) {
        auto a = codec::FromJSON<TrustAnchor>(std::string(R"({"revocation_poll_interval":)") +
                                              c.value + "}");
        ASSERT_TRUE(a) << c.value << ": " << errors::Text(a.error());
        ASSERT_TRUE(a->RevocationPollInterval) << c.value;
        EXPECT_EQ(a->RevocationPollInterval->count(), c.want) << c.value;
    }
    // In JSON a duration string, a fractional number and a boolean are all rejected.
    for (const char* bad : {R"("1h")", "1.5", "true"}) {
        EXPECT_FALSE(codec::FromJSON<TrustAnchor>(std::string(R"({"revocation_poll_interval":)") +
                                                  bad + "}"))
            << bad;
    }
    // In YAML a bare number without a unit is rejected.
    auto yaml = codec::FromYAML<TrustAnchor>("revocation_poll_interval: 3600\n");
    ASSERT_FALSE(yaml);
}

}  // namespace
}  // namespace zelkora::types
