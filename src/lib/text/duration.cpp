/*
 * Parses and formats time spans counted in nanoseconds as int64_t. ParseDuration reads an optional
 * sign, then one or more number-and-unit pairs such as "1h30m" or "1.5s". It sums their magnitudes
 * in uint64_t against kLimit, so the most negative span still parses. FormatDuration writes a span
 * back using ns, µs or ms below one second, and h, m and s from one second up. It builds the text
 * reversed through Frac and Int, then reverses it.
 */
#include "lib/text/duration.hpp"

#include <algorithm>
#include <limits>

#include "lib/quote/quote.hpp"

namespace zelkora::text {
namespace {

// 2^63: a negative total may reach it exactly, a positive total must stay below it.
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative span

struct Unit {
    std::string_view name;
    uint64_t ns;
};
// Two byte spellings are accepted for micro; "us" is a third.
constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1000},      {"\xc2\xb5s", 1000},  // micro sign
    {"\xce\xbcs", 1000},                                          // Greek small letter mu
    {"ms", 1000000},     {"s", 1000000000}, {"m", 60000000000},  {"h", 3600000000000},
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Appends, reversed, the fraction of v / 10^prec (".125") without trailing zeros, and without
// the point when the fraction is zero; returns v / 10^prec.
uint64_t Frac(std::string& rev, uint64_t v, int prec) {
    // Example: Frac(rev, 1500, 3) skips the two trailing zeros and appends "5.", which reads ".5"
    // once reversed, then returns 1. Int then adds the "1".
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        char digit = static_cast<char>('0' + v % 10);
        print = print || digit != '0';
        if (print) rev += digit;
        v /= 10;
    }
    if (print) rev += '.';
    return v;
}

void Int(std::string& rev, uint64_t v) {
    // A do-while, so a zero whole part still writes "0".
    do {
        rev += static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
}

}  // namespace

errors::Result<int64_t> ParseDuration(std::string_view orig) {
    auto fail = [&](std::string_view why) {
        return errors::Fail(errors::Plainf("invalid duration {}: {}", Quote(orig), why));
    };
    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // A lone "0", signed or not, is the only number accepted without a unit.
    if (s == "0") return int64_t{0};
    if (s.empty()) return fail(orig.empty() ? "empty text" : "expected a number after the sign");

    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || IsDigit(s[0]))) return fail("expected a number");
        // Whole part.
        uint64_t v = 0;
        size_t i = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            // Checked before multiplying, so v * 10 cannot wrap 64 bits; the check after keeps v
            // at most 2^63.
            if (v > kLimit / 10) return fail("out of range");
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            if (v > kLimit) return fail("out of range");
        }
        bool pre = i > 0;
        s.remove_prefix(i);
        // Fraction: digits past what 64 bits can hold only stop adding precision.
        uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            // Once f is full, later fraction digits are consumed but add nothing.
            bool overflow = false;
            size_t j = 0;
            for (; j < s.size() && IsDigit(s[j]); ++j) {
                if (overflow) continue;
                if (f > (kLimit - 1) / 10) {
                    overflow = true;
                    continue;
                }
                uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
                if (y > kLimit) {
                    overflow = true;
                    continue;
                }
                f = y;
                scale *= 10;
            }
            post = j > 0;
            s.remove_prefix(j);
        }
        // Rejects a bare "." such as ".s" or "1h.m".
        if (!pre && !post) return fail("expected digits around the decimal point");
        // Unit: everything up to the next number.
        size_t k = 0;
        while (k < s.size() && s[k] != '.' && !IsDigit(s[k])) ++k;
        if (k == 0) return fail("missing unit (one of ns, us, \xc2\xb5s, ms, s, m, h)");
        std::string_view name = s.substr(0, k);
        s.remove_prefix(k);
        auto unit = std::find_if(std::begin(kUnits), std::end(kUnits),
                                 [&](const Unit& u) { return u.name == name; });
        if (unit == std::end(kUnits)) {
            return fail("unknown unit " + Quote(name) + " (use ns, us, \xc2\xb5s, ms, s, m or h)");
        }
        // Keeps v * unit->ns at most 2^63.
        if (v > kLimit / unit->ns) return fail("out of range");
        v *= unit->ns;
        // Example: "1.5h" gives v = 3600e9, f = 5 and scale = 10, and adds 5 * 3600e9 / 10 =
        // 1800e9 for 5400e9 in total.
        if (f > 0) {
            // A double is exact enough here: f * unit / scale is at most 3.6e12 (one hour).
            v += static_cast<uint64_t>(static_cast<double>(f) *
                                       (static_cast<double>(unit->ns) / scale));
            if (v > kLimit) return fail("out of range");
        }
        total += v;
        if (total > kLimit) return fail("out of range");
    }
    // A magnitude of exactly 2^63 becomes INT64_MIN through unsigned negation.
    if (neg) return static_cast<int64_t>(0 - total);  // wraps to the minimum for 2^63
    // A positive total must fit in 2^63 - 1.
    if (total > kLimit - 1) return fail("out of range");
    return static_cast<int64_t>(total);
}

std::string FormatDuration(int64_t d) {
    // Built back to front, then reversed.
    std::string rev;
    // Negating in unsigned arithmetic also handles INT64_MIN.
    uint64_t u = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    if (u < 1000000000) {
        rev += 's';
        int prec = 0;
        if (u == 0) {
            return "0s";
        } else if (u < 1000) {
            rev += 'n';
        } else if (u < 1000000) {
            prec = 3;
            rev += "\xb5\xc2";  // "µ", reversed
        } else {
            prec = 6;
            rev += 'm';
        }
        u = Frac(rev, u, prec);
        Int(rev, u);
    } else {
        rev += 's';
        u = Frac(rev, u, 9);
        // Example: 5400e9 ns leaves u = 5400 after Frac. It writes "0" seconds, then 90 % 60 = 30
        // minutes and 1 hour, for "1h30m0s".
        Int(rev, u % 60);
        u /= 60;
        if (u > 0) {
            rev += 'm';
            Int(rev, u % 60);
            u /= 60;
            if (u > 0) {
                rev += 'h';
                Int(rev, u);
            }
        }
    }
    if (d < 0) rev += '-';
    std::reverse(rev.begin(), rev.end());
    return rev;
}

}  // namespace zelkora::text
