/*
 * Tests Split on table cases, and the flag's replace-then-append behavior through a real command
 * parse.
 */
#include "cli/cmd/labelflag/labelflag.hpp"

#include <gtest/gtest.h>

namespace zelkora::labelflag {
namespace {

TEST(LabelFlagSplit, CommasInsideParenthesesStayInTheExpression) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"env=prod", {"env=prod"}},
        {"env=prod,team=infra", {"env=prod", "team=infra"}},
        {"env in (a,b)", {"env in (a,b)"}},
        {"env in (a,b),tier notin (x,y,z),gpu", {"env in (a,b)", "tier notin (x,y,z)", "gpu"}},
        {"a,,b", {"a", "", "b"}},
        // A stray closing parenthesis does not hide the commas after it.
        {"a),b,(c,d", {"a)", "b", "(c,d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.in), c.want) << c.in;
}

TEST(LabelFlag, RepeatedOccurrencesAppendAfterReplacingTheDefault) {
    command::Command cmd("list");
    std::vector<std::string> labels = {"stale"};
    LabelSliceVar(cmd.Flags(), &labels, "label", "L", "Filter by labels (format: key=value)");
    // Registration itself clears the caller's vector, dropping the "stale" default.
    EXPECT_TRUE(labels.empty());
    cmd.Run = [](command::Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    ASSERT_EQ(cmd.Execute(context::Context::Background(),
                          {"-L", "env in (prod,staging)", "--label", "team=infra,gpu"}),
              nullptr);
    // The first value keeps its inner comma inside parentheses, and the second splits in two and
    // is appended after it.
    EXPECT_EQ(labels, (std::vector<std::string>{"env in (prod,staging)", "team=infra", "gpu"}));
    // String joins the entries with commas inside brackets, so inner commas cannot be told apart
    // there.
    EXPECT_EQ(cmd.Flags().Lookup("label")->Value->String(),
              "[env in (prod,staging),team=infra,gpu]");
}

}  // namespace
}  // namespace zelkora::labelflag
