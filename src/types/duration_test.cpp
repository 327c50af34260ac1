/*
 * Checks Duration's canonical text and how it is coded inside HealthCheckConfig, whose deadline
 * and interval are Durations. The text test builds each case from a chrono literal, so it also
 * exercises the implicit span constructor, and it confirms that Span returns the same nanosecond
 * count. The JSON and YAML tests decode text, compare it with chrono spans, encode it again, and
 * list inputs that must fail.
 */
#include "types/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "types/job.hpp"

namespace zelkora::types {
namespace {

using namespace std::chrono_literals;

TEST(Duration, CanonicalText) {
    struct Case {
        Duration d;
        std::string want;
    };
    // The cases show fractions of a second ("1.5s"), the micro sign for microseconds, a leading
    // minus for negative spans, and zero lower units after the largest one ("1h0m0s").
    const std::vector<Case> cases = {
        {90s, "1m30s"},   {1h, "1h0m0s"},   {1500ms, "1.5s"},
        {500ms, "500ms"}, {10ns, "10ns"},   {1us, "1\u00b5s"},
        {0s, "0s"},       {-90s, "-1m30s"}, {1h + 30min, "1h30m0s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.String(), c.want);
        EXPECT_EQ(c.d.Span(), std::chrono::nanoseconds(c.d.ns));
    }
}

// The health check holds one Duration that is always written and one left out when zero.
TEST(Duration, JSON) {
    // "2.5m" is read as 150 seconds and written back as "2m30s".
    auto hc = codec::FromJSON<HealthCheckConfig>(R"({"deadline":"90s","interval":"2.5m"})");
    ASSERT_TRUE(hc.has_value()) << errors::Text(hc.error());
    EXPECT_EQ(hc->Deadline, Duration(90s));
    EXPECT_EQ(hc->Interval, Duration(150s));
    EXPECT_EQ(codec::ToJSON(*hc).value(), R"({"deadline":"1m30s","interval":"2m30s"})");
    EXPECT_EQ(codec::ToJSON(HealthCheckConfig{}).value(), R"({"deadline":"0s"})");

    // A bare "0" needs no unit, unlike "5" below.
    auto zero = codec::FromJSON<HealthCheckConfig>(R"({"deadline":"0"})");
    ASSERT_TRUE(zero.has_value()) << errors::Text(zero.error());
    EXPECT_EQ(zero->Deadline.ns, 0);

    // Each of these is rejected: a JSON number, a nonzero value without a unit, an unknown unit,
    // and a boolean.
    for (const char* bad : {R"({"deadline":90})", R"({"deadline":"5"})", R"({"deadline":"5y"})",
                            R"({"deadline":true})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(codec::FromJSON<HealthCheckConfig>(bad).has_value());
    }
    // A JSON number fails with the reader's own mismatch, not the duration parser.
    auto number = codec::FromJSON<HealthCheckConfig>(R"({"deadline":90})");
    EXPECT_NE(errors::Text(number.error()).find("cannot unmarshal"), std::string::npos)
        << errors::Text(number.error());
}

TEST(Duration, YAML) {
    auto hc = codec::FromYAML<HealthCheckConfig>("deadline: 90s\ninterval: 1h\n");
    ASSERT_TRUE(hc.has_value()) << errors::Text(hc.error());
    EXPECT_EQ(hc->Deadline, Duration(90s));
    EXPECT_EQ(codec::ToYAML(*hc).value(), "deadline: 1m30s\ninterval: 1h0m0s\n");

    // Any scalar is read as text: 0 is zero, 5 has no unit.
    auto zero = codec::FromYAML<HealthCheckConfig>("deadline: 0\n");
    ASSERT_TRUE(zero.has_value()) << errors::Text(zero.error());
    EXPECT_EQ(zero->Deadline.ns, 0);
    // A sequence is not a scalar, so there is no text to read.
    EXPECT_FALSE(codec::FromYAML<HealthCheckConfig>("deadline: 5\n").has_value());
    EXPECT_FALSE(codec::FromYAML<HealthCheckConfig>("deadline: [1]\n").has_value());
}

}  // namespace
}  // namespace zelkora::types
