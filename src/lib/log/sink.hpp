#pragma once

// Byte sinks that log lines are written to, and the two wrapping writers of the console
// format.

#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::log {

// Where log lines go. One call writes one whole line.
class Sink {
  public:
    virtual ~Sink() = default;
    // Writes all of `bytes`; the failure, if any.
    virtual errors::Err Write(std::string_view bytes) = 0;
};

// A sink on an open file descriptor, without buffering (short writes and interrupted calls
// are retried).
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    errors::Err Write(std::string_view bytes) override;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The process's standard output and standard error as sinks.
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

// Writes a fixed tag in front of every write.
class PrefixWriter final : public Sink {
  public:
    PrefixWriter(std::shared_ptr<Sink> inner, std::string tag)
        : inner_(std::move(inner)), tag_(std::move(tag)) {}
    // The tag and the bytes in one write to the inner sink.
    errors::Err Write(std::string_view bytes) override;
    const std::string& tag() const { return tag_; }

  private:
    std::shared_ptr<Sink> inner_;
    std::string tag_;
};

// The prefix cut to its first 6 bytes and padded with blanks to 6 characters; then " | "
// without colour, or with colour the next colour of a 12-entry palette (taken in turn by the
// coloured prefix writers of the process), the text, " |", a reset and a blank.
std::shared_ptr<PrefixWriter> NewPrefixWriter(std::shared_ptr<Sink> inner, std::string_view prefix,
                                              bool noColor);

// Turns the quoted value after "stack_trace=" into several lines: \n, \t and \" in it are
// undone (in that order). Bytes without such a value, or whose value is never closed, pass
// unchanged.
class StackTraceWriter final : public Sink {
  public:
    explicit StackTraceWriter(std::shared_ptr<Sink> inner) : inner_(std::move(inner)) {}
    errors::Err Write(std::string_view bytes) override;

  private:
    std::shared_ptr<Sink> inner_;
};

}  // namespace zelkora::log
