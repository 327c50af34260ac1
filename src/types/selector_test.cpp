/*
 * Tests the label-selector parser, the checks, matching and printing of single requirements, the
 * matching, checking and JSON form of whole selectors, and the node-selector submission check and
 * conversion, each mostly as a table of expected outcomes. Parsing and checking are separate
 * steps: ParseLabelSelector can accept a requirement that Validate later rejects. NodeSelector
 * ties both together, checking its label map before parsing and checking its expression strings in
 * order.
 */
#include "types/selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkora::types {
namespace {

// One parser row: the input text, then either the expected key, operator and values, or a
// non-empty error text that means the parse must fail.
struct ParseCase {
    std::string expr;
    std::string key;  // expected key, or empty when the parse fails
    std::string op;
    std::vector<std::string> values;
    std::string error;  // expected failure text
};

// The rows pin the separator rules. "in" and "notin" are lowercase and need blanks on both sides;
// "!" prefixes an absent key; a bare key means Exists. For "cores>=4" the "=" is found first, so
// the key is "cores>". Blanks are trimmed, including Unicode ones such as U+00A0 and U+3000. Empty
// list items are dropped, so "( a ,, b , )" gives [a, b].
TEST(ParseLabelSelector, Table) {
    const std::vector<ParseCase> cases = {
        {"env in (prod, staging)", "env", "In", {"prod", "staging"}, ""},
        {"tier notin (db)", "tier", "NotIn", {"db"}, ""},
        {"!gpu", "gpu", "DoesNotExist", {}, ""},
        {"  ! gpu  ", "gpu", "DoesNotExist", {}, ""},
        {"zone==a", "zone", "=", {"a"}, ""},
        {"zone = a", "zone", "=", {"a"}, ""},
        {"a!=b", "a", "!=", {"b"}, ""},
        {"cores>4", "cores", ">", {"4"}, ""},
        {"cores < 4", "cores", "<", {"4"}, ""},
        {"ssd", "ssd", "Exists", {}, ""},
        // There is no greater-or-equal: "=" comes before ">" in the search.
        {"cores>=4", "cores>", "=", {"4"}, ""},
        // A separator at the very start does not count, nor do its later occurrences.
        {"=a", "=a", "Exists", {}, ""},
        {"=a=b", "=a=b", "Exists", {}, ""},
        // Separators are case-sensitive and set separators need blanks on both sides.
        {"env IN (a)", "env IN (a)", "Exists", {}, ""},
        {"env in(a)", "env in(a)", "Exists", {}, ""},
        {"a = b = c", "a", "=", {"b = c"}, ""},
        {"x=", "x", "=", {""}, ""},
        {"x !=  ", "x", "!=", {""}, ""},
        {"env in ()", "env", "In", {}, ""},
        {"env in ( a ,, b , )", "env", "In", {"a", "b"}, ""},
        {"\u00a0env in (a)\u3000", "env", "In", {"a"}, ""},
        {"", "", "", {}, "empty expression"},
        {" \t\n", "", "", {}, "empty expression"},
        {"!", "", "", {}, "empty key after '!'"},
        {"!  ", "", "", {}, "empty key after '!'"},
        {"env in prod",
         "",
         "",
         {},
         "set operator In requires parentheses around values, e.g., 'key In (val1,val2)'"},
        {"env notin (a",
         "",
         "",
         {},
         "set operator NotIn requires parentheses around values, e.g., 'key NotIn (val1,val2)'"},
        {"x>", "", "", {}, "operator > requires a value"},
        {"x <  ", "", "", {}, "operator < requires a value"},
    };
    // SCOPED_TRACE names the expression in any failure, so one bad row does not hide which input
    // caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE("expression: '" + c.expr + "'");
        auto got = ParseLabelSelector(c.expr);
        // A failing row must also carry no coded cause: FindCoded returns null for every parser
        // error.
        if (!c.error.empty()) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(errors::Text(got.error()), c.error);
            EXPECT_EQ(errors::FindCoded(got.error()), nullptr) << "parser failures are plain";
            continue;
        }
        // On an unexpected failure the parser's own message is printed.
        ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
        EXPECT_EQ(got->Key, c.key);
        EXPECT_EQ(got->Operator.value, c.op);
        EXPECT_EQ(got->Values, c.values);
    }
}

