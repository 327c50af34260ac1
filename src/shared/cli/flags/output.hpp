#pragma once

// The output flags that fill a command's printer options.

#include <string>
#include <vector>

#include "lib/command/command.hpp"
#include "shared/printer/printer.hpp"

namespace zelkora::flags {

// The formats of list commands ("table" first, the default) and of single-object commands
// (the empty value first: the command's own titled sections).
const std::vector<std::string>& ListFormats();
const std::vector<std::string>& SingleFormats();

// --format/-f, --no-header, --no-style and --wide/-w, with completion of --format.
// `options` must outlive the command.
void AddOutputFlags(command::Command& cmd, printer::Options& options);

// --format/-f, --pretty and --no-style, with completion of --format.
// `options` must outlive the command.
void AddSingleOutputFlags(command::Command& cmd, printer::Options& options);

}  // namespace zelkora::flags
