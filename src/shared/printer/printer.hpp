#pragma once

// The generic printer: renders one command's results on one output stream as a table, CSV,
// one JSON array or YAML sequence, one JSON or YAML document, aligned key/value lines, or an
// error line. A command builds one over its element type from its output options, hands it
// its columns and calls one print operation:
//
//   auto p = printer::NewFromOptions<types::Job>(out, opts.PrinterOptions);
//   p.WithColumns(jobColumns());
//   if (auto err = p.PrintItems(jobs)) return err;
//
// JSON and YAML go through the codec, so an element type needs a codec::Record (or Codec)
// specialisation for those formats. The rendering itself lives in printer.cpp and table.cpp
// and works on texts only.

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/printer/display.hpp"
#include "shared/printer/errors.hpp"
#include "shared/printer/styler.hpp"
#include "shared/printer/table.hpp"

namespace zelkora::printer {

// The output options of a command, filled by the output flags.
struct Options {
    std::string Format{};   // "table", "json", "yaml", "csv"; empty means "table"
    bool NoStyle = false;   // no styling, light table style
    bool NoHeader = false;  // no header row (table and CSV)
    bool Pretty = false;    // JSON indented by two blanks
    bool Wide = false;      // identifiers whole, column maximum widths ignored
};

// One column of a table or CSV rendering.
template <class T>
struct TableColumn {
    std::string Name{};  // header text
    // The cell text; may hold colour sequences made with the styler, and line breaks.
    std::function<std::string(const T&, const Styler&)> GetValue{};
    int Width = 0;     // minimum width in display columns; 0 for none
    int MaxWidth = 0;  // cells wrap beyond it; 0 for none; ignored when wide
    Alignment Align = Alignment::Default;
    bool Hidden = false;  // left out of tables and CSV, header included
};

// A key or value of a KVPair as it is shown: a text is escaped, a Styled text taken as it is.
struct PairText {
    PairText(const char* text) : text(EscapeControls(text)) {}         // NOLINT
    PairText(std::string_view text) : text(EscapeControls(text)) {}    // NOLINT
    PairText(const std::string& text) : text(EscapeControls(text)) {}  // NOLINT
    PairText(Styled styled) : text(std::move(styled.text)) {}          // NOLINT
    std::string text;
};

// One key/value line. `Value` is the value's default text form; an empty one leaves the pair
// out. An absent value is not empty: give it as "<nil>". Key and value show their controls
// escaped unless they are given as Styled texts.
struct KVPair {
    KVPair(PairText key, PairText value) : Key(std::move(key.text)), Value(std::move(value.text)) {}
    std::string Key;
    std::string Value;
};

namespace detail {

// Writes `text` and then one line break as a second write (tables and CSV).
errors::Err WriteBlock(outstream::Writer& w, const std::string& text);
// Writes JSON text (or its failure) followed by a line break, in one write.
errors::Err WriteJSON(outstream::Writer& w, errors::Result<std::string> text);
// Writes YAML text (or its failure), ending it with a line break.
errors::Err WriteYAML(outstream::Writer& w, errors::Result<std::string> text);

// The JSON array of `items`, the same bytes as encoding the whole list at once as a tree, but
// written straight from the records into one text.
template <class T>
errors::Result<std::string> ListJSON(const std::vector<T>& items, int indent) {
    return codec::ToJSON(items, indent);
}
// A listing's text is handed to the writer in blocks of about this size as it is made, so that
// it is never held whole.
inline constexpr std::size_t kOutputBlock = 256 * 1024;

// Hands `out` to the writer once it holds a block.
errors::Result<void> FlushBlock(outstream::Writer& w, std::string& out);

// A list handed over one item at a time: `ForEach(visit)` calls `visit` with each item in
// order and returns the first failure it gives (a listing read from an answer, say).
template <class L, class T>
concept ItemsOf = requires(const L& list, const std::function<errors::Err(const T&)>& visit) {
    { list.ForEach(visit) } -> std::same_as<errors::Err>;
};

// The items of a list held whole, handed over the same way.
template <class T>
struct HeldItems {
    const std::vector<T>& items;
    errors::Err ForEach(const std::function<errors::Err(const T&)>& visit) const {
        for (const T& item : items) {
            if (errors::Err err = visit(item)) return err;
        }
        return nullptr;
    }
};

// The JSON array of `items` and a line break, written in blocks.
template <class T, ItemsOf<T> L>
errors::Err StreamJSON(outstream::Writer& w, const L& items, int indent) {
    std::string out;
    codec::detail::JSONOut json{out, indent};
    out += '[';
    bool any = false;
    errors::Err err = items.ForEach([&](const T& item) -> errors::Err {
        codec::detail::NextEntry(json, any, 0);
        auto r = codec::detail::WriteWith<codec::Codec<T>>(json, item, 1);
        if (r) r = FlushBlock(w, out);
        return r ? nullptr : r.error();
    });
    if (err) return err;
    codec::detail::CloseEntries(json, any, 0, ']');
    out += '\n';
    return w.write(out);
}

// The YAML sequence of `items`, written in blocks; each item's tree is alive only while it is
// written.
template <class T, ItemsOf<T> L>
errors::Err StreamYAML(outstream::Writer& w, const L& items) {
    std::string out;
    bool any = false;
    errors::Err err = items.ForEach([&](const T& item) -> errors::Err {
        any = true;
        auto r =
            codec::detail::AppendYAMLItem(out, codec::Codec<T>::Encode(item, codec::Format::YAML));
        if (r) r = FlushBlock(w, out);
        return r ? nullptr : r.error();
    });
    if (err) return err;
    if (!any) out += "[]\n";
    return w.write(out);
}

errors::Err WriteError(outstream::Writer& w, std::string_view format, const errors::Err& err);
errors::Err WriteKeyValue(outstream::Writer& w, const std::vector<KVPair>& pairs);
// Table or CSV of the cell texts, after the empty-list and no-columns checks.
errors::Err WriteRows(outstream::Writer& w, std::string_view format, bool noStyle, bool noHeaders,
                      const std::vector<ColumnLayout>& columns, const Cells& rows);
// Readable name of a type ("zelkora::types::Job").
std::string TypeName(const std::type_info& type);

enum class Kind { JSON, YAML, Table, CSV, Other };
Kind KindOf(std::string_view format);

}  // namespace detail

template <class T>
class Printer {
public:
    Printer(outstream::Writer& writer, std::string format, bool noStyle, bool noHeaders,
            bool pretty, bool wide)
        : writer_(&writer),
          styler_(noStyle, wide),
          format_(std::move(format)),
          noStyle_(noStyle),
          noHeaders_(noHeaders),
          pretty_(pretty),
          wide_(wide) {}

