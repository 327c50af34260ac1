#pragma once

// Identifier patterns shared with the orchestrator's model, compiled when the process starts.

#include <re2/re2.h>

namespace zelkora::types::idgen {

// A one-letter prefix, a dash and an 8-4-4-4-12 identifier; captures the letter and the
// first group ("j-1a2b3c4d-...").
const re2::RE2& PrefixedIDPattern();
// A bare 8-4-4-4-12 identifier; captures the first group.
const re2::RE2& IDPattern();
// A content identifier: "Qm" and 44 letters or digits.
const re2::RE2& CIDPattern();

}  // namespace zelkora::types::idgen
