/*
 * Tests the streamer's parts that need no connection: timestamp parsing, label formatting with and
 * without colour, and printFrame writing to standard output. StdoutOnFile points standard output
 * at a temporary append-mode file for its lifetime, so the printed bytes can be read back.
 * WriteCalls counts write calls on that descriptor while it is in scope. restore must run before
 * the file's text is compared.
 */
#include "shared/logstream/logstream.hpp"
#include "lib/outstream/writecalls_test.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace zelkora::logstream {
namespace {

TEST(ParseLokiTimestamp, Texts) {
    struct Case {
        const char* text;
        const char* want;  // null: not a time
    };
    // Each accepted text is nanoseconds since the epoch. For example, 1700000000123000000 splits
    // into 1700000000 seconds and 123000000 nanoseconds, shown as .123. Leading zeros are
    // accepted, and the empty text gives the zero time in year 1.
    const Case cases[] = {
        {"", "0001-01-01T00:00:00Z"},
        {"0", "1970-01-01T00:00:00Z"},
        {"1700000000123000000", "2023-11-14T22:13:20.123Z"},
        {"1700000000000000000", "2023-11-14T22:13:20Z"},
        {"1700000000000000001", "2023-11-14T22:13:20.000000001Z"},
        {"0001700000000000000000", "2023-11-14T22:13:20Z"},
        // Above 2^63 and up to 2^64-1: after 2262, not wrapped into the past.
        {"9223372036854775808", "2262-04-11T23:47:16.854775808Z"},
        {"18446744073709551615", "2554-07-21T23:34:33.709551615Z"},
        {"18446744073709551616", nullptr},
        {"100000000000000000000", nullptr},
        {"-1", nullptr},
        {"17e8", nullptr},
        {" 1", nullptr},
        {"2023-11-14T22:13:20Z", nullptr},
    };
    for (const Case& c : cases) {
        auto got = parseLokiTimestamp(c.text);
        if (!c.want) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(timefmt::FormatRFC3339(*got), c.want) << c.text;
    }
}

TEST(FormatLabels, StyledAndPlain) {
    // Colour is switched on process-wide, so the printer's noStyle argument alone chooses between
    // the plain and styled expectations.
    printer::SetColorEnabled(true);
    outstream::StringWriter w;
    struct Case {
        std::map<std::string, std::string> labels;
        const char* plain;
        const char* styled;
    };
    const Case cases[] = {
        {{}, "{}", "{}"},
        {{{"job", "j1"}}, R"({job="j1"})", "{\x1b[34mjob\x1b[0m=\"j1\"}"},
        // Names in byte order; values neither escaped nor styled.
        {{{"b", "x\"y"}, {"a", ""}, {"B", "\\n"}},
         R"({B="\n", a="", b="x"y"})",
         "{\x1b[34mB\x1b[0m=\"\\n\", \x1b[34ma\x1b[0m=\"\", \x1b[34mb\x1b[0m=\"x\"y\"}"},
    };
    for (bool noStyle : {true, false}) {
        auto s = NewLokiStreamer(printer::Printer<Stream>(w, "table", noStyle, false, false, false),
                                 log::Default());
        for (const Case& c : cases) {
            EXPECT_EQ(s.formatLabels(c.labels), noStyle ? c.plain : c.styled);
        }
    }
}

// Standard output on a file opened for appending, as with `>> file`, while it lives.
class StdoutOnFile {
public:
    // Flushes stdio first so that nothing buffered earlier lands in the temporary file. Standard
    // output is swapped only when both the saved descriptor and the file exist, which ok()
    // reports.
    StdoutOnFile() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        // Append mode sends every write to the end of the file, as a shell's >> does.
        if (file_) ::fcntl(::fileno(file_), F_SETFL, O_APPEND);
        if (saved_ >= 0 && file_) ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutOnFile() {
        restore();
        if (file_) std::fclose(file_);
    }
    bool ok() const { return saved_ >= 0 && file_; }
    // Resets saved_, so the destructor's later call does nothing after an explicit restore.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const {
        std::string got;
        char buf[1 << 16];
        ssize_t n;
        // pread from offset zero ignores the descriptor's current position and reads 64 KiB chunks
        // until end of file.
        for (off_t at = 0; (n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0; at += n) {
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// Each line, whatever its size, reaches a file in one write: a follower appending to the same
// file can then never land inside it.
TEST(PrintFrame, EachLineIsOneWriteToAFile) {
    // The sizes cross 65536 and reach 1 MiB. The zero-length line still costs one write.
    const size_t sizes[] = {0, 10, 65536, 65537, 100'000, 1 << 20};
    std::string frame = R"({"streams":[{"stream":{"service_instance_id":"n1"},"values":[)";
    std::string want;
    for (size_t size : sizes) {
        std::string line(size, 'x');
        if (!want.empty()) frame += ',';
        frame += R"(["1700000000000000000",")" + line + "\"]";
        // The parts are prefix "[n1] " (unstyled here), space, time, space, labels, space and
        // line, which is why two spaces follow [n1].
        want += "[n1]  2023-11-14T22:13:20Z {service_instance_id=\"n1\"} " + line + "\n";
    }
    frame += "]}]}";

    outstream::StringWriter w;
    auto s = NewLokiStreamer(printer::Printer<Stream>(w, "table", true, false, false, false),
                             log::Default());
    StdoutOnFile out;
    ASSERT_TRUE(out.ok());
    long calls = 0;
    Err err;
    {
        // Counting stops when counted leaves this scope, before restore, so only printFrame's
        // writes are counted.
        outstream::testing::WriteCalls counted(STDOUT_FILENO);
        err = s.printFrame(frame);
        calls = counted.count();
    }
    out.restore();
    EXPECT_EQ(err, nullptr);
    // One write per value: six sizes give six calls.
    EXPECT_EQ(calls, static_cast<long>(std::size(sizes)));
    // Checked with EXPECT_TRUE, so a failure reports the two sizes rather than megabytes of text.
    EXPECT_TRUE(out.text() == want) << out.text().size() << " bytes, want " << want.size();
}

// Dropped entries are read and ignored: whatever JSON value they hold costs no line.
TEST(PrintFrame, DroppedEntriesOfAnyValueKeepTheLines) {
    // The dropped entries hold numbers beyond double range, nested mixed arrays and objects. Every
    // frame must still decode and print its one line.
    const char* const dropped[] = {"[1e400]", R"([{"x":-1e400}])", R"([[1,"a",2e999],null])",
                                   R"([{"labels":{"app":"a"},"timestamp":"1"}])"};
    outstream::StringWriter w;
    auto s = NewLokiStreamer(printer::Printer<Stream>(w, "table", true, false, false, false),
                             log::Default());
    StdoutOnFile out;
    ASSERT_TRUE(out.ok());
    for (const char* d : dropped) {
        const std::string frame =
            std::string(
                R"({"streams":[{"stream":{},"values":[["1","kept"]]}],"dropped_entries":)") +
            d + "}";
        EXPECT_EQ(s.printFrame(frame), nullptr) << d;
    }
    out.restore();
    std::string want;
    for (size_t i = 0; i < std::size(dropped); ++i)
        want += " 1970-01-01T00:00:00.000000001Z {} kept\n";
    EXPECT_EQ(out.text(), want);
}

}  // namespace
}  // namespace zelkora::logstream
