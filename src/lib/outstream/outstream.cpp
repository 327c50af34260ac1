#include "lib/outstream/outstream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ext/stdio_sync_filebuf.h>

#include <fmt/format.h>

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

namespace {

// A pipe, a socket or a terminal can hold a write for as long as its reader likes; a file or
// a device such as /dev/null cannot.
bool MayBlock(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd) == 1;
}

}  // namespace

FdWriter::FdWriter(int fd, std::string name, ClosedPipe closedPipe, const context::Context& ctx,
                   AfterEnd afterEnd)
    : fd_(fd), name_(std::move(name)), closedPipe_(closedPipe), afterEnd_(afterEnd), ctx_(ctx) {
    if (MayBlock(fd)) done_ = std::make_unique<context::DoneEvent>(ctx);
    terminal_ = done_ && ::isatty(fd) == 1;
    if (terminal_) holding_ = std::make_unique<std::atomic<bool>>(false);
}

errors::Err FdWriter::failure(int err) const {
    if (err == 0) {
        // Coded as the context's end, so that the run ends as interrupted or timed out.
        if (ctx_->Err() == context::Reason::DeadlineExceeded) {
            return errors::New(fmt::format("write {}: deadline exceeded", name_))
                ->WithCode(errors::code::Timeout);
        }
        return errors::New(fmt::format("write {}: canceled", name_))
            ->WithCode(errors::code::RequestCanceled);
    }
    return errors::Plainf("write {}: {}", name_, errnoText(err));
}

bool FdWriter::writable(int& err) const {
    err = 0;
    if (!done_) {
        // A non-blocking descriptor handed to us: wait until it takes more.
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) return true;
        err = errno;
        return false;
    }
    if (done_->fd() < 0) {
        err = done_->error();
        return false;
    }
    for (;;) {
        const bool ended = ctx_->Done();
        if (ended && afterEnd_ == AfterEnd::Refuse) return false;
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {done_->fd(), POLLIN, 0}};
        // Once the context has ended, only what the descriptor takes at once.
        if ((ended ? ::poll(fds, 1, 0) : ::poll(fds, 2, -1)) < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (ended) return fds[0].revents != 0;
        if (fds[1].revents != 0) continue;  // decided above, on the next round
        // Writable, or an error or hang-up that the write itself reports.
        if (fds[0].revents != 0) return true;
    }
}

errors::Err Writer::writeJoined(std::span<const std::string_view> parts) {
    for (std::string_view part : parts) {
        if (Err err = write(part)) return err;
    }
    return nullptr;
}

errors::Err FdWriter::write(std::string_view data) {
    return writeJoined({&data, 1});
}

errors::Err FdWriter::writeJoined(std::span<const std::string_view> parts) {
    // What is still to go, the empty texts left out; iov[first] starts the rest.
    constexpr std::size_t kInline = 8;
    iovec inlined[kInline];
    std::vector<iovec> spilled;
    iovec* iov = inlined;
    if (parts.size() > kInline) {
        spilled.resize(parts.size());
        iov = spilled.data();
    }
    std::size_t count = 0;
    for (std::string_view part : parts) {
        if (!part.empty()) iov[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    // A write to a terminal is marked from before its first look at the context to its end,
    // so that one held by the terminal is seen as such (JoinOrExit).
    struct Mark {
        std::atomic<bool>* holding;
        explicit Mark(std::atomic<bool>* h) : holding(h) {
            if (holding) holding->store(true);
        }
        ~Mark() {
            if (holding) holding->store(false);
        }
    } mark(holding_.get());
    std::size_t first = 0;
    int err = 0;
    while (first < count) {
        // With a context, no piece may block: after POLLOUT a pipe takes PIPE_BUF bytes at once.
        // A terminal reports POLLOUT while it has any room, and its write of a piece would let
        // another writer's text in between: until the context ends, the whole rest goes in one
        // call, which the terminal takes whole (the owner of a task that is held in such a
        // write ends the process; see JoinOrExit). Otherwise, too, the whole rest in one call.
        const bool whole = !done_ || (terminal_ && !ctx_->Done());
        if (!whole && !writable(err)) return failure(err);
        const std::size_t most = whole ? SSIZE_MAX : PIPE_BUF;
        std::size_t end = first;
        std::size_t bytes = 0;
        while (end < count && end - first < IOV_MAX && bytes < most) bytes += iov[end++].iov_len;
        // The last text of the piece is cut to `most` for this call only.
        const std::size_t over = bytes > most ? bytes - most : 0;
        iov[end - 1].iov_len -= over;
        ssize_t n = ::writev(fd_, iov + first, static_cast<int>(end - first));
        iov[end - 1].iov_len += over;
        if (n >= 0) {
            auto written = static_cast<std::size_t>(n);
            while (first < count && written >= iov[first].iov_len) written -= iov[first++].iov_len;
            if (written > 0) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + written;
                iov[first].iov_len -= written;
            }
            continue;
        }
        err = errno;
        if (err == EINTR) continue;
        if (err == EPIPE && closedPipe_ == ClosedPipe::Quiet) return nullptr;
        // A descriptor made non-blocking by someone else: wait until it takes more.
        if ((err == EAGAIN || err == EWOULDBLOCK) && ((done_ && !whole) || writable(err))) continue;
        return failure(err);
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

void JoinOrExit(context::Task& task, const Writer* out, int status) {
    if (task.JoinWithin(kWriteGrace)) return;
    // Told to end, the task starts no such write again: one that is not held now ends soon.
    if (out != nullptr && out->holding()) Exit(status);
    task.Join();
}

void Exit(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace zelkora::outstream
