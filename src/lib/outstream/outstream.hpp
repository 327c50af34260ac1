#pragma once

// The output streams of the process. Everything for standard output goes through one writer
// that knows its file descriptor (for the terminal test), writes through at once (nothing is
// held back, so a live follow shows each line as it comes), and reports a failed write as an
// error value. The entry ignores SIGPIPE, so a closed pipe is an EPIPE result here and never
// a signal. On standard output a closed pipe is quiet (`job list | head -1`): the text is
// dropped and the command reaches its normal end; any other failure (a full disk) is still
// reported.

#include <atomic>
#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/context/context.hpp"
#include "lib/context/task.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::outstream {

// A sink of text.
class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of `data`; the failure, if any.
    virtual errors::Err write(std::string_view data) = 0;
    // Writes the texts one after another, as `write` of their join would, without joining
    // them first (by default, one `write` each).
    virtual errors::Err writeJoined(std::span<const std::string_view> parts);
    // The file descriptor behind the writer, or -1 for one that is not a file.
    virtual int fd() const { return -1; }
    // Whether a write of this writer to a descriptor that may hold it for as long as its reader
    // likes, without a way to cut it short (a terminal), is under way.
    virtual bool holding() const { return false; }
};

// What a write does when the reading end of a pipe has gone away.
enum class ClosedPipe {
    Report,  // the failure "write <name>: broken pipe"
    Quiet,   // the text is dropped and the write succeeds
};

// A writer on an open file descriptor, without buffering. `name` appears in failure texts
// ("write /dev/stdout: no space left on device"). A joined write is one gather write (what
// the descriptor does not take goes out in the next one), so that a line appended to a file
// that other writers append to never has their text inside it.
class FdWriter final : public Writer {
public:
    FdWriter(int fd, std::string name, ClosedPipe closedPipe = ClosedPipe::Report);
    // A writer whose writes give up once `ctx` is done ("write <name>: canceled"), also in the
    // middle of a text: each piece waits with poll on the descriptor and on the context's end
    // and is no longer than a pipe takes at once, so a reader that stops reading never holds
    // the writing task. Nothing is written once the context is done. A terminal instead takes
    // each text in one call, as a file does, so that texts of several writers stay whole: a
    // terminal that nobody reads holds that call (see JoinOrExit).
    // With AfterEnd::WhileRoom a write after the context's end still goes out as far as the
    // descriptor takes it without waiting (a last notice), and gives up where it would wait.
    enum class AfterEnd { Refuse, WhileRoom };
    FdWriter(int fd, std::string name, ClosedPipe closedPipe, const context::Context& ctx,
             AfterEnd afterEnd = AfterEnd::Refuse);
    errors::Err write(std::string_view data) override;
    errors::Err writeJoined(std::span<const std::string_view> parts) override;
    int fd() const override { return fd_; }
    bool holding() const override { return holding_ && holding_->load(); }

private:
    errors::Err failure(int err) const;
    // Waits until the descriptor takes more; false once the context is done (`err` = 0) or
    // when the wait fails (`err` = its errno).
    bool writable(int& err) const;

    int fd_;
    bool terminal_ = false;
    std::string name_;
    ClosedPipe closedPipe_;
    AfterEnd afterEnd_ = AfterEnd::Refuse;
    std::optional<context::Context> ctx_;
    std::unique_ptr<context::DoneEvent> done_;
    std::unique_ptr<std::atomic<bool>> holding_;  // on a terminal: in a write
};

// The process's standard output (quiet on a closed pipe; a command that must end when its
// reader goes away, such as a live follow, writes through an FdWriter of its own on the same
// descriptor) and standard error (reporting).
Writer& Stdout();
Writer& Stderr();

// The process's standard input as a stream, made on first use: it reads through the C
// library's `stdin` without a buffer of its own, as `std::cin` does. Making any stream sets up
// the C++ locale, which a run that never reads its input does not pay for this way (nor for
// the standard streams' set-up at start, so the program includes no <iostream>).
std::istream& Stdin();
// Whether `in` reads the C library's `stdin` directly (`Stdin()` or `std::cin`), so that
// nothing read ahead waits in a buffer of the stream and descriptor 0 can be read instead.
bool ReadsStdin(const std::istream& in);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that a later
// descriptor (a socket, an eventfd) can never take their place and receive the output. The
// entry calls it before anything else opens a descriptor.
void OpenStandardDescriptors();

// A writer that collects the text in memory (tests, and text built before it is written).
class StringWriter final : public Writer {
public:
    errors::Err write(std::string_view data) override {
        text_.append(data);
        return nullptr;
    }
    const std::string& str() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

// How long a task that writes to standard output has, once it was told to end, to finish the
// write in hand.
inline constexpr std::chrono::milliseconds kWriteGrace{1000};

// Joins `task`, which writes through `out` and has been told to end (its context is done or
// its source closed). A write that a terminal holds cannot be cut short: when the task has not
// ended within kWriteGrace and is held in such a write, the process ends here with `status`,
// and nothing that the write uses is torn down under it.
void JoinOrExit(context::Task& task, const Writer* out, int status);

// Ends the process with `code`: flushes the C standard streams (the C++ ones write through
// them) and leaves at once, without running exit handlers or destructors. The one way this
// program exits.
[[noreturn]] void Exit(int code);

}  // namespace zelkora::outstream
