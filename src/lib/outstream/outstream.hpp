#pragma once

// The output streams of the process. Everything for standard output goes through one writer
// that knows its file descriptor (for the terminal test), writes through at once (nothing is
// held back, so a live follow shows each line as it comes), and reports a failed write, a
// closed pipe included, as an error value. The entry ignores SIGPIPE, so a closed pipe is an
// EPIPE result here and never a signal.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::outstream {

// A sink of text.
class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of `data`; the failure, if any.
    virtual errors::Err write(std::string_view data) = 0;
    // The file descriptor behind the writer, or -1 for one that is not a file.
    virtual int fd() const { return -1; }
};

// A writer on an open file descriptor, without buffering. `name` appears in failure texts
// ("write /dev/stdout: broken pipe").
class FdWriter final : public Writer {
public:
    FdWriter(int fd, std::string name);
    errors::Err write(std::string_view data) override;
    int fd() const override { return fd_; }

private:
    int fd_;
    std::string name_;
};

// The process's standard output and standard error.
Writer& Stdout();
Writer& Stderr();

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

// Ends the process with `code`: flushes the C and C++ standard streams and leaves at once,
// without running exit handlers or destructors. The one way this program exits.
[[noreturn]] void Exit(int code);

}  // namespace zelkora::outstream
