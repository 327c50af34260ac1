#include "lib/outstream/outstream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <ext/stdio_sync_filebuf.h>

namespace zelkora::outstream {

namespace {

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    // "Broken pipe" -> "broken pipe", as in the rest of our messages.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

}  // namespace

FdWriter::FdWriter(int fd, std::string name, ClosedPipe closedPipe)
    : fd_(fd), name_(std::move(name)), closedPipe_(closedPipe) {}

errors::Err FdWriter::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err == EPIPE && closedPipe_ == ClosedPipe::Quiet) return nullptr;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A non-blocking descriptor handed to us: wait until it takes more.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            err = errno;
        }
        return errors::Plainf("write {}: {}", name_, errnoText(err));
    }
    return nullptr;
}

Writer& Stdout() {
    static FdWriter w(STDOUT_FILENO, "/dev/stdout", ClosedPipe::Quiet);
    return w;
}

Writer& Stderr() {
    static FdWriter w(STDERR_FILENO, "/dev/stderr");
    return w;
}

std::istream& Stdin() {
    static __gnu_cxx::stdio_sync_filebuf<char> buf(stdin);
    static std::istream in(&buf);
    return in;
}

bool ReadsStdin(const std::istream& in) {
    auto* buf = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(in.rdbuf());
    return buf && buf->file() == stdin;
}

void OpenStandardDescriptors() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, since the lower ones are open by now.
        int got = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

void Exit(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace zelkora::outstream
