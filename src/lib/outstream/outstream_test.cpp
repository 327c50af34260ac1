#include "lib/outstream/outstream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zelkora::outstream {
namespace {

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

TEST(Writers, StandardStreamsAndMemory) {
    EXPECT_EQ(Stdout().fd(), 1);
    EXPECT_EQ(Stderr().fd(), 2);
    StringWriter s;
    EXPECT_EQ(s.fd(), -1);
    EXPECT_EQ(s.write("a"), nullptr);
    EXPECT_EQ(s.write("b"), nullptr);
    EXPECT_EQ(s.str(), "ab");
}

TEST(ExitDeathTest, FlushesBufferedStreamsAndLeavesWithCode) {
    auto path = std::filesystem::temp_directory_path() /
                ("outstream_exit_" + std::to_string(::getpid()) + ".txt");
    EXPECT_EXIT(
        {
            FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("buffered", f);  // still in the FILE buffer
            Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "buffered");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace zelkora::outstream