    // "json": {"error":"<text>"}; any other format: "Error: <text>".
    errors::Err PrintError(const errors::Err& err) {
        return detail::WriteError(*writer_, format_, err);
    }

    errors::Err PrintItems(const std::vector<T>& items) {
        return PrintItems(detail::HeldItems<T>{items});
    }

    // A list handed over one item at a time: JSON, YAML and CSV hold one item at a time, a
    // table only its cells' texts.
    template <detail::ItemsOf<T> L>
    errors::Err PrintItems(const L& items) {
        switch (detail::KindOf(format_)) {
            case detail::Kind::JSON:
                return detail::StreamJSON<T>(*writer_, items, pretty_ ? 2 : 0);
            case detail::Kind::YAML:
                return detail::StreamYAML<T>(*writer_, items);
            case detail::Kind::Table:
            case detail::Kind::CSV:
                return printRows(items);
            default:
                return ErrUnsupportedFormat(format_);
        }
    }

    // An absent list: "null" in JSON, "[]" in YAML, nothing in a table or CSV.
    errors::Err PrintItems(const std::optional<std::vector<T>>& items) {
        if (items) return PrintItems(*items);
        switch (detail::KindOf(format_)) {
            case detail::Kind::JSON:
                return detail::WriteJSON(*writer_, std::string("null"));
            case detail::Kind::YAML:
                return detail::WriteYAML(*writer_, std::string("[]"));
            case detail::Kind::Table:
            case detail::Kind::CSV:
                return nullptr;
            default:
                return ErrUnsupportedFormat(format_);
        }
    }

