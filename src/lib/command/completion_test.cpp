/*
 * Runs the demo command tree with "__complete" in front of each word list and compares the exact
 * protocol text on standard output. It also checks that warnings and stray output reach only the
 * error stream, and that a failing pre-run hook fails the run. The remaining tests cover
 * AddEntry's filtering, the hiding of the request command from help, and that no generated script
 * evaluates what it receives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/command/completion.hpp"
#include "lib/command/testdata/demo_tree.hpp"
#include "lib/command/testdata/harness.hpp"

namespace zelkora::command {
namespace {

using testing::RunTree;
using Words = std::vector<std::string>;

// The describe command's argument entries. "$(touch /tmp/x)" holds no control character, so it
// passes through unchanged, and it is the scripts that must treat it as plain data.
const std::string kDescribeEntries =
    "web-1\tWeb server (running)\n"
    "$(touch /tmp/x)\tA name that must never run\n"
    "spaced name\tHas a blank\n";

TEST(CompletionRequest, Protocol) {
    struct Case {
        Words words;  // after "__complete"
        std::string out;
    };
    const Case cases[] = {
        // Subcommands in name order; hidden ones only when named.
        {{""}, "deploy\tDeploy a job file\nhelp\tHelp about any command\njob\tManage jobs\n:2\n"},
        {{"j"}, "job\tManage jobs\n:2\n"},
        {{"se"}, ":2\n"},
        {{"secret", ""}, ":0\n"},
        {{"jobs", ""}, "describe\tShow one job\nhistory\tShow job history\n:2\n"},
        {{"help", "jo"}, "job\tManage jobs\n:2\n"},
        // Arguments: control characters are dropped; the hook ran but never saw the line's
        // root flags; the command's own flags were parsed for its completion function.
        {{"job", "describe", ""}, kDescribeEntries + "hook-endpoint=\n:2\n"},
        {{"-e", "http://typed", "job", "describe", "--endpoint=x", ""},
         kDescribeEntries + "hook-endpoint=\n:2\n"},
        {{"job", "describe", "-n", "prod", ""}, kDescribeEntries + "ns=prod\nhook-endpoint=\n:2\n"},
        {{"job", "--namespace=prod", "describe", ""},
         kDescribeEntries + "ns=prod\nhook-endpoint=\n:2\n"},
        {{"job", "describe", "web-1", ""}, ":2\n"},
        {{"job", "describe", "--", "--x"}, kDescribeEntries + "hook-endpoint=\n:2\n"},
        {{"job", "describe", "--", "web-1", ""}, ":2\n"},
        {{"deploy", ""}, ":0\n"},
        // Flag values, in each form that leaves the value to the cursor.
        {{"job", "describe", "--format", ""}, "json\tJSON document\ntable\tAligned table\n:2\n"},
        {{"job", "describe", "-f", "j"}, "json\tJSON document\ntable\tAligned table\n:2\n"},
        {{"job", "describe", "-vf", ""}, "json\tJSON document\ntable\tAligned table\n:2\n"},
        {{"job", "describe", "--format=j"},
         "--format=json\tJSON document\n--format=table\tAligned table\n:2\n"},
        {{"job", "describe", "--namespace", ""}, ":0\n"},
        {{"job", "describe", "--nope=x"}, ":2\n"},
        // Flag names; the local --verbose of history hides the root's.
        {{"job", "describe", "--"},
         "--endpoint\tEndpoint URL\n--format\tOutput format\n--help\thelp for describe\n"
         "--namespace\tNamespace of the job\n--verbose\tVerbose output\n:2\n"},
        {{"job", "describe", "--n"}, "--namespace\tNamespace of the job\n:2\n"},
        {{"job", "history", "-"},
         "--endpoint\tEndpoint URL\n-e\tEndpoint URL\n--help\thelp for history\n-h\thelp for "
         "history\n--verbose\tShow sequence numbers\n-v\tShow sequence numbers\n:2\n"},
        // A line that does not parse completes nothing.
        {{"job", "describe", "--bogus", ""}, ":1\n"},
        {{}, "deploy\tDeploy a job file\nhelp\tHelp about any command\njob\tManage jobs\n:2\n"},
    };
    // The list includes an empty word list, which must answer exactly like a single empty word.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // A fresh tree per case, since flag values and their changed state would otherwise carry
        // over from one parsed line to the next.
        auto root = testing::NewDemoRoot("/tmp/x");
        Words words{"__complete"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = RunTree(*root, words);
        // Even the unparsable line returns no error, because the failure is reported through
        // directive 1 on standard output.
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(CompletionRequest, WarningsAndStrayOutputGoToTheErrorStream) {
    auto root = testing::NewDemoRoot("/tmp/x");
    auto r = RunTree(*root, {"__complete", "job", "describe", ""});
    // The describe completion function prints "stray output", which must arrive here and not in
    // the protocol.
    EXPECT_EQ(r.err, "stray output\n");
    r = RunTree(*root, {"__complete", "job", "describe", "--bogus", ""});
    // The parse failure reaches the user on the error stream, prefixed with "completion: ".
    EXPECT_EQ(r.err, "completion: unknown flag \"--bogus\" for \"command_demo job describe\"\n");
}

// A failing pre-run hook fails the whole request, and standard output stays empty, without even a
// directive line.
TEST(CompletionRequest, HookFailureIsTheRunsFailure) {
    auto root = testing::NewDemoRoot("/tmp/x");
    root->PersistentPreRun = [](Command&, const std::vector<std::string>&) -> Err {
        return errors::Plain("no profile");
    };
    auto r = RunTree(*root, {"__complete", "job", "describe", ""});
    EXPECT_EQ(errors::Text(r.error), "no profile");
    EXPECT_EQ(r.out, "");
}

TEST(AddEntry, DropsEntriesWhoseValueOrDescriptionHoldsAControl) {
    Completions out;
    AddEntry(out, "prod");
    AddEntry(out, "web-1", "Web server (running)");
    // A tab in a value or description is rejected, not read as a separator.
    AddEntry(out, "tab\tx");  // would read as "tab" described by "x"
    AddEntry(out, "id", "na\tme (running)");
    AddEntry(out, "line\nbreak");
    // A C1 control in its UTF-8 form is dropped just like a C0 one.
    AddEntry(out, "c1\xc2\x9bname");
    AddEntry(out, "del\x7f");
    // A two-byte UTF-8 sequence that does not start with 0xc2 is ordinary text and is kept.
    AddEntry(out, "caf\xc3\xa9", "ok");
    EXPECT_EQ(out.entries,
              (std::vector<std::string>{"prod", "web-1\tWeb server (running)", "caf\xc3\xa9\tok"}));
}

// Help names neither the request command nor the hidden "secret" command.
TEST(CompletionRequest, IsHiddenFromHelp) {
    auto root = testing::NewDemoRoot("/tmp/x");
    std::string help = root->HelpText();
    EXPECT_EQ(help.find("__complete"), std::string::npos);
    EXPECT_EQ(help.find("secret"), std::string::npos);
}

// Each script must call back into the program and must contain none of the constructs that would
// run an entry as code.
TEST(CompletionScripts, NeverEvaluateEntries) {
    auto root = testing::NewDemoRoot("/tmp/x");
    const std::string scripts[] = {BashCompletionScript(*root), ZshCompletionScript(*root),
                                   FishCompletionScript(*root), PowerShellCompletionScript(*root)};
    for (const auto& s : scripts) {
        EXPECT_NE(s.find("command_demo __complete"), std::string::npos);
        for (const char* banned : {"eval ", "compgen", "Invoke-Expression", "iex "}) {
            EXPECT_EQ(s.find(banned), std::string::npos) << banned << " in\n" << s;
        }
    }
    // Bash registration through a function.
    EXPECT_NE(scripts[0].find("complete -F __command_demo_complete command_demo"),
              std::string::npos);
    EXPECT_NE(scripts[1].find("#compdef command_demo"), std::string::npos);
    // PowerShell registration as a native argument completer.
    EXPECT_NE(scripts[3].find("Register-ArgumentCompleter -Native -CommandName 'command_demo'"),
              std::string::npos);
}

}  // namespace
}  // namespace zelkora::command
