/*
 * Renders a failed command's error onto an error stream and can then end the process. WriteReport
 * looks for a coded error anywhere in the chain; a coded one is shown as table-format key/value
 * pairs (message, hint, component, code, request ID), followed by details and stack lines when
 * debug is enabled, and any other error as a single Error pair. Each printing step that fails
 * falls back to plain lines written by writeLine, whose own failures are discarded.
 */
#include "shared/cli/clifatal/fatal.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "shared/printer/printer.hpp"

namespace zelkora::clifatal {

namespace {

using printer::KVPair;
using TextPrinter = printer::Printer<std::string>;

// A line on the error stream; its failure is ignored.
void writeLine(outstream::Writer& w, std::string_view text) {
    std::string line(text);
    line += '\n';
    (void)w.write(line);
}

// Messages, hints, request IDs and details may come from the orchestrator's error body: the
// pairs and the styler show their controls escaped.
printer::Styled styled(std::string text) {
    return printer::Styled{std::move(text)};
}

// Only these ASCII white-space bytes count, so a stack line made of nothing else is skipped.
bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

void printDebugInfo(outstream::Writer& w, const errors::Error& coded, TextPrinter& p) {
    const printer::Styler& s = p.Styler();
    if (!coded.details.empty()) {
        writeLine(w, "");
        writeLine(w, s.Warning("Details:"));
        std::vector<KVPair> pairs;
        for (const auto& [key, value] : coded.details) {
            pairs.push_back({styled(s.Muted(key)), value});
        }
        // A failed details table is reported on one line and does not stop the stack section that
        // follows.
        if (auto err = p.PrintKeyValue(pairs)) {
            writeLine(w, s.Error("Error printing details: " + errors::Text(err)));
        }
    }
    if (coded.HasStackTrace()) {
        writeLine(w, "");
        writeLine(w, s.Warning("Stack Trace:"));
        std::string stack = coded.StackTrace();
        // The stack is split on newlines by hand: the loop also handles the last segment, breaks
        // once no newline remains, skips blank lines and indents the others by two spaces. A
        // trailing newline leaves start equal to the size, giving one empty line that is skipped.
        std::size_t start = 0;
        while (start <= stack.size()) {
            std::size_t nl = stack.find('\n', start);
            std::size_t end = nl == std::string::npos ? stack.size() : nl;
            std::string_view line(stack.data() + start, end - start);
            if (!isBlank(line)) writeLine(w, s.Muted("  " + std::string(line)));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
}

void printStructuredError(outstream::Writer& w, const errors::Error& coded, TextPrinter& p) {
    const printer::Styler& s = p.Styler();
    // The coded error's own text, not that of any wrapper around it, fills the Error row.
    std::string text = coded.Text();
    std::vector<KVPair> pairs{{styled(s.Error("Error")), text}};
    if (!coded.Hint.empty()) pairs.push_back({styled(s.Success("Hint")), coded.Hint});
    if (!coded.Component.empty()) pairs.push_back({styled(s.Muted("Component")), coded.Component});
    if (!coded.Code.empty() && coded.Code != errors::code::UnknownError) {
        pairs.push_back({styled(s.Muted("Code")), coded.Code.String()});
    }
    if (!coded.RequestID.empty()) {
        pairs.push_back({styled(s.Muted("Request ID")), coded.RequestID});
    }
    // When the table cannot be written, two plain lines replace it, and the debug section is
    // skipped.
    if (auto err = p.PrintKeyValue(pairs)) {
        writeLine(w, s.Error("Error printing structured error: " + errors::Text(err)));
        writeLine(w, s.Error("Error: " + text));
        return;
    }
    if (errors::DebugEnabled()) printDebugInfo(w, coded, p);
}

void printGenericError(outstream::Writer& w, const errors::Err& err, TextPrinter& p) {
    const printer::Styler& s = p.Styler();
    std::string text = errors::Text(err);
    // PrintKeyValue returns a non-null error on failure, which makes this condition true and
    // writes the plain fallback line.
    if (p.PrintKeyValue({{styled(s.Error("Error")), text}})) {
        writeLine(w, s.Error("Error: " + text));
    }
}

}  // namespace

void WriteReport(outstream::Writer& errStream, const errors::Err& err) {
    // The leading empty line is written before the printer exists, so it appears even when every
    // later write fails.
    writeLine(errStream, "");
    auto p = printer::NewFromOptions<std::string>(errStream, printer::Options{.Format = "table"});
    // FindCoded looks through wrappers and joined members, so a coded cause deep in the chain is
    // reported instead of the outer plain text.
    if (auto coded = errors::FindCoded(err)) {
        printStructuredError(errStream, *coded, p);
    } else {
        printGenericError(errStream, err, p);
    }
}

void FatalWithCode(outstream::Writer& errStream, const errors::Err& err, int code) {
    // A null error returns before anything is written, and the process does not exit.
    if (!err) return;
    WriteReport(errStream, err);
    outstream::Exit(code);
}

}  // namespace zelkora::clifatal
