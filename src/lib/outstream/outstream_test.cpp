#include "lib/outstream/outstream.hpp"
#include "lib/outstream/writecalls_test.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelkora::outstream {
namespace {

// A terminal in raw mode, so that what its master reads is what was written.
struct Terminal {
    int master = -1, slave = -1;
    Terminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    ~Terminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
};

TEST(FdWriter, WritesThroughAtOnce) {
    Pipe p;
    FdWriter w(p.w, "pipe");
    EXPECT_EQ(w.fd(), p.w);
    ASSERT_EQ(w.write("first line\n"), nullptr);
    // Nothing else is written or closed: the text must already be readable.
    char buf[64];
    ssize_t n = ::read(p.r, buf, sizeof buf);
    ASSERT_EQ(n, 11);
    EXPECT_EQ(std::string(buf, 11), "first line\n");
}

// Fills the pipe so that the next write waits for its reader.
void fill(const Pipe& p) {
    int flags = ::fcntl(p.w, F_GETFL);
    ::fcntl(p.w, F_SETFL, flags | O_NONBLOCK);
    std::string block(4096, 'f');
    while (::write(p.w, block.data(), block.size()) > 0) {
    }
    ::fcntl(p.w, F_SETFL, flags);
}

// What `fd` gives until its end, or until `most` bytes.
std::string drain(int fd, std::size_t most = SIZE_MAX) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.size() < most &&
           (n = ::read(fd, buf, std::min(sizeof buf, most - got.size()))) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(FdWriterWithContext, GivesUpAWaitingWriteWhenTheContextEnds) {
    struct Case {
        const char* name;
        std::size_t size;  // within one piece, and far beyond
        bool joined;       // written as a frame, the text and a line end
    };
    const Case cases[] = {
        {"a line", 100, false},
        {"a large text", std::size_t{1} << 20, false},
        {"a joined line", 100, true},
        {"a large joined text", std::size_t{1} << 20, true},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        fill(p);
        auto ctx = context::Context::Background().WithCancel();
        FdWriter w(p.w, "pipe", ClosedPipe::Report, ctx);
        errors::Err err;
        std::thread writer([&] {
            std::string text(c.size, 'x');
            const std::string_view parts[] = {"xx ", text, "\n"};
            err = c.joined ? w.writeJoined(parts) : w.write(text);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach its wait
        ctx.Cancel();
        writer.join();  // a write that does not give up hangs here
        EXPECT_EQ(errors::Text(err), "write pipe: canceled");
        // Nothing but the filling reached the pipe: the reader saw no part of the text.
        ::close(p.w);
        p.w = -1;
        std::string got = drain(p.r);
        EXPECT_EQ(got.find('x'), std::string::npos);
    }
}

TEST(FdWriterWithContext, WritesNothingOnceTheContextEnded) {
    auto ctx = context::Context::Background().WithTimeout(std::chrono::nanoseconds(0));
    ctx.Wait();
    Pipe p;
    FdWriter w(p.w, "pipe", ClosedPipe::Report, ctx);
    EXPECT_EQ(errors::Text(w.write("late\n")), "write pipe: deadline exceeded");
    ::close(p.w);
    p.w = -1;
    EXPECT_EQ(drain(p.r), "");
}

TEST(FdWriterWithContext, EndedRunStillCodedAndFilesWrittenWhole) {
    auto ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    Pipe p;
    FdWriter pipe(p.w, "pipe", ClosedPipe::Report, ctx);
    auto coded = errors::FindCoded(pipe.write("late\n"));
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::RequestCanceled);

    // A file cannot hold a write, so it takes the whole text as without a context.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FdWriter file(::fileno(f), "file", ClosedPipe::Report, ctx);
    EXPECT_EQ(file.write("all of it\n"), nullptr);
    char buf[32] = {};
    EXPECT_EQ(::pread(::fileno(f), buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "all of it\n");
    std::fclose(f);
}

TEST(FdWriterWithContext, WritesEverythingWhileTheContextLasts) {
    Pipe p;
    std::string big(1 << 20, 'x');
    big.back() = '\n';
    std::string got;
    std::thread reader([&] { got = drain(p.r); });
    {
        FdWriter w(p.w, "pipe", ClosedPipe::Report, context::Context::Background());
        EXPECT_EQ(w.write(big), nullptr);
        ::close(p.w);
        p.w = -1;
    }
    reader.join();
    EXPECT_EQ(got, big);
}

TEST(FdWriterWithContext, ClosedPipeAsWithoutContext) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    for (ClosedPipe mode : {ClosedPipe::Report, ClosedPipe::Quiet}) {
        Pipe p;
        ::close(p.r);
        p.r = -1;
        FdWriter w(p.w, "pipe", mode, context::Context::Background());
        errors::Err err = w.write("line\n");
        if (mode == ClosedPipe::Quiet) {
            EXPECT_EQ(err, nullptr);
        } else {
            EXPECT_EQ(errors::Text(err), "write pipe: broken pipe");
        }
    }
    std::signal(SIGPIPE, old);
}

TEST(FdWriter, WritesLargeTextWhole) {
    Pipe p;
    std::string big(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p.r, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    {
        FdWriter w(p.w, "pipe");
        EXPECT_EQ(w.write(big), nullptr);
        ::close(p.w);
        p.w = -1;
    }
    reader.join();
    EXPECT_EQ(got.size(), big.size());
}

TEST(FdWriter, ClosedPipeIsAnErrorValue) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    Pipe p;
    ::close(p.r);
    p.r = -1;
    FdWriter w(p.w, "/dev/stdout");
    Err err = w.write("lost\n");
    std::signal(SIGPIPE, old);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::Text(err), "write /dev/stdout: broken pipe");
    EXPECT_EQ(errors::FindCoded(err), nullptr);
}

// Standard output drops its text on a closed pipe (`| head -1`), so the command reaches its
// normal end; a full disk is still a failure, and so is a closed pipe elsewhere.
TEST(FdWriter, ClosedPipeQuietOnlyWhereAsked) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    Pipe p;
    ::close(p.r);
    p.r = -1;
    FdWriter quiet(p.w, "/dev/stdout", ClosedPipe::Quiet);
    EXPECT_EQ(quiet.write("lost\n"), nullptr);
    EXPECT_EQ(quiet.write("lost too\n"), nullptr);
    FdWriter reporting(p.w, "/dev/stdout");
    Err err = reporting.write("lost\n");
    std::signal(SIGPIPE, old);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::Text(err), "write /dev/stdout: broken pipe");

    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    FdWriter disk(full, "/dev/stdout", ClosedPipe::Quiet);
    err = disk.write("x");
    ::close(full);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::Text(err), "write /dev/stdout: no space left on device");
}

