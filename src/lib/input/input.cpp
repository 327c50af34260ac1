#include "lib/input/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zelkora::input {
namespace {

// "read job.yaml: is a directory": the system's text in lower case, as our messages.
Err SysError(std::string_view op, std::string_view name, int e) {
    std::string text = std::strerror(e);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return errors::Plainf("{} {}: {}", op, name, text);
}

// Waits until `fd` has something to read (data, its end, or an error) or `ctx` is done.
class Waiter {
public:
    explicit Waiter(const context::Context& ctx) : ctx_(ctx), done_(ctx) {}

    // Null when `fd` is ready.
    Err Wait(int fd, std::string_view name) {
        if (done_.fd() < 0) return SysError("read", name, done_.error());
        for (;;) {
            if (ctx_.Done()) return Done(ctx_);
            pollfd fds[2] = {{fd, POLLIN, 0}, {done_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return SysError("read", name, errno);
            }
            if (fds[1].revents != 0) return Done(ctx_);
            if ((fds[0].revents & POLLNVAL) != 0) return SysError("read", name, EBADF);
            if (fds[0].revents != 0) return nullptr;
        }
    }

    // Waits a moment, or until the context is done (its error).
    Err Pause(std::string_view name) {
        if (done_.fd() < 0) return SysError("read", name, done_.error());
        pollfd done{done_.fd(), POLLIN, 0};
        if (::poll(&done, 1, kPauseMs) < 0 && errno != EINTR) return SysError("read", name, errno);
        return ctx_.Done() ? Done(ctx_) : nullptr;
    }

private:
    static constexpr int kPauseMs = 20;

    const context::Context& ctx_;
    context::DoneEvent done_;
};

// Reads of at most this many bytes, so that the context is looked at between them.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// A pseudo-terminal's master: opened again by name it would be a new terminal.
bool PtyMaster(int fd) {
    int n = 0;
    return ::ioctl(fd, TIOCGPTN, &n) == 0;
}

// `fd` opened anew, without blocking, or -1. The new descriptor has the same object behind
// it (the same terminal, the same pipe) but a mode of its own.
int Reopen(int fd, const struct stat& st) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat again {};
    if (::fstat(own, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
        again.st_rdev != st.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}

// What Source::Read gives for a descriptor that poll called ready and that counts nothing to
// read: look again after a pause.
constexpr ssize_t kNothingCounted = -2;

// Reads of a descriptor that never block, whatever its kind and its mode: a read that poll
// announced may still find nothing (a terminal's interrupt flushes the line it had), and no
// signal would end a read that blocks then. The mode of the descriptor, which it may share
// with the user's shell, is never changed, not even for a moment: a stop or a kill can land
// in any moment.
class Source {
public:
    explicit Source(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;  // the wait reports it
        regular_ = S_ISREG(st.st_mode);
        int flags = ::fcntl(fd, F_GETFL);
        // Files and disks do not hold a read; a descriptor already non-blocking says so.
        if (regular_ || S_ISBLK(st.st_mode) || flags < 0 || (flags & O_NONBLOCK) != 0) return;
        if (S_ISSOCK(st.st_mode)) {
            way_ = Way::Socket;
            return;
        }
        way_ = Way::Counted;
        if (S_ISFIFO(st.st_mode) || (::isatty(fd) == 1 && !PtyMaster(fd))) {
            own_ = Reopen(fd, st);
            if (own_ >= 0) way_ = Way::Own;
        }
    }
    ~Source() {
        if (own_ >= 0) ::close(own_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // A regular file, whose reads need no wait.
    bool regular() const { return regular_; }

    // As read(2) once poll has called the descriptor ready, failing with EAGAIN where that
    // would block. kNothingCounted where it counts nothing to read: what poll saw is gone (a
    // flushed line), or it is the input's end (a terminal's end-of-file key, a hang-up), which
    // poll still sees after a pause; with `paused`, such a descriptor is read, which returns
    // at once at the end.
    ssize_t Read(char* p, std::size_t n, bool paused) const {
        switch (way_) {
            case Way::Plain:
                return ::read(fd_, p, n);
            case Way::Own:
                return ::read(own_, p, n);
            case Way::Socket:
                return ::recv(fd_, p, n, MSG_DONTWAIT);
            case Way::Counted:
                break;
        }
        int there = 0;
        // A device that cannot count is read as it is.
        if (::ioctl(fd_, FIONREAD, &there) != 0 || there < 0) return ::read(fd_, p, n);
        if (there > 0) return ::read(fd_, p, std::min(n, static_cast<std::size_t>(there)));
        return paused ? ::read(fd_, p, n) : kNothingCounted;
    }

private:
    enum class Way {
        Plain,    // read as it is
        Own,      // read through a descriptor of our own, opened without blocking
        Socket,   // received without waiting
        Counted,  // no more than it counts as there (one we may not open again)
    };
    int fd_;
    int own_ = -1;
    Way way_ = Way::Plain;
    bool regular_ = false;
};

// Every read of local input: waits on the descriptor and the context together, then reads
// what is there without blocking.
class Reader {
public:
    Reader(const context::Context& ctx, int fd, std::string_view name)
        : ctx_(ctx), fd_(fd), name_(name), waiter_(ctx), source_(fd) {}

    // At most `n` bytes into `p` once there are some: their count, 0 at the input's end.
    // Fails with Done(ctx) as soon as the context is done, or with the read's error (its
    // number in `err_no`).
    Result<std::size_t> Read(char* p, std::size_t n, int& err_no) {
        bool ready = source_.regular();
        bool paused = false;
        for (;;) {
            if (ctx_.Done()) return Fail(Done(ctx_));
            if (!ready) {
                if (Err err = waiter_.Wait(fd_, name_)) return Fail(err);
            }
            ssize_t got = source_.Read(p, n, paused);
            paused = got == kNothingCounted;
            if (paused) {
                if (Err err = waiter_.Pause(name_)) return Fail(err);
                ready = false;
                continue;
            }
            if (got >= 0) return static_cast<std::size_t>(got);
            int e = errno;
            if (e == EINTR) continue;
            if (e == EAGAIN || e == EWOULDBLOCK) {
                ready = false;
                continue;
            }
            err_no = e;
            return Fail(SysError("read", name_, e));
        }
    }

private:
    const context::Context& ctx_;
    int fd_;
    std::string_view name_;
    Waiter waiter_;
    Source source_;
};

Result<std::string> ReadAllOf(const context::Context& ctx, int fd, std::string_view name,
                              const Kind& kind, int& err_no) {
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // What the file still delivers from where the descriptor stands (a shell may have read
        // a line of it already), not its whole size.
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        auto left = static_cast<uint64_t>(std::max<off_t>(0, st.st_size - std::max<off_t>(at, 0)));
        if (left > kind.limit) return Fail(TooLarge(kind, name));
        data.reserve(static_cast<std::size_t>(left) + 1);
    }
    Reader reader(ctx, fd, name);
    for (;;) {
        // One byte beyond the limit tells a file at the limit from a longer one.
        std::size_t room = kind.limit + 1 - data.size();
        std::size_t want = std::min(room, kChunk);
        std::size_t have = data.size();
        Result<std::size_t> got = 0;
        data.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
            got = reader.Read(p + have, want, err_no);
            return have + (got ? *got : 0);
        });
        if (!got) return Fail(got.error());
        if (*got == 0) return data;
        if (data.size() > kind.limit) return Fail(TooLarge(kind, name));
    }
}

bool HasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

}  // namespace

Err Done(const context::Context& ctx) {
    if (ctx.Err() == context::Reason::DeadlineExceeded) {
        return errors::New("deadline exceeded while waiting for input")
            ->WithCode(errors::code::Timeout);
    }
    return errors::New("canceled while waiting for input")->WithCode(errors::code::RequestCanceled);
}

Err TooLarge(const Kind& kind, std::string_view name) {
    return errors::BadRequestf("{} is larger than {} MiB", kind.name, kind.limit / kMiB)
        ->WithDetail("path", std::string(name));
}

bool Canceled(const Err& err) {
    auto coded = errors::FindCoded(err);
    return coded && coded->Code == errors::code::RequestCanceled;
}

Result<std::string> ReadFile(const context::Context& ctx, const std::string& path, const Kind& kind,
                             int* err_no) {
    int ignored = 0;
    int& e = err_no ? *err_no : ignored;
    e = 0;
    if (ctx.Done()) return Fail(Done(ctx));
    if (HasNul(path)) {
        e = EINVAL;
        return Fail(SysError("open", path, e));
    }
    // Without O_NONBLOCK the open of a FIFO waits for a writer, and no signal ends that wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        e = errno;
        return Fail(SysError("open", path, e));
    }
    auto data = ReadAllOf(ctx, fd, path, kind, e);
    ::close(fd);
    return data;
}

Result<std::string> ReadFd(const context::Context& ctx, int fd, std::string_view name,
                           const Kind& kind) {
    int ignored = 0;
    return ReadAllOf(ctx, fd, name, kind, ignored);
}

StopFlag::StopFlag(const context::Context& ctx)
    : ctx_(ctx), flag_(std::make_shared<std::atomic<bool>>(false)) {
    id_ = ctx_.OnDone([flag = flag_] { flag->store(true); });
}

StopFlag::~StopFlag() {
    ctx_.RemoveOnDone(id_);
}

Result<std::string> ReadLine(const context::Context& ctx, int fd, std::string_view name) {
    Reader reader(ctx, fd, name);
    std::string line;
    int ignored = 0;
    for (;;) {
        char c = 0;
        auto got = reader.Read(&c, 1, ignored);
        if (!got) return Fail(got.error());
        if (*got == 0) return Fail(errors::Plain("EOF"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace zelkora::input
