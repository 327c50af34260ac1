#pragma once

// The flags that commands share: output formats and state filters.

#include "shared/cli/flags/enum.hpp"    // IWYU pragma: export
#include "shared/cli/flags/errors.hpp"  // IWYU pragma: export
#include "shared/cli/flags/output.hpp"  // IWYU pragma: export
#include "shared/cli/flags/states.hpp"  // IWYU pragma: export
