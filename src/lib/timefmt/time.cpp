/*
 * Converts between Time's seconds-plus-nanoseconds instant and civil dates, parses RFC 3339 text
 * and writes it back in several forms. Construction and arithmetic route through FromUnix, which
 * brings nanoseconds into [0, 1e9) and saturates the seconds, so later steps may rely on that
 * range. civil() splits the seconds into days and seconds of the day before adding the offset, and
 * every formatter starts from civil(). The table and RFC 3339 writers try a fixed buffer first and
 * fall back to fmt for wide years or offsets.
 */
#include "lib/timefmt/time.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "lib/quote/quote.hpp"

namespace zelkora::timefmt {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the year before. Example: 2000-03-01 gives era 5, yoe 0, doy 0, doe 0, and
    // 5*146097-719468 = 11017 days.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted to floor into the
    // right 400-year era of 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: (153*m'+2)/5 gives the days before month m' counted from March.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: it finds the era, then the year of era by correcting a 365-day
// division for leap days, then the March-based month. Example: z=0 becomes 719468, with era 4, doe
// 135080, yoe 369, doy 306 and mp 10, giving 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Rounds toward minus infinity: -1/12 truncates to 0, but FloorDiv(-1, 12) is -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysIn(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12, since kDays is indexed from zero.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// a + b, saturated at the ends of the 64-bit range.
int64_t AddSaturated(int64_t a, int64_t b) {
    int64_t out = 0;
    // A sum can only overflow when both operands share a sign, so b's sign picks the end.
    if (__builtin_add_overflow(a, b, &out)) return b < 0 ? kInt64Min : kInt64Max;
    return out;
}

// sec * 1e9 + nsec, saturated at the ends of the 64-bit range.
int64_t Nanos(int64_t sec, int64_t nsec) {
    int64_t out = 0;
    // At both callers nsec is smaller than 1e9 in size, so an overflow follows the sign of sec.
    if (__builtin_mul_overflow(sec, kNanosPerSecond, &out) ||
        __builtin_add_overflow(out, nsec, &out)) {
        return sec < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return out;
}

std::string YearText(int64_t y) {
    // Negative years get a minus sign and at least four digits, as in -0001.
    if (y < 0) return fmt::format("-{:04d}", -y);
    return fmt::format("{:04d}", y);
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t& pos, int n, int& out) {
    // On failure out is untouched, and pos does not move; the caller's chain stops at the first
    // mismatch.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec, int32_t offset) {
    Time t;
    // Quotient and remainder rather than floor times divisor, which leaves the range near its
    // ends.
    int64_t carry = nsec / kNanosPerSecond;
    int64_t rem = nsec % kNanosPerSecond;
    if (rem < 0) {
        rem += kNanosPerSecond;
        // A negative remainder borrows one second: nsec = -1 gives carry -1 and rem 999999999.
        --carry;
    }
    // Saturation keeps FromUnix(kMax, kMax) at the top second instead of wrapping.
    t.sec_ = AddSaturated(sec, carry);
    t.nsec_ = static_cast<int32_t>(rem);
    t.offset_ = offset;
    return t;
}

Time Time::FromCivil(const Civil& c, int32_t offset) {
    // Beyond this many years either way the seconds saturate anyway; the day count stays small.
    constexpr int64_t kYears = 400'000'000'000;
    int64_t month0 = int64_t{c.month} - 1;
    // Months outside 1..12 carry into the year: month 14 gives month0 13, year +1, then month0 1
    // (February).
    int64_t year = std::clamp(c.year, -kYears, kYears) + FloorDiv(month0, 12);
    month0 -= FloorDiv(month0, 12) * 12;
    // The day is added to the first of the month, so day 0 or day 32 rolls into the neighbouring
    // month.
    int64_t days = DaysFromCivil(year, static_cast<int>(month0) + 1, 1) + (int64_t{c.day} - 1);
    int64_t secs = 0;
    if (__builtin_mul_overflow(days, kSecondsPerDay, &secs)) {
        secs = days < 0 ? kInt64Min : kInt64Max;
    }
    // The offset is subtracted because the civil fields are local to it: 00:00 at -3600 is 3600
    // seconds after 00:00 UTC.
    secs = AddSaturated(
        secs, int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second - int64_t{offset});
    // The nanoseconds go through FromUnix so that a value outside [0, 1e9) carries into the
    // seconds.
    return FromUnix(secs, c.nanosecond, offset);
}

Time Time::Now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return FromUnixNano(ns);
}

int64_t Time::UnixNano() const {
    return Nanos(sec_, nsec_);
}

Civil Time::civil() const {
    // Days and seconds of the day apart, so that no step leaves the 64-bit range.
    int64_t days = sec_ / kSecondsPerDay;
    // sec_ % 86400 lies in (-86400, 86400) and the offset is 32-bit, so rem cannot overflow.
    // Example: sec_ = -1 gives days 0 and rem -1, which FloorDiv turns into day -1 and 86399, that
    // is 23:59:59.
    int64_t rem = sec_ % kSecondsPerDay + offset_;
    days += FloorDiv(rem, kSecondsPerDay);
    rem -= FloorDiv(rem, kSecondsPerDay) * kSecondsPerDay;
    Civil c;
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    c.nanosecond = nsec_;
    return c;
}

Time Time::Add(int64_t ns) const {
    // ns is split before adding, so it is never multiplied. The remainder plus nsec_ lies in
    // (-1e9, 2e9) and FromUnix carries it. FromUnix resets the offset, so the offset is copied
    // back.
    Time t =
        FromUnix(AddSaturated(sec_, ns / kNanosPerSecond), int64_t{nsec_} + ns % kNanosPerSecond);
    t.offset_ = offset_;
    return t;
}

int64_t Time::Sub(const Time& u) const {
    int64_t sec = 0;
    // A seconds difference that overflows takes the sign opposite to u.sec_.
    if (__builtin_sub_overflow(sec_, u.sec_, &sec)) return u.sec_ < 0 ? kInt64Max : kInt64Min;
    return Nanos(sec, int64_t{nsec_} - u.nsec_);
}

errors::Result<Time> ParseRFC3339(std::string_view s) {
    // Every failure message quotes the whole input.
    auto fail = [&](std::string_view why) {
        return errors::Fail(errors::Plainf("parsing time {}: {}", text::Quote(s), why));
    };
    constexpr std::string_view kForm = "expected the form 2006-01-02T15:04:05Z07:00";
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Range checks wait until the whole text has parsed, so a malformed text reports the expected
    // form rather than a range.
    if (!Digits(s, pos, 4, year) || !Expect(s, pos, '-') || !Digits(s, pos, 2, month) ||
        !Expect(s, pos, '-') || !Digits(s, pos, 2, day) || !Expect(s, pos, 'T') ||
        !Digits(s, pos, 2, hour) || !Expect(s, pos, ':') || !Digits(s, pos, 2, minute) ||
        !Expect(s, pos, ':') || !Digits(s, pos, 2, second)) {
        return fail(kForm);
    }
    int nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are consumed but ignored, so nanos stays below 1e9.
            if (n < 9) {
                nanos = nanos * 10 + (s[pos] - '0');
                ++n;
            }
            ++pos;
        }
        if (n == 0) return fail("missing digits after the decimal point");
        // A short fraction is scaled up: ".5" reads as 5 with n = 1 and becomes 500000000.
        for (int i = n; i < 9; ++i) nanos *= 10;
    }
    int offset = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!Digits(s, pos, 2, oh) || !Expect(s, pos, ':') || !Digits(s, pos, 2, om)) {
            return fail(kForm);
        }
        // Offsets up to 23:59 either way are accepted.
        if (oh > 23 || om > 59) return fail("zone offset out of range");
        offset = sign * (oh * 3600 + om * 60);
    } else {
        // Text that ends here is missing its offset; any other character breaks the form.
        return fail(pos < s.size() ? kForm : "missing zone offset");
    }
    if (pos != s.size()) return fail("extra text after the time");
    if (month < 1 || month > 12) return fail("month out of range");
    // DaysIn takes the parsed year, so February 29 passes only in leap years.
    if (day < 1 || day > DaysIn(year, month)) return fail("day out of range");
    if (hour > 23) return fail("hour out of range");
    if (minute > 59) return fail("minute out of range");
    if (second > 59) return fail("second out of range");
    return Time::FromCivil(Civil{year, month, day, hour, minute, second, nanos}, offset);
}

