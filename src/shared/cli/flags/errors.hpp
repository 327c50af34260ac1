#pragma once

// The failure of a flag value outside its allowed list.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::flags {

// A BAD_REQUEST error of component "CLIFlags" naming `value` and the allowed values, with
// the details "provided_value" and "allowed_values" and a hint listing the choices.
errors::ErrorPtr ErrInvalidEnumValue(std::string_view value,
                                     const std::vector<std::string>& allowed);

}  // namespace zelkora::flags
