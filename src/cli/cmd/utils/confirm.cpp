#include "cli/cmd/utils/confirm.hpp"

#include <string>

#include <fmt/format.h>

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

Result<bool> Confirm(outstream::Writer& out, std::istream& in, std::string_view question) {
    // The writer writes through, so the question is on the terminal before the read blocks.
    // A failed write does not stop the question: the answer still decides.
    (void)out.write(fmt::format("{} [y/N]: ", question));

    std::string line;
    bool newline = false;
    for (;;) {
        int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') {
            newline = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!newline) {
        if (in.bad()) return Fail(errors::Plain("read error"));
        return Fail(errors::Plain("EOF"));
    }
    std::string answer = TrimLower(line);
    return answer == "y" || answer == "yes";
}

Result<bool> Confirm(const command::Command& cmd, std::string_view question) {
    return Confirm(cmd.OutStream(), cmd.InStream(), question);
}

Err MustConfirm(outstream::Writer& out, std::istream& in, std::string_view question) {
    auto yes = Confirm(out, in, question);
    if (!yes) return yes.error();
    if (!*yes) return errors::Plain("operation canceled");
    return nullptr;
}

Err MustConfirm(const command::Command& cmd, std::string_view question) {
    return MustConfirm(cmd.OutStream(), cmd.InStream(), question);
}

}  // namespace zelkora::utils
