/*
 * Builds the printer's BAD_REQUEST errors. Each one is tagged with the component "Printer" and
 * carries its inputs as details, so a caller can report an unsupported format, a wrong kind of
 * input or a missing column set. Two of the three also carry a hint on what to use instead.
 */
#include "shared/printer/errors.hpp"

#include <string>

namespace zelkora::printer {

namespace {
constexpr const char* kComponent = "Printer";
}

errors::ErrorPtr ErrUnsupportedFormat(std::string_view format) {
    return errors::BadRequestf("unsupported format: {}", format)
        ->WithComponent(kComponent)
        ->WithDetail("format", std::string(format))
        ->WithHint("Supported formats: plain, yaml, json, table");
}

errors::ErrorPtr ErrInvalidInputType(std::string_view function, std::string_view expected,
                                     std::string_view actualType) {
    // The suggestion depends on which print call failed. For example, "PrintItems" points to
    // PrintOne or PrintKeyValue, and any function name other than the two checked keeps the
    // generic text.
    std::string_view suggestion = "the appropriate print function for your data type";
    if (function == "PrintOne") {
        suggestion = "PrintKeyValue for formatted output or PrintItems for lists";
    } else if (function == "PrintItems") {
        suggestion = "PrintOne for single items or PrintKeyValue for key-value pairs";
    }
    return errors::BadRequestf("{} expects {}, got {}. Use {}", function, expected, actualType,
                               suggestion)
        ->WithComponent(kComponent)
        ->WithDetail("function", std::string(function))
        ->WithDetail("expected_type", std::string(expected))
        ->WithDetail("actual_type", std::string(actualType));
}

errors::ErrorPtr ErrNoColumns() {
    return errors::BadRequest("no columns defined for table output")
        ->WithComponent(kComponent)
        ->WithHint(
            "Table format requires column definitions. Use a different format or provide column "
            "configuration");
}

}  // namespace zelkora::printer
