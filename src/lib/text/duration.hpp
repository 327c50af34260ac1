#pragma once

// Duration text: a signed sequence of decimal numbers, each with an optional fraction and a
// unit ("90s", "1h30m", "-2.5m", "1.5µs"), and its canonical form with the largest unit first.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::text {

// Parses duration text into nanoseconds. Units: ns, us, µs (micro sign or Greek mu), ms, s, m,
// h. "0" alone needs no unit. A value outside the signed 64-bit range fails.
errors::Result<int64_t> ParseDuration(std::string_view s);

// Canonical text: "1h0m0s", "1m30s", "1.5s"; spans under a second in ms, µs or ns ("500ms",
// "10ns"); zero as "0s"; a leading minus for negative spans.
std::string FormatDuration(int64_t ns);

}  // namespace zelkora::text
