#pragma once

// Reading standard input. A stream over the process's standard input reports a failed read
// (a directory, a descriptor open for writing only) as a plain end of input, and its reads
// cannot be interrupted; so that stream is read through descriptor 0 instead. Any other
// stream (a test's) is read as a stream.

#include <istream>
#include <string>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::utils {

// Everything up to the end of input.
Result<std::string> ReadAll(std::istream& in);
// The whole file; failures read "open PATH: reason" or "read PATH: reason".
Result<std::string> ReadFile(const std::string& path);

// One line, without its line end, and nothing beyond it. The error "EOF" when the input ends
// before a line end, even after some text. As soon as `ctx` is done, also while waiting for
// input, a coded error: REQUEST_CANCELED for a cancellation, TIMEOUT for a deadline.
Result<std::string> ReadLine(const context::Context& ctx, std::istream& in);

}  // namespace zelkora::utils
