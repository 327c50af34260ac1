/*
 * Tests RFC 3339 parsing and writing against Time. It covers round trips that keep the offset and
 * trim fractions, and instants compared across offsets. It also covers the zero time, the table
 * and clock forms, rejected inputs with their messages, saturation at the ends of the 64-bit
 * range, and carrying of out-of-range civil fields.
 */
#include "lib/timefmt/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace zelkora::timefmt {
namespace {

TEST(RFC3339, RoundTripKeepsOffsetAndTrimsFraction) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each input is parsed and written back. The outputs show +00:00 becoming Z, zero fractions
    // vanishing and digits past the ninth dropped.
    const Case cases[] = {
        {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30Z"},
        {"2024-03-01T10:20:30+00:00", "2024-03-01T10:20:30Z"},
        {"2024-03-01T10:20:30.500000+02:00", "2024-03-01T10:20:30.5+02:00"},
        {"2024-03-01T10:20:30.000000000-07:30", "2024-03-01T10:20:30-07:30"},
        {"2024-02-29T23:59:59.123456789+14:00", "2024-02-29T23:59:59.123456789+14:00"},
        {"2024-03-01T10:20:30.1234567891234Z", "2024-03-01T10:20:30.123456789Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
    };
    for (const auto& c : cases) {
        auto t = ParseRFC3339(c.in);
        ASSERT_TRUE(t) << c.in << ": " << errors::Text(t.error());
        EXPECT_EQ(FormatRFC3339(*t), c.out) << c.in;
    }
}

TEST(RFC3339, Instants) {
    auto a = ParseRFC3339("2024-03-01T12:00:00+02:00");
    auto b = ParseRFC3339("2024-03-01T10:00:00Z");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Equal(*b));
    EXPECT_FALSE(*a == *b);  // same instant, other offset
    EXPECT_EQ(a->Offset(), 7200);
    // 2024-03-01T10:00Z is 1709287200 seconds after 1970. a holds the same instant, so Equal holds
    // while == fails on the offset.
    EXPECT_EQ(b->Unix(), 1709287200);
    EXPECT_EQ(FormatRFC3339(Time::FromUnix(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatRFC3339(Time::FromUnix(-1, 250000000)), "1969-12-31T23:59:59.25Z");
    EXPECT_EQ(FormatRFC3339(a->UTC()), "2024-03-01T10:00:00Z");
    // Ninety seconds in nanoseconds: Add then Sub gives the same count back.
    EXPECT_EQ(a->Add(90'000'000'000).Sub(*a), 90'000'000'000);
    // One nanosecond back borrows a second, so 12:00:00 becomes 11:59:59.999999999.
    EXPECT_EQ(FormatRFC3339(a->Add(-1)), "2024-03-01T11:59:59.999999999+02:00");
    // Whole seconds: the fraction is cut, never rounded up into the next second.
    EXPECT_EQ(FormatRFC3339Seconds(a->Add(-1)), "2024-03-01T11:59:59+02:00");
    EXPECT_EQ(FormatRFC3339Seconds(Time{}), "0001-01-01T00:00:00Z");
    // Years outside 0..9999 and offsets with seconds.
    EXPECT_EQ(FormatRFC3339(Time::FromUnix(253402300800)), "10000-01-01T00:00:00Z");
    EXPECT_EQ(FormatTable(Time::FromUnix(253402300800)), "10000-01-01 00:00:00");
    // This is 731 days (365 + 366 for leap year 0) before 0001-01-01, so the year is -1 and is
    // written with its sign.
    EXPECT_EQ(FormatRFC3339(Time::FromUnix(-62198755200)), "-0001-01-01T00:00:00Z");
    // -3661 seconds is 01:01:01 west of UTC. The written offset drops the seconds, while the clock
    // moves back the full 3661 seconds, to 22:58:59.
    EXPECT_EQ(FormatRFC3339(Time::FromUnix(0).In(-3661)), "1969-12-31T22:58:59-01:01");
    std::string appended = "at ";
    AppendRFC3339(appended, Time::FromUnix(-1, 250000000));
    EXPECT_EQ(appended, "at 1969-12-31T23:59:59.25Z");
}

TEST(RFC3339, ZeroTime) {
    Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
    EXPECT_EQ(FormatTable(zero), "0001-01-01 00:00:00");
    // The zero instant is zero at any offset; one nanosecond later is not.
    EXPECT_TRUE(zero.In(3600).IsZero());
    EXPECT_FALSE(zero.Add(1).IsZero());
    auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->IsZero());
    EXPECT_EQ(*parsed, zero);
    // Nanoseconds since 1970 do not fit 64 bits for year 1: they saturate.
    EXPECT_EQ(zero.UnixNano(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(zero.Sub(Time::FromUnix(0)), std::numeric_limits<int64_t>::min());
}

TEST(RFC3339, TableFormUsesOwnOffset) {
    auto t = ParseRFC3339("2024-03-01T23:30:05.75-05:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(FormatTable(*t), "2024-03-01 23:30:05");
    EXPECT_EQ(FormatTable(t->UTC()), "2024-03-02 04:30:05");
}

TEST(RFC3339, ClockFormUsesOwnOffset) {
    // Local time never enters: the zone of the process is set far from the offset.
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    auto t = ParseRFC3339("2025-03-03T08:15:00.9+02:00");
    ASSERT_TRUE(t);
    // The clock shows the time in the parsed offset, and the fraction .9 is not rounded into the
    // next second.
    EXPECT_EQ(FormatClock(*t), "08:15:00");
    EXPECT_EQ(FormatClock(t->UTC()), "06:15:00");
}

TEST(RFC3339, Failures) {
    // Each text fails for a different reason: missing parts, a space for T, an empty fraction,
    // fields out of range, a 24-hour offset, an offset without a colon, trailing text and a
    // two-digit year.
    const char* bad[] = {
        "",
        "2024-03-01",
        "2024-03-01T10:20:30",
        "2024-03-01 10:20:30Z",
        "2024-03-01T10:20:30.Z",
        "2024-13-01T10:20:30Z",
        "2023-02-29T10:20:30Z",
        "2024-03-01T24:00:00Z",
        "2024-03-01T10:60:00Z",
        "2024-03-01T10:20:60Z",
        "2024-03-01T10:20:30+24:00",
        "2024-03-01T10:20:30+0200",
        "2024-03-01T10:20:30Zjunk",
        "24-03-01T10:20:30Z",
    };
    for (const char* s : bad) {
        auto t = ParseRFC3339(s);
        ASSERT_FALSE(t) << s;
        // The message must hold the input in double quotes, even when the input is empty.
        EXPECT_NE(errors::Text(t.error()).find(std::string("\"") + s + "\""), std::string::npos)
            << errors::Text(t.error());
    }
    EXPECT_EQ(errors::Text(ParseRFC3339("2024-13-01T10:20:30Z").error()),
              "parsing time \"2024-13-01T10:20:30Z\": month out of range");
}

// Instants at the ends of the 64-bit range, as an answer may send them: every step stays
// defined (the sanitizer build checks) and the text is the proleptic calendar's.
TEST(RFC3339, EndsOfTheRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int32_t kOffMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kOffMin = std::numeric_limits<int32_t>::min();
    struct Case {
        int64_t sec;
        int32_t offset;
        const char* want;
    };
    // An offset at the int32 extremes exceeds 100 hours, so these cases take the fmt path with a
    // six-digit hour.
    const Case cases[] = {
        {kMax, 0, "292277026596-12-04T15:30:07Z"},
        {kMax - 1, 0, "292277026596-12-04T15:30:06Z"},
        {kMin, 0, "-292277022657-01-27T08:29:52Z"},
        {kMin + 1, 0, "-292277022657-01-27T08:29:53Z"},
        {kMax, 50400, "292277026596-12-05T05:30:07+14:00"},
        {kMin, -50400, "-292277022657-01-26T18:29:52-14:00"},
        {0, kOffMin, "1901-12-13T20:45:52-596523:14"},
        {kMax, kOffMax, "292277026664-12-23T18:44:14+596523:14"},
        {kMin, kOffMin, "-292277022725-01-08T05:15:44-596523:14"},
    };
    for (const auto& c : cases) {
        // In changes only the offset, so civil() must add 32-bit offsets to seconds at the ends of
        // the 64-bit range.
        Time t = Time::FromUnix(c.sec).In(c.offset);
        EXPECT_EQ(FormatRFC3339(t), c.want) << c.sec << " " << c.offset;
        EXPECT_EQ(FormatRFC3339Seconds(t), c.want) << c.sec << " " << c.offset;
        EXPECT_FALSE(FormatTable(t).empty());
        EXPECT_FALSE(FormatClock(t).empty());
    }
    // Nanoseconds in 64 bits reach only from 1677 to 2262.
    EXPECT_EQ(FormatRFC3339(Time::FromUnixNano(kMin)), "1677-09-21T00:12:43.145224192Z");
    EXPECT_EQ(FormatRFC3339(Time::FromUnixNano(kMax)), "2262-04-11T23:47:16.854775807Z");
    // -1 nanosecond borrows a second from the minimum, which saturates instead of wrapping.
    EXPECT_EQ(Time::FromUnix(kMin, -1).Unix(), kMin);  // saturated
    EXPECT_EQ(Time::FromUnix(kMax, kMax).Unix(), kMax);

    // Arithmetic saturates instead of wrapping.
    EXPECT_EQ(Time::FromUnix(kMax).Add(kMax).Unix(), kMax);
    EXPECT_EQ(Time::FromUnix(kMin).Add(kMin).Unix(), kMin);
    EXPECT_EQ(Time::FromUnix(kMax).Sub(Time::FromUnix(kMin)), kMax);
    EXPECT_EQ(Time::FromUnix(kMin).Sub(Time::FromUnix(kMax)), kMin);
    // The year kMax is clamped before any day count, and the seconds stay saturated at the top
    // even with the most negative offset.
    EXPECT_EQ(Time::FromCivil(Civil{kMax, 12, 31, 23, 59, 59, 0}, kOffMin).Unix(), kMax);
    EXPECT_EQ(Time::FromCivil(Civil{kMin, 1, 1, 0, 0, 0, 0}, kOffMax).Unix(), kMin);
}

TEST(Civil, CarriesOutOfRangeFields) {
    // Month 14 of 2023 is February 2024, and hour 24 of day 1 is midnight of day 2, at offset
    // -01:00.
    Time t = Time::FromCivil(Civil{2023, 14, 1, 24, 0, 0, 0}, -3600);
    EXPECT_EQ(FormatRFC3339(t), "2024-02-02T00:00:00-01:00");
    Civil c = t.civil();
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 2);
    EXPECT_EQ(c.day, 2);
}

}  // namespace
}  // namespace zelkora::timefmt
