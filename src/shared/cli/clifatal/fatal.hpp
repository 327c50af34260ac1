#pragma once

// The report of a failed command and the end of the process. A coded error shows its message,
// hint, component, code and request ID as aligned key/value lines (plus its details and call
// stack when the logger is at debug level); any other error shows one "Error" line.

#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::clifatal {

// Writes the report of `err` (not null) on `errStream`: an empty line, then the report.
// Write failures fall back to plain lines and are otherwise ignored.
void WriteReport(outstream::Writer& errStream, const errors::Err& err);

// Does nothing for a null `err`; otherwise writes the report on `errStream` and ends the
// process with `code` through outstream::Exit.
void FatalWithCode(outstream::Writer& errStream, const errors::Err& err, int code);

}  // namespace zelkora::clifatal
