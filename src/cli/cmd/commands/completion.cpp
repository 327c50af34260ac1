/*
 * Builds the completion command: a parent holding help text, plus one subcommand each for bash,
 * zsh, fish and powershell. Each subcommand prints the script that the command library generates
 * from the root of the whole command tree. Scripts are generated when a subcommand runs, not when
 * the tree is built, so they cover every group added to the root by then. The long help strings
 * are static text.
 */
#include "cli/cmd/commands/completion.hpp"

#include <functional>
#include <string>

#include "lib/command/completion.hpp"

namespace zelkora::commands {

namespace {

// Long help of the parent, covering setup for all four shells plus troubleshooting. Each shell's
// own, shorter help follows.
constexpr const char* kCompletionLong =
    R"(Generate shell completion scripts for zelkora-cli commands.

With the script installed, TAB completes commands, flags and resource IDs and names:
  • Job names and IDs
  • Node names and IDs
  • Other resources (execution IDs, output formats, states)

BASH:
  mkdir -p ~/.local/share/bash-completion/completions
  zelkora-cli completion bash > ~/.local/share/bash-completion/completions/zelkora-cli
  # Reload your shell (the directory is read by the bash-completion package):
  exec bash

ZSH:
  # Option 1: system-wide
  zelkora-cli completion zsh | sudo tee /usr/local/share/zsh/site-functions/_zelkora-cli > /dev/null

  # Option 2: for your user only
  mkdir -p ~/.zsh/completions
  zelkora-cli completion zsh > ~/.zsh/completions/_zelkora-cli
  # Add these two lines to ~/.zshrc:
  fpath=(~/.zsh/completions $fpath)
  autoload -U compinit && compinit

  # Then restart zsh:
  exec zsh

FISH:
  mkdir -p ~/.config/fish/completions
  zelkora-cli completion fish > ~/.config/fish/completions/zelkora-cli.fish
  source ~/.config/fish/completions/zelkora-cli.fish

POWERSHELL:
  # For the current session:
  zelkora-cli completion powershell | Out-String | Invoke-Expression
  # For every session:
  zelkora-cli completion powershell >> $PROFILE

TROUBLESHOOTING:
  • Restart your shell after installing the script
  • Resource names are fetched from the orchestrator: check that a profile connects
    (zelkora-cli profile list)
  • Check that the script is in the location above
  • zsh: check that the completions directory is in $fpath (echo $fpath))";

// Per-shell long help, passed to shellCommand and set as that subcommand's Long text.
constexpr const char* kBashLong = R"(Generate the autocompletion script for bash.

To load completions in your current shell session:

  source <(zelkora-cli completion bash)

To load completions for every new session, run once:

  mkdir -p ~/.local/share/bash-completion/completions
  zelkora-cli completion bash > ~/.local/share/bash-completion/completions/zelkora-cli

The bash-completion package reads that directory. Start a new shell for this setup to take
effect.)";

constexpr const char* kZshLong = R"(Generate the autocompletion script for zsh.

To load completions in your current shell session:

  source <(zelkora-cli completion zsh)

To load completions for every new session, run once, either system-wide:

  zelkora-cli completion zsh | sudo tee /usr/local/share/zsh/site-functions/_zelkora-cli > /dev/null

or for your user only:

  mkdir -p ~/.zsh/completions
  zelkora-cli completion zsh > ~/.zsh/completions/_zelkora-cli

and add these two lines to ~/.zshrc:

  fpath=(~/.zsh/completions $fpath)
  autoload -U compinit && compinit

Start a new shell for this setup to take effect.)";

constexpr const char* kFishLong = R"(Generate the autocompletion script for fish.

To load completions in your current shell session:

  zelkora-cli completion fish | source

To load completions for every new session, run once:

  mkdir -p ~/.config/fish/completions
  zelkora-cli completion fish > ~/.config/fish/completions/zelkora-cli.fish

Start a new shell for this setup to take effect.)";

constexpr const char* kPowerShellLong = R"(Generate the autocompletion script for powershell.

To load completions in your current shell session:

  zelkora-cli completion powershell | Out-String | Invoke-Expression

To load completions for every new session, add the output of the above command to your
PowerShell profile:

  zelkora-cli completion powershell >> $PROFILE)";

using ScriptFunc = std::function<std::string(const command::Command& root)>;

// The short help is built from the shell name, giving for example "Generate fish completion
// script".
std::unique_ptr<command::Command> shellCommand(const char* shell, const char* long_help,
                                               ScriptFunc script) {
    auto cmd = std::make_unique<command::Command>(
        shell, std::string("Generate ") + shell + " completion script");
    // long_help only ever comes from the string constants above, which last for the whole program.
    cmd->Long = long_help;
    // The generator is moved into the closure and called with c.Root() at run time, so the script
    // covers the full tree above the running subcommand. Positional arguments are ignored, and
    // Print's result becomes the command's result.
    cmd->Run = [script = std::move(script)](command::Command& c, const std::vector<std::string>&) {
        return c.Print(script(c.Root()));
    };
    return cmd;
}

}  // namespace

// The Env parameter is unnamed but keeps the signature shared by the group constructors. Output
// goes through the command's own Print instead.
std::unique_ptr<command::Command> NewCompletionCommand(const Env&) {
    auto cmd =
        std::make_unique<command::Command>("completion", "Generate shell completion scripts");
    cmd->Long = kCompletionLong;
    cmd->DisableFlagsInUseLine = true;
    // Subcommands are added in this order. Each pairs a shell name with its help text and its
    // script generator from the command library.
    cmd->AddCommand(shellCommand("bash", kBashLong, &command::BashCompletionScript));
    cmd->AddCommand(shellCommand("zsh", kZshLong, &command::ZshCompletionScript));
    cmd->AddCommand(shellCommand("fish", kFishLong, &command::FishCompletionScript));
    cmd->AddCommand(
        shellCommand("powershell", kPowerShellLong, &command::PowerShellCompletionScript));
    return cmd;
}

}  // namespace zelkora::commands
