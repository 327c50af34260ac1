#pragma once

// The root command `zelkora-cli`: its help, its persistent flags, its pre-run hook and the
// command groups below it.

#include <memory>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"

namespace zelkora::commands {

// Builds the root with its flags; the commands below it are built on first need, so that a
// run builds only those on its path. The root's streams are those of `env`; every command
// inherits them.
std::unique_ptr<command::Command> NewRootCommand(const Env& env);

// True when the first coded error in the chain of `err`, outermost first, has the code
// REQUEST_CANCELED: the entry then ends with status 130 and writes nothing.
bool isCanceled(const Err& err);

// The root's long help: the introduction, one line end, then the environment section.
std::string rootLongHelp();

}  // namespace zelkora::commands
