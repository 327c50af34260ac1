#include "lib/input/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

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

private:
    const context::Context& ctx_;
    context::DoneEvent done_;
};

// Reads of at most this many bytes, so that the context is looked at between them.
constexpr std::size_t kChunk = std::size_t{1} << 20;

Result<std::string> ReadAllOf(const context::Context& ctx, int fd, std::string_view name,
                              const Kind& kind, int& err_no) {
    std::string data;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        if (static_cast<uint64_t>(st.st_size) > kind.limit) return Fail(TooLarge(kind, name));
        data.reserve(static_cast<std::size_t>(st.st_size) + 1);
    }
    Waiter waiter(ctx);
    // A regular file is always ready; its reads only look at the context in between.
    bool ready = regular;
    for (;;) {
        if (ctx.Done()) return Fail(Done(ctx));
        if (!ready) {
            if (Err err = waiter.Wait(fd, name)) return Fail(err);
        }
        // One byte beyond the limit tells a file at the limit from a longer one.
        std::size_t room = kind.limit + 1 - data.size();
        std::size_t want = std::min(room, kChunk);
        std::size_t have = data.size();
        ssize_t n = -1;
        int e = 0;
        data.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
            n = ::read(fd, p + have, want);
            e = errno;
            return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (e == EINTR) continue;
            if (e == EAGAIN || e == EWOULDBLOCK) {
                ready = false;
                continue;
            }
            err_no = e;
            return Fail(SysError("read", name, e));
        }
        if (n == 0) return data;
        if (data.size() > kind.limit) return Fail(TooLarge(kind, name));
        ready = regular;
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
    Waiter waiter(ctx);
    std::string line;
    for (;;) {
        if (Err err = waiter.Wait(fd, name)) return Fail(err);
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Fail(SysError("read", name, errno));
        }
        if (n == 0) return Fail(errors::Plain("EOF"));
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace zelkora::input
