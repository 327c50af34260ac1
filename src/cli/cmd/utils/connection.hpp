#pragma once

// The hint of a failed command whose connection to the orchestrator was refused.

#include "lib/errors/errors.hpp"

namespace zelkora::utils {

// When the first coded error in the chain of `err` (outermost first) says the connection was
// refused (detail "network_error" = "connection_refused"), a copy of that coded error with a
// hint naming the refused host (detail "host"), or "the configured endpoint" without one; the
// plain errors around it are dropped. Any other error unchanged.
Err WithConnectionHint(Err err);

}  // namespace zelkora::utils
