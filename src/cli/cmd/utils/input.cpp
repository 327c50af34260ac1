#include "cli/cmd/utils/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <mutex>

#include "lib/outstream/outstream.hpp"

namespace zelkora::utils {
namespace {

// The stream reads the process's standard input. Nothing else in the program reads it
// through the stream before, so no input waits in the stream's buffer.
bool IsProcessStdin(const std::istream& in) {
    return outstream::ReadsStdin(in);
}

// "read standard input: is a directory": the system's text in lower case, as our messages.
Err SysError(std::string_view op, std::string_view name, int e) {
    std::string text = std::strerror(e);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return errors::Plainf("{} {}: {}", op, name, text);
}

Err ReadError(int e) {
    return SysError("read", "standard input", e);
}

Result<std::string> ReadFd(int fd, std::string_view name) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(SysError("read", name, errno));
        }
        if (n == 0) return data;
        data.append(buf, static_cast<std::size_t>(n));
    }
}

Err StreamError() {
    return errors::Plain("read standard input: input/output error");
}

Err DoneError(const context::Context& ctx) {
    if (ctx.Err() == context::Reason::DeadlineExceeded) {
        return errors::New("deadline exceeded while waiting for input")
            ->WithCode(errors::code::Timeout);
    }
    return errors::New("canceled while waiting for input")->WithCode(errors::code::RequestCanceled);
}

Result<std::string> ReadLineFromFd(const context::Context& ctx) {
    // Wakes the poll below when the context ends.
    context::DoneEvent done(ctx);
    if (done.fd() < 0) return Fail(ReadError(done.error()));

    // One byte at a time, so that nothing after the line is taken from the input.
    std::string line;
    for (;;) {
        if (ctx.Done()) return Fail(DoneError(ctx));
        pollfd fds[2] = {{0, POLLIN, 0}, {done.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Fail(ReadError(errno));
        }
        if (fds[1].revents != 0) return Fail(DoneError(ctx));
        if ((fds[0].revents & POLLNVAL) != 0) return Fail(ReadError(EBADF));
        if (fds[0].revents == 0) continue;
        char c = 0;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Fail(ReadError(errno));
        }
        if (n == 0) return Fail(errors::Plain("EOF"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

Result<std::string> ReadAll(std::istream& in) {
    if (!IsProcessStdin(in)) {
        std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return Fail(StreamError());
        return data;
    }
    return ReadFd(0, "standard input");
}

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SysError("open", path, errno));
    auto data = ReadFd(fd, path);
    ::close(fd);
    return data;
}

Result<std::string> ReadLine(const context::Context& ctx, std::istream& in) {
    if (IsProcessStdin(in)) return ReadLineFromFd(ctx);
    if (ctx.Done()) return Fail(DoneError(ctx));
    std::string line;
    for (;;) {
        int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
    if (in.bad()) return Fail(StreamError());
    return Fail(errors::Plain("EOF"));
}

}  // namespace zelkora::utils
