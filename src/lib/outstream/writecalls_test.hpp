#pragma once

// Counts the write calls that reach one descriptor. The test program's own `write` and
// `writev` take the place of the C library's (a program's definitions are found first), count
// the calls on the watched descriptor, and make the system call. Include it in one source file
// of a test program only.

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace zelkora::outstream::testing {

inline std::atomic<int> watchedFd{-1};
inline std::atomic<long> watchedCalls{0};

// Counts the write calls on `fd` while it lives.
class WriteCalls {
public:
    explicit WriteCalls(int fd) {
        watchedCalls = 0;
        watchedFd = fd;
    }
    ~WriteCalls() { watchedFd = -1; }
    WriteCalls(const WriteCalls&) = delete;
    WriteCalls& operator=(const WriteCalls&) = delete;
    long count() const { return watchedCalls; }
};

inline void countWrite(int fd) {
    if (fd >= 0 && fd == watchedFd) ++watchedCalls;
}

}  // namespace zelkora::outstream::testing

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    zelkora::outstream::testing::countWrite(fd);
    return ::syscall(SYS_write, fd, buf, n);
}

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
    zelkora::outstream::testing::countWrite(fd);
    return ::syscall(SYS_writev, fd, iov, count);
}
