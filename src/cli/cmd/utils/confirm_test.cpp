/*
 * Tests Confirm and MustConfirm on in-memory streams and on a stream buffer that cancels the
 * context when it is read. They check which lines count as yes, that input ending before a line
 * end fails with "EOF", and that each question takes only one line. They also check that a
 * cancellation before or during the question ends in REQUEST_CANCELED, never in a refusal. Each
 * case builds its own writer and stream, so the expected output is exactly one question.
 */
#include "cli/cmd/utils/confirm.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace zelkora::utils {
namespace {

// One input text and whether Confirm should take it as yes.
struct Case {
    const char* input;
    bool yes;
};

// A context that is never done, so each result depends on the input alone.
context::Context Live() {
    return context::Context::Background();
}

TEST(Confirm, ReadsOneTrimmedLowerCasedLine) {
    // Trimming and lower-casing come before an exact comparison: "  YES \t\n" becomes "yes", while
    // "ye" and "yes please" stay refusals. "y\nmore\n" is yes because nothing after the first line
    // end is read.
    const Case cases[] = {
        {"y\n", true},   {"yes\n", true},         {"  YES \t\n", true},
        {"Y\r\n", true}, {"ye\n", false},         {"n\n", false},
        {"\n", false},   {"yes please\n", false}, {"y\nmore\n", true},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        std::istringstream in(c.input);
        auto got = Confirm(Live(), out, in, "Delete it?");
        ASSERT_TRUE(got.has_value()) << c.input;
        EXPECT_EQ(*got, c.yes) << c.input;
        EXPECT_EQ(out.str(), "Delete it? [y/N]: ");
    }
}

TEST(Confirm, EndOfInputBeforeALineEndFails) {
    // Even "yes" without its line end fails, because ReadLine gives "EOF" when input ends before a
    // newline: a typed but unfinished answer never confirms.
    for (const char* input : {"", "y", "yes"}) {
        outstream::StringWriter out;
        std::istringstream in(input);
        auto got = Confirm(Live(), out, in, "Q");
        ASSERT_FALSE(got.has_value()) << input;
        EXPECT_EQ(errors::Text(got.error()), "EOF");
    }
}

// Two calls on one stream see its two lines in order, so a refusal leaves the next answer in place
// for the next question.
TEST(Confirm, ReadsOnlyItsOwnLine) {
    outstream::StringWriter out;
    std::istringstream in("n\ny\n");
    EXPECT_EQ(Confirm(Live(), out, in, "Q").value(), false);
    EXPECT_EQ(Confirm(Live(), out, in, "Q").value(), true);
}

TEST(Confirm, AnInterruptedRunIsNotAskedAndEndsCanceled) {
    // A context canceled before the call makes Confirm fail before it writes the question or reads
    // anything.
    context::Context ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    outstream::StringWriter out;
    std::istringstream in("y\n");
    auto got = Confirm(ctx, out, in, "Q");
    ASSERT_FALSE(got.has_value());
    auto coded = errors::FindCoded(got.error());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::RequestCanceled);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(in.tellg(), 0);  // the answer is left unread

    // MustConfirm passes the cancellation on, never as a refusal.
    std::istringstream again("y\n");
    Err err = MustConfirm(ctx, out, again, "Q");
    ASSERT_NE(errors::FindCoded(err), nullptr);
    EXPECT_EQ(errors::FindCoded(err)->Code, errors::code::RequestCanceled);
}

// Input that is interrupted while the question waits: the context is cancelled, as by the
// signal watcher, and the input then ends, or an answer comes with the interrupt.
class InterruptedInput : public std::streambuf {
public:
    // Confirm is handed the test's context, and this copy of it is what gets canceled; the test
    // expects Confirm to see that cancellation.
    InterruptedInput(context::Context ctx, std::string answer)
        : ctx_(std::move(ctx)), answer_(std::move(answer)) {}

protected:
    // Runs when the get area is empty. The first call cancels, then either reports end of input
    // (empty answer) or hands out the whole answer at once; a later call, with the get area
    // already set, reports the end.
    int_type underflow() override {
        ctx_.Cancel();
        if (answer_.empty() || gptr() != nullptr) return traits_type::eof();
        setg(answer_.data(), answer_.data(), answer_.data() + answer_.size());
        return traits_type::to_int_type(answer_[0]);
    }

private:
    context::Context ctx_;
    std::string answer_;
};

// For both inputs the question gets a lone newline after it, and the result is the cancellation,
// not the answer "y".
TEST(Confirm, AnInterruptAtTheQuestionEndsItsLine) {
    for (const std::string answer : {"", "y\n"}) {
        SCOPED_TRACE(answer);
        context::Context ctx = context::Context::Background().WithCancel();
        InterruptedInput buf(ctx, answer);
        std::istream in(&buf);
        outstream::StringWriter out;
        auto got = Confirm(ctx, out, in, "Delete it?");
        ASSERT_FALSE(got.has_value());
        ASSERT_NE(errors::FindCoded(got.error()), nullptr);
        EXPECT_EQ(errors::FindCoded(got.error())->Code, errors::code::RequestCanceled);
        EXPECT_EQ(out.str(), "Delete it? [y/N]: \n");
    }
}

// A refusal becomes "operation canceled", a yes becomes no error, and a read failure such as "EOF"
// passes through as it is.
TEST(MustConfirm, RefusalIsOperationCanceled) {
    outstream::StringWriter out;
    std::istringstream no("no\n"), yes("yes\n"), eof("");
    EXPECT_EQ(errors::Text(MustConfirm(Live(), out, no, "Q")), "operation canceled");
    EXPECT_EQ(MustConfirm(Live(), out, yes, "Q"), nullptr);
    EXPECT_EQ(errors::Text(MustConfirm(Live(), out, eof, "Q")), "EOF");
}

TEST(MustConfirm, UsesTheCommandsContextAndStreams) {
    outstream::StringWriter out;
    std::istringstream in("y\n");
    command::Command cmd("x");
    cmd.SetOut(out);
    cmd.SetIn(in);
    context::Context ctx = context::Context::Background().WithCancel();
    cmd.SetContext(ctx);
    EXPECT_EQ(MustConfirm(cmd, "Q"), nullptr);
    EXPECT_EQ(out.str(), "Q [y/N]: ");
    // The first call used up the input. Canceling the command's context makes the second call fail
    // before any read.
    ctx.Cancel();
    EXPECT_NE(MustConfirm(cmd, "Q"), nullptr);
}

}  // namespace
}  // namespace zelkora::utils
