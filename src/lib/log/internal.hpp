#pragma once

// Helpers shared by the log module's own files.

#include <string>
#include <string_view>

#include "lib/log/attr.hpp"

namespace zelkora::log::internal {

// Local time as RFC 3339 with milliseconds: "2024-05-01T13:04:05.123+02:00" ("Z" for UTC).
std::string RFC3339Millis(Clock::time_point t);
// Local time in a strftime(3) layout; an empty layout gives "Jan _2 15:04:05.000" (abbreviated
// month, day padded with a blank, 24-hour clock, milliseconds).
std::string FormatTime(Clock::time_point t, std::string_view layout);

// True when a key or value must be quoted to read back as one token: it is empty, or holds a
// blank or other Unicode white space, "=", a double quote, a control or non-printable rune, or
// bytes that are not UTF-8.
bool NeedsQuoting(std::string_view s);
// `s` quoted when it needs it, else as it is.
std::string MaybeQuote(std::string_view s);

// Appends `s` as a JSON string: quotes, backslash and control characters escaped, U+2028 and
// U+2029 as \u escapes, invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace zelkora::log::internal
