#pragma once

#include <string>

namespace zelkora::printer {

// A text ready for the terminal as it is: our own styling around escaped texts, or a piece
// that has been shown already. Everything else that a human-readable line is made of is
// escaped on the way in.
struct Styled {
    std::string text;
};

}  // namespace zelkora::printer
