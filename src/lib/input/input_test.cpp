#include "lib/input/input.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace zelkora::input
