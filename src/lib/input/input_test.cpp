#include "lib/input/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace zelkora::input {
namespace {

std::string Code(const Err& e) {
    auto coded = errors::FindCoded(e);
    return coded ? coded->Code.String() : "";
}

class TempDir {
public:
    TempDir() {
        path_ = (std::filesystem::temp_directory_path() / "input-XXXXXX").string();
        EXPECT_NE(::mkdtemp(path_.data()), nullptr);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    std::string Fifo(const std::string& name) const {
        EXPECT_EQ(::mkfifo(Path(name).c_str(), 0600), 0);
        return Path(name);
    }

private:
    std::string path_;
};

constexpr Kind kTiny{"test file", 1 * kMiB};

TEST(ReadFile, ContentsLimitsAndFailures) {
    TempDir dir;
    std::string at_limit(kTiny.limit, 'a');
    std::filesystem::create_symlink("/dev/zero", dir.Path("zero"));
    struct Case {
        const char* name;
        std::string path;
        std::string want;  // the bytes, or the error text
        bool ok;
        std::string code = "";
    };
    const Case cases[] = {
        {"small file", dir.Write("a.yaml", "name: x\n"), "name: x\n", true},
        {"empty file", dir.Write("empty", ""), "", true},
        {"exactly at the limit", dir.Write("limit", at_limit), at_limit, true},
        {"one byte over the limit", dir.Write("over", at_limit + "b"),
         "test file is larger than 1 MiB", false, "BAD_REQUEST"},
        {"an endless device", "/dev/zero", "test file is larger than 1 MiB", false, "BAD_REQUEST"},
        {"a link to an endless device", dir.Path("zero"), "test file is larger than 1 MiB", false,
         "BAD_REQUEST"},
        {"missing", dir.Path("missing"),
         "open " + dir.Path("missing") + ": no such file or directory", false},
        {"a directory", "/", "read /: is a directory", false},
        {"a NUL in the path", std::string("a\0b", 3),
         std::string("open a") + '\0' + "b: invalid argument", false},
    };
    for (const auto& c : cases) {
        auto got = ReadFile(context::Context::Background(), c.path, kTiny);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << errors::Text(got.error());
            EXPECT_EQ(*got, c.want) << c.name;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(errors::Text(got.error()), c.want) << c.name;
        EXPECT_EQ(Code(got.error()), c.code) << c.name;
    }
}

TEST(ReadFile, MissingFileGivesItsErrorNumber) {
    int e = -1;
    EXPECT_FALSE(ReadFile(context::Context::Background(), "/nonexistent/x", kTiny, &e));
    EXPECT_EQ(e, ENOENT);
    TempDir dir;
    EXPECT_TRUE(ReadFile(context::Context::Background(), dir.Write("f", "x"), kTiny, &e));
    EXPECT_EQ(e, 0);
}

// A FIFO is valid input: what a writer sends, up to its close.
TEST(ReadFile, FifoIsReadToItsWritersEnd) {
    TempDir dir;
    std::string fifo = dir.Fifo("job.yaml");
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(::write(fd, "line\n", 5), 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    });
    auto got = ReadFile(context::Context::Background(), fifo, kTiny);
    writer.join();
    ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
    EXPECT_EQ(*got, "line\nline\nline\n");
}

// A FIFO that no writer opens, or whose writer never ends it: only the context can end the
// read, and it does so at once, also when the open would have waited.
TEST(ReadFile, ContextEndsTheWaitOnAFifo) {
    TempDir dir;
    struct Case {
        const char* name;
        bool writer_opens;
        bool deadline;
        std::string code;
    };
    const Case cases[] = {
        {"no writer, cancelled", false, false, "REQUEST_CANCELED"},
        {"a silent writer, cancelled", true, false, "REQUEST_CANCELED"},
        {"no writer, deadline", false, true, "TIMEOUT"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string fifo = dir.Fifo("f" + std::to_string(n++));
        int wfd = -1;
        if (c.writer_opens) {
            // Read side opened first so that the writer's open does not block.
            int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            wfd = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_EQ(::write(wfd, "partial", 7), 7);
            ::close(keep);
        }
        auto root = context::Context::Background();
        auto ctx = c.deadline ? root.WithTimeout(std::chrono::milliseconds(20)) : root.WithCancel();
        std::thread canceler;
        if (!c.deadline) {
            canceler = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ctx.Cancel();
            });
        }
        auto got = ReadFile(ctx, fifo, kTiny);
        if (canceler.joinable()) canceler.join();
        if (wfd >= 0) ::close(wfd);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(Code(got.error()), c.code) << c.name;
        EXPECT_EQ(Canceled(got.error()), c.code == "REQUEST_CANCELED") << c.name;
    }
}

