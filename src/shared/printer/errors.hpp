#pragma once

// The printer's own failures: coded BAD_REQUEST errors of the component "Printer".

#include <string_view>

#include "lib/errors/errors.hpp"

namespace zelkora::printer {

// "unsupported format: <format>".
errors::ErrorPtr ErrUnsupportedFormat(std::string_view format);

// "<function> expects <expected>, got <actualType>. Use <suggestion for function>".
errors::ErrorPtr ErrInvalidInputType(std::string_view function, std::string_view expected,
                                     std::string_view actualType);

// A table or CSV rendering without columns.
errors::ErrorPtr ErrNoColumns();

}  // namespace zelkora::printer
