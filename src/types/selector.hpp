#pragma once

// Label and node selectors: the short expression syntax ("env in (prod, staging)", "!gpu",
// "cores>4"), the parsed requirements, matching a node's labels and the selector checks.

#include <string>
#include <string_view>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "types/labels.hpp"

namespace zelkora::types {

// The comparison of one requirement. Any text is a value; only the listed ones are known.
struct SelectorOperator : codec::StringValue {
    using StringValue::StringValue;
};

namespace selector_op {
inline const SelectorOperator Equals{"="};
inline const SelectorOperator NotEquals{"!="};
inline const SelectorOperator GreaterThan{">"};
inline const SelectorOperator LessThan{"<"};
inline const SelectorOperator In{"In"};
inline const SelectorOperator NotIn{"NotIn"};
inline const SelectorOperator Exists{"Exists"};
inline const SelectorOperator DoesNotExist{"DoesNotExist"};
}  // namespace selector_op

// One parsed condition on a label.
struct LabelSelectorRequirement {
    std::string Key{};
    SelectorOperator Operator{};
    std::vector<std::string> Values{};

    // Null, or the first problem as a plain error.
    Err Validate() const;
    bool Matches(const StringMap& labels) const;
    // "key In [a, b]", "key Exists", "key = v".
    std::string String() const;
    LabelSelectorRequirement Copy() const { return *this; }

    friend bool operator==(const LabelSelectorRequirement&,
                           const LabelSelectorRequirement&) = default;
};

// Parses one expression; failures are plain errors.
Result<LabelSelectorRequirement> ParseLabelSelector(std::string_view expression);

// All requirements must hold; an empty selector matches everything.
struct LabelSelector : std::vector<LabelSelectorRequirement> {
    using std::vector<LabelSelectorRequirement>::vector;

    bool Matches(const StringMap& labels) const;
    // Every requirement's check, each failure as "requirement N: ...", joined.
    Err Validate() const;
    LabelSelector Copy() const { return *this; }
};

// Which nodes a job may run on.
struct NodeSelector {
    std::vector<std::string> MatchIDs{};
    StringMap MatchLabels{};
    std::vector<std::string> MatchExpressions{};

    // Stops at the first failure: the label map, then each expression in order.
    Err ValidateSubmission() const;
    Err Validate() const { return ValidateSubmission(); }
    // The label map as "=" requirements (key order), then the parsed expressions. The
    // requirements are not checked.
    Result<LabelSelector> ToLabelSelector() const;
    // The lists and map are values here, so there is nothing absent to fill.
    void Normalize() {}
    NodeSelector Copy() const { return *this; }

    friend bool operator==(const NodeSelector&, const NodeSelector&) = default;
};

// The check of a selector that may be absent: "NodeSelector cannot be nil" when it is.
Err ValidateNodeSelector(const codec::Box<NodeSelector>& selector);

}  // namespace zelkora::types

namespace zelkora::codec {

template <>
struct Record<types::LabelSelectorRequirement> {
    using T = types::LabelSelectorRequirement;
    static constexpr auto fields = std::tuple{
        field("Key", &T::Key).json("key").yaml("key"),
        field("Operator", &T::Operator).json("operator").yaml("operator"),
        field("Values", &T::Values).json("values", OmitEmpty).yaml("values", OmitEmpty),
    };
};

template <>
struct Record<types::NodeSelector> {
    using T = types::NodeSelector;
    static constexpr auto fields = std::tuple{
        field("MatchIDs", &T::MatchIDs).json("match_ids", OmitEmpty).yaml("match_ids", OmitEmpty),
        field("MatchLabels", &T::MatchLabels)
            .json("match_labels", OmitEmpty)
            .yaml("match_labels", OmitEmpty),
        field("MatchExpressions", &T::MatchExpressions)
            .json("match_expressions", OmitEmpty)
            .yaml("match_expressions", OmitEmpty),
    };
};

// A selector is coded as its list of requirements.
template <>
struct Codec<types::LabelSelector> : Codec<std::vector<types::LabelSelectorRequirement>> {};

}  // namespace zelkora::codec
