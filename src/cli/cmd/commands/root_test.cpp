/*
 * Tests the root command tree through execute, which builds a fresh root over string writers and
 * an empty input, with a clock that always reports the Unix epoch, runs it on a list of words, and
 * returns what each stream received along with the returned error. The cases cover the root's
 * help, the long help on its own, global flags in a subcommand's help, the version command's
 * output, framework errors returned unprinted, reaching each command by its name and aliases, and
 * how isCanceled searches an error chain. Each run builds its own root, so no command state
 * carries from one case to the next.
 */
#include "cli/cmd/commands/root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cmd/commands/version.hpp"
#include "lib/version/version.hpp"

namespace zelkora::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What one run left behind: the text of both streams and the returned error, which is null on
// success.
struct Outcome {
    std::string out;
    std::string err;
    Err error;
};

// The Env holds pointers to the caller's writers and stream, so these must outlive every command
// built from it.
Env testEnv(outstream::StringWriter& out, outstream::StringWriter& err, std::istringstream& in) {
    Env env;
    env.Out = &out;
    env.Err = &err;
    env.In = &in;
    env.Now = [] { return timefmt::Time::FromUnix(0); };
    return env;
}

// The root is declared after the writers, so it is destroyed before them at the end of this
// function; the streams are read only after Execute has returned.
Outcome execute(const std::vector<std::string>& words) {
    outstream::StringWriter out;
    outstream::StringWriter err;
    std::istringstream in;
    Env env = testEnv(out, err, in);
    auto root = NewRootCommand(env);
    Outcome r;
    r.error = root->Execute(context::Context::Background(), words);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// With no words the root prints its help on the output stream, writes nothing on the error stream
// and returns no error.
TEST(Root, WithoutArgumentsShowsTheHelp) {
    Outcome r = execute({});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith("Zelkora CLI is the command-line interface for interacting with "
                                  "Zelkora.\n\nKEY CONCEPTS:\n• Profiles: "));
    // The environment section follows the last line of the introduction directly.
    EXPECT_THAT(r.out, HasSubstr("   zelkora-cli execution list --job log-processor\n\n"
                                 "For shell completion setup, run 'zelkora-cli completion --help'"
                                 "\nENVIRONMENT:\n  ZELKORA_CLI_AUTH_API_KEY  "));
    EXPECT_THAT(r.out, HasSubstr("  visible in `ps` output and in /proc/<pid>/cmdline on Linux.\n\n"
                                 "Usage:\n  zelkora-cli [command]\n"));
    EXPECT_THAT(r.out, HasSubstr("\n  version     Print version information\n"));
    // A command named __complete exists only as a hidden command and must not be listed in the
    // help.
    EXPECT_THAT(r.out, Not(HasSubstr("__complete")));
    // Each persistent flag of the root appears in its help, with its short form where it has one.
    for (const char* flag : {"-v, --verbose", "-p, --profile string", "-e, --endpoint string",
                             "--timeout string", "--api-key string", "-k, --insecure"}) {
        EXPECT_THAT(r.out, HasSubstr(flag));
    }
}

// The long help is checked without running a command: the introduction's last line is followed by
// one line end and then the "ENVIRONMENT:" heading.
TEST(Root, LongHelpEndsWithTheEnvironmentSection) {
    std::string help = rootLongHelp();
    EXPECT_THAT(help, HasSubstr("completion --help'\nENVIRONMENT:\n"));
    EXPECT_THAT(help, HasSubstr("  ZELKORA_CLI_TLS_INSECURE  Skip TLS certificate verification "
                                "(dev only) (same as --insecure)\n"));
}

// A subcommand's help lists the root's persistent flags under "Global Flags:", here the --api-key
// line with its environment variable.
TEST(Root, SubcommandHelpShowsThePersistentFlagsAsGlobal) {
    Outcome r = execute({"version", "--help"});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_THAT(r.out, StartsWith("Display the version, git commit, and build date of the Zelkora "
                                  "CLI.\n\nUsage:\n  zelkora-cli version [flags]\n"));
    EXPECT_THAT(r.out, HasSubstr("Global Flags:\n"));
    EXPECT_THAT(r.out, HasSubstr("      --api-key string    API key for authentication (e.g., "
                                 "zk_live_...). Env: ZELKORA_CLI_AUTH_API_KEY (preferred; flag "
                                 "values show in ps output)\n"));
}

