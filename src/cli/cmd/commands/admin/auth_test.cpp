#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/cmd/commands/admin/request.hpp"
#include "cli/cmd/utils/prerun.hpp"

namespace zelkora::commands::admin {
namespace {

using Auth = profile::AdminAuthConfig;

// A leaf with the authentication flags, parsed from `args`.
struct Leaf {
    outstream::StringWriter out, err;
    command::Command root{"app"};
    command::Command* leaf = nullptr;

    explicit Leaf(std::vector<std::string> args) {
        root.SetOut(out);
        root.SetErr(err);
        auto cmd = std::make_unique<command::Command>("leaf");
        cmd->Run = [](command::Command&, const std::vector<std::string>&) -> Err {
            return nullptr;
        };
        addAdminAuthFlags(*cmd);
        leaf = &root.AddCommand(std::move(cmd));
        args.insert(args.begin(), "leaf");
        Err e = root.Execute(context::Context::Background(), args);
        EXPECT_EQ(e, nullptr) << errors::Text(e);
    }
};

TEST(ResolveAdminAuth, FlagsOverTheProfileBlock) {
    const Auth block{"/keys/p.pem", "iss-p", "aud-p", "ops@p", "sub"};
    struct Case {
        const char* name;
        std::optional<Auth> profileBlock;  // none: no admin_auth block
        bool withProfile;
        std::vector<std::string> flags;
        Auth want;
    };
    const Case cases[] = {
        {"block alone", block, true, {}, block},
        {"block without a claim name",
         Auth{"k", "i", "a", "x", ""},
         true,
         {},
         Auth{"k", "i", "a", "x", "email"}},
        {"every flag wins",
         block,
         true,
         {"--key", "k2", "--iss", "i2", "--aud", "a2", "--actor", "x2", "--actor-claim", "c2"},
         Auth{"k2", "i2", "a2", "x2", "c2"}},
        // An empty flag leaves the profile's value; values are not trimmed.
        {"empty and blank flags",
         block,
         true,
         {"--actor-claim", "", "--iss", " spaced ", "--key="},
         Auth{"/keys/p.pem", " spaced ", "aud-p", "ops@p", "sub"}},
        {"profile without a block",
         std::nullopt,
         true,
         {"--aud", "a"},
         Auth{"", "", "a", "", "email"}},
        {"no profile", std::nullopt, false, {"--actor", "me"}, Auth{"", "", "", "me", "email"}},
    };
    for (const Case& c : cases) {
        Leaf l(c.flags);
        profile::Profile p;
        p.AdminAuth = c.profileBlock;
        EXPECT_EQ(resolveAdminAuth(*l.leaf, c.withProfile ? &p : nullptr), c.want) << c.name;
    }
}

TEST(ValidateAdminAuth, FirstFailedCheckInOrder) {
    const Auth ok{"k.pem", "iss", "aud", "me", "email"};
    struct Case {
        Auth auth;
        const char* message;  // empty: passes
        const char* hint;
    };
    const Case cases[] = {
        {ok, "", ""},
        {Auth{" \t", "", "", "", "sub"}, "--key must not be empty",
         "pass --key or set admin_auth.key_path in your profile"},
        {Auth{"k", "\n", "", "", ""}, "--iss must not be empty",
         "pass --iss or set admin_auth.issuer; it must match the orchestrator admin_auth.issuer"},
        {Auth{"k", "i", "\u00a0", "", ""}, "--aud must not be empty",
         "pass --aud or set admin_auth.audience; it must match the orchestrator "
         "admin_auth.audience"},
        {Auth{"k", "i", "a", "", "iss"}, "--actor must not be empty",
         "pass --actor or set admin_auth.actor (the operator identity recorded for audit)"},
        {Auth{"k", "i", "a", "x", "  "}, "--actor-claim must not be empty", ""},
        {Auth{"k", "i", "a", "x", "sub"},
         "--actor-claim \"sub\" would overwrite a standard JWT claim; reserved names: ath, aud, "
         "exp, iat, iss, jti, nbf, sub",
         ""},
        {Auth{"k", "i", "a", "x", "ath"},
         "--actor-claim \"ath\" would overwrite a standard JWT claim; reserved names: ath, aud, "
         "exp, iat, iss, jti, nbf, sub",
         ""},
        // The reserved test is exact: case and blanks make another name.
        {Auth{"k", "i", "a", "x", "Email"}, "", ""},
        {Auth{"k", "i", "a", "x", "SUB"}, "", ""},
        {Auth{"k", "i", "a", "x", " sub"}, "", ""},
    };
    for (const Case& c : cases) {
        Err err = validateAdminAuth(c.auth);
        if (!*c.message) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
            continue;
        }
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr) << c.message;
        EXPECT_EQ(coded->Code, errors::code::BadRequest);
        EXPECT_EQ(coded->Message, c.message);
        EXPECT_EQ(coded->Hint, c.hint);
    }
}

TEST(ReservedClaimList, SortedAndJoined) {
    EXPECT_EQ(reservedClaimList(), "ath, aud, exp, iat, iss, jti, nbf, sub");
}

TEST(WarnIfPlaintextEndpoint, OnlyPlainHTTPToOtherHosts) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://10.0.0.5:9010", "\"http://10.0.0.5:9010\""},
        {"HTTP://10.0.0.5", "\"http://10.0.0.5\""},
        {"http://LOCALHOST:9010", "\"http://LOCALHOST:9010\""},
        {"http://127.0.0.2:9010/api?x=1", "\"http://127.0.0.2:9010\""},
        {"http://admin:s3cret@orch.example:80/base", "\"http://orch.example:80\""},
        {"http://[2001:db8::1]:9010", "\"http://[2001:db8::1]:9010\""},
        {"http://localhost:9010", nullptr},
        {"http://127.0.0.1", nullptr},
        {"http://[::1]:9010", nullptr},
        {"https://10.0.0.5:9010", nullptr},
        {"ws://10.0.0.5", nullptr},
        {"http://", nullptr},
        {"http://h:bad", nullptr},  // does not parse
        {"", nullptr},
    };
    for (const auto& [endpoint, quoted] : cases) {
        Leaf l({});
        warnIfPlaintextEndpoint(*l.leaf, endpoint);
        std::string want;
        if (quoted) {
            want = std::string("warning: sending the admin token over plaintext http to ") +
                   quoted + "; use https so the credential is not exposed on the network\n";
        }
        EXPECT_EQ(l.err.str(), want) << endpoint;
        EXPECT_EQ(l.out.str(), "") << endpoint;
    }
}

TEST(ResolveProfileAuth, NeedsTheHooksProfile) {
    Leaf l({"--actor", "me"});
    auto none = resolveProfileAuth(*l.leaf);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(errors::FindCoded(none.error()), nullptr);
    EXPECT_EQ(errors::Text(none.error()),
              "profile configuration not found in context - this command requires a profile "
              "configuration");

    auto p = std::make_shared<profile::Profile>();
    p->Endpoint = "http://10.1.2.3:9010";
    p->AdminAuth = Auth{"k", "i", "a", "x", ""};
    l.leaf->SetContext(l.leaf->Context().WithValue(utils::kProfileKey, p));
    auto got = resolveProfileAuth(*l.leaf);
    ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
    EXPECT_EQ(got->Profile, p);
    EXPECT_EQ(got->Auth, (Auth{"k", "i", "a", "me", "email"}));
    EXPECT_NE(l.err.str().find("\"http://10.1.2.3:9010\""), std::string::npos) << l.err.str();
}

}  // namespace
}  // namespace zelkora::commands::admin
