#pragma once

// Shell completion. The scripts run "<program> __complete <words...>", the words of the line
// up to and including the word being typed (possibly empty). The request command answers on
// its output stream with one entry per line, "value" or "value<TAB>description", and a last
// line ":<directive>" (the bits of `Directive` as a decimal number). Entries with control
// characters are dropped. The scripts treat every entry as data: none is evaluated, and
// file names are offered only when the directive allows it.
//
// The request command parses no flags of its own, so the pre-run hook sees the root's flags
// at their defaults; the flags of the command being completed are parsed from the line before
// its completion function runs.

#include <memory>
#include <string>
#include <string_view>

#include "lib/command/command.hpp"

namespace zelkora::command {

// Adds the entry "value" or "value<TAB>description" to `out`, unless either part holds a
// control character: a tab in the value would read as the start of a description, and other
// controls break the line protocol or the shell's display. Completion functions build their
// entries from data (names, IDs) with it.
void AddEntry(Completions& out, std::string_view value, std::string_view description = {});

// The hidden request command; `InitDefaults` adds it to the root.
std::unique_ptr<Command> NewCompleteCommand();

// Completion scripts for the program named by `root`. Bash: without descriptions; zsh, fish
// and PowerShell: with descriptions.
std::string BashCompletionScript(const Command& root);
std::string ZshCompletionScript(const Command& root);
std::string FishCompletionScript(const Command& root);
std::string PowerShellCompletionScript(const Command& root);

}  // namespace zelkora::command
