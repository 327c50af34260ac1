#include "cli/cmd/utils/confirm.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace zelkora::utils {
namespace {

struct Case {
    const char* input;
    bool yes;
};

TEST(Confirm, ReadsOneTrimmedLowerCasedLine) {
    const Case cases[] = {
        {"y\n", true},   {"yes\n", true},         {"  YES \t\n", true},
        {"Y\r\n", true}, {"ye\n", false},         {"n\n", false},
        {"\n", false},   {"yes please\n", false}, {"y\nmore\n", true},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        std::istringstream in(c.input);
        auto got = Confirm(out, in, "Delete it?");
        ASSERT_TRUE(got.has_value()) << c.input;
        EXPECT_EQ(*got, c.yes) << c.input;
        EXPECT_EQ(out.str(), "Delete it? [y/N]: ");
    }
}

TEST(Confirm, EndOfInputBeforeALineEndFails) {
    for (const char* input : {"", "y", "yes"}) {
        outstream::StringWriter out;
        std::istringstream in(input);
        auto got = Confirm(out, in, "Q");
        ASSERT_FALSE(got.has_value()) << input;
        EXPECT_EQ(errors::Text(got.error()), "EOF");
    }
}

TEST(Confirm, ReadsOnlyItsOwnLine) {
    outstream::StringWriter out;
    std::istringstream in("n\ny\n");
    EXPECT_EQ(Confirm(out, in, "Q").value(), false);
    EXPECT_EQ(Confirm(out, in, "Q").value(), true);
}

TEST(MustConfirm, RefusalIsOperationCanceled) {
    outstream::StringWriter out;
    std::istringstream no("no\n"), yes("yes\n"), eof("");
    EXPECT_EQ(errors::Text(MustConfirm(out, no, "Q")), "operation canceled");
    EXPECT_EQ(MustConfirm(out, yes, "Q"), nullptr);
    EXPECT_EQ(errors::Text(MustConfirm(out, eof, "Q")), "EOF");
}

}  // namespace
}  // namespace zelkora::utils
