/*
 * Unit tests for the bootstrap-token helpers: shell quoting for the enroll line, the formatters
 * for uses and expiries, decoding a list answer whose times sit at the ends of 64-bit range, and
 * the whole-second rounding of tokenExpiry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cli/cmd/commands/admin/bootstraptoken.hpp"

namespace zelkora::commands::admin {
namespace {

// Letters, digits and -._:/,@%+= stay bare. Brackets, spaces, quotes, shell metacharacters,
// control characters and non-ASCII bytes wrap the whole string in single quotes, and each embedded
// quote becomes '"'"'.
TEST(ShellQuote, MatchesPosixQuotingOfPythonShlex) {
    // Expected outputs are those of shlex.quote.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"zbt_AbC-09.x_y", "zbt_AbC-09.x_y"},
        {"http://10.0.0.5:9010/a,b@c%d+e=f", "http://10.0.0.5:9010/a,b@c%d+e=f"},
        {"http://[::1]:9010", "'http://[::1]:9010'"},
        {"a b", "'a b'"},
        {"it's", R"('it'"'"'s')"},
        {"'", R"(''"'"'')"},
        {"x; rm -rf ~ $(id) `id` \"q\"", "'x; rm -rf ~ $(id) `id` \"q\"'"},
        {"tab\there\nline", "'tab\there\nline'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(shellQuote(in), want) << in;
}

TEST(TokenCells, UsesMaximaAndExpiries) {
    EXPECT_EQ(usesString(3, 10), "3/10");
    EXPECT_EQ(usesString(3, std::nullopt), "3/unlimited");
    // A maximum of 0 prints as 0, not as unlimited; only a missing maximum reads unlimited.
    EXPECT_EQ(usesString(0, 0), "0/0");
    EXPECT_EQ(maxUsesString(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(unixOrNever(std::nullopt), "never");
    EXPECT_EQ(unixOrNever(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(unixOrNever(1741064767), "2025-03-04T05:06:07Z");
}

// A list answer with its times at the ends of the 64-bit range decodes and shows (the sanitizer
// build checks every step on the way).
TEST(TokenCells, ListAnswerAtTheEndsOfTheRange) {
    // The first token has the smallest int64 as created_at and one above it as revoked_at; the
    // second expires at -1, one second before the epoch.
    auto answer = bootstrapTokenListing::Read(
        R"({"tokens":[{"token_id":"t1","key_prefix":"k","network_id":"n",)"
        R"("created_at":-9223372036854775808,"expires_at":9223372036854775807,)"
        R"("use_count":0,"revoked_at":-9223372036854775807},)"
        R"({"token_id":"t2","key_prefix":"k","network_id":"n",)"
        R"("created_at":9223372036854775806,"expires_at":-1,"use_count":0}]})");
    ASSERT_TRUE(answer) << errors::Text(answer.error());
    std::vector<listedBootstrapToken> tokens;
    // The callback returns null to go on, and ForEach must itself end with no error.
    ASSERT_EQ(answer->ForEach([&](const listedBootstrapToken& t) -> errors::Err {
        tokens.push_back(t);
        return nullptr;
    }),
              nullptr);
    ASSERT_EQ(tokens.size(), 2u);
    const auto& a = tokens[0];
    const auto& b = tokens[1];
    EXPECT_EQ(formatUnix(a.CreatedAt), "-292277022657-01-27T08:29:52Z");
    EXPECT_EQ(unixOrNever(a.ExpiresAt), "292277026596-12-04T15:30:07Z");
    EXPECT_EQ(unixOrNever(a.RevokedAt), "-292277022657-01-27T08:29:53Z");
    EXPECT_EQ(formatUnix(b.CreatedAt), "292277026596-12-04T15:30:06Z");
    EXPECT_EQ(unixOrNever(b.ExpiresAt), "1969-12-31T23:59:59Z");
}

TEST(TokenExpiry, WholeSecondsOfTheInstant) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    constexpr int64_t kNow = 1741000000;
    struct Case {
        int32_t nowNanos;
        nanoseconds span;
        int64_t want;
    };
    // Each case adds span to kNow plus nowNanos: .5s and 999ms make 1.499s, so kNow+1.
    // nanoseconds::max is 9223372036.854775807s, and with .999999999s more the whole seconds come
    // to 9223372037.
    const Case cases[] = {
        {500'000'000, milliseconds(999), kNow + 1},
        {500'000'000, milliseconds(1999), kNow + 2},
        {500'000'000, milliseconds(499), kNow},
        {500'000'000, milliseconds(500), kNow + 1},
        {0, milliseconds(999), kNow},
        {999'999'999, nanoseconds(1), kNow + 1},
        {500'000'000, hours(24), kNow + 86400},
        // The largest span: no overflow on the way.
        {999'999'999, nanoseconds::max(), kNow + 9223372037},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenExpiry(timefmt::Time::FromUnix(kNow, c.nowNanos), c.span), c.want)
            << c.nowNanos << " + " << c.span.count() << "ns";
    }
}

}  // namespace
}  // namespace zelkora::commands::admin
