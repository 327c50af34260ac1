/*
 * Lays out rows of cell text as a padded text table or as CSV. RenderTable turns each cell into
 * one line or several: CleanCell resolves carriage returns and tabs, and WrapCell wraps to a
 * column's maxWidth with a Filler. It measures every visible column first and then writes rows one
 * at a time, laying a row out again at write time unless it stayed one line, so at most one
 * laid-out row is held. Filler counts escape sequences as no columns, and a colour still open at a
 * wrapped line end is closed there and reopened on the next line. RenderCSV skips the layout and
 * quotes cleaned fields.
 */
#include "shared/printer/table.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstddef>

#include "lib/text/width.hpp"

namespace zelkora::printer::detail {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kTabBlanks = "    ";
// Separator of unruled tables, three bytes long, which is why lineBytes adds its size below.
constexpr std::string_view kLightSeparator = "\xe2\x94\x82";  // │

bool isSgr(std::string_view seq) {
    // Only the shape is checked: at least three bytes, with '[' second and 'm' last.
    return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm';
}

// The SGR sequences left open after `seq`: all cleared by a reset, otherwise each one adds to
// them (bold and then a colour are both still in effect).
void trackColour(std::string_view seq, std::string& open) {
    // For example, bold and then red leave both sequences in `open`, and a wrapped line starts
    // again with both.
    if (!isSgr(seq)) return;
    if (text::IsResetSequence(seq)) {
        open.clear();
    } else {
        open.append(seq);
    }
}

bool isSpace(char32_t cp) {
    // ASCII white space plus next line and no-break space. Any other non-ASCII code point counts
    // only if utf8proc puts it in the space-separator category.
    switch (cp) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\u0085':
        case U'\u00a0':
            return true;
        default:
            return cp > 0x7f &&
                   utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
    }
}

// Always at least one line: "" gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(s.substr(start));
            return lines;
        }
        lines.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
}

// Words of a line, split at runs of white space (escape sequences belong to their word).
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < line.size();) {
        text::Glyph g = text::NextGlyph(line, pos);
        // Escape glyphs and glyphs with code point 0 never separate words, so an escape sequence
        // stays attached to the word beside it.
        bool space = !g.escape && g.codepoint != 0 && isSpace(g.codepoint);
        if (space) {
            if (start != std::string_view::npos) words.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += g.bytes.size();
    }
    if (start != std::string_view::npos) words.push_back(line.substr(start));
    return words;
}

// Builds the lines of one wrapped cell.
class Filler {
public:
    explicit Filler(int limit) : limit_(limit) {}

    // Each source line ends with its own output line, so explicit newlines survive and an empty
    // line stays empty. Within a line, a full line is ended early only if more words follow, which
    // avoids an empty trailing line.
    void line(std::string_view text) {
        auto words = splitWords(text);
        for (std::size_t i = 0; i < words.size(); ++i) {
            word(words[i]);
            if (width_ >= limit_ && i + 1 < words.size()) endLine();
        }
        endLine();
    }

    std::vector<std::string> finish() {
        // The last line was ended by line(); its reset is already in place.
        return std::move(lines_);
    }

private:
    void word(std::string_view w) {
        int ww = text::DisplayWidth(w);
        // Whether the line holds a word, not its width: a word may take no columns.
        if (hasWord_) {
            // Fits after one blank: joined to the current line.
            if (width_ + 1 + ww <= limit_) {
                cur_ += ' ';
                ++width_;
                append(w);
                return;
            }
            // Without room for even one more column after the blank, the word starts a new line
            // below. Otherwise it starts here after a blank and is broken across lines. With limit
            // 10, width 6 and a word of 8, 3 columns of the word stay on this line.
            if (width_ + 1 >= limit_) {
                endLine();
            } else {
                cur_ += ' ';
                ++width_;
                breakWord(w);
                hasWord_ = true;
                return;
            }
        }
        // On a fresh line the word is kept whole if it fits, and otherwise it is broken glyph by
        // glyph.
        if (ww <= limit_) {
            append(w);
        } else {
            breakWord(w);
        }
        hasWord_ = true;
    }

