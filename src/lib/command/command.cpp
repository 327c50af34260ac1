/*
 * Implements a tree of commands in which children are either added built or registered with a
 * factory that runs the first time the child is looked up or listed. Flags resolve from a
 * command's own set, then its own persistent set, then each ancestor's persistent set, and a
 * nearer flag shadows a farther one with the same name. Execute always starts at the root:
 * InitDefaults adds the help and completion commands and --help flags, Find walks the words to the
 * deepest named command, definitionErrors checks the built tree, ParseFlags sets values, and then
 * come argument checks, the nearest PersistentPreRun, required flags and Run. Output, error and
 * input streams and the context come from the nearest command on the parent chain that set them.
 * The help text is built from the intro, usage line, subcommand list and aligned flag tables.
 */
#include "lib/command/command.hpp"

#include <algorithm>
#include <istream>

#include "lib/command/completion.hpp"
#include "lib/text/quote.hpp"

namespace zelkora::command {

namespace {

// Returns "1 argument" for one and "N arguments" otherwise, so zero gives "0 arguments".
std::string plural(std::size_t n) {
    return n == 1 ? "1 argument" : fmt::format("{} arguments", n);
}

// The long text names the root program, which is captured when the help command is registered.
std::unique_ptr<Command> newHelpCommand(const std::string& program) {
    auto help = std::make_unique<Command>("help [command]", "Help about any command");
    help->Long = fmt::format(
        "Shows the help of any command.\nType \"{} help [path to command]\" for the details of "
        "that command.",
        program);
    // Completes the next word of "help a b ...": it resolves the typed words from the root and
    // lists that command's visible children whose names start with the partial word, sorted, as
    // "name<TAB>short".
    help->ValidArgsFunction = [](Command& self, const std::vector<std::string>& args,
                                 std::string_view to_complete) {
        Completions out{{}, Directive::NoFileComp};
        Command& root = self.Root();
        Command::Selection found = root.Find(args);
        // When the first word names no child of the root, Find stays at the root and keeps that
        // word in rest, so nothing is offered.
        if (found.cmd == &root && !found.rest.empty()) return out;
        std::vector<const Command*> subs;
        for (const auto& c : found.cmd->Commands()) {
            if (!c->Hidden && c->Name().starts_with(to_complete)) subs.push_back(c.get());
        }
        std::sort(subs.begin(), subs.end(),
                  [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
        for (const Command* c : subs) out.entries.push_back(c->Name() + "\t" + c->Short);
        return out;
    };
    // Resolves the arguments as a command path from the root and prints that command's help, or
    // the root's help when there are no arguments.
    help->Run = [](Command& self, const std::vector<std::string>& args) -> Err {
        Command& root = self.Root();
        Command::Selection found = root.Find(args);
        if (found.cmd == &root && !found.rest.empty()) {
            return errors::Plainf("unknown command {} for \"{}\"", text::Quote(found.rest[0]),
                                  root.CommandPath());
        }
        // Help is best effort: a closed output stream is no failure of the command.
        (void)self.OutStream().write(found.cmd->HelpText());
        return nullptr;
    };
    return help;
}

// Whether a flag word consumes the next word as its value while the command is being
// selected. A flag unknown at this level is taken to have a value.
bool takesValue(const Command& cmd, std::string_view word) {
    if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        if (name.find('=') != std::string_view::npos) return false;
        const Flag* f = cmd.LookupFlag(name);
        return !f || !f->Value->IsBool();
    }
    std::string_view shorts = word.substr(1);
    if (shorts.find('=') != std::string_view::npos) return false;
    for (std::size_t j = 0; j < shorts.size(); ++j) {
        const Flag* f = cmd.LookupShorthand(shorts.substr(j, 1));
        // An unknown shorthand is assumed to take a value only when it stands alone, so "-x" gives
        // true and "-xy" gives false.
        if (!f) return shorts.size() == 1;
        // The first flag that takes a value consumes the next word only when it ends the cluster;
        // otherwise the rest of the cluster is its value.
        if (!f->Value->IsBool()) return j + 1 == shorts.size();
    }
    return false;
}

// True when the name matches the command's own name or any of its aliases, compared exactly.
bool names(std::string_view name, const std::string& own, const std::vector<std::string>& aliases) {
    return own == name || std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

// Strips only trailing spaces, tabs and newlines; leading whitespace is kept.
std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
    return s;
}

// The commands InitDefaults adds; they do not count as a command's own subcommands.
bool isFrameworkCommand(std::string_view name) {
    return name == "help" || name == kCompleteCommandName;
}

// A parse failure is wrapped with the quoted value and the flag's display name and leaves Changed
// as it was; Changed is set only on success.
Err setFlag(Flag& f, std::string_view value) {
    auto r = f.Value->Set(value);
    if (!r) {
        return errors::Plain(fmt::format("invalid argument {} for \"{}\" flag", text::Quote(value),
                                         FlagDisplayName(f)),
                             r.error());
    }
    f.Changed = true;
    return nullptr;
}

}  // namespace

// The returned validator passes only when no positional arguments remain after flag parsing.
ArgsFunc NoArgs() {
    return [](const Command& cmd, const std::vector<std::string>& args) -> Err {
        if (args.empty()) return nullptr;
        return errors::Plainf("\"{}\" accepts no arguments, received {}", cmd.CommandPath(),
                              args.size());
    };
}

// For example, ExactArgs(2) given three words fails with "accepts exactly 2 arguments, received
// 3".
ArgsFunc ExactArgs(std::size_t n) {
    return [n](const Command& cmd, const std::vector<std::string>& args) -> Err {
        if (args.size() == n) return nullptr;
        return errors::Plainf("\"{}\" accepts exactly {}, received {}", cmd.CommandPath(),
                              plural(n), args.size());
    };
}

// Zero or any count up to n passes.
ArgsFunc MaximumNArgs(std::size_t n) {
    return [n](const Command& cmd, const std::vector<std::string>& args) -> Err {
        if (args.size() <= n) return nullptr;
        return errors::Plainf("\"{}\" accepts at most {}, received {}", cmd.CommandPath(),
                              plural(n), args.size());
    };
}

// --- Tree ------------------------------------------------------------------------------------

Command& Command::AddCommand(std::unique_ptr<Command> child) {
    // registrations_ gets an empty entry so its indices stay aligned with children_; an empty
    // entry is not lazy.
    child->parent_ = this;
    children_.push_back(std::move(child));
    registrations_.emplace_back();
    return *children_.back();
}

// Leaves a null slot in children_ and records the name, aliases and factory; the child is built
// only by child(i), which also sets its parent.
void Command::AddCommand(std::string name, std::vector<std::string> aliases, Factory make) {
    children_.emplace_back();
    registrations_.push_back({std::move(name), std::move(aliases), std::move(make), true});
}

// Listing forces every pending factory to run, so calling this builds the whole level.
const std::vector<std::unique_ptr<Command>>& Command::Commands() const {
    for (std::size_t i = 0; i < children_.size(); ++i) child(i);
    return children_;
}

// Builds slot i on first access. The factory is cleared after use, so it runs at most once per
// slot.
Command* Command::child(std::size_t i) const {
    if (!children_[i]) {
        Registration& reg = registrations_[i];
        std::unique_ptr<Command> built = reg.make();
        reg.make = nullptr;
        // Building a child completes the tree, which every command owns mutably; only the
        // listing is const.
        built->parent_ = const_cast<Command*>(this);
        // addHelpFlags skips null slots, so a child built after the root's defaults were applied
        // needs its help flag added here.
        if (Root().defaults_) built->addHelpFlags();
        children_[i] = std::move(built);
    }
    return children_[i].get();
}

// Built children match by their own Name and Aliases, unbuilt ones by their registered names. The
// first match in insertion order wins, and only that child is built.
Command* Command::childNamed(std::string_view name) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const Command* c = children_[i].get();
        const Registration& reg = registrations_[i];
        if (c ? names(name, c->Name(), c->Aliases) : names(name, reg.name, reg.aliases)) {
            return child(i);
        }
    }
    return nullptr;
}

