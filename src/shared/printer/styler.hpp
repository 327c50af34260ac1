#pragma once

// Colour and emphasis of terminal text. A `Styler` is immutable: it is built once with its
// printer (styling on or off, identifiers whole or shortened) and may be used from any task.
//
// Independently of a styler's own decision, the process-wide colour switch (fixed once at
// start from TERM, FORCE_COLOR and NO_COLOR) can suppress every colour sequence.

#include <initializer_list>
#include <string>
#include <string_view>

#include "shared/printer/styled.hpp"

namespace zelkora::outstream {
class Writer;
}

namespace zelkora::printer {

// SGR parameters of the colours in use.
namespace sgr {
inline constexpr int Bold = 1;
inline constexpr int Red = 31;
inline constexpr int Green = 32;
inline constexpr int Yellow = 33;
inline constexpr int Blue = 34;
inline constexpr int Cyan = 36;
inline constexpr int Grey = 90;
}  // namespace sgr

// What a styler styles: a text, whose controls it shows escaped (the text may come from an
// answer), or a Styled text (an inner span of ours), taken as it is.
struct StyleText {
    StyleText(const char* text) : text(text) {}                           // NOLINT
    StyleText(std::string_view text) : text(text) {}                      // NOLINT
    StyleText(const std::string& text) : text(text) {}                    // NOLINT
    StyleText(const Styled& styled) : text(styled.text), styled(true) {}  // NOLINT
    std::string_view text;
    bool styled = false;
};

// Only the styling sequences a styler adds are written raw. The styler of a CSV rendering keeps
// the texts exact (ExactTexts).
class Styler {
public:
    Styler() = default;
    Styler(bool noStyle, bool wide) : noStyle_(noStyle), wide_(wide) {}

    // This styler with the texts it is given kept as they are.
    Styler ExactTexts() const {
        Styler s = *this;
        s.exact_ = true;
        return s;
    }

    std::string Bold(StyleText text) const;
    std::string Color(StyleText text, int code) const;
    std::string Error(StyleText text) const;
    // Identifier shortened for narrow listings (also when styling is off): 10 bytes for an
    // identifier with a one-letter prefix and a hyphen ("j-1a2b3c4d"), else 8; whole when wide.
    std::string FormatID(std::string_view id) const;
    std::string GreenBold(StyleText text) const;
    std::string Info(StyleText text) const;
    std::string Muted(StyleText text) const;
    std::string RedBold(StyleText text) const;
    // Colour chosen by a well-known state word (exact, case-sensitive); other texts unchanged.
    std::string Status(std::string_view state) const;
    std::string Success(StyleText text) const;
    std::string Warning(StyleText text) const;

    bool noStyle() const { return noStyle_; }
    bool wide() const { return wide_; }

private:
    std::string apply(std::string_view text, std::initializer_list<int> params) const;

    std::string shown(std::string_view text) const;

    bool noStyle_ = false;
    bool wide_ = false;
    bool exact_ = false;
};

// Wraps `text` in the SGR sequence of `params`, keeping inner coloured spans intact (each inner
// reset is followed by the sequence again). Unchanged when the colour switch is off or
// `params` is empty; an empty text stays empty.
std::string Colorize(std::string_view text, std::initializer_list<int> params);

// The process-wide colour switch. Evaluated from the environment on first use unless set
// before; the entry fixes it at start with InitColorSwitch().
bool ColorEnabled();
void SetColorEnabled(bool on);  // start-up and tests only
void InitColorSwitch();         // SetColorEnabled(ColorSwitchFromEnv(...)) from the environment

// The switch rule: off for TERM "dumb"; on for FORCE_COLOR other than "", "0" and "false";
// off for NO_COLOR other than "" and "0"; else on.
bool ColorSwitchFromEnv(std::string_view term, std::string_view forceColor,
                        std::string_view noColor);

// The terminal test of the printer: the writer is an open file, CI and NO_COLOR are unset or
// empty, and the file is a terminal.
bool IsTerminal(const outstream::Writer& writer);

}  // namespace zelkora::printer