TEST(ReadFile, DoneContextReadsNothing) {
    TempDir dir;
    auto ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    auto got = ReadFile(ctx, dir.Write("a", "x"), kTiny);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(errors::Text(got.error()), "canceled while waiting for input");
    EXPECT_TRUE(Canceled(got.error()));
}

TEST(ReadFd, PipeBeyondTheLimitStopsAtIt) {
    ::signal(SIGPIPE, SIG_IGN);  // the writer learns of the reader's end from EPIPE
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        std::string chunk(65536, 'z');
        // Writes until the reader gives up and closes its end.
        while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        ::close(fds[1]);
    });
    auto got = ReadFd(context::Context::Background(), fds[0], "standard input", kTiny);
    ::close(fds[0]);
    writer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(errors::Text(got.error()), "test file is larger than 1 MiB");
}

// A file handed in part read (`{ read -r line; zelkora-cli ... -; } < file`) is judged by
// what it still delivers.
TEST(ReadFd, FileIsJudgedByWhatIsLeftOfIt) {
    TempDir dir;
    const std::string head(20, 'h');
    struct Case {
        std::size_t rest;  // bytes after the head
        bool ok;
    } cases[] = {{kTiny.limit - 10, true}, {kTiny.limit, true}, {kTiny.limit + 1, false}};
    for (const auto& c : cases) {
        const std::string rest(c.rest, 'r');
        int fd = ::open(dir.Write("f", head + rest).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(head.size()), SEEK_SET), 20);
        auto got = ReadFd(context::Context::Background(), fd, "standard input", kTiny);
        ::close(fd);
        ASSERT_EQ(got.has_value(), c.ok) << c.rest;
        if (c.ok) {
            EXPECT_TRUE(*got == rest) << got->size();
        } else {
            EXPECT_EQ(errors::Text(got.error()), "test file is larger than 1 MiB");
        }
    }
}

TEST(ReadLine, OneLineAtATimeAndTheContextEndsTheWait) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "yes\nrest", 8), 8);
    auto bg = context::Context::Background();
    EXPECT_EQ(ReadLine(bg, fds[0], "standard input").value(), "yes");
    auto ctx = bg.WithCancel();
    std::thread canceler([&] { ctx.Cancel(); });
    auto cut = ReadLine(ctx, fds[0], "standard input");
    canceler.join();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(Code(cut.error()), "REQUEST_CANCELED");
    ::close(fds[1]);
    auto last = ReadLine(bg, fds[0], "standard input");
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(errors::Text(last.error()), "EOF");
    ::close(fds[0]);
}

// A terminal pair: the program reads `slave`, the user types into `master`. Canonical
// input, no echo and no output processing.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        t.c_lflag |= ICANON;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        EXPECT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
    void Type(std::string_view s) const {
        ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

std::string Take(int fd, std::size_t n) {
    std::string got(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        ssize_t r = ::read(fd, got.data() + have, n - have);
        if (r <= 0) break;
        have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
}

// Every kind of standard input gives its first line and leaves the rest, and its mode, as
// they were: the shell shares the descriptor's mode, the next reader the rest.
TEST(ReadLine, EachKindOfInputKeepsItsRestAndItsMode) {
    TempDir dir;
    struct Case {
        const char* name;
        // Makes the descriptor to read with "yes\nrest\n" waiting in it; returns it and the
        // descriptor to close after, or -1.
        std::function<std::pair<int, int>()> make;
    };
    auto pipe_with = [](int extra_flags) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], "yes\nrest\n", 9), 9);
        if (extra_flags != 0) ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | extra_flags);
        return std::pair{fds[0], fds[1]};
    };
    Terminal typed, shown;
    const Case cases[] = {
        {"a pipe", [&] { return pipe_with(0); }},
        {"a pipe already non-blocking", [&] { return pipe_with(O_NONBLOCK); }},
        {"a named FIFO",
         [&] {
             std::string fifo = dir.Fifo("in");
             int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
             int w = ::open(fifo.c_str(), O_WRONLY);
             EXPECT_EQ(::write(w, "yes\nrest\n", 9), 9);
             ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) & ~O_NONBLOCK);
             return std::pair{r, w};
         }},
        {"a socket",
         [&] {
             int fds[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
             EXPECT_EQ(::write(fds[1], "yes\nrest\n", 9), 9);
             return std::pair{fds[0], fds[1]};
         }},
        {"a regular file",
         [&] {
             int fd = ::open(dir.Write("f", "yes\nrest\n").c_str(), O_RDONLY);
             return std::pair{fd, -1};
         }},
        {"a terminal",
         [&] {
             typed.Type("yes\nrest\n");
             return std::pair{::dup(typed.slave), -1};
         }},
        {"a terminal's master side",
         [&] {
             EXPECT_EQ(::write(shown.slave, "yes\nrest\n", 9), 9);
             return std::pair{::dup(shown.master), -1};
         }},
    };
    for (const auto& c : cases) {
        auto [fd, other] = c.make();
        ASSERT_GE(fd, 0) << c.name;
        int flags = ::fcntl(fd, F_GETFL);
        auto got = ReadLine(context::Context::Background(), fd, "standard input");
        ASSERT_TRUE(got.has_value()) << c.name << ": " << errors::Text(got.error());
        EXPECT_EQ(*got, "yes") << c.name;
        EXPECT_EQ(::fcntl(fd, F_GETFL), flags) << c.name;
        EXPECT_EQ(Take(fd, 5), "rest\n") << c.name;
        ::close(fd);
        if (other >= 0) ::close(other);
    }
}

