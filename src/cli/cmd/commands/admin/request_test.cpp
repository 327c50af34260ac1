// The admin request against the end-to-end suite's fake orchestrator, which verifies every
// admin token it receives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/commands/admin/testdata/keys.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "client/testdata/fake_orchestrator.hpp"

// Scripted answers name only the fields a case sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::commands::admin {
namespace {

using client::testing::Answer;
using client::testing::FakeOrchestrator;
using client::testing::Recorded;

// The ath claim the fake must report for a request with no body; the PUT test checks that a body
// gives a different value.
constexpr const char* kEmptyDigest = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";

}  // namespace

// The answer record of these tests.
struct Echo {
    std::string status;
};

}  // namespace zelkora::commands::admin

namespace zelkora::codec {
// Registers Echo with the codec, so decodeInto can fill status from the answer's "status" member.
template <>
struct Record<commands::admin::Echo> {
    static constexpr auto fields = std::tuple{
        field("Status", &commands::admin::Echo::status).json("status"),
    };
};
}  // namespace zelkora::codec

namespace zelkora::commands::admin {
namespace {

// One key and one fake orchestrator serve the whole suite, since making a key runs openssl; each
// test resets the fake and registers the admin key again, so routes and recorded requests from one
// test never reach the next.
class AdminRequestTest : public ::testing::Test {
protected:
    // The key is made first because the fake is given its public PEM in SetUp; the fake is started
    // last.
    static void SetUpTestSuite() {
        keys_ = new testdata::KeyDir();
        keyPath_ = keys_->P256("admin.pem");
        // P256 returns an empty path when the openssl command fails.
        ASSERT_FALSE(keyPath_.empty()) << "openssl could not make a key";
        publicPEM_ = keys_->PublicPEM(keyPath_);
        fake_ = new FakeOrchestrator();
        // Start reports failure as text, so the empty string means the fake is up.
        ASSERT_EQ(fake_->Start(), "");
    }
    static void TearDownTestSuite() {
        delete fake_;
        delete keys_;
    }
    // Each test starts from an empty fake, then registers the public key with the same issuer and
    // audience that auth_ uses, so tokens verify unless a test registers other values.
    void SetUp() override {
        ASSERT_EQ(fake_->Reset(), nullptr);
        ASSERT_EQ(fake_->AdminAuth(publicPEM_, "zelkora-demo", "zelkora-admin"), nullptr);
        profile_.Endpoint = fake_->URL();
        // An API key is set on purpose, so tests can check that it never reaches the wire on an
        // admin request.
        profile_.Auth = profile::AuthConfig{"zk_live_secret"};
    }

    // Goes through doAdminRequest with the fixture's env, context and auth; a non-null p replaces
    // the fixture profile.
    Err Send(std::string_view method, std::string_view path, std::string_view body = "",
             const Decoder& decode = nullptr, Retry retry = Retry::Allowed,
             const profile::Profile* p = nullptr) {
        return doAdminRequest(env_, ctx_, p ? p : &profile_, auth_, method, path, body, decode,
                              retry);
    }

    // An answer served once, before the scripted routes; the empty text when it took.
    static std::string ScriptOnce(const std::string& method, const std::string& path, int status,
                                  const std::string& body) {
        // times 1 and first true make the fake serve this answer once, ahead of the routes set by
        // Script, so a following attempt reaches the scripted route; raw passes the body as
        // literal text.
        codec::Node spec = codec::Node::Object();
        spec.add("method", codec::Node::String(method));
        spec.add("path", codec::Node::String(path));
        spec.add("status", codec::Node::Int(status));
        spec.add("raw", codec::Node::String(body));
        spec.add("times", codec::Node::Int(1));
        spec.add("first", codec::Node::Bool(true));
        net::Request req;
        req.method = "POST";
        req.url = *net::Url::Parse(fake_->URL() + "/__fake/routes");
        req.body = *codec::WriteJSON(spec);
        auto resp = net::Transport().RoundTrip(context::Context::Background(), req);
        if (!resp) return errors::Text(resp.error());
        // A 201 means the fake stored the route; any other status returns its body as the failure
        // text, and a transport failure returns its message.
        return resp->status == 201 ? "" : resp->body;
    }