    void append(std::string_view w) {
        for (std::size_t pos = 0; pos < w.size();) {
            text::Glyph g = text::NextGlyph(w, pos);
            put(g);
            pos += g.bytes.size();
        }
    }

    void breakWord(std::string_view w) {
        for (std::size_t pos = 0; pos < w.size();) {
            text::Glyph g = text::NextGlyph(w, pos);
            // A line ends before a glyph that would cross the limit, but never while empty, so a
            // glyph wider than the limit still gets a line of its own. Escape sequences never end
            // a line.
            if (!g.escape && width_ > 0 && width_ + g.width > limit_) endLine();
            put(g);
            pos += g.bytes.size();
        }
    }

    void put(const text::Glyph& g) {
        cur_.append(g.bytes);
        if (g.escape) {
            trackColour(g.bytes, open_);
        } else {
            width_ += g.width;
        }
    }

    // Ends the current line: closes an open colour here and re-opens it on the next line.
    void endLine() {
        // Width restarts at 0 even though cur_ already holds the open sequences, because escapes
        // take no columns.
        if (!open_.empty()) cur_ += kReset;
        lines_.push_back(std::move(cur_));
        cur_ = open_;
        width_ = 0;
        hasWord_ = false;
    }

    int limit_;
    int width_ = 0;
    bool hasWord_ = false;  // the current line holds a word
    std::string cur_;
    std::string open_;
    std::vector<std::string> lines_;
};

// Escape sequences and glyphs with code point 0 are copied raw. Other glyphs are upper-cased one
// code point at a time and re-encoded, so the byte length may change.
std::string toUpper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        text::Glyph g = text::NextGlyph(s, pos);
        if (g.escape || g.codepoint == 0) {
            out.append(g.bytes);
        } else {
            utf8proc_uint8_t buf[4];
            auto up = utf8proc_toupper(static_cast<utf8proc_int32_t>(g.codepoint));
            auto n = utf8proc_encode_char(up, buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        pos += g.bytes.size();
    }
    return out;
}

// Used only for the number test, so colour around a value does not stop it aligning right.
std::string stripEscapes(std::string_view s) {
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        text::Glyph g = text::NextGlyph(s, pos);
        if (!g.escape) out.append(g.bytes);
        pos += g.bytes.size();
    }
    return out;
}