namespace {

// Writes `v` (0 <= v < 10^width) as exactly `width` digits.
char* putDigits(char* p, int v, int width) {
    // Fills from the right, so v needs no reversal. Higher digits are dropped, which is why v must
    // stay below 10^width.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

// "YYYY-MM-DD" + `between` + "hh:mm:ss" for a civil time whose every field is in its range and
// whose year has four digits; false, writing nothing, for any other.
bool putCivil(char*& p, const Civil& c, char between) {
    // Every check runs before any byte is written, so on false p is unchanged and the caller can
    // fall back.
    if (c.year < 0 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 ||
        c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 ||
        c.second > 60) {
        return false;
    }
    p = putDigits(p, static_cast<int>(c.year), 4);
    *p++ = '-';
    p = putDigits(p, c.month, 2);
    *p++ = '-';
    p = putDigits(p, c.day, 2);
    *p++ = between;
    p = putDigits(p, c.hour, 2);
    *p++ = ':';
    p = putDigits(p, c.minute, 2);
    *p++ = ':';
    p = putDigits(p, c.second, 2);
    return true;
}

void appendRFC3339(std::string& out, const Time& t, bool fraction) {
    Civil c = t.civil();
    int32_t off = t.Offset();
    int64_t a = off < 0 ? -int64_t{off} : off;
    // The longest buffered form is 35 bytes: 19 for the date and time, 10 for the fraction and 6
    // for the offset.
    char buf[48];
    char* p = buf;
    // Times are written by the ten thousand in a listing: the common form is built in place.
    if (putCivil(p, c, 'T') && c.nanosecond >= 0 && c.nanosecond < 1'000'000'000 &&
        a / 3600 < 100) {
        if (fraction && c.nanosecond != 0) {
            *p++ = '.';
            // Nine digits are written, then the trailing zeros are cut back. The cut stops at a
            // non-zero digit because the nanosecond is not zero here.
            p = putDigits(p, c.nanosecond, 9);
            while (p[-1] == '0') --p;
        }
        if (off == 0) {
            *p++ = 'Z';
        } else {
            *p++ = off < 0 ? '-' : '+';
            // Only hours and minutes are written: 3661 seconds becomes 01:01.
            p = putDigits(p, static_cast<int>(a / 3600), 2);
            *p++ = ':';
            p = putDigits(p, static_cast<int>(a / 60 % 60), 2);
        }
        out.append(buf, p);
        return;
    }
    // Reached for years outside 0..9999, offsets of 100 hours or more, or fields that putCivil
    // rejects. YearText supplies the year's sign.
    out += fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", YearText(c.year), c.month, c.day,
                       c.hour, c.minute, c.second);
    if (fraction && c.nanosecond != 0) {
        // {:09d} keeps the leading zeros, so 5e7 becomes 050000000 before it is trimmed to 05.
        std::string frac = fmt::format("{:09d}", c.nanosecond);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (off == 0) {
        out += 'Z';
    } else {
        char sign = off < 0 ? '-' : '+';
        // Offsets are whole minutes in RFC 3339; seconds of an odd offset are dropped.
        out += fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a / 60 % 60);
    }
}

}  // namespace

std::string FormatRFC3339(const Time& t) {
    std::string out;
    appendRFC3339(out, t, true);
    return out;
}

void AppendRFC3339(std::string& out, const Time& t) {
    appendRFC3339(out, t, true);
}

std::string FormatRFC3339Seconds(const Time& t) {
    std::string out;
    // false drops the fraction without rounding.
    appendRFC3339(out, t, false);
    return out;
}

std::string FormatTable(const Time& t) {
    Civil c = t.civil();
    char buf[24];
    char* p = buf;
    // Years outside 0..9999 fall through to fmt, with the year written by YearText.
    if (putCivil(p, c, ' ')) return std::string(buf, p);
    return fmt::format("{}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", YearText(c.year), c.month, c.day,
                       c.hour, c.minute, c.second);
}

std::string FormatClock(const Time& t) {
    Civil c = t.civil();
    return fmt::format("{:02d}:{:02d}:{:02d}", c.hour, c.minute, c.second);
}

}  // namespace zelkora::timefmt
