#pragma once

// The label check shared by job specifications and node selectors.

#include <map>
#include <string>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::types {

using StringMap = std::map<std::string, std::string>;

inline constexpr size_t MaxLabels = 64;
inline constexpr size_t MaxLabelKeyLength = 64;
inline constexpr size_t MaxLabelValueLength = 256;

// Null when the labels pass; otherwise the joined failures, the count first, then per entry
// (in key order) the key and value lengths. Lengths are in bytes.
Err ValidateLabels(const StringMap& labels);
// An absent map passes.
Err ValidateLabels(const codec::Box<StringMap>& labels);

}  // namespace zelkora::types
