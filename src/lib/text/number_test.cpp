#include "lib/text/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelkora::text {
namespace {

TEST(FormatFloat, Table) {
    struct Case {
        double v;
        char fmt;
        int prec;
        int bits;
        const char* want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // Shortest 'g': exponent form below 1e-4 and from 1e6 up.
        {1e6, 'g', -1, 64, "1e+06"},
        {1.5e-5, 'g', -1, 64, "1.5e-05"},
        {8080, 'g', -1, 64, "8080"},
        {0.25, 'g', -1, 64, "0.25"},
        {123456, 'g', -1, 64, "123456"},
        {1234567, 'g', -1, 64, "1.234567e+06"},
        {0.0001, 'g', -1, 64, "0.0001"},
        {1e100, 'g', -1, 64, "1e+100"},
        {0.1 + 0.2, 'g', -1, 64, "0.30000000000000004"},
        {0, 'g', -1, 64, "0"},
        {-0.0, 'g', -1, 64, "-0"},
        {-2.5, 'g', -1, 64, "-2.5"},
        {std::nan(""), 'g', -1, 64, "NaN"},
        {inf, 'g', -1, 64, "+Inf"},
        {-inf, 'f', -1, 64, "-Inf"},
        // Shortest 'f' and 'e'.
        {1e21, 'f', -1, 64, "1000000000000000000000"},
        {1.5e-7, 'f', -1, 64, "0.00000015"},
        {50, 'f', -1, 64, "50"},
        {1, 'e', -1, 64, "1e+00"},
        {123.456, 'e', -1, 64, "1.23456e+02"},
        // 32-bit shortest digits.
        {static_cast<double>(0.1f), 'g', -1, 32, "0.1"},
        {static_cast<double>(0.1f), 'g', -1, 64, "0.10000000149011612"},
        // Fixed precision.
        {3.14159, 'f', 2, 64, "3.14"},
        {3.14159, 'e', 3, 64, "3.142e+00"},
        {1.5, 'g', 5, 64, "1.5"},
        {123456, 'g', 3, 64, "1.23e+05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want)
            << c.v << " " << c.fmt << " " << c.prec;
    }
}

}  // namespace
}  // namespace zelkora::text
