#pragma once

// The value of a `--label` flag: label expressions as the user wrote them. A set expression
// holds commas of its own ("env in (prod,staging)"), so one value is split only at the commas
// that stand outside parentheses.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command/command.hpp"

namespace zelkora::labelflag {

// The expressions of one flag value. An empty value gives none; "a,,b" keeps its empty middle
// element; unbalanced parentheses never make the depth negative.
std::vector<std::string> Split(std::string_view text);

class Value final : public command::Value {
public:
    // `target` must outlive the flag; a null target keeps the list inside the value.
    explicit Value(std::vector<std::string>* target);

    // Appends the expressions of one occurrence; the first occurrence replaces the default.
    Result<void> Set(std::string_view text) override;
    // "[a,b]", as the other list flags show their values.
    std::string String() const override;
    std::string Type() const override { return "strings"; }
    const std::vector<std::string>& Get() const { return *target_; }

private:
    std::vector<std::string> own_;
    std::vector<std::string>* target_;
    bool set_ = false;
};

// Registers a repeatable label flag over `target` (empty by default).
command::Flag& LabelSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                             std::string name, std::string shorthand, std::string usage);

}  // namespace zelkora::labelflag
