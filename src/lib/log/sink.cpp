/*
 * Provides the byte sinks the log handlers write to. FdSink writes to a file descriptor, with one
 * shared instance each for standard output and standard error. PrefixWriter and StackTraceWriter
 * wrap another sink, rewrite each write and pass it on, so they can be chained. Prefix colours
 * come from one process-wide palette shared by all coloured prefix writers.
 */
#include "lib/log/sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace zelkora::log {

errors::Err FdSink::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write leaves the rest of `bytes` for the next pass; EINTR retries, and any other
        // failure returns an error naming the descriptor and errno's message.
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errors::Plain(
                fmt::format("write fd {}: {}", fd_, std::generic_category().message(errno)));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return nullptr;
}

std::shared_ptr<Sink> StdoutSink() {
    static const std::shared_ptr<Sink> sink = std::make_shared<FdSink>(STDOUT_FILENO);
    return sink;
}

std::shared_ptr<Sink> StderrSink() {
    static const std::shared_ptr<Sink> sink = std::make_shared<FdSink>(STDERR_FILENO);
    return sink;
}

errors::Err PrefixWriter::Write(std::string_view bytes) {
    std::string line;
    line.reserve(tag_.size() + bytes.size());
    line += tag_;
    // Tag and line go to the inner sink in one Write.
    line += bytes;
    return inner_->Write(line);
}

namespace {

constexpr const char* kPalette[] = {
    "\x1b[36m",      "\x1b[38;5;208m", "\x1b[35m",       "\x1b[38;5;114m",
    "\x1b[38;5;39m", "\x1b[38;5;180m", "\x1b[38;5;171m", "\x1b[38;5;215m",
    "\x1b[38;5;27m", "\x1b[38;5;139m", "\x1b[38;5;207m", "\x1b[38;5;73m",
};

std::mutex g_palette_mu;
size_t g_palette_next = 0;

// Only coloured writers take a palette entry, so the colours of tagged outputs stay distinct.
const char* NextColour() {
    std::lock_guard lock(g_palette_mu);
    const char* c = kPalette[g_palette_next];
    // Round robin under the mutex: after the last entry, the next caller gets the first again.
    g_palette_next = (g_palette_next + 1) % std::size(kPalette);
    return c;
}

}  // namespace

std::shared_ptr<PrefixWriter> NewPrefixWriter(std::shared_ptr<Sink> inner, std::string_view prefix,
                                              bool noColor) {
    // Cut to six bytes, then counted in characters: "orchestrator" becomes "orches" with no
    // padding, and "api" becomes "api" plus three blanks.
    std::string text(prefix.substr(0, 6));
    // Pad to six characters: every byte that does not continue a UTF-8 sequence starts one.
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xc0) != 0x80;
    text.append(chars < 6 ? 6 - chars : 0, ' ');
    std::string tag = noColor ? text + " | " : NextColour() + text + " |\x1b[0m ";
    return std::make_shared<PrefixWriter>(std::move(inner), std::move(tag));
}

namespace {

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    // Replaces non-overlapping matches left to right; text inserted from `to` is not searched
    // again.
    for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
        out.append(s.substr(0, at));
        out.append(to);
        s.remove_prefix(at + from.size());
    }
    out.append(s);
    return out;
}

}  // namespace

errors::Err StackTraceWriter::Write(std::string_view bytes) {
    size_t key = bytes.find("stack_trace=");
    if (key == std::string_view::npos) return inner_->Write(bytes);
    // 12 is the length of "stack_trace="; the quote found is the first one anywhere after the key.
    size_t open = bytes.find('"', key + 12);
    if (open == std::string_view::npos) return inner_->Write(bytes);
    size_t close = std::string_view::npos;
    for (size_t i = open + 1; i < bytes.size(); ++i) {
        // The value ends at the first quote not directly after a backslash, so escaped quotes
        // inside stay part of it.
        if (bytes[i] == '"' && bytes[i - 1] != '\\') {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) return inner_->Write(bytes);
    // Only \n, \t and \" escapes are undone; the surrounding quotes are kept, as both slices
    // include them.
    std::string value = ReplaceAll(bytes.substr(open + 1, close - open - 1), "\\n", "\n");
    value = ReplaceAll(value, "\\t", "\t");
    value = ReplaceAll(value, "\\\"", "\"");
    std::string out;
    out.reserve(bytes.size());
    out += bytes.substr(0, open + 1);
    out += value;
    out += bytes.substr(close);
    return inner_->Write(out);
}

}  // namespace zelkora::log