// Extra words after "version" are ignored, and persistent flags placed before or after it are
// accepted; each run prints exactly one line built from the version constant.
TEST(Version, PrintsOneLineAndIgnoresArguments) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"version"}, {"version", "extra", "words"}, {"-v", "version", "-k"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        Outcome r = execute(words);
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        EXPECT_EQ(r.out, std::string("Zelkora CLI version ") + version::Version + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// runVersion is called directly with an Env whose only stream rejects every write; the write error
// is dropped, so the result is still null.
TEST(Version, AFailedWriteIsNoFailure) {
    class Closed final : public outstream::Writer {
    public:
        Err write(std::string_view) override { return errors::Plain("write: broken pipe"); }
    } closed;
    Env env;
    env.Out = &closed;
    EXPECT_EQ(runVersion({}, env), nullptr);
}

// An unknown command, an unknown flag and a flag value that does not parse all come back as errors
// with nothing written to either stream, leaving the printing to the caller; for "--verbose=maybe"
// only the failure itself is checked.
TEST(Root, FrameworkErrorsComeBackUnprinted) {
    struct Case {
        std::vector<std::string> words;
        std::string want;
    };
    const Case cases[] = {
        {{"no-such-command"}, R"(unknown command "no-such-command" for "zelkora-cli")"},
        {{"version", "--no-such-flag"},
         R"(unknown flag "--no-such-flag" for "zelkora-cli version")"},
        {{"version", "--verbose=maybe"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Outcome r = execute(c.words);
        ASSERT_NE(r.error, nullptr);
        if (!c.want.empty()) {
            EXPECT_EQ(errors::Text(r.error), c.want);
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// Every command is added under the names it carries, and the whole tree is well defined:
// a command line reaches each command by its name and by each alias, building only its path.
TEST(Root, EveryCommandIsReachableByItsNamesAlone) {
    // Both streams share one writer here, since only the tree's shape and the success of each run
    // matter.
    outstream::StringWriter out;
    std::istringstream in;
    Env env = testEnv(out, out, in);
    auto full = NewRootCommand(env);
    // The words that name each command (its last word also by each alias), and its path.
    std::vector<std::pair<std::vector<std::string>, std::string>> lines;
    // Depth-first walk over the fully built tree using an explicit stack; the root, having no
    // parent, contributes no line.
    std::vector<const command::Command*> todo{full.get()};
    while (!todo.empty()) {
        const command::Command* c = todo.back();
        todo.pop_back();
        for (const auto& child : c->Commands()) todo.push_back(child.get());
        if (!c->Parent()) continue;
        std::vector<std::string> words;
        // Names are gathered from the command upward, stopping below the root, and each is
        // inserted at the front: a command b under a gives {"a", "b"}.
        for (const command::Command* p = c; p->Parent(); p = p->Parent()) {
            words.insert(words.begin(), p->Name());
        }
        lines.emplace_back(words, c->CommandPath());
        // An alias replaces only the last word, so aliases of parent commands are never combined
        // with it.
        for (const auto& alias : c->Aliases) {
            words.back() = alias;
            lines.emplace_back(words, c->CommandPath());
        }
    }
    // Requiring more than 60 lines means the walk reached most of the tree; running "version" on
    // the fully built tree checks that it still works once everything is built.
    EXPECT_GT(lines.size(), 60u);
    EXPECT_EQ(full->Execute(context::Context::Background(), {"version"}), nullptr);

    // Each line gets a fresh root, so Find must build the path on its own; it has to select the
    // expected command with no words left over, and the root must still run "version" afterwards.
    for (const auto& [words, path] : lines) {
        SCOPED_TRACE(::testing::PrintToString(words));
        auto root = NewRootCommand(env);
        command::Command::Selection sel = root->Find(words);
        EXPECT_EQ(sel.cmd->CommandPath(), path);
        EXPECT_TRUE(sel.rest.empty());
        EXPECT_EQ(root->Execute(context::Context::Background(), {"version"}), nullptr);
    }
}

// isCanceled stops at the first coded error, searching from the outside in: plain wrappers are
// passed through and joined errors are searched, but a different code wrapped around the
// cancellation ("behind another code") hides it.
TEST(Exit, CanceledIsTheFirstCodedErrorOfTheChain) {
    auto canceled = [] { return errors::New("request canceled")->WithCode("REQUEST_CANCELED"); };
    struct Case {
        const char* name;
        Err err;
        bool want;
    };
    const Case cases[] = {
        {"none", nullptr, false},
        {"plain", errors::Plain("boom"), false},
        {"coded", canceled(), true},
        {"inside a plain error", errors::Plain("list jobs", errors::Plain("retry", canceled())),
         true},
        {"wrapped", errors::Wrap(canceled(), "failed"), true},
        {"behind another code", errors::Wrap(canceled(), "outer")->WithCode("TIMEOUT"), false},
        {"joined", errors::Join({errors::Plain("a"), canceled()}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCanceled(c.err), c.want);
    }
}

}  // namespace
}  // namespace zelkora::commands
