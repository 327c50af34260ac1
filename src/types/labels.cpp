/*
 * Checks a label map against a count limit and per-entry byte-length limits on keys and values.
 * Every failure is collected rather than stopping at the first, then joined into one error. The
 * boxed overload lets an absent map pass and forwards a present one to the same check.
 */
#include "types/labels.hpp"

#include <vector>

namespace zelkora::types {

Err ValidateLabels(const StringMap& labels) {
    std::vector<Err> errs;
    if (labels.size() > MaxLabels) {
        errs.push_back(
            errors::Validationf("too many labels: {} (max {})", labels.size(), MaxLabels));
    }
    // Both length checks run on each entry, so one entry can add two failures.
    for (const auto& [key, value] : labels) {
        if (key.size() > MaxLabelKeyLength) {
            errs.push_back(errors::Validationf("label key '{}' exceeds maximum length of {}", key,
                                               MaxLabelKeyLength));
        }
        if (value.size() > MaxLabelValueLength) {
            errs.push_back(errors::Validationf("label value for '{}' exceeds maximum length of {}",
                                               key, MaxLabelValueLength));
        }
    }
    return errors::Join(std::move(errs));
}

Err ValidateLabels(const codec::Box<StringMap>& labels) {
    if (!labels) return nullptr;
    return ValidateLabels(*labels);
}

}  // namespace zelkora::types
