/*
 * Accepts a flag text only when it equals one of the allowed strings exactly. EnumVarP seeds the
 * target with the default and registers a new EnumValue, which the flag set takes ownership of.
 */
#include "shared/cli/flags/enum.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "shared/cli/flags/errors.hpp"

namespace zelkora::flags {

Result<void> EnumValue::Set(std::string_view text) {
    // Plain string comparison, so with the list table, json, yaml, csv the text "JSON" is refused.
    if (std::find(allowed_.begin(), allowed_.end(), text) == allowed_.end()) {
        return Fail(ErrInvalidEnumValue(text, allowed_));
    }
    // With a null target the text is still checked but nowhere stored.
    if (value_) *value_ = std::string(text);
    return {};
}

std::string EnumValue::Type() const {
    // Doubled braces print literal ones: {"table", "json"} gives "{table|json}".
    return fmt::format("{{{}}}", fmt::join(allowed_, "|"));
}

command::Flag& EnumVarP(command::FlagSet& flags, std::string* target, std::string name,
                        std::string shorthand, std::string def, std::vector<std::string> allowed,
                        std::string usage) {
    *target = std::move(def);
    return flags.Var(std::make_unique<EnumValue>(target, std::move(allowed)), std::move(name),
                     std::move(shorthand), std::move(usage));
}

}  // namespace zelkora::flags
