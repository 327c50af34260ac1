#pragma once

// Display width of terminal text: how many columns a text takes on screen. East Asian wide and
// fullwidth characters take two, combining marks and controls none, ambiguous characters one
// (whatever the locale), and escape sequences (colours) none.

#include <cstddef>
#include <string_view>

namespace zelkora::text {

// One unit of terminal text: an escape sequence, one UTF-8 encoded code point, or one byte that
// is not valid UTF-8 (shown as one column).
struct Glyph {
    std::string_view bytes;
    int width = 0;
    bool escape = false;
    char32_t codepoint = 0;  // 0 for escape sequences and invalid bytes
};

// The unit that starts at byte `pos` of `s` (pos < s.size()).
Glyph NextGlyph(std::string_view s, std::size_t pos);

// Columns of one code point.
int CodepointWidth(char32_t cp);

// Columns of a whole text (line breaks count as none).
int DisplayWidth(std::string_view s);

// True for an SGR reset ("ESC[0m" or "ESC[m").
bool IsResetSequence(std::string_view seq);

}  // namespace zelkora::text