// Validate on one requirement reports only its first problem, so the empty-key row with no values
// names only the key.
TEST(LabelSelectorRequirement, ValidateReportsFirstProblem) {
    struct Case {
        LabelSelectorRequirement req;
        std::string error;  // empty: passes
    };
    // The ">=" row shows that an operator the parser never produces is rejected by name.
    const std::vector<Case> cases = {
        {{"x", "=", {""}}, ""},
        {{"env", "In", {"a"}}, ""},
        {{"gpu", "Exists", {}}, ""},
        {{"", "In", {}}, "selector key cannot be empty"},
        {{"x", "=", {}}, "selector must have exactly one value for = operator"},
        {{"x", "<", {"1", "2"}}, "selector must have exactly one value for < operator"},
        {{"env", "In", {}}, "selector values must be non-empty for In operator"},
        {{"env", "NotIn", {}}, "selector values must be non-empty for NotIn operator"},
        {{"gpu", "DoesNotExist", {"a"}}, "selector values must be empty for DoesNotExist operator"},
        {{"x", ">=", {"1"}}, "invalid selector operator: >="},
    };
    // String() labels each row, so the trace shows the requirement as it prints.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.String());
        Err e = c.req.Validate();
        EXPECT_EQ(errors::Text(e), c.error);
        EXPECT_EQ(errors::FindCoded(e), nullptr);
    }
    // A parsed empty set fails the check.
    auto parsed = ParseLabelSelector("env in ()");
    // The parser returns an In requirement with no values; only Validate rejects it.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(errors::Text(parsed->Validate()),
              "selector values must be non-empty for In operator");
}