    // The requests the fake recorded since the last Reset, in arrival order; a failed fetch marks
    // the test failed and yields none.
    std::vector<Recorded> Received() {
        auto r = fake_->Requests();
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::vector<Recorded>{};
    }

    // The claims the fake decoded for each request, in order (null for a refused token).
    std::vector<codec::Node> Claims() {
        // Reads the fake's raw request log and keeps each entry's claims member, one per recorded
        // request.
        auto text = fake_->RawGet("/__fake/requests");
        EXPECT_TRUE(text.has_value());
        auto doc = codec::ParseJSON(text ? *text : "[]");
        std::vector<codec::Node> out;
        for (const auto& r : doc->items) out.push_back(*r.find("claims"));
        return out;
    }

    // -1 marks a missing claim, so if both exp and iat were missing their difference would be 0,
    // never 300.
    static int64_t Int(const codec::Node& claims, const char* key) {
        const codec::Node* n = claims.find(key);
        return n ? n->i : -1;
    }
    // "<absent>" marks a missing claim and stays distinct from any real value, the empty text
    // included.
    static std::string Text(const codec::Node& claims, const char* key) {
        const codec::Node* n = claims.find(key);
        return n ? n->s : "<absent>";
    }

    static FakeOrchestrator* fake_;
    static testdata::KeyDir* keys_;
    static std::string keyPath_;
    static std::string publicPEM_;

    Env env_;
    context::Context ctx_ = context::Context::Background();
    profile::Profile profile_;
    // Built from keyPath_, which SetUpTestSuite has already set, because gtest constructs each
    // fixture object after the suite setup.
    profile::AdminAuthConfig auth_{keyPath_, "zelkora-demo", "zelkora-admin", "ops@example.com",
                                   "email"};
};

FakeOrchestrator* AdminRequestTest::fake_ = nullptr;
testdata::KeyDir* AdminRequestTest::keys_ = nullptr;
std::string AdminRequestTest::keyPath_;
std::string AdminRequestTest::publicPEM_;

TEST_F(AdminRequestTest, GetWithoutBodyIsBoundToEmptyInput) {
    ASSERT_EQ(
        fake_->Script(
            {.method = "GET", .path = "/api/v1/admin/trust-anchors", .body = R"({"status":"ok"})"}),
        nullptr);
    // A verbose run changes nothing: admin requests are never dumped.
    ctx_ = ctx_.WithValue(utils::kVerboseKey, std::make_shared<bool>(true));
    Echo echo;
    ::testing::internal::CaptureStdout();
    // The query is sent as written, plus sign included, and a GET sends no body, so the token's
    // ath must be the empty-body value.
    Err err = Send("GET", "/api/v1/admin/trust-anchors?network_id=a+b", "", decodeInto(echo));
    std::string dumped = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    EXPECT_EQ(echo.status, "ok");
    EXPECT_EQ(dumped, "");

    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/api/v1/admin/trust-anchors?network_id=a+b");
    EXPECT_EQ(got[0].body, "");
    EXPECT_EQ(got[0].Header("Content-Type"), "");
    // The admin token takes the place of the API key as the bearer credential.
    EXPECT_TRUE(got[0].Header("Authorization").starts_with("Bearer ey"));
    // The profile's API key goes nowhere.
    for (const auto& [name, value] : got[0].headers) {
        EXPECT_EQ(value.find("zk_live_secret"), std::string::npos) << name;
    }
    auto claims = Claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(Text(claims[0], "ath"), kEmptyDigest);
    EXPECT_EQ(Text(claims[0], "email"), "ops@example.com");
    // Exactly six claims; an extra or dropped claim fails here.
    EXPECT_EQ(claims[0].members.size(), 6u);
}

TEST_F(AdminRequestTest, PutSendsTheHashedBytesExactly) {
    ASSERT_EQ(fake_->Script({.method = "PUT",
                             .path = "/api/v1/admin/trust-anchors",
                             .body = R"({"status":"stored"})"}),
              nullptr);
    // The odd spacing, the trailing blank and 1.50 check that the body goes out byte for byte and
    // is not re-encoded, since ath is bound to these exact bytes.
    const std::string body = R"({"anchor_id":"a1","config":{"b":1.50,"a":[]}} )";
    Echo echo;
    Err err = Send("PUT", "/api/v1/admin/trust-anchors", body, decodeInto(echo));
    ASSERT_EQ(err, nullptr) << errors::Text(err);
    EXPECT_EQ(echo.status, "stored");
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, body);
    EXPECT_EQ(got[0].Header("Content-Type"), "application/json; charset=utf-8");
    auto claims = Claims();
    ASSERT_EQ(claims.size(), 1u);
    // The token is valid for 300 seconds from iat.
    EXPECT_EQ(Int(claims[0], "exp") - Int(claims[0], "iat"), 300);
    EXPECT_NE(Text(claims[0], "ath"), kEmptyDigest);
}

TEST_F(AdminRequestTest, RetryResendsTheSameTokenAndBodyUnlessDisabled) {
    for (Retry retry : {Retry::Allowed, Retry::Disabled}) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        ASSERT_EQ(fake_->AdminAuth(publicPEM_, "zelkora-demo", "zelkora-admin"), nullptr);
        const std::string path = "/api/v1/admin/nodes/n1/drain";
        ASSERT_EQ(fake_->Script({.method = "POST", .path = path, .body = "{}"}), nullptr);
        // The once-only 503 comes first, so an allowed retry reaches the scripted 200 route, while
        // a disabled retry stops at the 503.
        ASSERT_EQ(ScriptOnce("POST", path, 503, R"({"code":"SERVICE_UNAVAILABLE"})"), "");
        Err err = Send("POST", path, R"({"reason":"r"})", nullptr, retry);
        auto got = Received();
        if (retry == Retry::Disabled) {
            ASSERT_EQ(got.size(), 1u);
            auto coded = errors::FindCoded(err);
            ASSERT_NE(coded, nullptr);
            EXPECT_EQ(coded->Code, errors::code::ServiceUnavailable);
            continue;
        }
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        ASSERT_EQ(got.size(), 2u);
        // The retry sends the same signed token and the same body, so the ath claim still matches;
        // only the request id changes between attempts.
        EXPECT_EQ(got[0].Header("Authorization"), got[1].Header("Authorization"));
        EXPECT_EQ(got[0].body, R"({"reason":"r"})");
        EXPECT_EQ(got[1].body, got[0].body);
        EXPECT_NE(got[0].Header("X-Request-Id"), got[1].Header("X-Request-Id"));
    }
}