// A decimal number: optional sign, digits with an optional fraction, optional exponent.
bool readsAsNumber(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intDigits = digits();
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fracDigits = digits();
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

std::string blanks(int n) {
    // Negative counts give no blanks.
    return std::string(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

// Spreads the free columns over the gaps between words, leftmost gaps first.
std::string justify(std::string_view line, int width) {
    auto words = splitWords(line);
    // A single word, or none, is left-aligned and padded instead.
    if (words.size() < 2) return std::string(line) + blanks(width - text::DisplayWidth(line));
    int used = 0;
    for (auto w : words) used += text::DisplayWidth(w);
    int gaps = static_cast<int>(words.size()) - 1;
    // Each gap gets at least one blank even when the words overflow. Three words of 7 columns in
    // width 12 give free 5 and gaps 2, so the first gap gets 3 blanks and the second gets 2.
    int free = std::max(width - used, gaps);
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            int gap = free / gaps + (static_cast<int>(i) <= free % gaps ? 1 : 0);
            out += blanks(gap);
        }
        out.append(words[i]);
    }
    return out;
}

// Appends `line` (of `lineWidth` columns) padded to `width` columns.
void padInto(std::string& out, std::string_view line, int lineWidth, int width, Alignment align) {
    int extra = width - lineWidth;
    // No room to pad: the line is written as it is, even when it is wider than the column.
    if (extra <= 0) {
        out.append(line);
        return;
    }
    // Auto decides per line: a line that reads as a decimal number aligns right, and anything else
    // aligns left. Escape sequences are stripped first only when the line has one.
    if (align == Alignment::Auto) {
        bool plain = line.find('\x1b') == std::string_view::npos;
        align = readsAsNumber(plain ? std::string(line) : stripEscapes(line)) ? Alignment::Right
                                                                              : Alignment::Left;
    }
    auto blanksInto = [&out](int n) { out.append(static_cast<std::size_t>(std::max(n, 0)), ' '); };
    switch (align) {
        case Alignment::Right:
            blanksInto(extra);
            out.append(line);
            return;
        case Alignment::Center:
            // An odd spare column goes to the left: extra 3 gives 2 blanks before and 1 after.
            blanksInto((extra + 1) / 2);
            out.append(line);
            blanksInto(extra / 2);
            return;
        case Alignment::Justify:
            out += justify(line, width);
            return;
        default:
            out.append(line);
            blanksInto(extra);
            return;
    }
}

// One laid-out cell: its lines with their display widths. A cell that is one line as it
// stands (the common case) is a view of the row's own text.
struct Cell {
    // A cell holds either `one` with oneWidth, or `lines` with a `widths` entry per line. `one` is
    // a view and must not outlive the text it points into.
    std::string_view one;
    int oneWidth = 0;
    std::vector<std::string> lines;  // the lines of a rebuilt cell; empty for `one`
    std::vector<int> widths;

    std::size_t height() const { return lines.empty() ? 1 : lines.size(); }
    std::string_view line(std::size_t l) const { return lines.empty() ? one : lines[l]; }
    int width(std::size_t l) const { return lines.empty() ? oneWidth : widths[l]; }
};

struct Row {
    std::vector<Cell> cells;  // per visible column
    std::size_t height = 1;
};

// Quoted only when the field holds a quote, comma or newline, with quotes doubled: a"b becomes
// "a""b". Carriage returns and tabs are resolved by CleanCell first.
std::string csvField(std::string_view cell) {
    std::string f = CleanCell(cell);
    if (f.find_first_of("\",\n") == std::string::npos) return f;
    std::string out = "\"";
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string CleanCell(std::string_view cell) {
    // Without a CR, only tabs change, each into four blanks.
    if (cell.find('\r') == std::string_view::npos) {
        if (cell.find('\t') == std::string_view::npos) return std::string(cell);
        std::string out;
        for (char c : cell) {
            if (c == '\t') {
                out += kTabBlanks;
            } else {
                out += c;
            }
        }
        return out;
    }
    // Overwrite semantics: keep the current line as units; a CR moves the cursor back.
    struct Unit {
        std::string bytes;
        bool escape;
    };
    // The current line is kept as units, each one visible glyph or one escape sequence. cursor is
    // the index of the next unit to overwrite.
    std::string out;
    std::vector<Unit> units;
    std::size_t cursor = 0;
    auto flush = [&] {
        for (auto& u : units) out += u.bytes;
        units.clear();
        cursor = 0;
    };
    // Escape units under the cursor are skipped, so colours are kept and only visible glyphs are
    // overwritten. Past the end, a new unit is appended.
    auto put = [&](std::string_view bytes) {
        while (cursor < units.size() && units[cursor].escape) ++cursor;
        if (cursor < units.size()) {
            units[cursor].bytes.assign(bytes);
        } else {
            units.push_back({std::string(bytes), false});
        }
        ++cursor;
    };
    for (std::size_t pos = 0; pos < cell.size();) {
        char c = cell[pos];
        // CRLF is a line break, not an overwrite.
        if (c == '\r' && pos + 1 < cell.size() && cell[pos + 1] == '\n') {
            flush();
            out += '\n';
            pos += 2;
        } else if (c == '\r') {
            // Back to the line start: "abc\rX" leaves "Xbc".
            cursor = 0;
            ++pos;
        } else if (c == '\n') {
            flush();
            out += '\n';
            ++pos;
        } else if (c == '\t') {
            // A tab writes four blanks at the cursor and overwrites like any other text.
            for (int i = 0; i < 4; ++i) put(" ");
            ++pos;
        } else {
            text::Glyph g = text::NextGlyph(cell, pos);
            if (g.escape) {
                // Escapes are inserted at the cursor rather than overwriting, so a colour change
                // loses no visible text.
                units.insert(units.begin() + static_cast<std::ptrdiff_t>(cursor),
                             Unit{std::string(g.bytes), true});
                ++cursor;
            } else {
                put(g.bytes);
            }
            pos += g.bytes.size();
        }
    }
    flush();
    return out;
}

std::vector<std::string> WrapCell(std::string_view cell, int limit) {
    auto lines = splitLines(cell);
    // A cell within the limit is only split at its newlines. Otherwise one Filler wraps every
    // line, so a colour still open at one line's end carries into the next.
    if (text::DisplayWidth(cell) <= limit) return {lines.begin(), lines.end()};
    Filler filler(limit);
    for (auto line : lines) filler.line(line);
    return filler.finish();
}

Cells::Cells(std::size_t columns, const std::vector<std::vector<std::string>>& rows)
    : columns_(columns) {
    for (const auto& r : rows) {
        // Short rows are padded with empty cells, and entries past `columns` are dropped.
        for (std::size_t c = 0; c < columns; ++c) add(c < r.size() ? std::string_view(r[c]) : "");
    }
}

std::string RenderTable(const std::vector<ColumnLayout>& columns,
                        const std::vector<std::vector<std::string>>& rows, bool ruled,
                        bool header) {
    return RenderTable(columns, Cells(columns.size(), rows), ruled, header);
}

std::string RenderTable(const std::vector<ColumnLayout>& columns, const Cells& rows, bool ruled,
                        bool header) {
    // Hidden columns are skipped everywhere below. widths and the cells of head and row are
    // indexed by position among the visible columns and mapped back through visible[v].
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].hidden) visible.push_back(i);
    }

    // `text` outlives the row: a cell that needs no change stays a view of it.
    auto layoutCell = [&](Cell& cell, std::string_view text, const ColumnLayout& col) {
        // Fast path: with no CR, tab or newline and within maxWidth (or no maximum), the cell
        // stays a view of the text without a copy.
        if (text.find_first_of("\r\t\n") == std::string_view::npos) {
            int w = text::DisplayWidth(text);
            if (col.maxWidth <= 0 || w <= col.maxWidth) {
                cell.one = text;
                cell.oneWidth = w;
                return;
            }
        }
        std::string clean = CleanCell(text);
        // Cells wrap only under a positive maxWidth; otherwise they split only at newlines.
        if (col.maxWidth > 0) {
            cell.lines = WrapCell(clean, col.maxWidth);
        } else {
            auto views = splitLines(clean);
            cell.lines.assign(views.begin(), views.end());
        }
        cell.widths.reserve(cell.lines.size());
        for (const auto& line : cell.lines) cell.widths.push_back(text::DisplayWidth(line));
    };
    std::vector<int> widths(visible.size(), 0);
    auto measure = [&](const Cell& cell, std::size_t v) {
        const ColumnLayout& col = columns[visible[v]];
        for (std::size_t l = 0; l < cell.height(); ++l) {
            int lw = cell.width(l);
            // Line widths are capped at maxWidth, so a glyph wider than the limit does not widen
            // the column, and padInto then writes that line unpadded.
            if (col.maxWidth > 0) lw = std::min(lw, col.maxWidth);
            widths[v] = std::max(widths[v], lw);
        }
    };

    std::vector<std::string> headerNames;
    Row head;
    if (header) {
        // Every column's name is upper-cased so headerNames can be indexed by column index. The
        // header cells may be views into this vector, which therefore keeps its size from here on.
        for (const auto& col : columns) headerNames.push_back(toUpper(col.name));
        head.cells.resize(visible.size());
        for (std::size_t v = 0; v < visible.size(); ++v) {
            layoutCell(head.cells[v], headerNames[visible[v]], columns[visible[v]]);
            head.height = std::max(head.height, head.cells[v].height());
            measure(head.cells[v], v);
        }
    }

    // First the column widths. Only the width of a cell that stays one line is kept; the
    // others are laid out again when they are written, so no row is held laid out.
    const std::size_t count = rows.rows();
    // One entry per visible cell in row order. -1 marks a cell that needed rebuilding and is laid
    // out again by layRow.
    std::vector<int> oneWidths;
    oneWidths.reserve(count * visible.size());
    Row row;
    row.cells.resize(visible.size());
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t v = 0; v < visible.size(); ++v) {
            Cell& cell = row.cells[v];
            // Reset so lines and widths of the previous row do not remain.
            cell = Cell{};
            layoutCell(cell, rows.cell(r, visible[v]), columns[visible[v]]);
            oneWidths.push_back(cell.lines.empty() ? cell.oneWidth : -1);
            measure(cell, v);
        }
    }
    for (std::size_t v = 0; v < visible.size(); ++v) {
        // A column's configured width is a minimum that cells can only widen.
        widths[v] = std::max(widths[v], columns[visible[v]].width);
    }
    auto layRow = [&](std::size_t r) {
        row.height = 1;
        for (std::size_t v = 0; v < visible.size(); ++v) {
            Cell& cell = row.cells[v];
            cell.lines.clear();
            cell.widths.clear();
            int w = oneWidths[r * visible.size() + v];
            if (w >= 0) {
                cell.one = rows.cell(r, visible[v]);
                cell.oneWidth = w;
            } else {
                layoutCell(cell, rows.cell(r, visible[v]), columns[visible[v]]);
            }
            row.height = std::max(row.height, cell.height());
        }
    };

    std::string rule;
    if (ruled) {
        rule = "+";
        // Each segment covers a cell's blank, width and blank, so it has w + 2 dashes: widths 4
        // and 1 give "+------+---+".
        for (int w : widths) rule += std::string(static_cast<std::size_t>(w + 2), '-') + "+";
    }
    // An estimate for reserve: per line, each column's width plus its blanks and a separator.
    std::size_t lineBytes = 2;
    for (int w : widths) lineBytes += static_cast<std::size_t>(w) + 2 + kLightSeparator.size();
    const std::size_t total = count + (header ? 1 : 0);
    std::string text;
    text.reserve(total * lineBytes + 3 * rule.size());
    bool first = true;
    // Newlines go only between lines, so the text has no trailing newline.
    auto startLine = [&] {
        if (!first) text += '\n';
        first = false;
    };
    if (ruled) {
        startLine();
        text += rule;
    }
    for (std::size_t r = 0; r < total; ++r) {
        bool isHeader = header && r == 0;
        // With a header, data row r-1 is written at index r.
        if (!isHeader) layRow(header ? r - 1 : r);
        const Row& shown = isHeader ? head : row;
        // Each row is as many lines as its tallest cell, and shorter cells are padded with blank
        // lines.
        for (std::size_t l = 0; l < shown.height; ++l) {
            startLine();
            if (ruled) text += '|';
            for (std::size_t v = 0; v < visible.size(); ++v) {
                const Cell& cell = shown.cells[v];
                bool has = l < cell.height();
                // Header lines are left-aligned whatever the column's alignment.
                Alignment align = isHeader ? Alignment::Left : columns[visible[v]].align;
                if (!ruled && v > 0) text += kLightSeparator;
                text += ' ';
                // A missing line pads the whole width: an empty view of width 0.
                padInto(text, has ? cell.line(l) : std::string_view(), has ? cell.width(l) : 0,
                        widths[v], align);
                text += ruled ? " |" : " ";
            }
        }
        if (ruled && isHeader) {
            // Under ruling, the header is closed by a rule of its own.
            startLine();
            text += rule;
        }
    }
    if (ruled) {
        startLine();
        text += rule;
    }
    return text;
}

std::string RenderCSV(const std::vector<ColumnLayout>& columns,
                      const std::vector<std::vector<std::string>>& rows, bool header) {
    return RenderCSV(columns, Cells(columns.size(), rows), header);
}

std::string RenderCSV(const std::vector<ColumnLayout>& columns, const Cells& rows, bool header) {
    std::string text;
    bool firstLine = true;
    // Takes a callable, so the header names and the data rows share one loop.
    auto addLine = [&](auto cellText) {
        if (!firstLine) text += '\n';
        firstLine = false;
        bool firstField = true;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].hidden) continue;
            if (!firstField) text += ',';
            firstField = false;
            text += csvField(cellText(c));
        }
    };
    // Unlike RenderTable, the header keeps the names as given, not upper-cased.
    if (header) addLine([&](std::size_t c) -> std::string_view { return columns[c].name; });
    for (std::size_t r = 0; r < rows.rows(); ++r) {
        addLine([&](std::size_t c) -> std::string_view { return rows.cell(r, c); });
    }
    return text;
}

}  // namespace zelkora::printer::detail
