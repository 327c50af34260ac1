/*
 * Parses the short selector syntax into LabelSelectorRequirement values, checks them, matches them
 * against a node's label map and formats them back as text. ParseLabelSelector finds one operator
 * by trying a fixed list of separators. Validate then enforces each operator's value count.
 * Matches decides one requirement, and LabelSelector::Matches requires all of them. NodeSelector
 * feeds its match_labels as "=" requirements and its match_expressions through the same parser.
 */
#include "types/selector.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "lib/text/quote.hpp"
#include "lib/text/strings.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::types {

namespace {

// Separators in the order they are searched; set separators need a blank on both sides.
const std::array<std::pair<std::string_view, const SelectorOperator*>, 7>& separators() {
    // Order matters because the first listed separator found wins, not the leftmost one. "!=" and
    // "==" come before "=", so "a!=b" splits into "a" and "b" rather than "a!" and "b". The set
    // separators need blanks on both sides, so a key such as "domain" does not contain " in ".
    static const std::array<std::pair<std::string_view, const SelectorOperator*>, 7> seps{{
        {" in ", &selector_op::In},
        {" notin ", &selector_op::NotIn},
        {"!=", &selector_op::NotEquals},
        {"==", &selector_op::Equals},
        {"=", &selector_op::Equals},
        {">", &selector_op::GreaterThan},
        {"<", &selector_op::LessThan},
    }};
    return seps;
}

bool isSetOperator(const SelectorOperator& op) {
    return op == selector_op::In || op == selector_op::NotIn;
}

bool isComparison(const SelectorOperator& op) {
    return op == selector_op::Equals || op == selector_op::NotEquals ||
           op == selector_op::GreaterThan || op == selector_op::LessThan;
}

// A signed 64-bit decimal integer with an optional sign, nothing else around it.
std::optional<int64_t> parseInt64(std::string_view s) {
    // std::from_chars accepts a leading '-' but not '+', so one '+' is stripped here. A sign after
    // it, as in "+-5", is refused so that only one sign is allowed.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    // from_chars fails on no digits and on values outside int64_t. The end-pointer check rejects
    // trailing text, so "4x" and "4 " give nullopt, while "+42" and "042" both give 42.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Returns a pointer rather than a string so that an absent label stays distinct from a label set
// to "".
const std::string* lookup(const StringMap& labels, const std::string& key) {
    auto it = labels.find(key);
    return it == labels.end() ? nullptr : &it->second;
}

}  // namespace

Result<LabelSelectorRequirement> ParseLabelSelector(std::string_view expression) {
    std::string_view expr = text::TrimSpace(expression);
    if (expr.empty()) return Fail(errors::Plain("empty expression"));

    // "!gpu" becomes DoesNotExist on "gpu". Blanks after '!' are trimmed, and "!" alone is an
    // error.
    if (expr.front() == '!') {
        std::string_view key = text::TrimSpace(expr.substr(1));
        if (key.empty()) return Fail(errors::Plain("empty key after '!'"));
        return LabelSelectorRequirement{std::string(key), selector_op::DoesNotExist, {}};
    }

    const SelectorOperator* op = nullptr;
    std::string_view keyPart;
    std::string_view valuePart;
    for (const auto& [sep, sepOp] : separators()) {
        size_t pos = expr.find(sep);
        // A separator found at position 0 has no key before it, so it is skipped and the next
        // separator in the list is tried.
        if (pos == std::string_view::npos || pos == 0) continue;
        op = sepOp;
        keyPart = expr.substr(0, pos);
        valuePart = expr.substr(pos + sep.size());
        break;
    }
    // With no operator, the whole trimmed text is the key of an Exists requirement: "gpu" means
    // the label gpu is present.
    if (op == nullptr) return LabelSelectorRequirement{std::string(expr), selector_op::Exists, {}};

    std::string_view key = text::TrimSpace(keyPart);
    if (key.empty()) return Fail(errors::Plain("label key cannot be empty"));
    std::string_view value = text::TrimSpace(valuePart);

    LabelSelectorRequirement req{std::string(key), *op, {}};
    if (isSetOperator(*op)) {
        // Set values must be wrapped as "(...)", so "env in prod" fails while "env in (prod)"
        // passes.
        if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
            return Fail(errors::Plainf(
                "set operator {} requires parentheses around values, e.g., 'key {} (val1,val2)'",
                op->value, op->value));
        }
        std::string_view inner = value.substr(1, value.size() - 2);
        // Splits on commas, trims each piece and drops empty pieces: "(a,, b ,)" gives ["a","b"].
        // "()" gives no values, which Validate later rejects for set operators.
        while (true) {
            size_t comma = inner.find(',');
            std::string_view piece = text::TrimSpace(inner.substr(0, comma));
            if (!piece.empty()) req.Values.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        return req;
    }

    // "env=" keeps an empty value and so matches a label set to "". Only > and < need a non-empty
    // value.
    if (value.empty() && (*op == selector_op::GreaterThan || *op == selector_op::LessThan)) {
        return Fail(errors::Plainf("operator {} requires a value", op->value));
    }
    req.Values.emplace_back(value);
    return req;
}

// Comparisons need exactly one value, set operators at least one, and the existence operators
// none. Any other operator text is reported as invalid.
Err LabelSelectorRequirement::Validate() const {
    if (Key.empty()) return errors::Plain("selector key cannot be empty");
    if (isComparison(Operator)) {
        if (Values.size() != 1) {
            return errors::Plainf("selector must have exactly one value for {} operator",
                                  Operator.value);
        }
        return nullptr;
    }
    if (isSetOperator(Operator)) {
        if (Values.empty()) {
            return errors::Plainf("selector values must be non-empty for {} operator",
                                  Operator.value);
        }
        return nullptr;
    }
    if (Operator == selector_op::Exists || Operator == selector_op::DoesNotExist) {
        if (!Values.empty()) {
            return errors::Plainf("selector values must be empty for {} operator", Operator.value);
        }
        return nullptr;
    }
    return errors::Plainf("invalid selector operator: {}", Operator.value);
}

// When the label is absent, =, > and < fail while != holds. In and Exists fail and NotIn and
// DoesNotExist hold. An unknown operator never matches.
bool LabelSelectorRequirement::Matches(const StringMap& labels) const {
    const std::string* label = lookup(labels, Key);
    if (Operator == selector_op::Equals) {
        return label != nullptr && !Values.empty() && *label == Values.front();
    }
    if (Operator == selector_op::NotEquals) {
        if (label == nullptr || Values.empty()) return true;
        return *label != Values.front();
    }
    if (Operator == selector_op::GreaterThan || Operator == selector_op::LessThan) {
        if (label == nullptr || Values.empty()) return false;
        // Both sides must parse as integers: "cores>4" matches cores "8", but never matches
        // "eight" or a value over int64_t.
        auto have = parseInt64(*label);
        auto want = parseInt64(Values.front());
        if (!have || !want) return false;
        return Operator == selector_op::GreaterThan ? *have > *want : *have < *want;
    }
    if (Operator == selector_op::In || Operator == selector_op::NotIn) {
        bool found = false;
        if (label != nullptr) {
            for (const auto& v : Values) {
                if (*label == v) {
                    found = true;
                    break;
                }
            }
        }
        return Operator == selector_op::In ? found : !found;
    }
    if (Operator == selector_op::Exists) return label != nullptr;
    if (Operator == selector_op::DoesNotExist) return label == nullptr;
    return false;
}

// Set operators print their values in brackets, as "env In [a, b]".
std::string LabelSelectorRequirement::String() const {
    if (isSetOperator(Operator)) {
        std::string joined;
        for (size_t i = 0; i < Values.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += Values[i];
        }
        return fmt::format("{} {} [{}]", Key, Operator.value, joined);
    }
    // An operator other than a set operator with no values prints as "key op" rather than indexing
    // an empty list.
    if (Operator == selector_op::Exists || Operator == selector_op::DoesNotExist ||
        Values.empty()) {
        return fmt::format("{} {}", Key, Operator.value);
    }
    return fmt::format("{} {} {}", Key, Operator.value, Values.front());
}

// Requirements are checked in order and the first failure stops the loop, so an empty selector
// matches any labels.
bool LabelSelector::Matches(const StringMap& labels) const {
    for (const auto& req : *this) {
        if (!req.Matches(labels)) return false;
    }
    return true;
}

// Unlike NodeSelector::ValidateSubmission, this collects every requirement's failure, each wrapped
// as "requirement i", before joining them.
Err LabelSelector::Validate() const {
    std::vector<Err> errs;
    for (size_t i = 0; i < size(); ++i) {
        if (Err e = (*this)[i].Validate()) {
            errs.push_back(errors::Plain(fmt::format("requirement {}", i), e));
        }
    }
    return errors::Join(std::move(errs));
}

// Parse failures are wrapped as "invalid match_expressions[i] ..." and check failures as
// "match_expressions[i] ...", so the message tells which step refused the quoted expression.
Err NodeSelector::ValidateSubmission() const {
    if (Err e = ValidateLabels(MatchLabels)) return errors::Plain("invalid match_labels", e);
    for (size_t i = 0; i < MatchExpressions.size(); ++i) {
        const std::string& expr = MatchExpressions[i];
        auto req = ParseLabelSelector(expr);
        if (!req) {
            return errors::Plain(
                fmt::format("invalid match_expressions[{}] {}", i, text::Quote(expr)), req.error());
        }
        if (Err e = req->Validate()) {
            return errors::Plain(fmt::format("match_expressions[{}] {}", i, text::Quote(expr)), e);
        }
    }
    return nullptr;
}

// Each match_labels entry becomes an "=" requirement with one value. Expressions only need to
// parse here; Validate is not run on them.
Result<LabelSelector> NodeSelector::ToLabelSelector() const {
    LabelSelector out;
    for (const auto& [key, value] : MatchLabels) {
        out.push_back(LabelSelectorRequirement{key, selector_op::Equals, {value}});
    }
    for (size_t i = 0; i < MatchExpressions.size(); ++i) {
        auto req = ParseLabelSelector(MatchExpressions[i]);
        if (!req) {
            return Fail(errors::Plain(fmt::format("invalid match_expressions[{}] {}", i,
                                                  text::Quote(MatchExpressions[i])),
                                      req.error()));
        }
        out.push_back(std::move(*req));
    }
    return out;
}

Err ValidateNodeSelector(const codec::Box<NodeSelector>& selector) {
    // The NotNil failure is returned before selector is dereferenced.
    if (Err e = validate::NotNil(selector, "NodeSelector cannot be nil")) return e;
    return selector->Validate();
}

}  // namespace zelkora::types