// Registering another issuer makes the fake refuse the token auth_ signs; the error must be the
// orchestrator's own coded answer, and the single request shows that a refusal is not retried.
TEST_F(AdminRequestTest, RefusedTokenIsTheOrchestratorsCodedError) {
    ASSERT_EQ(fake_->AdminAuth(publicPEM_, "another-issuer", "zelkora-admin"), nullptr);
    ASSERT_EQ(fake_->Script({.method = "DELETE", .path = "/api/v1/admin/trust-anchors/a1"}),
              nullptr);
    Err err = Send("DELETE", "/api/v1/admin/trust-anchors/a1");
    auto coded = errors::FindCoded(err);
    ASSERT_NE(coded, nullptr) << errors::Text(err);
    EXPECT_EQ(coded->Code, errors::code::AuthIssuer);
    EXPECT_EQ(coded->HTTPStatus, 401);
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(AdminRequestTest, FailuresBeforeAnythingIsSent) {
    profile::Profile blank = profile_;
    // An endpoint of only whitespace counts as no endpoint.
    blank.Endpoint = " \t";
    profile::AdminAuthConfig noIssuer = auth_;
    noIssuer.Issuer = "";
    profile::AdminAuthConfig missingKey = auth_;
    missingKey.KeyPath = keys_->Path("missing.pem");
    // A context canceled before the call must give RequestCanceled without sending anything.
    context::Context canceled = ctx_.WithCancel();
    canceled.Cancel();
    struct Case {
        const char* name;
        const profile::Profile* p;  // null: no profile at all
        const profile::AdminAuthConfig* auth;
        const char* method;
        errors::ErrorCode code;
        std::string text;
        const context::Context* ctx = nullptr;
    };
    const Case cases[] = {
        {"no profile", nullptr, &auth_, "GET", errors::code::ConfigurationError,
         "no orchestrator endpoint configured"},
        {"blank endpoint", &blank, &auth_, "GET", errors::code::ConfigurationError,
         "no orchestrator endpoint configured"},
        // The settings are checked before the key file is read.
        {"settings", &profile_, &noIssuer, "GET", errors::code::BadRequest,
         "--iss must not be empty"},
        {"key", &profile_, &missingKey, "GET", errors::code::UnknownError,
         "load admin signing key: open " + missingKey.KeyPath + ": no such file or directory"},
        {"method", &profile_, &auth_, "PATCH", errors::code::InternalError,
         "unsupported admin method \"PATCH\""},
        {"canceled", &profile_, &auth_, "GET", errors::code::RequestCanceled, "", &canceled},
    };
    for (const Case& c : cases) {
        Err err = doAdminRequest(env_, c.ctx ? *c.ctx : ctx_, c.p, *c.auth, c.method,
                                 "/api/v1/admin/trust-anchors", "", nullptr);
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr) << c.name;
        EXPECT_EQ(coded->Code, c.code) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(errors::Text(err), c.text) << c.name;
        }
        // Both endpoint failures carry the same hint.
        if (c.code == errors::code::ConfigurationError) {
            EXPECT_EQ(coded->Hint, "pass --endpoint or set an endpoint in your profile");
        }
    }
    // Every case failed before any request reached the fake.
    EXPECT_EQ(Received().size(), 0u);
}

