#pragma once

// The confirmation question of destructive commands: "<question> [y/N]: " on the output
// stream, one line read from the input stream; "y" or "yes" (any case, surrounding blanks
// ignored) confirms. An interrupt ends the wait at once: the question's line is ended and the
// answer is the context's coded error (REQUEST_CANCELED), which the entry turns into status
// 130.

#include <istream>
#include <string_view>

#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::utils {

// True on yes. The read failure when the input ends before a line end (text "EOF"), even
// after a typed answer; the context's error when it is done before an answer (the question
// is then not asked when it already was done).
Result<bool> Confirm(const context::Context& ctx, outstream::Writer& out, std::istream& in,
                     std::string_view question);
// On the command's context, output and input streams.
Result<bool> Confirm(const command::Command& cmd, std::string_view question);

// The read failure unchanged; "operation canceled" when the answer was not yes.
Err MustConfirm(const context::Context& ctx, outstream::Writer& out, std::istream& in,
                std::string_view question);
Err MustConfirm(const command::Command& cmd, std::string_view question);

}  // namespace zelkora::utils
