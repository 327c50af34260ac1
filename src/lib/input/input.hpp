#pragma once

// Reading local input: files named on the command line, profiles, keys and standard input.
// Every wait is on the descriptor and on the command's context together, so an interrupt
// ends it at once: a FIFO is opened without blocking (a FIFO that no writer opens would
// otherwise hold the open for ever) and read when poll says so, and no read blocks, also
// when what poll announced is gone by then (a terminal's interrupt flushes its line). A
// descriptor handed in keeps its own mode: a terminal or a pipe is read through a
// non-blocking descriptor of our own on the same object. Each kind of input has a size
// limit, so that an endless source (/dev/zero) fails with a clear error rather than taking
// the machine's memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::input {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// What is read, as its errors name it, and the most bytes it may have.
struct Kind {
    std::string_view name;  // "job specification file"
    std::size_t limit;
};

// Documents that may be large: a job with many steps, an anchor's configuration.
inline constexpr Kind kJobFile{"job specification file", 128 * kMiB};
inline constexpr Kind kAnchorFile{"trust anchor specification file", 128 * kMiB};
inline constexpr Kind kAnchorConfigFile{"trust anchor config file", 128 * kMiB};
inline constexpr Kind kBindingsFile{"claim bindings file", 128 * kMiB};
inline constexpr Kind kBodyFile{"request body file", 128 * kMiB};
// Small by nature: a PEM key is a few hundred bytes, a profile a few dozen lines.
inline constexpr Kind kKeyFile{"signing key file", 1 * kMiB};
inline constexpr Kind kProfileFile{"profile file", 1 * kMiB};

// The whole file. Failures: "open PATH: reason", "read PATH: reason", the size error
// "NAME is larger than N MiB" (BAD_REQUEST, path in the details), or the context's error
// (Done below) as soon as it is done. `err_no`, when given, receives the system's error
// number of a failed open or read (0 otherwise), so that a caller can tell a missing file.
Result<std::string> ReadFile(const context::Context& ctx, const std::string& path, const Kind& kind,
                             int* err_no = nullptr);
// The rest of an open descriptor (standard input), named `name` in its errors. The
// descriptor's own blocking mode is left as it was.
Result<std::string> ReadFd(const context::Context& ctx, int fd, std::string_view name,
                           const Kind& kind);
// One line of the descriptor without its line end, read a byte at a time so that nothing
// after it is taken. The error "EOF" when the input ends before a line end.
Result<std::string> ReadLine(const context::Context& ctx, int fd, std::string_view name);

// The error of a read cut off by `ctx`: REQUEST_CANCELED, or TIMEOUT for a deadline.
Err Done(const context::Context& ctx);
// The size error of `kind`.
Err TooLarge(const Kind& kind, std::string_view name);
// True when `err` is a read cut off by a cancellation: callers that wrap read failures in
// errors of their own pass it on unchanged, so the run still ends as cancelled.
bool Canceled(const Err& err);

// A flag that turns true when `ctx` is done, for long local work that looks at it between
// items (the parse of a large document) rather than at the context's lock.
class StopFlag {
public:
    explicit StopFlag(const context::Context& ctx);
    ~StopFlag();
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    const std::atomic<bool>* get() const { return flag_.get(); }

private:
    context::Context ctx_;
    // Shared with the done callback, which may still run on another thread after removal.
    std::shared_ptr<std::atomic<bool>> flag_;
    uint64_t id_;
};

}  // namespace zelkora::input
