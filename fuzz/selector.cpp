// Label selectors as a user writes them: one `--label` value split into expressions, each
// parsed, checked, shown and matched; the same expressions as a job's node selector.
// Properties: a parsed requirement passes its own check (a set with no values excepted); it
// matches the labels it names and a selector of it matches alike; a comparison whose key and
// value hold no operator text reads back from its readable form.

#include <string>
#include <vector>

#include "cli/cmd/labelflag/labelflag.hpp"
#include "fuzz/fuzz.hpp"
#include "types/selector.hpp"

namespace {

using namespace zelkora;
using types::LabelSelectorRequirement;
namespace op = types::selector_op;

// Blanks around the text count: in the readable form a key ending in " in" or a value
// starting with "in " stand beside the operator's blanks.
bool HoldsOperatorText(std::string_view s) {
    std::string padded = " " + std::string(s) + " ";
    return padded.find_first_of("=!<>") != std::string::npos ||
           padded.find(" in ") != std::string::npos || padded.find(" notin ") != std::string::npos;
}

void CheckRequirement(const LabelSelectorRequirement& req) {
    FUZZ_CHECK(!req.Key.empty());
    bool set = req.Operator == op::In || req.Operator == op::NotIn;
    Err invalid = req.Validate();
    FUZZ_CHECK((invalid == nullptr) == !(set && req.Values.empty()));

    std::string shown = req.String();
    FUZZ_CHECK(shown.starts_with(req.Key));

    types::StringMap absent;
    types::StringMap present{{req.Key, req.Values.empty() ? "" : req.Values.front()}};
    types::LabelSelector selector{req};
    FUZZ_CHECK(selector.Matches(present) == req.Matches(present));
    FUZZ_CHECK(selector.Matches(absent) == req.Matches(absent));
    FUZZ_CHECK(selector.Validate() == nullptr || invalid != nullptr);
    if (req.Operator == op::Exists) FUZZ_CHECK(req.Matches(present) && !req.Matches(absent));
    if (req.Operator == op::DoesNotExist) FUZZ_CHECK(!req.Matches(present) && req.Matches(absent));
    if (req.Operator == op::Equals) FUZZ_CHECK(req.Matches(present) && !req.Matches(absent));
    if (req.Operator == op::NotEquals) FUZZ_CHECK(!req.Matches(present) && req.Matches(absent));
    if (req.Operator == op::NotIn) FUZZ_CHECK(req.Matches(absent));
    if (req.Operator == op::In) {
        FUZZ_CHECK(!req.Matches(absent));
        for (const auto& v : req.Values) FUZZ_CHECK(req.Matches({{req.Key, v}}));
    }

    bool comparison = req.Operator == op::Equals || req.Operator == op::NotEquals ||
                      req.Operator == op::GreaterThan || req.Operator == op::LessThan;
    if (comparison && !HoldsOperatorText(req.Key) && !HoldsOperatorText(req.Values.front()) &&
        !req.Values.front().empty()) {
        auto back = types::ParseLabelSelector(shown);
        FUZZ_CHECK(back && *back == req);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> expressions = labelflag::Split(fuzz::Text(data, size));
    for (const auto& expr : expressions) {
        if (auto req = types::ParseLabelSelector(expr)) CheckRequirement(*req);
    }

    types::NodeSelector node;
    node.MatchExpressions = expressions;
    Err invalid = node.ValidateSubmission();
    auto converted = node.ToLabelSelector();
    if (converted) {
        FUZZ_CHECK(converted->size() == expressions.size());
        (void)converted->Validate();
    } else {
        // A selector that does not convert cannot pass its check.
        FUZZ_CHECK(invalid != nullptr);
    }
    return 0;
}
