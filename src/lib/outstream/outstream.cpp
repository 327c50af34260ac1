#include "lib/outstream/outstream.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

errors::Err FdWriter::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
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
    static FdWriter w(STDOUT_FILENO, "/dev/stdout");
    return w;
}

Writer& Stderr() {
    static FdWriter w(STDERR_FILENO, "/dev/stderr");
    return w;
}

void Exit(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace zelkora::outstream
