#pragma once

// A flag that takes exactly one text from a fixed list.

#include <string>
#include <string_view>
#include <vector>

#include "lib/command/flags.hpp"

namespace zelkora::flags {

class EnumValue final : public command::Value {
public:
    // `value` is the target in the command's options; it must outlive the flag.
    EnumValue(std::string* value, std::vector<std::string> allowed)
        : value_(value), allowed_(std::move(allowed)) {}

    const std::vector<std::string>& Allowed() const { return allowed_; }

    // Stores `text` when it equals an allowed value exactly (case matters); otherwise the
    // target stays as it was and the error is ErrInvalidEnumValue.
    Result<void> Set(std::string_view text) override;
    std::string String() const override { return value_ ? *value_ : std::string(); }
    // "{a|b|c}": the value type shown in help.
    std::string Type() const override;

private:
    std::string* value_;
    std::vector<std::string> allowed_;
};

// Stores `def` in `target` unchecked and registers an EnumValue over it; `def` becomes the
// flag's default text.
command::Flag& EnumVarP(command::FlagSet& flags, std::string* target, std::string name,
                        std::string shorthand, std::string def, std::vector<std::string> allowed,
                        std::string usage);

}  // namespace zelkora::flags