TEST(LabelSelectorRequirement, Matches) {
    // Matching is exact and case-sensitive for "=". A missing key fails "=", ">", "<" and In, but
    // passes "!=" and NotIn. ">" and "<" compare integers: "+4" is accepted, "+-4" is not. A
    // non-numeric label or value fails, and so does a value past the 64-bit range such as
    // 9223372036854775808.
    const StringMap labels{{"env", "prod"}, {"cores", "8"}, {"tier", "web"}};
    struct Case {
        std::string expr;
        bool want;
    };
    const std::vector<Case> cases = {
        {"env=prod", true},
        {"env=Prod", false},
        {"missing=x", false},
        {"env!=prod", false},
        {"env!=dev", true},
        {"missing!=x", true},
        {"cores>4", true},
        {"cores>8", false},
        {"cores<10", true},
        {"cores>+4", true},
        {"cores>+-4", false},
        {"env>1", false},
        {"cores>abc", false},
        {"missing>1", false},
        {"cores<9223372036854775808", false},
        {"env in (dev, prod)", true},
        {"env in (dev)", false},
        {"missing in (x)", false},
        {"env notin (dev)", true},
        {"env notin (prod)", false},
        {"missing notin (x)", true},
        {"env", true},
        {"missing", false},
        {"!env", false},
        {"!missing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        auto req = ParseLabelSelector(c.expr);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->Matches(labels), c.want);
    }
    // Requirements built by hand: "=" without a value never matches, "!=" without one always
    // does, an unknown operator never does.
    EXPECT_FALSE((LabelSelectorRequirement{"env", "=", {}}).Matches(labels));
    EXPECT_TRUE((LabelSelectorRequirement{"env", "!=", {}}).Matches(labels));
    EXPECT_FALSE((LabelSelectorRequirement{"env", "~", {"prod"}}).Matches(labels));
}

// Set operators print their values in brackets, even when empty. Exists drops its values. "="
// shows only the first value, and "!=" with none shows just the operator.
TEST(LabelSelectorRequirement, String) {
    EXPECT_EQ((LabelSelectorRequirement{"env", "In", {"a", "b"}}).String(), "env In [a, b]");
    EXPECT_EQ((LabelSelectorRequirement{"env", "NotIn", {}}).String(), "env NotIn []");
    EXPECT_EQ((LabelSelectorRequirement{"gpu", "Exists", {"x"}}).String(), "gpu Exists");
    EXPECT_EQ((LabelSelectorRequirement{"zone", "=", {"a", "b"}}).String(), "zone = a");
    EXPECT_EQ((LabelSelectorRequirement{"zone", "!=", {}}).String(), "zone !=");
}

TEST(LabelSelector, MatchesAndValidate) {
    const StringMap labels{{"env", "prod"}};
    // An empty selector matches any labels. Otherwise every requirement must match, so adding the
    // failing In turns the result false.
    EXPECT_TRUE(LabelSelector{}.Matches(labels));
    LabelSelector sel{{"env", "=", {"prod"}}, {"gpu", "DoesNotExist", {}}};
    EXPECT_TRUE(sel.Matches(labels));
    sel.push_back({"env", "In", {"dev"}});
    EXPECT_FALSE(sel.Matches(labels));

    // A null Err means no problem was found.
    EXPECT_EQ(sel.Validate(), nullptr);
    // Requirements encode as lowercase keys, and an empty values list is left out, as the Exists
    // entry shows.
    EXPECT_EQ(
        codec::ToJSON(LabelSelector{{"env", "In", {"a"}}, {"gpu", "Exists", {}}}).value(),
        R"([{"key":"env","operator":"In","values":["a"]},{"key":"gpu","operator":"Exists"}])");
    // Unlike a single requirement, a selector's Validate reports every failing requirement, each
    // prefixed with its index and joined by newlines; the valid index 1 is skipped.
    LabelSelector bad{{"", "=", {"a"}}, {"ok", "Exists", {}}, {"x", "In", {}}};
    EXPECT_EQ(errors::Text(bad.Validate()),
              "requirement 0: selector key cannot be empty\n"
              "requirement 2: selector values must be non-empty for In operator");
}

// Builds n distinct keys "k0" to "k{n-1}", each with value "v". With n = 65 it passes the 64-label
// limit by one.
StringMap manyLabels(int n) {
    StringMap m;
    for (int i = 0; i < n; ++i) m["k" + std::to_string(i)] = "v";
    return m;
}

// The fields are ids, labels and expressions. Ids are not checked, and checking stops at the first
// failure: labels first, then each expression. A parse failure is prefixed "invalid
// match_expressions[i]", but a failed check has no "invalid".
TEST(NodeSelector, ValidateSubmissionStopsAtFirstFailure) {
    struct Case {
        std::string name;
        NodeSelector sel;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty passes", {}, ""},
        {"ids are not checked", {{"", " "}, {}, {"x="}}, ""},
        {"label map first, expressions not looked at",
         {{}, manyLabels(65), {"x>"}},
         "invalid match_labels: too many labels: 65 (max 64)"},
        {"only the first bad expression",
         {{}, {}, {"env in (a)", "x>", "y<"}},
         "invalid match_expressions[1] \"x>\": operator > requires a value"},
        {"a parsed expression that fails its check",
         {{}, {}, {"env in ()"}},
         "match_expressions[0] \"env in ()\": selector values must be non-empty for In operator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errors::Text(c.sel.ValidateSubmission()), c.error);
    }
}

// A too-many-labels failure is wrapped, yet FindCoded still finds the inner ValidationError and
// its message. An absent selector also fails with a coded ValidationError, while an empty one
// passes.
TEST(NodeSelector, LabelFailureKeepsCodedCause) {
    NodeSelector sel{{}, manyLabels(65), {}};
    Err e = sel.ValidateSubmission();
    auto coded = errors::FindCoded(e);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);
    EXPECT_EQ(coded->Message, "too many labels: 65 (max 64)");

    EXPECT_EQ(errors::Text(ValidateNodeSelector(std::nullopt)), "NodeSelector cannot be nil");
    EXPECT_EQ(errors::FindCoded(ValidateNodeSelector(std::nullopt))->Code,
              errors::code::ValidationError);
    EXPECT_EQ(ValidateNodeSelector(NodeSelector{}), nullptr);
}

TEST(NodeSelector, ToLabelSelector) {
    // Labels become "=" requirements in ascending key order (a before b, though given b first).
    // Expressions follow in their given order, and the ids are not used.
    NodeSelector sel{{"n-1"}, {{"b", "2"}, {"a", "1"}}, {"c in (x, y)", "!d"}};
    auto got = sel.ToLabelSelector();
    ASSERT_TRUE(got.has_value());
    const LabelSelector want{
        {"a", "=", {"1"}},
        {"b", "=", {"2"}},
        {"c", "In", {"x", "y"}},
        {"d", "DoesNotExist", {}},
    };
    EXPECT_EQ(*got, want);

    // Not validated: an empty set converts.
    EXPECT_TRUE((NodeSelector{{}, {}, {"env in ()"}}).ToLabelSelector().has_value());

    // Conversion stops at the first expression that fails to parse, index 1, so "!" at index 2 is
    // never reported.
    auto bad = NodeSelector{{}, {}, {"ok", "x>", "!"}}.ToLabelSelector();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(errors::Text(bad.error()),
              "invalid match_expressions[1] \"x>\": operator > requires a value");
}

}  // namespace
}  // namespace zelkora::types