TEST(AdminHTTPConfig, ProfileSettingsWithTheTokenInsteadOfTheAPIKey) {
    struct Case {
        std::string timeout;
        std::chrono::nanoseconds want;
    };
    // Empty, zero, negative and unparsable timeouts fall back to 30 seconds; 1m30s gives 90
    // seconds.
    const Case cases[] = {
        {"45s", std::chrono::seconds(45)}, {"2d", std::chrono::seconds(30)},
        {"", std::chrono::seconds(30)},    {"0s", std::chrono::seconds(30)},
        {"-5s", std::chrono::seconds(30)}, {"1m30s", std::chrono::seconds(90)},
    };
    for (const Case& c : cases) {
        profile::Profile p;
        p.Endpoint = " http://orch:9010/ ";
        p.Timeout = c.timeout;
        p.Auth = profile::AuthConfig{"zk_live_secret"};
        p.TLS = profile::TLSConfig{true};
        http::Config cfg = adminHTTPConfig(p, "tok", Retry::Allowed);
        EXPECT_EQ(cfg.Timeout, c.want) << c.timeout;
        // The endpoint is passed through untrimmed, blanks included.
        EXPECT_EQ(cfg.BaseURL, " http://orch:9010/ ");
        // Exactly one retry, which only Retry::Disabled turns off, as the last case checks.
        EXPECT_EQ(cfg.RetryCount, 1);
        EXPECT_FALSE(cfg.DisableRetry);
        EXPECT_TRUE(cfg.InsecureSkipVerify);
        EXPECT_FALSE(cfg.Debug);
        // No extra headers, and the credentials give the token, so the profile's API key is not
        // carried over.
        EXPECT_TRUE(cfg.Headers.empty());
        ASSERT_NE(cfg.Credentials, nullptr);
        auto creds = cfg.Credentials->Retrieve(context::Context::Background());
        ASSERT_TRUE(creds.has_value());
        EXPECT_EQ(creds->Token, "tok");
    }
    // A profile with no TLS block leaves certificate verification on.
    profile::Profile plain;
    plain.Endpoint = "https://orch";
    http::Config cfg = adminHTTPConfig(plain, "tok", Retry::Disabled);
    EXPECT_TRUE(cfg.DisableRetry);
    EXPECT_FALSE(cfg.InsecureSkipVerify);
}

}  // namespace
}  // namespace zelkora::commands::admin