    // Aligned "key = value" lines, the same in every format.
    errors::Err PrintKeyValue(const std::vector<KVPair>& pairs) {
        return detail::WriteKeyValue(*writer_, pairs);
    }

    errors::Err PrintOne(const T& item) {
        switch (detail::KindOf(format_)) {
            case detail::Kind::JSON:
                return detail::WriteJSON(*writer_, codec::ToJSON(item, pretty_ ? 2 : 0));
            case detail::Kind::YAML:
                return detail::WriteYAML(*writer_, codec::ToYAML(item));
            case detail::Kind::Table:
            case detail::Kind::CSV:
                return ErrInvalidInputType("PrintOne", "key-value data for table format",
                                           detail::TypeName(typeid(T)));
            default:
                return ErrUnsupportedFormat(format_);
        }
    }

    const printer::Styler& Styler() const { return styler_; }

    Printer& WithColumns(std::vector<TableColumn<T>> columns) {
        columns_ = std::move(columns);
        return *this;
    }
    Printer& WithFormat(std::string format) {
        format_ = std::move(format);
        return *this;
    }
    Printer& WithNoHeaders(bool on) {
        noHeaders_ = on;
        return *this;
    }
    // Styling exactly as given, also on a writer that is not a terminal.
    Printer& WithNoStyle(bool on) {
        noStyle_ = on;
        styler_ = printer::Styler(noStyle_, wide_);
        return *this;
    }
    Printer& WithPretty(bool on) {
        pretty_ = on;
        return *this;
    }

private:
    template <detail::ItemsOf<T> L>
    errors::Err printRows(const L& items) {
        std::vector<detail::ColumnLayout> layout;
        layout.reserve(columns_.size());
        for (const auto& c : columns_) {
            layout.push_back({c.Name, c.Width, wide_ ? 0 : c.MaxWidth, c.Align, c.Hidden});
        }
        // A table is read by a person on a terminal: its cells are built from a copy whose
        // texts show their control characters escaped (a record without any is its own copy).
        // CSV keeps the texts exact.
        bool table = detail::KindOf(format_) == detail::Kind::Table;
        const printer::Styler styler = table ? styler_ : styler_.ExactTexts();
        detail::Cells rows(columns_.size());
        bool any = false;
        errors::Err err = items.ForEach([&](const T& item) -> errors::Err {
            any = true;
            // Without columns nothing is rendered: the list only has to be known not empty.
            if (columns_.empty()) return nullptr;
            std::optional<T> shown;
            if (table && !detail::PlainTexts(item)) shown = ForDisplay(item);
            const T& source = shown ? *shown : item;
            for (const auto& c : columns_) rows.add(c.GetValue ? c.GetValue(source, styler) : "");
            return nullptr;
        });
        if (err) return err;
        if (!any) return nullptr;
        if (columns_.empty()) return ErrNoColumns();
        return detail::WriteRows(*writer_, format_, noStyle_, noHeaders_, layout, rows);
    }

    outstream::Writer* writer_;
    printer::Styler styler_;
    std::string format_;
    bool noStyle_;
    bool noHeaders_;
    bool pretty_;
    bool wide_;
    std::vector<TableColumn<T>> columns_;
};

// The printer of a command run: styling off when asked or when `writer` fails the terminal
// test; an empty format means "table" (not validated here). `writer` must outlive it.
template <class T>
Printer<T> NewFromOptions(outstream::Writer& writer, const Options& options) {
    bool noStyle = options.NoStyle || !IsTerminal(writer);
    return Printer<T>(writer, options.Format.empty() ? "table" : options.Format, noStyle,
                      options.NoHeader, options.Pretty, options.Wide);
}

}  // namespace zelkora::printer
