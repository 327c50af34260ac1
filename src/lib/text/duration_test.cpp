#include "lib/text/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelkora::text {
namespace {

constexpr int64_t kSec = 1'000'000'000;

TEST(ParseDuration, Accepts) {
    struct Case {
        const char* in;
        int64_t ns;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"0s", 0},
        {"90s", 90 * kSec},
        {"1h30m", 5400 * kSec},
        {"2.5m", 150 * kSec},
        {"-1.5h", -5400 * kSec},
        {"+5s", 5 * kSec},
        {".5s", kSec / 2},
        {"5.s", 5 * kSec},
        {"1h0m0s", 3600 * kSec},
        {"10ns", 10},
        {"1.5us", 1500},
        {"1.5\xc2\xb5s", 1500},  // micro sign
        {"1.5\xce\xbcs", 1500},  // Greek mu
        {"500ms", kSec / 2},
        {"1m1m", 120 * kSec},
        {"0.000000001s", 1},
        {"1.00000000000000000000001s", kSec},  // fraction digits beyond 64 bits are dropped
        {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
        {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        auto d = ParseDuration(c.in);
        ASSERT_TRUE(d) << c.in << ": " << errors::Text(d.error());
        EXPECT_EQ(*d, c.ns) << c.in;
    }
}

TEST(ParseDuration, Rejects) {
    struct Case {
        const char* in;
        const char* message;
    };
    const Case cases[] = {
        {"", R"(invalid duration "": empty text)"},
        {"5", R"(invalid duration "5": missing unit (one of ns, us, µs, ms, s, m, h))"},
        {"1h5", R"(invalid duration "1h5": missing unit (one of ns, us, µs, ms, s, m, h))"},
        {"5x", R"(invalid duration "5x": unknown unit "x" (use ns, us, µs, ms, s, m or h))"},
        {"5 s", R"(invalid duration "5 s": unknown unit " s" (use ns, us, µs, ms, s, m or h))"},
        {"1e3s", R"(invalid duration "1e3s": unknown unit "e" (use ns, us, µs, ms, s, m or h))"},
        {"s", R"(invalid duration "s": expected a number)"},
        {"-", R"(invalid duration "-": expected a number after the sign)"},
        {".s", R"(invalid duration ".s": expected digits around the decimal point)"},
        {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns": out of range)"},
        {"2562048h", R"(invalid duration "2562048h": out of range)"},
        {"99999999999999999999s", R"(invalid duration "99999999999999999999s": out of range)"},
        {"5000000h5000000h", R"(invalid duration "5000000h5000000h": out of range)"},
    };
    for (const auto& c : cases) {
        auto d = ParseDuration(c.in);
        ASSERT_FALSE(d) << c.in;
        EXPECT_EQ(errors::Text(d.error()), c.message);
    }
}

TEST(FormatDuration, Canonical) {
    struct Case {
        int64_t ns;
        const char* text;
    };
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {10, "10ns"},
        {1500, "1.5\xc2\xb5s"},
        {kSec / 2, "500ms"},
        {1100000, "1.1ms"},
        {kSec, "1s"},
        {1500000000, "1.5s"},
        {90 * kSec, "1m30s"},
        {3600 * kSec, "1h0m0s"},
        {5400 * kSec + 1, "1h30m0.000000001s"},
        {-90 * kSec, "-1m30s"},
        {-1, "-1ns"},
        {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
}

TEST(FormatDuration, ReadsBack) {
    for (const char* in : {"90s", "1h", "2.5m", "-1.5us", "36h0m0.25s", "999999999ns"}) {
        auto d = ParseDuration(in);
        ASSERT_TRUE(d) << in;
        auto again = ParseDuration(FormatDuration(*d));
        ASSERT_TRUE(again) << FormatDuration(*d);
        EXPECT_EQ(*again, *d) << in;
    }
    EXPECT_EQ(FormatDuration(*ParseDuration("90s")), "1m30s");
    EXPECT_EQ(FormatDuration(*ParseDuration("1h")), "1h0m0s");
}

}  // namespace
}  // namespace zelkora::text
