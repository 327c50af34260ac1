#pragma once

// Masking of the password that a URL text carries in its user information.

#include <string>
#include <string_view>

namespace zelkora::text {

// The URL text `url` with the password of its user information written "xxxxx"
// ("http://user:xxxxx@host"); anything else as written. It works on the text rather than a
// parsed URL, so that a text that does not parse is masked too: where the host and port before
// the first "/", "?" or "#" do not read as such, a password may hold one of those unescaped,
// and the user information is taken to run to the last "@" of the text.
std::string MaskURLPassword(std::string_view url);

// `message` with the password of `url` masked wherever it shows: each copy of `url` written as
// MaskURLPassword writes it, and each quoted piece that shows a part of the password (a parse
// error quoting the bytes it refused) written "xxxxx". When `url` holds more than 16 quotes,
// the message ends after the first copy of `url` instead.
std::string MaskURLPasswordIn(std::string_view message, std::string_view url);

}  // namespace zelkora::text
