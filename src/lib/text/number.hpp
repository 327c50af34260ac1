#pragma once

// Text of floating-point numbers.

#include <string>

namespace zelkora::text {

// `v` in the form named by `fmt`:
//   'e'  -d.dddde±dd (at least two exponent digits)
//   'f'  -ddd.dddd
//   'g'  'e' when the decimal exponent is below -4 or at least the precision (6 for the
//        shortest form), else 'f'
// A precision of -1 asks for the fewest digits that read back to the same value of `bits`
// (32 or 64) bits; otherwise it counts digits after the point ('e', 'f') or significant
// digits ('g', trailing zeros dropped). NaN and infinities are "NaN", "+Inf" and "-Inf".
std::string FormatFloat(double v, char fmt, int prec = -1, int bits = 64);

}  // namespace zelkora::text
