#pragma once

// Terminal controls of a text in a visible form, for texts that came from elsewhere and are
// shown to a person: shown raw, a terminal would obey them (a new window title, a cleared
// screen, a line written over).

#include <string>
#include <string_view>

namespace zelkora::text {

// `text` with its terminal controls in a visible form: C0 controls other than the tab and the
// line feed, and DEL, as "\xNN"; a carriage return as "\r" unless a line feed follows it (a
// CRLF pair is a line break and writes nothing over); C1 controls (U+0080 to U+009F) as
// "\u00NN"; every byte that is not part of a well-formed UTF-8 sequence as "\xNN", so what
// comes back is UTF-8. Everything else is kept, so a text without controls comes back
// unchanged, and an escaped text escapes to itself.
std::string EscapeControls(std::string_view text);

// Whether EscapeControls leaves `text` as it is for certain: printable ASCII, tabs, line feeds
// and CRLF pairs only.
bool PlainText(std::string_view text);

}  // namespace zelkora::text