// A terminal that another user owns cannot be opened again: it is read without a moment in
// which its mode, shared with the shell, is changed (a stop or a kill could land there), and
// its end-of-file key still ends the input. Run as root, a child that is not reads one.
TEST(ReadLine, AnotherUsersTerminalKeepsItsModeThroughEveryMoment) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
    Terminal term;
    ASSERT_EQ(::fchmod(term.slave, 0600), 0);
    const std::string line(3000, 'y');
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        std::atomic<bool> reading{true}, changed{false};
        std::thread watch([&] {
            while (reading) {
                if ((::fcntl(term.slave, F_GETFL) & O_NONBLOCK) != 0) changed = true;
            }
        });
        auto first = ReadLine(context::Context::Background(), term.slave, "standard input");
        auto second = ReadLine(context::Context::Background(), term.slave, "standard input");
        reading = false;
        watch.join();
        if (changed) ::_exit(1);
        if (!first || *first != line) ::_exit(2);
        if (second || errors::Text(second.error()) != "EOF") ::_exit(3);
        ::_exit(0);
    }
    term.Type(line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    term.Type("\x04");  // the end-of-file key at the start of a line
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the mode changed, 2: not the line, 3: no end of input, 10: no other user";
}

// A terminal's interrupt character flushes its input (tcflush here stands for it), also the
// line that has just woken the wait: the read that follows finds nothing, and only the
// context may end the question then. A read that blocked there would hold the run until the
// next line; such a round is freed by typing one, and counted.
TEST(ReadLine, AFlushOfTheAnswerAfterTheWaitNeverHoldsTheRead) {
    Terminal term;
    int finished[2];
    ASSERT_EQ(::pipe(finished), 0);
    int held = 0;
    for (int round = 0; round < 300 && held == 0; ++round) {
        auto ctx = context::Context::Background().WithCancel();
        auto reading = std::async(std::launch::async, [&] {
            auto got = ReadLine(ctx, term.slave, "standard input");
            EXPECT_EQ(::write(finished[1], "x", 1), 1);
            return got;
        });
        term.Type("y\n");
        // Flushed as soon as the line is there, unless the read took it first.
        pollfd fds[2] = {{term.slave, POLLIN, 0}, {finished[0], POLLIN, 0}};
        EXPECT_GT(::poll(fds, 2, -1), 0);
        if (fds[1].revents == 0) {
            EXPECT_EQ(::tcflush(term.slave, TCIFLUSH), 0);
        }
        ctx.Cancel();
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ++held;
            term.Type("\n");
        }
        auto got = reading.get();
        char x = 0;
        EXPECT_EQ(::read(finished[0], &x, 1), 1);
        if (held == 0) {
            EXPECT_EQ(got ? *got : Code(got.error()), got ? "y" : "REQUEST_CANCELED") << round;
        }
        EXPECT_EQ(::tcflush(term.slave, TCIFLUSH), 0);
    }
    ::close(finished[0]);
    ::close(finished[1]);
    EXPECT_EQ(held, 0) << "a read held after its line was flushed";
}

}  // namespace
}  // namespace zelkora::input
