#pragma once

// The command tree: nested and hidden commands with help texts, aliases and annotations,
// persistent and local flags, argument checks, the root's pre-run hook, help, and the hidden
// command that answers shell-completion requests.
//
// One run (`Execute`): select the command from the words, parse its flags, then
//   --help shows its help | a group without a run function shows its help |
//   argument check -> pre-run hook -> required flags -> run function.
// Help goes to the output stream. The framework never prints an error or usage text of its
// own: every failure is returned to the caller.

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/command/flags.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::command {

using Writer = outstream::Writer;

using RunFunc = std::function<Err(Command& cmd, const std::vector<std::string>& args)>;
using ArgsFunc = std::function<Err(const Command& cmd, const std::vector<std::string>& args)>;

// Argument checks. A command without one accepts and ignores any arguments.
ArgsFunc NoArgs();
ArgsFunc ExactArgs(std::size_t n);
ArgsFunc MaximumNArgs(std::size_t n);

// The name of the hidden command that answers completion requests (see completion.hpp).
inline constexpr std::string_view kCompleteCommandName = "__complete";

class Command {
public:
    std::string Use;  // "name ARGS...": the first word is the command's name
    std::string Short;
    std::string Long;
    // Makes the long help when it is shown, for a text that takes work to build; `Long` wins.
    std::function<std::string()> LongFunc;
    std::string Example;
    std::vector<std::string> Aliases;
    std::map<std::string, std::string> Annotations;
    bool Hidden = false;
    ArgsFunc Args;
    RunFunc Run;  // none: the command is a group that shows its help
    // Runs before the run function of the selected command; the nearest one on the way to
    // the root counts (this program has one, on the root).
    RunFunc PersistentPreRun;
    CompletionFunc ValidArgsFunction;
    bool DisableFlagsInUseLine = false;
    // The words after the command reach the run function unparsed.
    bool DisableFlagParsing = false;
    // Help text shown after the flags (such as a section on environment variables).
    std::string HelpFooter;

    Command() = default;
    explicit Command(std::string use, std::string short_help = {})
        : Use(std::move(use)), Short(std::move(short_help)) {}
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    using Factory = std::function<std::unique_ptr<Command>()>;

    // Adds a child and returns it.
    Command& AddCommand(std::unique_ptr<Command> child);
    // Adds a child that `make` builds on first need: when a command line names it (by `name`
    // or one of `aliases`, which must be the built command's own) or when the children are
    // listed. A run then builds only the commands on its path.
    void AddCommand(std::string name, std::vector<std::string> aliases, Factory make);
    // In the order added; builds the children not built yet.
    const std::vector<std::unique_ptr<Command>>& Commands() const;
    Command* Parent() const { return parent_; }
    Command& Root();
    const Command& Root() const;

    std::string Name() const;
    // The names from the root down to this command, separated by blanks.
    std::string CommandPath() const;
    // The command path with the arguments of `Use`, and " [flags]" when it takes flags.
    std::string UseLine() const;

    // --- Flags -------------------------------------------------------------------------------
    // Registration: flags of this command only, and flags that its subcommands inherit.
    FlagSet& Flags() { return flags_; }
    FlagSet& PersistentFlags() { return persistent_flags_; }
    const FlagSet& Flags() const { return flags_; }
    const FlagSet& PersistentFlags() const { return persistent_flags_; }

    // The flag that `--name` means for this command: its own (local, then persistent), else
    // the nearest parent's persistent one. A nearer flag shadows a farther one of the same
    // name; for shorthands likewise.
    Flag* LookupFlag(std::string_view name) const;
    Flag* LookupShorthand(std::string_view shorthand) const;
    // Every flag this command accepts, each name once (the nearest), in name order.
    std::vector<Flag*> EffectiveFlags() const;
    // True when the user set the flag on the command line.
    bool Changed(std::string_view name) const;

    Result<bool> GetBool(std::string_view name) const;
    Result<std::string> GetString(std::string_view name) const;
    Result<int64_t> GetInt(std::string_view name) const;
    Result<uint64_t> GetUint64(std::string_view name) const;
    Result<std::chrono::nanoseconds> GetDuration(std::string_view name) const;
    Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

    // A run without the flag fails before the run function. An error when it is not defined.
    Err MarkFlagRequired(std::string_view name);
    // Value completion of a flag this command accepts (its own or inherited).
    Err RegisterFlagCompletion(std::string_view name, CompletionFunc fn);

    // --- Streams -----------------------------------------------------------------------------
    // Unset streams are inherited from the parent; the root's default to the process's
    // standard output, standard error and standard input. Writers must outlive the command.
    void SetOut(Writer& w) { out_ = &w; }
    void SetErr(Writer& w) { err_ = &w; }
    void SetIn(std::istream& in) { in_ = &in; }
    Writer& OutStream() const;
    Writer& ErrStream() const;
    std::istream& InStream() const;

    Err Print(std::string_view s) const { return OutStream().write(s); }
    Err Println(std::string_view s) const { return Print(std::string(s) + "\n"); }
    template <class... A>
    Err Printf(fmt::format_string<A...> f, A&&... args) const {
        return Print(fmt::format(f, std::forward<A>(args)...));
    }
    Err PrintErr(std::string_view s) const { return ErrStream().write(s); }
    Err PrintErrln(std::string_view s) const { return PrintErr(std::string(s) + "\n"); }
    template <class... A>
    Err PrintErrf(fmt::format_string<A...> f, A&&... args) const {
        return PrintErr(fmt::format(f, std::forward<A>(args)...));
    }

    // --- Context -----------------------------------------------------------------------------
    // The run's context: this command's own, else its parent's, else the background context.
    // `Execute` gives it to the root and the selected command; the pre-run hook may replace
    // the selected command's context to pass values to the run function.
    void SetContext(context::Context ctx) { ctx_ = std::move(ctx); }
    context::Context Context() const;

    // --- Running -----------------------------------------------------------------------------
    // Runs the command line `args` (without the program name) from the root of this tree and
    // returns the first failure: the framework's own (unknown command or flag, bad flag value,
    // wrong argument count, missing required flag), the pre-run hook's or the run function's.
    Err Execute(context::Context ctx, const std::vector<std::string>& args);

    // The help text: the long (or short) help, then the usage text.
    std::string HelpText();
    // Usage, aliases, examples, subcommands, flags, the help footer and the closing hint.
    std::string UsageText();

    // --- Used by the framework itself --------------------------------------------------------
    // Adds the help flag to every command and the `help` and completion request commands to
    // the root (once; `Execute` and `HelpText` call it).
    void InitDefaults();

    struct Parsed {
        std::vector<std::string> args;  // positional arguments
        Flag* pending = nullptr;        // the last word is a flag still waiting for its value
        bool dash_dash = false;         // "--" was seen
    };
    // Parses the flags in `words` onto this command's flags. With `allow_pending`, a last
    // word that is a flag without its value is reported in `pending` instead of failing.
    Result<Parsed> ParseFlags(const std::vector<std::string>& words, bool allow_pending);

    struct Selection {
        Command* cmd = nullptr;
        std::vector<std::string> rest;  // the words without the command names
    };
    // Walks the words from this command down its subcommands. Flag words are kept in `rest`,
    // with the next word when the flag takes a value; the first word that names no subcommand
    // ends the walk.
    Selection Find(const std::vector<std::string>& words);

private:
    // How a child was added; `make` is empty for a child added built, or once it is built.
    struct Registration {
        std::string name;
        std::vector<std::string> aliases;
        Factory make;
        bool lazy = false;
    };

    Err execute(const std::vector<std::string>& args);
    // The errors of the commands built so far.
    Err definitionErrors() const;
    Command* child(std::size_t i) const;
    // Builds no child but the one found.
    Command* childNamed(std::string_view name) const;
    // A child other than the framework's own (help, completion requests).
    bool hasOwnSubcommands() const;
    // The help flag on this command and every command built below it.
    void addHelpFlags();
    bool hasAvailableSubcommands() const;
    std::vector<const Command*> availableSubcommands() const;
    std::string flagUsages(const std::vector<Flag*>& flags) const;

    Command* parent_ = nullptr;
    // One registration per child; a child not built yet is null.
    mutable std::vector<std::unique_ptr<Command>> children_;
    mutable std::vector<Registration> registrations_;
    bool defaults_ = false;  // `InitDefaults` has run on this root
    FlagSet flags_;
    FlagSet persistent_flags_;
    std::set<std::string, std::less<>> required_;
    Writer* out_ = nullptr;
    Writer* err_ = nullptr;
    std::istream* in_ = nullptr;
    std::optional<context::Context> ctx_;

    friend class CompletionRequest;
};

}  // namespace zelkora::command
