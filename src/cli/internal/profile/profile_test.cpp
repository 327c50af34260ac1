#include "cli/internal/profile/profile.hpp"

#include <gtest/gtest.h>

namespace zelkora::profile {
namespace {

timefmt::Time At(int64_t unix_sec, int32_t offset = 0) {
    return timefmt::Time::FromUnix(unix_sec, 0, offset);
}

TEST(Profile, NewProfileFileHoldsDefaultsAndEmptySections) {
    Profile p = NewProfile();
    EXPECT_EQ(p.Endpoint, "http://localhost:9010");
    EXPECT_EQ(p.Timeout, "30s");
    EXPECT_FALSE(p.CreatedAt.IsZero());
    EXPECT_FALSE(p.UpdatedAt.IsZero());

    p.CreatedAt = timefmt::Time::FromUnix(1700000000, 500000000, 3600);
    p.UpdatedAt = At(1700000100);
    auto yaml = p.ToYAML();
    ASSERT_TRUE(yaml.has_value()) << errors::Text(yaml.error());
    EXPECT_EQ(*yaml,
              "endpoint: http://localhost:9010\n"
              "timeout: 30s\n"
              "auth: {}\n"
              "admin_auth: {}\n"
              "tls: {}\n"
              "created_at: 2023-11-14T23:13:20.5+01:00\n"
              "updated_at: 2023-11-14T22:15:00Z\n");
}

TEST(Profile, YAMLRoundTripAndReading) {
    Profile p;
    p.Description = "prod";
    p.Endpoint = "https://h:9010";
    p.Auth = AuthConfig{"tok_123"};
    p.AdminAuth = AdminAuthConfig{"/k.pem", "iss", "aud", "me", "sub"};
    p.TLS = TLSConfig{true};
    p.CreatedAt = At(1700000000, -18000);
    auto yaml = p.ToYAML();
    ASSERT_TRUE(yaml);
    auto back = FromYAML(*yaml);
    ASSERT_TRUE(back) << errors::Text(back.error());
    EXPECT_EQ(*back, p);
    EXPECT_EQ(back->CreatedAt.Offset(), -18000);

    // Unknown keys are ignored, missing ones leave fields empty or absent; nothing is filled in.
    auto sparse = FromYAML("endpoint: x\nextra: 1\ntls:\n    insecure: true\n");
    ASSERT_TRUE(sparse) << errors::Text(sparse.error());
    EXPECT_EQ(sparse->Endpoint, "x");
    EXPECT_EQ(sparse->Timeout, "");
    EXPECT_FALSE(sparse->Auth.has_value());
    ASSERT_TRUE(sparse->TLS.has_value());
    EXPECT_TRUE(sparse->TLS->Insecure);

    // A value of the wrong kind fails the read.
    for (const char* bad : {"tls: [1, 2]\n", "auth: text\n", "tls:\n    insecure: maybe\n",
                            "- a list\n", "endpoint: [\n"}) {
        auto r = FromYAML(bad);
        ASSERT_FALSE(r) << bad;
        auto coded = errors::FindCoded(r.error());
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(coded->Code, errors::code::ConfigurationError) << bad;
        EXPECT_EQ(coded->Component, "Profile");
        EXPECT_TRUE(errors::Text(r.error()).starts_with("failed to parse profile YAML: ")) << bad;
    }
}

TEST(Profile, JSONUsesFieldNamesAndWritesEveryField) {
    Profile p;
    p.Endpoint = "http://h:1";
    p.Auth = AuthConfig{"k"};
    auto json = codec::ToJSON(p);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              "{\"Description\":\"\",\"Endpoint\":\"http://h:1\",\"Timeout\":\"\","
              "\"Auth\":{\"APIKey\":\"k\"},\"AdminAuth\":null,\"TLS\":null,"
              "\"CreatedAt\":\"0001-01-01T00:00:00Z\",\"UpdatedAt\":\"0001-01-01T00:00:00Z\"}");
}

TEST(Profile, Validate) {
    struct Case {
        std::string endpoint, timeout, want;
    };
    const Case cases[] = {
        {"http://localhost:9010", "30s", ""},
        {"http://localhost:9010", "", ""},
        {"http://localhost:9010", "7d", ""},
        {"http://localhost:9010", "0s",
         "invalid profile configuration: timeout must be a valid duration string (e.g., '30s', "
         "'1m')"},
        {"http://", "30s", "invalid profile configuration: endpoint must be a valid URL"},
        {"localhost", "1m", "invalid profile configuration: endpoint must be a valid URL"},
        {"", "-5m",
         "invalid profile configuration:\nendpoint must be a valid URL\ntimeout must be a valid "
         "duration string (e.g., '30s', '1m')"},
    };
    for (const auto& c : cases) {
        Profile p;
        p.Endpoint = c.endpoint;
        p.Timeout = c.timeout;
        Err e = p.Validate();
        EXPECT_EQ(errors::Text(e), c.want) << c.endpoint << " " << c.timeout;
        if (e) {
            EXPECT_EQ(errors::FindCoded(e)->Code, errors::code::ValidationError);
        }
    }
}

TEST(Profile, MergeOverlaysSetValues) {
    Profile base;
    base.Description = "old";
    base.Endpoint = "https://a:1";
    base.Timeout = "10s";
    base.Auth = AuthConfig{"key-a"};
    base.TLS = TLSConfig{true};
    base.CreatedAt = At(1000);
    base.UpdatedAt = At(1000);

    Profile untouched = base;
    untouched.Merge(nullptr);
    EXPECT_EQ(untouched, base);

    // An overlay without a TLS section leaves the switch; empty texts change nothing.
    Profile overlay;
    overlay.Timeout = "45s";
    overlay.Auth = AuthConfig{""};
    overlay.AdminAuth = AdminAuthConfig{"", "iss", "", "", ""};
    Profile merged = base;
    merged.Merge(&overlay);
    EXPECT_EQ(merged.Description, "old");
    EXPECT_EQ(merged.Endpoint, "https://a:1");
    EXPECT_EQ(merged.Timeout, "45s");
    EXPECT_EQ(merged.Auth->APIKey, "key-a");
    ASSERT_TRUE(merged.AdminAuth.has_value());
    EXPECT_EQ(merged.AdminAuth->Issuer, "iss");
    EXPECT_TRUE(merged.TLS->Insecure);
    EXPECT_TRUE(merged.CreatedAt.Equal(At(1000)));
    EXPECT_TRUE(merged.UpdatedAt.After(At(1000)));

    // A TLS section holding false clears the switch.
    Profile secure;
    secure.TLS = TLSConfig{false};
    merged.Merge(&secure);
    EXPECT_FALSE(merged.TLS->Insecure);

    Profile bare;
    Profile with_key;
    with_key.Auth = AuthConfig{"k"};
    bare.Merge(&with_key);
    ASSERT_TRUE(bare.Auth.has_value());
    EXPECT_EQ(bare.Auth->APIKey, "k");
    EXPECT_FALSE(bare.TLS.has_value());
}

TEST(Profile, RedactedCopyMasksSecrets) {
    struct Case {
        std::string key, want;
    };
    const Case cases[] = {
        {"abcdefghijk", "abcd****...ijk"},  // 11 bytes
        {"abcdefghij", "tok_****"},         // 10 bytes
        {"a", "tok_****"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Profile p = NewProfile();
        p.Auth->APIKey = c.key;
        p.AdminAuth = AdminAuthConfig{"/keys/admin.pem", "iss", "aud", "alice", "sub"};
        auto r = p.RedactedCopy();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Auth->APIKey, c.want) << c.key;
        EXPECT_EQ(r->AdminAuth->KeyPath, "[redacted]");
        EXPECT_EQ(r->AdminAuth->Actor, "[redacted]");
        EXPECT_EQ(r->AdminAuth->Issuer, "iss");
        EXPECT_EQ(r->AdminAuth->Audience, "aud");
        EXPECT_EQ(r->AdminAuth->ActorClaim, "sub");
        EXPECT_EQ(p.Auth->APIKey, c.key);  // the original keeps its key
    }

    Profile empty_admin = NewProfile();
    auto r = empty_admin.RedactedCopy();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AdminAuth->KeyPath, "");
    EXPECT_EQ(r->AdminAuth->Actor, "");
}

TEST(Profile, RedactedEndpointMasksOnlyThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pass@host:9010", "http://user:xxxxx@host:9010"},
        {"https://u:p%40ss@h/base?x=1", "https://u:xxxxx@h/base?x=1"},
        {"http://user:@host", "http://user:xxxxx@host"},
        {"http://a:b@c@host", "http://a:xxxxx@host"},            // the last "@" ends the user info
        {"http://u:p@h:notaport", "http://u:xxxxx@h:notaport"},  // does not parse as a URL
        {"u:p@h", "u:xxxxx@h"},
        {"http://user@host", "http://user@host"},
        {"http://host:9010/p@th:x", "http://host:9010/p@th:x"},
        {"http://localhost:9010", "http://localhost:9010"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(RedactedEndpoint(in), want) << in;

    Profile p = NewProfile();
    p.Endpoint = "http://ops:hunter2@db.example:9010";
    EXPECT_EQ(p.RedactedCopy()->Endpoint, "http://ops:xxxxx@db.example:9010");
    EXPECT_EQ(p.Endpoint, "http://ops:hunter2@db.example:9010");
}

TEST(Profile, TimeoutAndAuthType) {
    Profile p;
    EXPECT_EQ(p.GetTimeout(), std::chrono::seconds(30));
    p.Timeout = "1m30s";
    EXPECT_EQ(p.GetTimeout(), std::chrono::seconds(90));
    p.Timeout = "7d";
    EXPECT_EQ(p.GetTimeout(), std::chrono::nanoseconds(0));

    EXPECT_EQ(p.GetAuthType(), "none");
    p.Auth = AuthConfig{""};
    EXPECT_EQ(p.GetAuthType(), "none");
    p.Auth->APIKey = "k";
    EXPECT_EQ(p.GetAuthType(), "api-key");
}

}  // namespace
}  // namespace zelkora::profile
