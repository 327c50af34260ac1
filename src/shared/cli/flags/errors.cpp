/*
 * Builds the coded bad-request error for a flag value outside its allowed list.
 */
#include "shared/cli/flags/errors.hpp"

#include <fmt/format.h>

#include "lib/quote/quote.hpp"

namespace zelkora::flags {

errors::ErrorPtr ErrInvalidEnumValue(std::string_view value,
                                     const std::vector<std::string>& allowed) {
    // One joined text, e.g. "table, json, yaml, csv", is reused in the message, the detail and the
    // hint, so all three name the same choices.
    std::string joined = fmt::format("{}", fmt::join(allowed, ", "));
    return errors::BadRequestf("invalid value {}, must be one of: {}", text::Quote(value), joined)
        ->WithComponent("CLIFlags")
        ->WithDetail("provided_value", std::string(value))
        ->WithDetail("allowed_values", joined)
        ->WithHintf("Choose one of: {}", joined);
}

}  // namespace zelkora::flags
