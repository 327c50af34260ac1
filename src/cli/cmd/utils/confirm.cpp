#include "cli/cmd/utils/confirm.hpp"

#include <string>

#include "cli/cmd/utils/input.hpp"
#include "lib/text/controls.hpp"

namespace zelkora::utils {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string TrimLower(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

Result<bool> Confirm(const context::Context& ctx, outstream::Writer& out, std::istream& in,
                     std::string_view question) {
    // An interrupt before the question: no question. ReadLine reads nothing then and gives
    // the context's error, the same as during the wait.
    if (ctx.Done()) return Fail(ReadLine(ctx, in).error());
    // The writer writes through, so the question is on the terminal before the read blocks.
    // A failed write does not stop the question: the answer still decides. The question may
    // name what an answer called its object: its controls are shown, not obeyed.
    (void)out.write(text::EscapeControls(question) + " [y/N]: ");
    auto line = ReadLine(ctx, in);
    // Interrupted at the question (an interrupt that came with the answer wins over it, also
    // one the watcher has not yet turned into the cancellation): end its line, so the
    // shell's prompt is on a line of its own. The pending signals are looked at first: the
    // watcher takes one only after canceling the run, so one no longer pending has canceled
    // it by then, while a look at the run first could miss both.
    if (context::InterruptPending() || ctx.Done()) {
        (void)out.write("\n");
        return Fail(input::Done(ctx));
    }
    if (!line) return Fail(line.error());
    std::string answer = TrimLower(*line);
    return answer == "y" || answer == "yes";
}

Result<bool> Confirm(const command::Command& cmd, std::string_view question) {
    return Confirm(cmd.Context(), cmd.OutStream(), cmd.InStream(), question);
}

Err MustConfirm(const context::Context& ctx, outstream::Writer& out, std::istream& in,
                std::string_view question) {
    auto yes = Confirm(ctx, out, in, question);
    if (!yes) return yes.error();
    if (!*yes) return errors::Plain("operation canceled");
    return nullptr;
}

Err MustConfirm(const command::Command& cmd, std::string_view question) {
    return MustConfirm(cmd.Context(), cmd.OutStream(), cmd.InStream(), question);
}

}  // namespace zelkora::utils
