#pragma once

// The last-resort guard of the entry. Failures are returned, never thrown, but a library call
// that throws where no module caught it must still end in a report, not in an abort: an
// exception that escapes the command, another thread or a function that may not throw is
// reported as an INTERNAL_ERROR and the process ends with status 1.

#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::clifatal {

// The coded INTERNAL_ERROR for the exception being handled (call it inside a handler):
// "unexpected exception: " and the exception's text, its type in the detail
// "exception_type". Without an exception being handled: "terminated unexpectedly".
errors::ErrorPtr CurrentException();

// Writes the report of CurrentException() on `errStream` and ends the process with status 1.
[[noreturn]] void ReportCurrentException(outstream::Writer& errStream);

// Makes std::terminate report on standard error as ReportCurrentException does instead of
// aborting.
void InstallTerminateHandler();

}  // namespace zelkora::clifatal