// Checks names without building any child: it is true if any child is not help or completion.
bool Command::hasOwnSubcommands() const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (!isFrameworkCommand(children_[i] ? children_[i]->Name() : registrations_[i].name)) {
            return true;
        }
    }
    return false;
}

Command& Command::Root() {
    Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

const Command& Command::Root() const {
    const Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

// The first word of Use, so "help [command]" gives "help"; with no space the whole Use is
// returned.
std::string Command::Name() const {
    auto end = Use.find(' ');
    return Use.substr(0, end);
}

// Joins the names from the root down with spaces, for example "app remote add".
std::string Command::CommandPath() const {
    if (!parent_) return Name();
    return parent_->CommandPath() + " " + Name();
}

// " [flags]" is appended only when some flag applies, it is not disabled, and Use does not already
// contain it.
std::string Command::UseLine() const {
    std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
    if (!DisableFlagsInUseLine && !EffectiveFlags().empty() &&
        line.find("[flags]") == std::string::npos) {
        line += " [flags]";
    }
    return line;
}

bool Command::hasAvailableSubcommands() const {
    return !availableSubcommands().empty();
}

// Builds all children through Commands, drops hidden ones and sorts by name.
std::vector<const Command*> Command::availableSubcommands() const {
    std::vector<const Command*> out;
    for (const auto& c : Commands()) {
        if (!c->Hidden) out.push_back(c.get());
    }
    std::sort(out.begin(), out.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    return out;
}

// --- Flags -----------------------------------------------------------------------------------

Flag* Command::LookupFlag(std::string_view name) const {
    // Search order: own local flags, own persistent flags, then the persistent flags of each
    // ancestor, nearest first. The first hit wins, so a nearer flag shadows an ancestor's flag
    // with the same name.
    if (Flag* f = flags_.Lookup(name)) return f;
    if (Flag* f = persistent_flags_.Lookup(name)) return f;
    for (const Command* p = parent_; p; p = p->parent_) {
        if (Flag* f = p->persistent_flags_.Lookup(name)) return f;
    }
    return nullptr;
}

// For example, a parent's persistent --verbose with -v and a child's local --verbose without a
// shorthand: on the child, "v" finds the parent's flag, but LookupFlag("verbose") returns the
// child's, so the result is null.
Flag* Command::LookupShorthand(std::string_view shorthand) const {
    // A flag whose name a nearer flag shadows takes its shorthand along.
    auto visible = [&](Flag* f) { return f && LookupFlag(f->Name) == f; };
    if (Flag* f = flags_.LookupShorthand(shorthand); visible(f)) return f;
    if (Flag* f = persistent_flags_.LookupShorthand(shorthand); visible(f)) return f;
    for (const Command* p = parent_; p; p = p->parent_) {
        if (Flag* f = p->persistent_flags_.LookupShorthand(shorthand); visible(f)) return f;
    }
    return nullptr;
}

// Keeps each flag only if it is the one its name resolves to here, so every name appears once, and
// sorts the result by name.
std::vector<Flag*> Command::EffectiveFlags() const {
    std::vector<Flag*> out;
    auto add = [&](const FlagSet& set) {
        for (const auto& f : set.All()) {
            if (LookupFlag(f->Name) == f.get()) out.push_back(f.get());
        }
    };
    add(flags_);
    add(persistent_flags_);
    for (const Command* p = parent_; p; p = p->parent_) add(p->persistent_flags_);
    std::sort(out.begin(), out.end(),
              [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
    return out;
}

// An unknown name gives false rather than an error.
bool Command::Changed(std::string_view name) const {
    const Flag* f = LookupFlag(name);
    return f && f->Changed;
}

namespace {

// Resolves the name through this command's lookup chain, fails when it is undefined, and otherwise
// hands the flag to the given typed getter.
template <class T>
Result<T> getFlag(const Command& cmd, std::string_view name, Result<T> (*get)(const Flag*)) {
    const Flag* f = cmd.LookupFlag(name);
    if (!f) {
        return Fail(errors::Plainf("flag --{} is not defined for \"{}\"", name, cmd.CommandPath()));
    }
    return get(f);
}

}  // namespace

Result<bool> Command::GetBool(std::string_view name) const {
    return getFlag<bool>(*this, name, &command::GetBool);
}
Result<std::string> Command::GetString(std::string_view name) const {
    return getFlag<std::string>(*this, name, &command::GetString);
}
Result<int64_t> Command::GetInt(std::string_view name) const {
    return getFlag<int64_t>(*this, name, &command::GetInt);
}
Result<uint64_t> Command::GetUint64(std::string_view name) const {
    return getFlag<uint64_t>(*this, name, &command::GetUint64);
}
Result<std::chrono::nanoseconds> Command::GetDuration(std::string_view name) const {
    return getFlag<std::chrono::nanoseconds>(*this, name, &command::GetDuration);
}
Result<std::vector<std::string>> Command::GetStringSlice(std::string_view name) const {
    return getFlag<std::vector<std::string>>(*this, name, &command::GetStringSlice);
}

// The flag must resolve now. The stored name is checked by execute only when this command is the
// one selected.
Err Command::MarkFlagRequired(std::string_view name) {
    if (!LookupFlag(name)) {
        return errors::Plainf("flag --{} is not defined for \"{}\"", name, CommandPath());
    }
    required_.emplace(name);
    return nullptr;
}

// Each flag accepts one completion function; a second registration fails and keeps the first one.
Err Command::RegisterFlagCompletion(std::string_view name, CompletionFunc fn) {
    Flag* f = LookupFlag(name);
    if (!f) return errors::Plainf("flag --{} is not defined for \"{}\"", name, CommandPath());
    if (f->Completion) return errors::Plainf("flag --{} already has a completion", name);
    f->Completion = std::move(fn);
    return nullptr;
}

// --- Streams and context ---------------------------------------------------------------------

Writer& Command::OutStream() const {
    // Walks up from this command to the first one with its own output stream and falls back to
    // standard output.
    for (const Command* c = this; c; c = c->parent_) {
        if (c->out_) return *c->out_;
    }
    return outstream::Stdout();
}

Writer& Command::ErrStream() const {
    // Resolved the same way as the output stream, with standard error as the fallback.
    for (const Command* c = this; c; c = c->parent_) {
        if (c->err_) return *c->err_;
    }
    return outstream::Stderr();
}

std::istream& Command::InStream() const {
    // Resolved the same way, with standard input as the fallback.
    for (const Command* c = this; c; c = c->parent_) {
        if (c->in_) return *c->in_;
    }
    return outstream::Stdin();
}

context::Context Command::Context() const {
    // The nearest context set on the chain, else the background context.
    for (const Command* c = this; c; c = c->parent_) {
        if (c->ctx_) return *c->ctx_;
    }
    return context::Context::Background();
}

// --- Running ---------------------------------------------------------------------------------

void Command::InitDefaults() {
    // Can be called again without harm: each command is added only when no child already answers
    // to its name. Help is added only when the root has other subcommands; completion is always
    // added. defaults_ is set before the flags are added so that children built later get help
    // flags in child().
    Command& root = Root();
    if (root.hasOwnSubcommands() && !root.childNamed("help")) {
        root.AddCommand("help", {}, [program = root.Name()] { return newHelpCommand(program); });
    }
    if (!root.childNamed(kCompleteCommandName)) {
        root.AddCommand(std::string(kCompleteCommandName), {}, &NewCompleteCommand);
    }
    root.defaults_ = true;
    root.addHelpFlags();
}

void Command::addHelpFlags() {
    // Iterative walk over the built children only; null slots are covered when they are built.
    std::vector<Command*> todo{this};
    while (!todo.empty()) {
        Command* c = todo.back();
        todo.pop_back();
        // A --help defined in either of the command's own sets is left alone. Inherited sets are
        // not checked here, and -h is given only when neither own set has already taken it.
        if (!c->flags_.Lookup("help") && !c->persistent_flags_.Lookup("help")) {
            bool h_taken =
                c->flags_.LookupShorthand("h") || c->persistent_flags_.LookupShorthand("h");
            c->flags_.BoolVar(nullptr, "help", h_taken ? "" : "h", false, "help for " + c->Name());
        }
        for (const auto& child : c->children_) {
            if (child) todo.push_back(child.get());
        }
    }
}

// Reports the first error found: this command's flag definitions, then each built child. A lazily
// built child whose Name or Aliases differ from its registration fails, because lookups matched it
// under the registered names; the message lists those names.
Err Command::definitionErrors() const {
    for (const FlagSet* set : {&flags_, &persistent_flags_}) {
        if (Err e = set->DefinitionError()) {
            return errors::Plain(fmt::format("command \"{}\"", CommandPath()), e);
        }
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const Command* c = children_[i].get();
        if (!c) continue;
        const Registration& reg = registrations_[i];
        if (reg.lazy && (c->Name() != reg.name || c->Aliases != reg.aliases)) {
            std::vector<std::string> listed{reg.name};
            listed.insert(listed.end(), reg.aliases.begin(), reg.aliases.end());
            return errors::Plainf("command \"{}\": added under other names ({})", c->CommandPath(),
                                  fmt::join(listed, ", "));
        }
        if (Err e = c->definitionErrors()) return e;
    }
    return nullptr;
}

// Example: ["remote","-o","json","add","x"] selects remote, puts "-o" and "json" in rest (if -o
// takes a value), selects add, then keeps "x". After the first positional word no more subcommands
// are matched. "--" or a command with DisableFlagParsing sends the current and all later words to
// rest unchanged.
Command::Selection Command::Find(const std::vector<std::string>& words) {
    Selection sel{this, {}};
    bool positional = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (sel.cmd->DisableFlagParsing || w == "--") {
            sel.rest.insert(sel.rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.end());
            break;
        }
        if (w.size() > 1 && w[0] == '-') {
            sel.rest.push_back(w);
            // takesValue sees only the command selected so far, so a flag defined deeper is
            // treated as unknown and assumed to take the next word.
            if (takesValue(*sel.cmd, w) && i + 1 < words.size()) sel.rest.push_back(words[++i]);
            continue;
        }
        if (!positional) {
            if (Command* c = sel.cmd->childNamed(w)) {
                sel.cmd = c;
                continue;
            }
        }
        positional = true;
        sel.rest.push_back(w);
    }
    return sel;
}

// Sets flag values from long and shorthand forms and collects the positional words. When the last
// word is a flag still missing its value and allow_pending is set, that flag is returned in
// pending instead of failing.
Result<Command::Parsed> Command::ParseFlags(const std::vector<std::string>& words,
                                            bool allow_pending) {
    Parsed out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool last = i + 1 == words.size();
        // "--" itself is dropped; every later word is positional, even if it looks like a flag.
        if (w == "--") {
            out.dash_dash = true;
            out.args.insert(out.args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            words.end());
            break;
        }
        if (w.starts_with("--")) {
            std::string_view body = std::string_view(w).substr(2);
            auto eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            // Only "--=..." reaches here, since a bare "--" was handled above.
            if (name.empty()) return Fail(errors::Plainf("bad flag syntax: {}", text::Quote(w)));
            Flag* f = LookupFlag(name);
            if (!f) {
                return Fail(errors::Plainf("unknown flag {} for \"{}\"",
                                           text::Quote("--" + std::string(name)), CommandPath()));
            }
            Err e;
            if (eq != std::string_view::npos) {
                e = setFlag(*f, body.substr(eq + 1));
            } else if (f->Value->IsBool()) {
                e = setFlag(*f, "true");
            } else if (!last) {
                e = setFlag(*f, words[++i]);
            } else if (allow_pending) {
                out.pending = f;
            } else {
                e = errors::Plainf("flag needs an argument: --{}", f->Name);
            }
            if (e) return Fail(e);
            continue;
        }
        // Example: "-vo=json" with -v bool sets v to true and moves on, then o sees '=' and gets
        // "json"; "-ojson" gives o the value "json". A lone "-" is positional because of the size
        // check.
        if (w.size() > 1 && w[0] == '-') {
            std::string_view shorts = std::string_view(w).substr(1);
            for (std::size_t j = 0; j < shorts.size();) {
                Flag* f = LookupShorthand(shorts.substr(j, 1));
                if (!f) {
                    return Fail(errors::Plainf("unknown shorthand flag {} in {} for \"{}\"",
                                               text::Quote(shorts.substr(j, 1)), text::Quote(w),
                                               CommandPath()));
                }
                Err e;
                bool done = true;
                // "-o=" sets an empty value.
                if (j + 1 < shorts.size() && shorts[j + 1] == '=') {
                    e = setFlag(*f, shorts.substr(j + 2));
                } else if (f->Value->IsBool()) {
                    e = setFlag(*f, "true");
                    done = false;
                    ++j;
                } else if (j + 1 < shorts.size()) {
                    e = setFlag(*f, shorts.substr(j + 1));
                } else if (!last) {
                    e = setFlag(*f, words[++i]);
                } else if (allow_pending) {
                    out.pending = f;
                } else {
                    e = errors::Plainf("flag needs an argument: -{}", f->Shorthand);
                }
                if (e) return Fail(e);
                if (done) break;
            }
            continue;
        }
        // Any other word, including a single "-", is positional.
        out.args.push_back(w);
    }
    return out;
}

// Whatever command it is called on, parsing starts at the root, which gets the context.
Err Command::Execute(context::Context ctx, const std::vector<std::string>& args) {
    Command& root = Root();
    root.InitDefaults();
    root.SetContext(ctx);
    return root.execute(args);
}

Err Command::execute(const std::vector<std::string>& words) {
    Selection sel = Find(words);
    // After the selection, which builds the commands on the path of the words.
    if (Err e = definitionErrors()) return e;
    Command& cmd = *sel.cmd;
    // The selected command gets the root's effective context, which replaces any context it had
    // set itself.
    cmd.SetContext(Context());

    std::vector<std::string> args;
    if (cmd.DisableFlagParsing) {
        args = sel.rest;
    } else {
        auto parsed = cmd.ParseFlags(sel.rest, false);
        if (!parsed) return parsed.error();
        args = std::move(parsed->args);
    }

    // Extra words are rejected only when nothing below the root was selected, the root has
    // non-framework subcommands and it has no Args validator. For example, "app frob" on a root
    // with subcommands gives "unknown command".
    if (&cmd == this && hasOwnSubcommands() && !cmd.Args && !args.empty()) {
        return errors::Plainf("unknown command {} for \"{}\"", text::Quote(args[0]), CommandPath());
    }

    // Help is best effort: a closed output stream is no failure of the command.
    if (auto help = cmd.GetBool("help"); help && *help) {
        (void)cmd.OutStream().write(cmd.HelpText());
        return nullptr;
    }
    // A command without Run prints its help and succeeds.
    if (!cmd.Run) {
        (void)cmd.OutStream().write(cmd.HelpText());
        return nullptr;
    }
    // Argument validation comes before any pre-run hook.
    if (cmd.Args) {
        if (Err e = cmd.Args(cmd, args)) return e;
    }
    // Only the nearest PersistentPreRun runs, and it gets the selected command; its error stops
    // execution.
    for (Command* c = &cmd; c; c = c->parent_) {
        if (c->PersistentPreRun) {
            if (Err e = c->PersistentPreRun(cmd, args)) return e;
            break;
        }
    }
    std::vector<std::string> missing;
    // Checked after the pre-run hook. Names that no longer resolve are skipped; two missing flags
    // give "required flags --a, --b not set".
    for (const auto& name : cmd.required_) {
        const Flag* f = cmd.LookupFlag(name);
        if (f && !f->Changed) missing.push_back("--" + name);
    }
    if (!missing.empty()) {
        return errors::Plainf("required flag{} {} not set for \"{}\"",
                              missing.size() > 1 ? "s" : "", fmt::join(missing, ", "),
                              cmd.CommandPath());
    }
    return cmd.Run(cmd, args);
}

// --- Help ------------------------------------------------------------------------------------

std::string Command::HelpText() {
    // Defaults are applied first so that the help command and the --help flags appear even before
    // Execute. The intro is Long, else LongFunc's result, else Short, followed by a blank line
    // when it is not empty.
    Root().InitDefaults();
    std::string intro = rtrim(!Long.empty() ? Long : LongFunc ? LongFunc() : Short);
    if (!intro.empty()) intro += "\n\n";
    return intro + UsageText();
}

std::string Command::UsageText() {
    // Sections in order: usage lines, aliases, examples, available commands, own flags, global
    // flags, footer, and a hint. The usage line appears only with Run, and the "[command]" line,
    // list and hint only with visible subcommands.
    Root().InitDefaults();
    std::string s = "Usage:";
    bool groups = hasAvailableSubcommands();
    if (Run) s += "\n  " + UseLine();
    if (groups) s += "\n  " + CommandPath() + " [command]";
    if (!Aliases.empty())
        s += fmt::format("\n\nAliases:\n  {}, {}", Name(), fmt::join(Aliases, ", "));
    if (!Example.empty()) s += "\n\nExamples:\n" + rtrim(Example);
    if (groups) {
        auto subs = availableSubcommands();
        std::size_t width = 0;
        for (const Command* c : subs) width = std::max(width, c->Name().size());
        s += "\n\nAvailable Commands:";
        for (const Command* c : subs) {
            std::string name = c->Name();
            // Names are padded to the longest name plus two spaces; rtrim drops the padding when
            // Short is empty.
            s += rtrim("\n  " + name + std::string(width - name.size() + 2, ' ') + c->Short);
        }
    }

    std::vector<Flag*> own;
    std::vector<Flag*> inherited;
    for (Flag* f : EffectiveFlags()) {
        // Flags that resolve to this command's own local or persistent set are listed as its
        // flags; flags inherited from ancestors are listed as Global Flags.
        if (flags_.Lookup(f->Name) == f || persistent_flags_.Lookup(f->Name) == f) {
            own.push_back(f);
        } else {
            inherited.push_back(f);
        }
    }
    if (!own.empty()) s += "\n\nFlags:\n" + flagUsages(own);
    if (!inherited.empty()) s += "\n\nGlobal Flags:\n" + flagUsages(inherited);
    if (!HelpFooter.empty()) s += "\n\n" + rtrim(HelpFooter);
    if (groups) {
        s += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                         CommandPath());
    }
    return s + "\n";
}

// Builds one row per flag, with "-s, --name VALUE" or an indent that aligns with it on the left,
// and the usage text plus any default on the right.
std::string Command::flagUsages(const std::vector<Flag*>& flags) const {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    for (const Flag* f : flags) {
        // A shorthand that a nearer flag has taken is not shown for this one.
        bool short_ok = !f->Shorthand.empty() && LookupShorthand(f->Shorthand) == f;
        std::string left = short_ok ? "  -" + f->Shorthand + ", --" : "      --";
        left += f->Name;
        UsageParts parts = UnquoteUsage(*f);
        if (!parts.ValueName.empty()) left += " " + parts.ValueName;

        std::string right = std::move(parts.Usage);
        const std::string& def = f->DefValue;
        // These defaults count as zero and are not shown: empty, false, 0, 0s and [].
        bool zero = def.empty() || def == "false" || def == "0" || def == "0s" || def == "[]";
        if (!zero) {
            // String defaults are quoted so that spaces stay visible; other types are printed as
            // they are.
            right += f->Value->Type() == "string" ? " (default " + text::Quote(def) + ")"
                                                  : " (default " + def + ")";
        }
        width = std::max(width, left.size());
        rows.emplace_back(std::move(left), std::move(right));
    }
    std::string out;
    for (auto& [left, right] : rows) {
        // The right column starts at the widest left part plus three spaces; for example, with
        // width 20, a 14-character left part gets 9 spaces. Each line break in the usage text is
        // followed by the same indent, so wrapped text stays aligned.
        std::string indent(width + 3, ' ');
        std::string line = left + std::string(width - left.size() + 3, ' ');
        for (char c : right) {
            line += c;
            if (c == '\n') line += indent;
        }
        if (!out.empty()) out += "\n";
        out += rtrim(line);
    }
    return out;
}

}  // namespace zelkora::command
