#pragma once

// Table and CSV rendering over cell texts: the layout half of the printer, free of element
// types. Cells may hold colour sequences and line breaks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelkora::printer {

// Alignment of a column's cells (the header is always left-aligned). Default aligns left, since
// every cell is text; Center puts an odd blank on the left; Auto aligns a cell that reads as a
// number to the right and any other to the left.
enum class Alignment : int { Default = 0, Left = 1, Center = 2, Justify = 3, Right = 4, Auto = 5 };

namespace detail {

struct ColumnLayout {
    std::string name;
    int width = 0;     // minimum, in display columns
    int maxWidth = 0;  // wrap limit in display columns; 0 for none
    Alignment align = Alignment::Default;
    bool hidden = false;
};

// The cell texts of a table, row after row, one cell per column (hidden ones too), all in one
// text: a listing of a hundred thousand rows holds its texts and an offset per cell.
class Cells {
public:
    explicit Cells(std::size_t columns) : columns_(columns) {}
    // Rows given as lists of texts; a short row is filled with empty cells.
    Cells(std::size_t columns, const std::vector<std::vector<std::string>>& rows);

    // Appends the next cell; every `columns` cells make a row.
    void add(std::string_view cell) {
        text_.append(cell);
        ends_.push_back(text_.size());
    }
    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return columns_ == 0 ? 0 : ends_.size() / columns_; }
    std::string_view cell(std::size_t row, std::size_t column) const {
        std::size_t i = row * columns_ + column;
        std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(start, ends_[i] - start);
    }

private:
    std::size_t columns_;
    std::string text_;
    std::vector<std::size_t> ends_;
};

// A cell as the terminal would show it: tabs as four blanks, CR LF as a line break, and a lone
// CR returning to the start of its line so that what follows overwrites what came before.
std::string CleanCell(std::string_view cell);

// The lines of a cleaned cell fitted to `limit` columns (limit > 0). A cell that fits as a
// whole stays as it is; otherwise each line is refilled word by word, a word that does not fit
// is broken at the limit, and an open colour is closed at each line end and re-opened on the
// next line.
std::vector<std::string> WrapCell(std::string_view cell, int limit);

// The table text (no final line break). `ruled`: "+", "-" and "|" with top, header and bottom
// rules; otherwise only "│" between columns. `rows` hold one cell per column, hidden ones too.
std::string RenderTable(const std::vector<ColumnLayout>& columns, const Cells& rows, bool ruled,
                        bool header);
std::string RenderTable(const std::vector<ColumnLayout>& columns,
                        const std::vector<std::vector<std::string>>& rows, bool ruled, bool header);

// The CSV text (no final line break).
std::string RenderCSV(const std::vector<ColumnLayout>& columns, const Cells& rows, bool header);
std::string RenderCSV(const std::vector<ColumnLayout>& columns,
                      const std::vector<std::vector<std::string>>& rows, bool header);

}  // namespace detail
}  // namespace zelkora::printer
