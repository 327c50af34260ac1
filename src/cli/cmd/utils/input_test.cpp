/*
 * Tests ReadLine, ReadAll and ReadPath on in-memory streams and on the process's standard input.
 * Descriptor 0 is swapped with dup2 for a pipe, a directory, a write-only descriptor or /dev/zero.
 * StdinFrom puts descriptor 0 back when it goes out of scope. StdinPipe keeps the write end, so a
 * test decides whether the input ends or stays open. The std::cin cases rely on the readers going
 * through descriptor 0 and leaving nothing in the stream's buffer.
 */
#include "cli/cmd/utils/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace zelkora::utils {
namespace {

// Puts `fd` on descriptor 0 for the test's lifetime, so that std::cin reads from it.
class StdinFrom {
public:
    // Saves the current descriptor 0, puts fd in its place and closes fd, so only descriptor 0
    // refers to the opened file.
    explicit StdinFrom(int fd) : saved_(::dup(0)) {
        ::dup2(fd, 0);
        ::close(fd);
    }
    // Puts the saved descriptor back, so later tests read the real standard input again.
    ~StdinFrom() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

// A pipe on standard input; the test writes into `writer`.
struct StdinPipe {
    // The pipe's write end; -1 once closed, so the destructor does not close it again.
    int writer = -1;
    // Optional so that the read end can be moved onto descriptor 0 in the constructor body, after
    // the pipe exists.
    std::optional<StdinFrom> stdin_;
    StdinPipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        writer = fds[1];
        stdin_.emplace(fds[0]);
    }
    ~StdinPipe() {
        if (writer >= 0) ::close(writer);
    }
    void Write(std::string_view s) {
        ASSERT_EQ(::write(writer, s.data(), s.size()), ssize_t(s.size()));
    }
    // Closing the only write end is what lets a reader see end of input.
    void CloseWriter() {
        ::close(writer);
        writer = -1;
    }
};

// The code text of the first coded error, or empty for a plain error, so a plain failure never
// matches an expected code.
std::string Code(const Err& e) {
    auto coded = errors::FindCoded(e);
    return coded ? coded->Code.String() : "";
}

TEST(ReadLine, StandardInputGivesOneLineAtATime) {
    StdinPipe in;
    in.Write("n\n  yes \ntail");
    in.CloseWriter();
    auto ctx = context::Context::Background();
    EXPECT_EQ(ReadLine(ctx, std::cin).value(), "n");
    // Lines come back untrimmed. "tail" has no line end, so the third read fails with "EOF".
    EXPECT_EQ(ReadLine(ctx, std::cin).value(), "  yes ");
    auto last = ReadLine(ctx, std::cin);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(errors::Text(last.error()), "EOF");
}

TEST(ReadLine, CancellationEndsTheWaitOnStandardInput) {
    StdinPipe in;  // stays open and empty: only the cancellation can end the read
    auto ctx = context::Context::Background().WithCancel();
    // The cancel may come before or during the read. The pipe never delivers data, so only the
    // context can end the wait.
    std::thread canceler([&] { ctx.Cancel(); });
    auto got = ReadLine(ctx, std::cin);
    canceler.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(Code(got.error()), "REQUEST_CANCELED");

    // A deadline ends it too, as a time-out.
    auto timed = context::Context::Background().WithTimeout(std::chrono::milliseconds(1));
    // A 1 ms deadline on the same empty pipe ends the read with TIMEOUT instead of
    // REQUEST_CANCELED.
    auto late = ReadLine(timed, std::cin);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(Code(late.error()), "TIMEOUT");

    // Nothing was taken from the input.
    in.Write("y\n");
    EXPECT_EQ(ReadLine(context::Context::Background(), std::cin).value(), "y");
}

TEST(ReadLine, InMemoryStreams) {
    std::istringstream in("a\nb");
    auto ctx = context::Context::Background();
    EXPECT_EQ(ReadLine(ctx, in).value(), "a");
    EXPECT_EQ(errors::Text(ReadLine(ctx, in).error()), "EOF");
}

TEST(ReadAll, AFailedReadOfStandardInputIsAnError) {
    struct Case {
        const char* name;
        int fd;
        std::string want;
    };
    // Each failure carries the system's reason instead of looking like an end of input. ReadAll
    // and ReadLine report it the same way on the same descriptor.
    const Case cases[] = {
        {"a directory", ::open("/", O_RDONLY | O_DIRECTORY), "read standard input: is a directory"},
        {"opened for writing", ::open("/dev/null", O_WRONLY),
         "read standard input: bad file descriptor"},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.fd, 0) << c.name;
        StdinFrom in(c.fd);
        auto all = ReadAll(context::Context::Background(), std::cin, input::kJobFile);
        ASSERT_FALSE(all.has_value()) << c.name;
        EXPECT_EQ(errors::Text(all.error()), c.want) << c.name;
        auto line = ReadLine(context::Context::Background(), std::cin);
        ASSERT_FALSE(line.has_value()) << c.name;
        EXPECT_EQ(errors::Text(line.error()), c.want) << c.name;
    }
}

// Standard input fed from an endless source, and one that never ends: the limit and the
// context end the read.
TEST(ReadAll, StandardInputIsBoundedAndInterruptible) {
    {
        // /dev/zero never ends, so only the kind's size limit stops the read.
        StdinFrom in(::open("/dev/zero", O_RDONLY));
        auto all = ReadAll(context::Context::Background(), std::cin, input::kProfileFile);
        ASSERT_FALSE(all.has_value());
        EXPECT_EQ(errors::Text(all.error()), "profile file is larger than 1 MiB");
    }
    // One byte over the limit in memory trips the same check on the stream path.
    std::string big(input::kProfileFile.limit + 1, 'x');
    std::istringstream mem(big);
    auto over = ReadAll(context::Context::Background(), mem, input::kProfileFile);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(errors::Text(over.error()), "profile file is larger than 1 MiB");

    StdinPipe in;  // open and empty
    auto ctx = context::Context::Background().WithCancel();
    std::thread canceler([&] { ctx.Cancel(); });
    auto cut = ReadAll(ctx, std::cin, input::kJobFile);
    canceler.join();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(Code(cut.error()), "REQUEST_CANCELED");
}

TEST(ReadAll, ReadsToTheEnd) {
    StdinPipe in;
    in.Write("name: x\n");
    in.CloseWriter();
    auto bg = context::Context::Background();
    EXPECT_EQ(ReadAll(bg, std::cin, input::kJobFile).value(), "name: x\n");

    std::istringstream mem("a\nb");
    EXPECT_EQ(ReadAll(bg, mem, input::kJobFile).value(), "a\nb");
    std::istringstream dash("from stdin");
    // ReadPath sends "-" to the given stream and any other path to the file reader, whose errors
    // name the path.
    EXPECT_EQ(ReadPath(bg, dash, "-", input::kJobFile).value(), "from stdin");
    EXPECT_EQ(
        errors::Text(ReadPath(bg, dash, "/nonexistent-dir/job.yaml", input::kJobFile).error()),
        "open /nonexistent-dir/job.yaml: no such file or directory");
    EXPECT_EQ(errors::Text(ReadPath(bg, dash, "/", input::kJobFile).error()),
              "read /: is a directory");
}

}  // namespace
}  // namespace zelkora::utils
