#include "lib/text/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelkora::text {
namespace {

// The shortest decimal digits of v (no leading or trailing zeros, "0" for zero) and the
// exponent of the first digit: v = 0.d1d2d3... * 10^(dp).
void Shortest(double v, int bits, std::string& digits, int& dp) {
    char buf[64];
    std::to_chars_result r =
        bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                   std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    digits.clear();
    for (char c : mant) {
        if (c >= '0' && c <= '9') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    dp = digits == "0" ? 1 : exp + 1;
}

std::string LayoutE(bool neg, const std::string& digits, int dp) {
    std::string out;
    if (neg) out += '-';
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    int exp = digits == "0" ? 0 : dp - 1;
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
}

std::string LayoutF(bool neg, const std::string& digits, int dp) {
    std::string out;
    if (neg) out += '-';
    int nd = static_cast<int>(digits.size());
    if (dp <= 0) {
        out += "0";
        if (digits != "0") {
            out += '.';
            out.append(static_cast<size_t>(-dp), '0');
            out += digits;
        }
    } else if (dp >= nd) {
        out += digits;
        out.append(static_cast<size_t>(dp - nd), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(dp));
        out += '.';
        out.append(digits, static_cast<size_t>(dp));
    }
    return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    if (prec >= 0) {
        std::chars_format cf = fmt == 'e'   ? std::chars_format::scientific
                               : fmt == 'f' ? std::chars_format::fixed
                                            : std::chars_format::general;
        if (fmt == 'g' && prec == 0) prec = 1;
        char buf[512];
        std::to_chars_result r =
            bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), cf, prec)
                       : std::to_chars(buf, buf + sizeof buf, v, cf, prec);
        if (r.ec == std::errc()) return std::string(buf, r.ptr);
        // Too long for the buffer (huge 'f' precision): fall back to the shortest form.
    }
    bool neg = std::signbit(v);
    std::string digits;
    int dp = 0;
    Shortest(std::fabs(v), bits, digits, dp);
    switch (fmt) {
        case 'e':
            return LayoutE(neg, digits, dp);
        case 'f':
            return LayoutF(neg, digits, dp);
        default: {
            int exp = digits == "0" ? 0 : dp - 1;
            if (exp < -4 || exp >= 6) return LayoutE(neg, digits, dp);
            return LayoutF(neg, digits, dp);
        }
    }
}

}  // namespace zelkora::text
