#pragma once

// Reading standard input. A stream over the process's standard input reports a failed read
// (a directory, a descriptor open for writing only) as a plain end of input, and its reads
// cannot be interrupted; so that stream is read through descriptor 0 instead, waiting on the
// context (lib/input). Any other stream (a test's) is read as a stream.

#include <istream>
#include <string>

#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/input/input.hpp"

namespace zelkora::utils {

// Everything up to the end of input, at most `kind.limit` bytes. As soon as `ctx` is done,
// also while waiting for input, the context's coded error (input::Done).
Result<std::string> ReadAll(const context::Context& ctx, std::istream& in, const input::Kind& kind);
// The file at `path`, or all of `in` for "-".
Result<std::string> ReadPath(const context::Context& ctx, std::istream& in, const std::string& path,
                             const input::Kind& kind);

// One line, without its line end, and nothing beyond it. The error "EOF" when the input ends
// before a line end, even after some text. As soon as `ctx` is done, also while waiting for
// input, a coded error: REQUEST_CANCELED for a cancellation, TIMEOUT for a deadline.
Result<std::string> ReadLine(const context::Context& ctx, std::istream& in);

}  // namespace zelkora::utils
