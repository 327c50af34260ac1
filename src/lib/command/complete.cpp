// The hidden command that answers completion requests of the shell scripts.

#include <algorithm>

#include "lib/command/completion.hpp"

namespace zelkora::command {

namespace {

// A control character (C0, DEL or C1) could break the line protocol or the shell's display.
bool hasControl(std::string_view s) {
    // Scans byte by byte, so multi-byte UTF-8 text passes unless it matches one of the three
    // control forms tested below.
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // C1 controls are U+0080 to U+009F, which UTF-8 encodes as 0xc2 followed by 0x80 to 0x9f.
        // So "\xc2\x9b" is caught. A lone trailing 0xc2 is not caught, and neither is a 0xc2
        // followed by any other byte.
        if (c == 0xc2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// An entry is "value" or "value<TAB>description"; any other control character drops it.
bool cleanEntry(std::string_view entry) {
    // Only the first tab separates value from description. A second tab lies inside the
    // description, counts as a control there, and drops the whole entry.
    auto tab = entry.find('\t');
    if (tab == std::string_view::npos) return !hasControl(entry);
    return !hasControl(entry.substr(0, tab)) && !hasControl(entry.substr(tab + 1));
}

// With no newline, find returns npos and substr keeps the whole string.
std::string firstLine(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

// An empty description gives the bare value with no trailing tab, which the protocol reads as an
// entry without a description.
std::string entry(std::string_view value, std::string_view description) {
    std::string out(value);
    if (!description.empty()) out.append("\t").append(description);
    return out;
}

}  // namespace

// Checks both parts before joining them. After the join, a tab inside the value could no longer be
// told apart from the separator, and cleanEntry would accept "tab\tx" as value "tab" with
// description "x".
void AddEntry(Completions& out, std::string_view value, std::string_view description) {
    if (hasControl(value) || hasControl(description)) return;
    out.entries.push_back(entry(value, description));
}

class CompletionRequest {
public:
    // `args` are the words after the request command's name, and the last one is the word under
    // the cursor. An empty list counts as one empty word, so a bare request completes like one
    // ending in "".
    static Err Run(Command& self, const std::vector<std::string>& args) {
        std::vector<std::string> words = args;
        if (words.empty()) words.emplace_back();
        std::string to_complete = words.back();
        words.pop_back();

        // `sel.rest` holds the words left after the command path. They are parsed below as the
        // target's flags and positional arguments.
        Command::Selection sel = self.Root().Find(words);
        Command& target = *sel.cmd;
        // The target's completion function runs with the request's context, not its own.
        target.SetContext(self.Context());

        Completions result;
        // A line that resolves back to the request command itself gets no entries, only the Error
        // directive.
        if (&target == &self) {
            result.directive = Directive::Error;
        } else if (auto parsed = target.ParseFlags(sel.rest, true); !parsed) {
            (void)self.PrintErrln("completion: " + errors::Text(parsed.error()));
            result.directive = Directive::Error;
        } else {
            result = complete(self, target, *parsed, to_complete);
        }

        // Entries are filtered again here, because completion functions may push raw strings
        // without going through AddEntry. The directive follows as the last line, e.g.
        // Error|NoFileComp prints ":3".
        std::string out;
        for (const auto& e : result.entries) {
            if (cleanEntry(e)) out += e + "\n";
        }
        out += fmt::format(":{}\n", static_cast<unsigned>(result.directive));
        return self.OutStream().write(out);
    }

private:
    static Completions complete(Command& self, Command& target, const Command::Parsed& parsed,
                                const std::string& to_complete) {
        // A flag still waiting for its value, as in "--format ''" or "-vf ''", completes that
        // value. The word is passed whole and no prefix is added.
        if (parsed.pending) {
            return values(self, target, *parsed.pending, parsed.args, to_complete, "");
        }
        // After "--" every word is a positional argument, so "--x" completes as an argument rather
        // than as a flag name.
        if (!parsed.dash_dash && to_complete.starts_with("-")) {
            auto eq = to_complete.find('=');
            // "--format=j" completes the value "j" of flag "format". Each entry then gets
            // "--format=" in front, so the shell replaces the whole word. An unknown name gives no
            // entries and NoFileComp.
            if (to_complete.starts_with("--") && eq != std::string::npos) {
                Flag* f = target.LookupFlag(std::string_view(to_complete).substr(2, eq - 2));
                if (!f) return {{}, Directive::NoFileComp};
                return values(self, target, *f, parsed.args, to_complete.substr(eq + 1),
                              to_complete.substr(0, eq + 1));
            }
            return flagNames(target, to_complete);
        }

        Completions out;
        // A group is a command with at least one visible subcommand. Hidden children alone do not
        // make one.
        bool group = std::any_of(target.Commands().begin(), target.Commands().end(),
                                 [](const auto& c) { return !c->Hidden; });
        // Subcommands are offered only before the first positional argument. They are matched by
        // prefix and sorted by name, so "se" offers nothing even when a hidden "secret" exists.
        if (group && parsed.args.empty()) {
            std::vector<const Command*> subs;
            for (const auto& c : target.Commands()) {
                if (!c->Hidden && c->Name().starts_with(to_complete)) subs.push_back(c.get());
            }
            std::sort(subs.begin(), subs.end(),
                      [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
            for (const Command* c : subs) out.entries.push_back(entry(c->Name(), c->Short));
        }
        // The function's directive replaces the default one. A group then adds NoFileComp, so file
        // names are never offered where subcommands exist.
        if (target.ValidArgsFunction) {
            Completions more = call(self, target, [&] {
                return target.ValidArgsFunction(target, parsed.args, to_complete);
            });
            out.entries.insert(out.entries.end(), more.entries.begin(), more.entries.end());
            out.directive = more.directive;
        }
        if (group) out.directive = out.directive | Directive::NoFileComp;
        return out;
    }

    // Answers with NoFileComp whether or not any name matched. Only the first line of each usage
    // text becomes the description.
    static Completions flagNames(const Command& target, std::string_view to_complete) {
        Completions out{{}, Directive::NoFileComp};
        for (const Flag* f : target.EffectiveFlags()) {
            std::string usage = firstLine(f->Usage);
            std::string name = "--" + f->Name;
            if (name.starts_with(to_complete)) out.entries.push_back(entry(name, usage));
            // Shorthands only for a lone "-", so that "--" lists long names alone.
            if (to_complete == "-" && !f->Shorthand.empty() &&
                target.LookupShorthand(f->Shorthand) == f) {
                out.entries.push_back(entry("-" + f->Shorthand, usage));
            }
        }
        return out;
    }

    static Completions values(Command& self, Command& target, const Flag& flag,
                              const std::vector<std::string>& args, const std::string& typed,
                              const std::string& prefix) {
        // With no completion function the answer is empty with the Default directive (":0"), so
        // the shell may offer file names.
        if (!flag.Completion) return {};
        Completions out = call(self, target, [&] { return flag.Completion(target, args, typed); });
        if (!prefix.empty()) {
            for (auto& e : out.entries) e = prefix + e;
        }
        return out;
    }

    // Runs a completion function with the target's output on the error stream, so that
    // nothing but the protocol reaches standard output.
    template <class F>
    static Completions call(Command& self, Command& target, F&& fn) {
        // Swaps the target's output writer for the error stream during the call and restores it
        // afterwards. Anything the function prints, such as "stray output", therefore cannot
        // corrupt the protocol.
        Writer* saved = target.out_;
        target.out_ = &self.ErrStream();
        Completions out = fn();
        target.out_ = saved;
        return out;
    }
};

// With flag parsing off, every word of the line, including root flags such as "-e", reaches Run as
// an argument.
std::unique_ptr<Command> NewCompleteCommand() {
    auto cmd = std::make_unique<Command>(std::string(kCompleteCommandName) + " [command-line]",
                                         "Answer a shell completion request");
    cmd->Hidden = true;
    // Without this, the line's own flags would be parsed for the request command instead of for
    // the command being completed.
    cmd->DisableFlagParsing = true;
    cmd->Run = &CompletionRequest::Run;
    return cmd;
}

}  // namespace zelkora::command
