#include "cli/cmd/utils/input.hpp"

#include <istream>

#include "lib/outstream/outstream.hpp"

namespace zelkora::utils {
namespace {

constexpr std::string_view kStdin = "standard input";

// The stream reads the process's standard input. Nothing else in the program reads it
// through the stream before, so no input waits in the stream's buffer.
bool IsProcessStdin(const std::istream& in) {
    return outstream::ReadsStdin(in);
}

Err StreamError() {
    return errors::Plain("read standard input: input/output error");
}

}  // namespace

Result<std::string> ReadAll(const context::Context& ctx, std::istream& in,
                            const input::Kind& kind) {
    if (IsProcessStdin(in)) return input::ReadFd(ctx, 0, kStdin, kind);
    if (ctx.Done()) return Fail(input::Done(ctx));
    std::string data;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        if (data.size() > kind.limit) return Fail(input::TooLarge(kind, kStdin));
    }
    if (in.bad()) return Fail(StreamError());
    return data;
}

Result<std::string> ReadPath(const context::Context& ctx, std::istream& in, const std::string& path,
                             const input::Kind& kind) {
    if (path == "-") return ReadAll(ctx, in, kind);
    return input::ReadFile(ctx, path, kind);
}

Result<std::string> ReadLine(const context::Context& ctx, std::istream& in) {
    if (IsProcessStdin(in)) return input::ReadLine(ctx, 0, kStdin);
    if (ctx.Done()) return Fail(input::Done(ctx));
    std::string line;
    for (;;) {
        int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
    if (in.bad()) return Fail(StreamError());
    // An input that ended because of the interrupt.
    if (ctx.Done()) return Fail(input::Done(ctx));
    return Fail(errors::Plain("EOF"));
}

}  // namespace zelkora::utils