// A joined write gives the bytes of the joined text on every kind of descriptor, also where
// the descriptor takes only part of it per call, and is one call to a file, where another
// process appending to the same file could otherwise land between its pieces.
TEST(FdWriterJoined, WritesTheJoinedTextAndToAFileInOneCall) {
    const std::string big(1 << 20, 'l');
    const std::string mid(70'000, 'm');
    const std::vector<std::string_view> frames[] = {
        {"[n1] ", " ", "2023-11-14T22:13:20Z", " ", "{}", " ", big, "\n"},
        {"", "head ", "", mid, "", "\n", ""},
        {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", mid},  // more texts than kept inline
        {"short line\n"},
    };
    enum class To { File, FileWithContext, NonBlockingPipe, PipeWithContext, Terminal };
    const std::pair<const char*, To> destinations[] = {
        {"a file", To::File},
        {"a file, with a context", To::FileWithContext},
        {"a non-blocking pipe, taking part of the text per call", To::NonBlockingPipe},
        {"a pipe, with a context: pieces that never block", To::PipeWithContext},
        {"a terminal, with a context: one call, which it takes whole", To::Terminal},
    };
    auto ctx = context::Context::Background().WithCancel();
    for (const auto& [name, to] : destinations) {
        for (const auto& parts : frames) {
            std::string want;
            for (std::string_view part : parts) want.append(part);
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(parts.size()) + " texts of " +
                         std::to_string(want.size()) + " bytes");
            if (to == To::File || to == To::FileWithContext) {
                FILE* f = std::tmpfile();
                ASSERT_NE(f, nullptr);
                ::fcntl(::fileno(f), F_SETFL, O_APPEND);
                auto w = to == To::File ? FdWriter(::fileno(f), "file")
                                        : FdWriter(::fileno(f), "file", ClosedPipe::Report, ctx);
                testing::WriteCalls calls(::fileno(f));
                EXPECT_EQ(w.writeJoined(parts), nullptr);
                EXPECT_EQ(calls.count(), 1);
                std::string got(want.size() + 1, '\0');
                got.resize(static_cast<std::size_t>(
                    std::max<ssize_t>(0, ::pread(::fileno(f), got.data(), got.size(), 0))));
                EXPECT_TRUE(got == want) << got.size() << " bytes";
                std::fclose(f);
                continue;
            }
            if (to == To::Terminal) {
                Terminal t;
                ASSERT_GE(t.slave, 0);
                std::string got;
                std::thread reader([&] { got = drain(t.master, want.size()); });
                {
                    FdWriter w(t.slave, "terminal", ClosedPipe::Report, ctx);
                    testing::WriteCalls calls(t.slave);
                    EXPECT_EQ(w.writeJoined(parts), nullptr);
                    EXPECT_EQ(calls.count(), 1);
                }
                reader.join();
                EXPECT_TRUE(got == want) << got.size() << " bytes";
                continue;
            }
            Pipe p;
            if (to == To::NonBlockingPipe) {
                ::fcntl(p.w, F_SETFL, ::fcntl(p.w, F_GETFL) | O_NONBLOCK);
            }
            std::string got;
            std::thread reader([&] { got = drain(p.r); });
            {
                auto w = to == To::NonBlockingPipe ? FdWriter(p.w, "pipe")
                                                   : FdWriter(p.w, "pipe", ClosedPipe::Report, ctx);
                EXPECT_EQ(w.writeJoined(parts), nullptr);
                ::close(p.w);
                p.w = -1;
            }
            reader.join();
            EXPECT_TRUE(got == want) << got.size() << " bytes";
        }
    }
}

// A failure part way is reported as by a plain write; nothing after it is written.
TEST(FdWriterJoined, FailuresAsForAPlainWrite) {
    auto old = std::signal(SIGPIPE, SIG_IGN);
    const std::string_view parts[] = {"head ", "line", "\n"};
    Pipe p;
    ::close(p.r);
    p.r = -1;
    EXPECT_EQ(errors::Text(FdWriter(p.w, "pipe").writeJoined(parts)), "write pipe: broken pipe");
    EXPECT_EQ(FdWriter(p.w, "pipe", ClosedPipe::Quiet).writeJoined(parts), nullptr);
    std::signal(SIGPIPE, old);

    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(errors::Text(FdWriter(full, "/dev/stdout").writeJoined(parts)),
              "write /dev/stdout: no space left on device");
    ::close(full);

    auto ended = context::Context::Background().WithCancel();
    ended.Cancel();
    Pipe q;
    EXPECT_EQ(errors::Text(FdWriter(q.w, "pipe", ClosedPipe::Report, ended).writeJoined(parts)),
              "write pipe: canceled");
    ::close(q.w);
    q.w = -1;
    EXPECT_EQ(drain(q.r), "");
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Closes 0 and 2, opens the standard descriptors and checks them: 0 when all is well.
int closeAndReopenStandardDescriptors() {
    struct stat null {};
    if (::stat("/dev/null", &null) != 0) return 10;
    int keep = ::dup(STDOUT_FILENO);
    auto before = openDescriptors();
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    OpenStandardDescriptors();
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev) return 11 + fd;
    }
    if ((::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) return 20;
    if ((::fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE) != O_WRONLY) return 21;
    // An open descriptor is left alone, and nothing else stays open.
    struct stat out {};
    struct stat kept {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(keep, &kept) != 0) return 22;
    if (out.st_ino != kept.st_ino || out.st_dev != kept.st_dev) return 23;
    if (openDescriptors() != before) return 24;
    return 0;
}

TEST(StandardDescriptorsDeathTest, ClosedOnesGetTheNullDevice) {
    // In a child of its own, so that the test program keeps its descriptors.
    EXPECT_EXIT(::_exit(closeAndReopenStandardDescriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(Writers, StandardStreamsAndMemory) {
    EXPECT_EQ(Stdout().fd(), 1);
    EXPECT_EQ(Stderr().fd(), 2);
    StringWriter s;
    EXPECT_EQ(s.fd(), -1);
    EXPECT_EQ(s.write("a"), nullptr);
    EXPECT_EQ(s.write("b"), nullptr);
    EXPECT_EQ(s.str(), "ab");
}

// What a child that writes into the file at the given path and then calls Exit(code) leaves
// in the file.
std::string leftByExit(int code, void (*write)(const char* path)) {
    auto path = std::filesystem::temp_directory_path() /
                ("outstream_exit_" + std::to_string(::getpid()) + ".txt");
    EXPECT_EXIT(
        {
            write(path.c_str());
            Exit(code);
        },
        ::testing::ExitedWithCode(code), "");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::filesystem::remove(path);
    return ss.str();
}

TEST(ExitDeathTest, FlushesBufferedStreamsAndLeavesWithCode) {
    EXPECT_EQ(leftByExit(3,
                         [](const char* path) {
                             FILE* f = std::fopen(path, "w");
                             std::fputs("buffered", f);  // still in the FILE buffer
                         }),
              "buffered");
}

TEST(ExitDeathTest, TextWrittenToTheStandardStreamsReachesTheFile) {
    EXPECT_EQ(leftByExit(4,
                         [](const char* path) {
                             ::dup2(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                    STDOUT_FILENO);
                             std::cout << "through cout, ";
                             std::printf("through stdout");
                         }),
              "through cout, through stdout");
}

// A task held in a write to a terminal that nobody reads, after its context ended, ends the
// process with the given status; one that ends within the grace is joined.
TEST(JoinOrExitDeathTest, EndsTheProcessUnderAHeldTerminalWrite) {
    EXPECT_EXIT(
        {
            ::alarm(20);  // a child that hangs fails the test
            Terminal t;
            auto ctx = context::Context::Background().WithCancel();
            FdWriter w(t.slave, "terminal", ClosedPipe::Report, ctx);
            const std::string big(1 << 20, 'x');
            context::Task task([&] { (void)w.write(big); });
            for (int i = 0; i < 5000 && !w.holding(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ctx.Cancel();
            JoinOrExit(task, &w, 7);
            std::_Exit(0);  // not reached
        },
        ::testing::ExitedWithCode(7), "");

    Terminal t;
    auto ctx = context::Context::Background().WithCancel();
    FdWriter w(t.slave, "terminal", ClosedPipe::Report, ctx);
    ctx.Cancel();
    context::Task task([&] { EXPECT_NE(w.write("after the end\n"), nullptr); });
    JoinOrExit(task, &w, 7);
    EXPECT_FALSE(task.Joinable());
}

TEST(Stdin, IsKnownAsStandardInput) {
    std::istringstream memory("x");
    std::ifstream file("/dev/null");
    struct Case {
        const char* name;
        const std::istream& in;
        bool want;
    };
    const Case cases[] = {
        {"Stdin()", Stdin(), true},
        {"std::cin", std::cin, true},
        {"a string stream", memory, false},
        {"a file stream", file, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadsStdin(c.in), c.want);
    }
    EXPECT_EQ(&Stdin(), &Stdin());
}

TEST(StdinDeathTest, ReadsDescriptorZero) {
    // In a child of its own, so that the test program keeps its standard input.
    EXPECT_EXIT(
        {
            Pipe p;
            (void)!::write(p.w, "first line\nrest", 15);
            ::close(p.w);
            p.w = -1;
            ::dup2(p.r, STDIN_FILENO);
            std::string line;
            std::string rest;
            std::getline(Stdin(), line);
            std::getline(Stdin(), rest);
            ::_exit(line == "first line" && rest == "rest" && Stdin().eof() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelkora::outstream
