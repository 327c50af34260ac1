/*
 * Tests the log sinks by wrapping a recording sink, so each write the wrapper makes to its inner
 * sink can be checked byte for byte. It also tests FdSink on a pipe. The palette test cannot
 * assume where the process-wide colour counter starts, so it finds the first colour taken and
 * checks the following ones relative to it.
 */
#include "lib/log/sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkora::log {
namespace {

// Records every write as its own string and returns `fail`, which stays null (success) until a
// test sets it.
class StringSink final : public Sink {
  public:
    errors::Err Write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        return fail;
    }
    std::vector<std::string> writes;
    errors::Err fail;
};

// With colour off, the prefix is cut to 6 bytes or padded with blanks, then " | " follows:
// "orchestrator" becomes "orches | " and "ab" gets four blanks.
TEST(PrefixWriter, Tags) {
    auto inner = std::make_shared<StringSink>();
    EXPECT_EQ(NewPrefixWriter(inner, "orchestrator", true)->tag(), "orches | ");
    EXPECT_EQ(NewPrefixWriter(inner, "ab", true)->tag(), "ab     | ");
    EXPECT_EQ(NewPrefixWriter(inner, "\xc3\xa9t\xc3\xa9", true)->tag(), "\xc3\xa9t\xc3\xa9    | ");

    // Coloured writers take the palette entries in turn.
    const std::vector<std::string> palette = {"36",      "38;5;208", "35",       "38;5;114",
                                              "38;5;39", "38;5;180", "38;5;171", "38;5;215",
                                              "38;5;27", "38;5;139", "38;5;207", "38;5;73"};
    // The colour code lies between the two-byte escape opening and the first 'm'. For "\x1b[36ma
    // ..." that is "36".
    auto colour_of = [](const std::string& tag) {
        return tag.substr(2, tag.find('m') - 2);  // "\x1b[" ... "m"
    };
    std::string first = NewPrefixWriter(inner, "a", false)->tag();
    size_t at = std::find(palette.begin(), palette.end(), colour_of(first)) - palette.begin();
    ASSERT_LT(at, palette.size()) << first;
    EXPECT_EQ(first, "\x1b[" + palette[at] + "ma      |\x1b[0m ");
    // The palette counter is shared, so twelve more writers must walk the whole palette and wrap
    // back to the first colour, index (at + 12) % 12.
    for (size_t n = 1; n <= 12; ++n) {
        std::string tag = NewPrefixWriter(inner, "a", false)->tag();
        EXPECT_EQ(colour_of(tag), palette[(at + n) % 12]);
    }

    auto w = NewPrefixWriter(inner, "node", true);
    // The failure of the inner sink is passed back unchanged, but the write has still reached it
    // with the tag attached.
    inner->fail = errors::Plain("closed");
    EXPECT_EQ(errors::Text(w->Write("line\n")), "closed");
    EXPECT_EQ(inner->writes.back(), "node   | line\n");  // tag and bytes in one write
}

TEST(StackTraceWriter, UnescapesTheQuotedTrace) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The first case turns the trace into real line breaks. Only the first quote after the key
    // counts, so a later quoted value elsewhere is left as is. An empty, unclosed or unquoted
    // value, or another key, passes through byte for byte.
    const Case cases[] = {
        {R"(msg stack_trace="\n    f\n        a.cpp:1" k=v)"
         "\n",
         "msg stack_trace=\"\n    f\n        a.cpp:1\" k=v\n"},
        {R"(stack_trace="a\tb \"q\"" x)", "stack_trace=\"a\tb \"q\"\" x"},
        {R"(stack_trace="" after)", R"(stack_trace="" after)"},
        {R"(stack_trace=x y="\n")", "stack_trace=x y=\"\n\""},  // first quote after the key
        {R"(stack_trace="never closed\n)", R"(stack_trace="never closed\n)"},
        {R"(stack_trace= no quote\n)", R"(stack_trace= no quote\n)"},
        {R"(other="\n")", R"(other="\n")"},
    };
    for (const auto& c : cases) {
        auto inner = std::make_shared<StringSink>();
        StackTraceWriter w(inner);
        EXPECT_EQ(w.Write(c.in), nullptr);
        ASSERT_EQ(inner->writes.size(), 1u);
        EXPECT_EQ(inner->writes[0], c.want) << c.in;
    }
}

// Both pipe ends are closed before the last write, so it must report a failure instead of
// succeeding silently.
TEST(FdSink, WritesAndReportsFailure) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdSink sink(fds[1]);
    EXPECT_EQ(sink.Write("hello\n"), nullptr);
    char buf[16] = {};
    ASSERT_EQ(read(fds[0], buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "hello\n");
    close(fds[0]);
    close(fds[1]);
    EXPECT_NE(sink.Write("x"), nullptr);  // closed descriptor
}

}  // namespace
}  // namespace zelkora::log
