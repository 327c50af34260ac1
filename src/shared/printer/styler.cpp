/*
 * Implements terminal styling: the process-wide colour switch, SGR wrapping in Colorize, the
 * terminal test and the Styler methods. Each colour method of Styler first makes its text shown:
 * controls are escaped unless the styler is exact, and a Styled span is taken as it is. The method
 * then hands the text to apply, which returns it unchanged for an unstyled styler and otherwise
 * calls Colorize. Colorize in turn checks ColorEnabled, so a colour sequence appears only when
 * both the styler and the switch allow it.
 */
#include "shared/printer/styler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "lib/outstream/outstream.hpp"
#include "lib/text/controls.hpp"
#include "lib/text/width.hpp"

namespace zelkora::printer {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// -1: not yet evaluated; 0 off; 1 on.
std::atomic<int> g_colorSwitch{-1};

// An unset variable gives an empty view, so every caller treats unset and empty alike.
std::string_view env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

// Replaces left to right, without overlaps, into a fresh string, so inserted text is not scanned
// again. For example, replacing reset by reset+seq in "a<reset>b" gives "a<reset><seq>b" once.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The longest start of `id` of at most `limit` bytes that ends between two characters (a byte
// that is not UTF-8 counts as one character).
std::string_view cutAtCharacter(std::string_view id, std::size_t limit) {
    // Short enough already: the id is returned whole without decoding anything.
    if (id.size() <= limit) return id;
    std::size_t end = 0;
    while (end < id.size()) {
        text::Glyph g = text::NextGlyph(id, end);
        // An escape sequence is cut like any other text: its ESC is one character.
        std::size_t n = g.escape ? 1 : g.bytes.size();
        // Stops before the character that would cross the limit, so the cut falls on the last
        // boundary at or before it. With limit 8 and 3-byte characters, 6 bytes are kept.
        if (end + n > limit) break;
        end += n;
    }
    return id.substr(0, end);
}

}  // namespace

bool ColorSwitchFromEnv(std::string_view term, std::string_view forceColor,
                        std::string_view noColor) {
    // The order of the checks sets the precedence: TERM "dumb" beats FORCE_COLOR, which beats
    // NO_COLOR. FORCE_COLOR "1" with NO_COLOR "1" is on, but FORCE_COLOR "0" falls through, so
    // NO_COLOR turns colour off.
    if (term == "dumb") return false;
    if (!forceColor.empty() && forceColor != "0" && forceColor != "false") return true;
    if (!noColor.empty() && noColor != "0") return false;
    return true;
}

void InitColorSwitch() {
    SetColorEnabled(ColorSwitchFromEnv(env("TERM"), env("FORCE_COLOR"), env("NO_COLOR")));
}

void SetColorEnabled(bool on) {
    g_colorSwitch.store(on ? 1 : 0, std::memory_order_release);
}

bool ColorEnabled() {
    int v = g_colorSwitch.load(std::memory_order_acquire);
    // First use without an earlier SetColorEnabled reads the environment. compare_exchange stores
    // the result only if the switch is still unset, so a value set meanwhile by another thread
    // wins, and the reload returns whatever is stored.
    if (v < 0) {
        int fromEnv = ColorSwitchFromEnv(env("TERM"), env("FORCE_COLOR"), env("NO_COLOR")) ? 1 : 0;
        g_colorSwitch.compare_exchange_strong(v, fromEnv, std::memory_order_acq_rel);
        v = g_colorSwitch.load(std::memory_order_acquire);
    }
    return v == 1;
}

std::string Colorize(std::string_view text, std::initializer_list<int> params) {
    if (!ColorEnabled() || params.size() == 0) return std::string(text);
    std::string seq = "\x1b[";
    bool first = true;
    for (int p : params) {
        if (!first) seq += ';';
        seq += std::to_string(p);
        first = false;
    }
    seq += 'm';

    std::string body(text);
    std::string reopened = std::string(kReset) + seq;
    // After every inner reset the outer sequence opens again, so text after an inner span gets its
    // colour back. Red around "a <green>ok<reset> b" becomes "<red>a <green>ok<reset><red>
    // b<reset>".
    replaceAll(body, kReset, reopened);

    std::string out;
    // A text that opens with its own sequence gets no prefix, so Styled{green "ok"} keeps green as
    // its first colour.
    if (!text.starts_with("\x1b[")) out = seq;
    out += body;
    if (!out.ends_with(kReset)) out += kReset;
    // Removes a sequence that is reset at once. For an empty text, "<seq><reset>" vanishes, so the
    // text stays empty. A colour reopened at the very end ("<reset><seq><reset>") collapses to one
    // reset.
    replaceAll(out, seq + std::string(kReset), "");
    return out;
}

bool IsTerminal(const outstream::Writer& writer) {
    int fd = writer.fd();
    // F_GETFD fails on a descriptor that is not open, so a closed writer is not a terminal, and a
    // negative descriptor counts as no file.
    if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) return false;
    // Any non-empty CI or NO_COLOR value counts, "0" included, unlike in ColorSwitchFromEnv.
    if (!env("CI").empty()) return false;
    if (!env("NO_COLOR").empty()) return false;
    return ::isatty(fd) == 1;
}

std::string Styler::shown(std::string_view text) const {
    // An exact styler (used for CSV) keeps control bytes. Any other styler shows them escaped.
    return exact_ ? std::string(text) : text::EscapeControls(text);
}

// `text` is shown already: the text of a StyleText goes through shown() first.
std::string Styler::apply(std::string_view text, std::initializer_list<int> params) const {
    if (noStyle_) return std::string(text);
    return Colorize(text, params);
}

std::string Styler::Bold(StyleText text) const {
    // A Styled text has been shown already and is not escaped twice, while plain text is shown
    // first. Every colour method below follows this pattern with its own SGR parameters.
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Bold});
}
std::string Styler::Color(StyleText text, int code) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {code});
}
std::string Styler::Error(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Red});
}
std::string Styler::GreenBold(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Green, sgr::Bold});
}
std::string Styler::Info(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Cyan});
}
std::string Styler::Muted(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Grey});
}
std::string Styler::RedBold(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Red, sgr::Bold});
}
std::string Styler::Success(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Green});
}
std::string Styler::Warning(StyleText text) const {
    return apply(text.styled ? std::string(text.text) : shown(text.text), {sgr::Yellow});
}

// Matching is exact and case-sensitive: "Running", the empty string and unknown words come back
// through shown() without colour.
std::string Styler::Status(std::string_view state) const {
    if (state == "error" || state == "failed" || state == "unhealthy") return Error(state);
    if (state == "active" || state == "running" || state == "healthy") return Success(state);
    if (state == "paused" || state == "stopped" || state == "inactive") return Warning(state);
    if (state == "pending" || state == "starting") return Info(state);
    return shown(state);
}

std::string Styler::FormatID(std::string_view id) const {
    // A wide styler and ids under 3 bytes are never cut, and the length check also guards the read
    // of id[1] below.
    if (wide_ || id.size() < 3) return shown(id);
    // A letter followed by a hyphen, as in "j-…", keeps 10 bytes, so 8 remain after the prefix.
    // "1-…" and "-j…" keep 8. For example, "j-0123456789abcdef" gives "j-01234567".
    std::size_t keep = (id[1] == '-' && isAsciiLetter(id[0])) ? 10 : 8;
    // The cut comes before escaping, so the limit counts source bytes. A raw byte kept at the end,
    // such as \xff, is then shown as four characters.
    return shown(cutAtCharacter(id, keep));
}

}  // namespace zelkora::printer
