/*
 * Holds the non-template half of the printer: mapping a format name to its kind, writing finished
 * JSON, YAML, table, CSV and error texts, aligned key/value lines, buffered block flushing for
 * streamed listings, and readable type names for error messages. The Printer template chooses a
 * path with KindOf and hands these functions its texts. Each function ends its output with a line
 * break, and none of them keeps any state between calls.
 */
#include "shared/printer/printer.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zelkora::printer::detail {

Kind KindOf(std::string_view format) {
    if (format == "json") return Kind::JSON;
    if (format == "yaml") return Kind::YAML;
    if (format == "table") return Kind::Table;
    if (format == "csv") return Kind::CSV;
    return Kind::Other;
}

errors::Err WriteBlock(outstream::Writer& w, const std::string& text) {
    if (auto err = w.write(text)) return err;
    return w.write("\n");
}

errors::Err WriteJSON(outstream::Writer& w, errors::Result<std::string> text) {
    // A failed encoding is passed on unchanged and nothing is written.
    if (!text) return text.error();
    *text += '\n';
    return w.write(*text);
}

errors::Err WriteYAML(outstream::Writer& w, errors::Result<std::string> text) {
    if (!text) return text.error();
    // YAML text may already end in a line break, so one is added only when it is missing.
    if (!text->ends_with('\n')) *text += '\n';
    return w.write(*text);
}

errors::Result<void> FlushBlock(outstream::Writer& w, std::string& out) {
    // Below one block the text stays buffered; the caller writes whatever remains after the last
    // item.
    if (out.size() < kOutputBlock) return {};
    if (auto err = w.write(out)) return errors::Fail(err);
    out.clear();
    return {};
}

errors::Err WriteError(outstream::Writer& w, std::string_view format, const errors::Err& err) {
    if (format == "json") {
        codec::Node obj = codec::Node::Object();
        obj.add("error", codec::Node::String(errors::Text(err)));
        return WriteJSON(w, codec::WriteJSON(obj));
    }
    return w.write("Error: " + errors::Text(err) + "\n");
}

errors::Err WriteKeyValue(outstream::Writer& w, const std::vector<KVPair>& pairs) {
    std::size_t width = 0;
    for (const auto& p : pairs) width = std::max(width, p.Key.size());
    for (const auto& p : pairs) {
        if (p.Value.empty()) continue;
        // Padded like "%-*s": by code points, to the widest key's byte length.
        std::size_t points = 0;
        for (unsigned char c : p.Key) {
            if ((c & 0xc0) != 0x80) ++points;
        }
        std::string line = p.Key;
        if (points < width) line.append(width - points, ' ');
        line += " = ";
        line += p.Value;
        line += '\n';
        if (auto err = w.write(line)) return err;
    }
    return nullptr;
}

errors::Err WriteRows(outstream::Writer& w, std::string_view format, bool noStyle, bool noHeaders,
                      const std::vector<ColumnLayout>& columns, const Cells& rows) {
    // An empty list prints nothing even without columns, so the no-columns error appears only when
    // there are rows.
    if (rows.rows() == 0) return nullptr;
    if (columns.empty()) return ErrNoColumns();
    std::string text = KindOf(format) == Kind::CSV
                           ? RenderCSV(columns, rows, !noHeaders)
                           : RenderTable(columns, rows, /*ruled=*/!noStyle, !noHeaders);
    return WriteBlock(w, text);
}

std::string TypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
    return type.name();
}

}  // namespace zelkora::printer::detail
