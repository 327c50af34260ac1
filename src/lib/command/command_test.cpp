/*
 * Tests for the command tree, driven through the harness `RunTree`, whose result gives the run's
 * error and the text written to the out and err streams. The cases cover the order of the steps of
 * one run (help, argument check, pre-run hook, required flags, run function), selection by alias
 * and of hidden commands, and children that factories build on demand. They also cover streams and
 * context reaching the selected command, and the exact layout of help and usage texts. Each
 * table-driven test builds a fresh tree per case, so no case sees state left by another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/command/command.hpp"
#include "lib/command/testdata/harness.hpp"

namespace zelkora::command {
namespace {

using testing::RunTree;
using Words = std::vector<std::string>;

// app
//   leaf ARG     exact 1 argument, --req required, --fail makes the hook fail
//   group        no run function
//     inner
//   none / most / any   argument checks
struct Trace {
    // One entry per step, in the order they happen: "hook:NAME" from the root's pre-run hook,
    // "run:NAME ARGS..." from a run function.
    std::vector<std::string> steps;
};

// The tree in the comment above; the lambdas capture `t` by reference, so the trace must outlive
// every run of the returned tree.
std::unique_ptr<Command> newTree(Trace& t) {
    auto root = std::make_unique<Command>("app", "The app");
    // A persistent flag, so every command below the root accepts `--fail` and the hook can read it
    // through whichever command was selected.
    root->PersistentFlags().BoolVar(nullptr, "fail", "", false, "Make the hook fail");
    // Installed on the root only, yet it receives the selected command, so it records "hook:leaf"
    // rather than "hook:app".
    root->PersistentPreRun = [&t](Command& cmd, const std::vector<std::string>&) -> Err {
        t.steps.push_back("hook:" + cmd.Name());
        // The lookup goes through the selected command, which inherits `--fail` from the root, so
        // `value()` finds the flag here.
        if (cmd.GetBool("fail").value()) return errors::Plain("hook failed");
        return nullptr;
    };
    // One run function shared by leaf, inner, none, most and any; it records the name followed by
    // each positional argument, e.g. "run:any x y z".
    auto record = [&t](Command& cmd, const std::vector<std::string>& args) -> Err {
        std::string step = "run:" + cmd.Name();
        for (const auto& a : args) step += " " + a;
        t.steps.push_back(step);
        return nullptr;
    };

    auto leaf = std::make_unique<Command>("leaf ARG", "A leaf");
    leaf->Args = ExactArgs(1);
    leaf->Flags().StringVar(nullptr, "req", "", "", "Required");
    // Succeeds only because `--req` was defined on the line above; a run of leaf without `--req`
    // then fails after the hook.
    EXPECT_EQ(leaf->MarkFlagRequired("req"), nullptr);
    leaf->Run = record;
    // The tree takes ownership; `leaf` is empty after the move and is not used again.
    root->AddCommand(std::move(leaf));

    // No run function is set, so selecting group (alone or with words that name no child) shows
    // its help.
    auto group = std::make_unique<Command>("group", "A group");
    auto inner = std::make_unique<Command>("inner", "Inside");
    inner->Run = record;
    group->AddCommand(std::move(inner));
    root->AddCommand(std::move(group));

    auto none = std::make_unique<Command>("none");
    none->Args = NoArgs();
    none->Run = record;
    root->AddCommand(std::move(none));
    auto most = std::make_unique<Command>("most");
    most->Args = MaximumNArgs(1);
    most->Run = record;
    root->AddCommand(std::move(most));
    // No argument check is set, so any number of arguments reaches the run function.
    auto any = std::make_unique<Command>("any");
    any->Run = record;
    root->AddCommand(std::move(any));
    return root;
}

// Each case gives the words, the steps expected in the trace, the error text and the start of the
// output.
TEST(Execute, OrderOfSteps) {
    struct Case {
        Words words;
        std::vector<std::string> steps;
        std::string error;     // empty: none
        std::string out_head;  // start of the output
    };
    // In {"leaf","a","b","-h","--fail"} the argument count is wrong and --fail is set, yet only
    // help appears: neither the check nor the hook runs. In {"--fail","bogus"} the flag word is
    // kept aside and "bogus" is still reported as an unknown command of app.
    const Case cases[] = {
        {{"leaf", "a", "--req", "x"}, {"hook:leaf", "run:leaf a"}, "", ""},
        // --help wins over everything after flag parsing, and runs no hook.
        {{"leaf", "--help"}, {}, "", "A leaf\n\nUsage:\n  app leaf ARG [flags]"},
        {{"leaf", "a", "b", "-h", "--fail"}, {}, "", "A leaf\n\nUsage:"},
        // The argument check comes before the hook, the required flags after it.
        {{"leaf"}, {}, "\"app leaf\" accepts exactly 1 argument, received 0", ""},
        {{"leaf", "a"}, {"hook:leaf"}, "required flag --req not set for \"app leaf\"", ""},
        {{"leaf", "a", "--fail"}, {"hook:leaf"}, "hook failed", ""},
        // Groups without a run function show their help, also with unknown words.
        {{}, {}, "", "The app\n\nUsage:\n  app [command]\n"},
        {{"group"}, {}, "", "A group\n\nUsage:\n  app group [command]\n"},
        {{"group", "bogus"}, {}, "", "A group\n\nUsage:"},
        {{"group", "inner", "x"}, {"hook:inner", "run:inner x"}, "", ""},
        {{"bogus"}, {}, "unknown command \"bogus\" for \"app\"", ""},
        {{"--fail", "bogus"}, {}, "unknown command \"bogus\" for \"app\"", ""},
        // The help command is a command: the hook runs for it.
        {{"help", "group", "inner"}, {"hook:help"}, "", "Inside\n\nUsage:\n  app group inner"},
        {{"help", "nothing"}, {"hook:help"}, "unknown command \"nothing\" for \"app\"", ""},
        {{"none", "x"}, {}, "\"app none\" accepts no arguments, received 1", ""},
        {{"none"}, {"hook:none", "run:none"}, "", ""},
        {{"most", "x", "y"}, {}, "\"app most\" accepts at most 1 argument, received 2", ""},
        {{"most", "x"}, {"hook:most", "run:most x"}, "", ""},
        {{"any", "x", "y", "z"}, {"hook:any", "run:any x y z"}, "", ""},
    };
    // A fresh tree and trace per case, so steps recorded by one case never show up in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Trace t;
        auto root = newTree(t);
        auto r = RunTree(*root, c.words);
        EXPECT_EQ(errors::Text(r.error), c.error);
        EXPECT_EQ(t.steps, c.steps);
        // Only the head of the output is compared, so help texts need not be spelled out in full
        // here.
        EXPECT_EQ(r.out.substr(0, c.out_head.size()), c.out_head);
        // An empty head means the run must write nothing at all to the out stream.
        if (c.out_head.empty()) {
            EXPECT_EQ(r.out, "");
        }
        // The framework returns failures instead of printing them, so the err stream stays empty
        // even for the failing cases.
        EXPECT_EQ(r.err, "");
    }
}

TEST(Execute, AliasesAndHiddenCommandsAreSelectable) {
    Command root("app");
    std::string ran;
    // Each added command records its own name in `ran`, which is how the test sees which one was
    // selected.
    auto add = [&](const char* use, bool hidden, std::vector<std::string> aliases) {
        auto c = std::make_unique<Command>(use);
        c->Hidden = hidden;
        c->Aliases = std::move(aliases);
        c->Run = [&ran](Command& cmd, const std::vector<std::string>&) -> Err {
            ran = cmd.Name();
            return nullptr;
        };
        root.AddCommand(std::move(c));
    };
    add("delete", false, {"rm", "remove"});
    add("admin", true, {});
    // The alias "rm" selects "delete", and `Name` reports the first word of `Use`, not the alias
    // typed.
    ASSERT_EQ(RunTree(root, {"rm"}).error, nullptr);
    EXPECT_EQ(ran, "delete");
    // Hidden affects only listing: a hidden command is still selectable by its name.
    ASSERT_EQ(RunTree(root, {"admin"}).error, nullptr);
    EXPECT_EQ(ran, "admin");
}

// app: "list" (alias "ls") and "group" > "inner" added as factories, "eager" added built.
struct LazyTree {
    std::unique_ptr<Command> root = std::make_unique<Command>("app", "The app");
    std::vector<std::string> built;  // the factories that ran, in order
    std::string ran;

    LazyTree() {
        // Every call records its `use` in `built`, so `built` lists each factory run in order;
        // each command gets `--name`/`-n` and its run stores the command path followed by the name
        // value.
        auto leaf = [this](const char* use, std::vector<std::string> aliases) {
            built.push_back(use);
            auto c = std::make_unique<Command>(use, std::string("Short of ") + use);
            c->Aliases = std::move(aliases);
            c->Flags().StringVar(nullptr, "name", "n", "", "A name");
            c->Run = [this](Command& cmd, const std::vector<std::string>&) -> Err {
                ran = cmd.CommandPath() + " " + cmd.GetString("name").value();
                return nullptr;
            };
            return c;
        };
        // The registered name and alias equal those of the built command; a mismatch fails the
        // run, as the test near the end shows.
        root->AddCommand("list", {"ls"}, [leaf] { return leaf("list", {"ls"}); });
        // Built at once, which pushes "eager" into `built`; the clear below removes it.
        root->AddCommand(leaf("eager", {}));
        // Records "group" when built and registers inner lazily in turn, so inner is built only
        // when group's children are needed.
        root->AddCommand("group", {}, [this, leaf] {
            built.push_back("group");
            auto g = std::make_unique<Command>("group", "A group");
            g->AddCommand("inner", {}, [leaf] { return leaf("inner", {}); });
            return g;
        });
        // From here on, `built` holds only the factories that a run triggers.
        built.clear();
    }
};

TEST(LazyChildren, ARunBuildsOnlyThePathOfItsWords) {
    struct Case {
        Words words;
        std::vector<std::string> built;
        std::string ran;
        std::string error;
    };
    // "-h eager" and "eager" build nothing because eager already exists. "help group" builds
    // inner, since group's help lists its children. "app eager " ends in a blank because `--name`
    // defaults to empty. The completion request for "group in" builds group and inner.
    const Case cases[] = {
        {{"ls", "-n", "x"}, {"list"}, "app list x", ""},
        {{"group", "inner", "--name=y"}, {"group", "inner"}, "app group inner y", ""},
        {{"eager"}, {}, "app eager ", ""},
        {{"-h", "eager"}, {}, "", ""},
        // A lazily built command gets the help flag like any other.
        {{"list", "-h"}, {"list"}, "", ""},
        {{"bogus"}, {}, "", "unknown command \"bogus\" for \"app\""},
        {{"list", "--bogus"}, {"list"}, "", "unknown flag \"--bogus\" for \"app list\""},
        {{"__complete", "group", "in"}, {"group", "inner"}, "", ""},
        {{"help", "group"}, {"group", "inner"}, "", ""},
        // Listing the children for the root's help builds them all, in the order added.
        {{}, {"list", "group"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // A new tree per case, so each case starts with only eager built.
        LazyTree t;
        auto r = RunTree(*t.root, c.words);
        EXPECT_EQ(errors::Text(r.error), c.error);
        EXPECT_EQ(t.built, c.built);
        EXPECT_EQ(t.ran, c.ran);
    }
}

// Runs the same words on the lazy tree and on an equivalent tree built up front, and requires the
// same output and error text.
TEST(LazyChildren, OutputIsThatOfTheBuiltTree) {
    // Builds the same commands, names, aliases, short helps and flags as `LazyTree`, all at once.
    auto eager = [] {
        auto root = std::make_unique<Command>("app", "The app");
        for (auto [use, alias] : {std::pair{"list", "ls"}, {"eager", ""}}) {
            auto c = std::make_unique<Command>(use, std::string("Short of ") + use);
            // An empty alias string stands for no alias; `*alias` tests its first character.
            if (*alias) c->Aliases = {alias};
            c->Flags().StringVar(nullptr, "name", "n", "", "A name");
            c->Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
            root->AddCommand(std::move(c));
        }
        auto g = std::make_unique<Command>("group", "A group");
        auto inner = std::make_unique<Command>("inner", "Short of inner");
        inner->Flags().StringVar(nullptr, "name", "n", "", "A name");
        inner->Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
        g->AddCommand(std::move(inner));
        root->AddCommand(std::move(g));
        return root;
    };
    for (const Words& words : std::vector<Words>{{},
                                                 {"help"},
                                                 {"ls", "--help"},
                                                 {"group"},
                                                 {"help", "group", "inner"},
                                                 {"__complete", ""},
                                                 {"__complete", "group", ""},
                                                 {"__complete", "ls", "-"},
                                                 {"__complete", "help", ""}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        LazyTree lazy;
        auto want = eager();
        auto got = RunTree(*lazy.root, words);
        auto expected = RunTree(*want, words);
        EXPECT_EQ(got.out, expected.out);
        // Errors are compared by text, since the two trees produce distinct error objects.
        EXPECT_EQ(errors::Text(got.error), errors::Text(expected.error));
    }
    LazyTree lazy;
    std::vector<std::string> names;
    // `Commands()` builds every lazy child and keeps the order of adding, so eager stays between
    // list and group.
    for (const auto& c : lazy.root->Commands()) names.push_back(c->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"list", "eager", "group"}));
    // A child built by a factory gets its parent set just like one added built.
    EXPECT_EQ(lazy.root->Commands()[0]->Parent(), lazy.root.get());
}

// The factory always builds "list" with the single alias "ls"; each case registers it under
// different names.
TEST(LazyChildren, NamesThatDifferFromTheBuiltCommandFailTheRun) {
    struct Case {
        std::string name;
        std::vector<std::string> aliases;
        Words words;
    };
    // A different name, a missing alias and an extra alias; each run selects by the registered
    // name and fails before the run function.
    const Case cases[] = {
        {"lst", {"ls"}, {"lst"}},
        {"list", {}, {"list"}},
        {"list", {"ls", "l"}, {"l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command root("app");
        bool ran = false;
        root.AddCommand(c.name, c.aliases, [&ran] {
            auto cmd = std::make_unique<Command>("list");
            cmd->Aliases = {"ls"};
            cmd->Run = [&ran](Command&, const std::vector<std::string>&) -> Err {
                ran = true;
                return nullptr;
            };
            return cmd;
        });
        auto r = RunTree(root, c.words);
        EXPECT_THAT(errors::Text(r.error),
                    ::testing::StartsWith("command \"app list\": added under other names ("));
        EXPECT_FALSE(ran);
    }
}

TEST(Execute, StreamsAndContextReachTheCommand) {
    Command root("app");
    auto child = std::make_unique<Command>("child");
    child->Run = [](Command& cmd, const std::vector<std::string>&) -> Err {
        // The value set by the hook below reaches the run function; "none" would mean the hook's
        // context was not used.
        auto seen = cmd.Context().ValueAs<std::string>("who");
        (void)cmd.Printf("out {}\n", seen ? *seen : "none");
        (void)cmd.PrintErrln("err");
        std::string line;
        // The input stream is inherited from the root, which the test sets with `SetIn`.
        std::getline(cmd.InStream(), line);
        return cmd.Println("read " + line);
    };
    root.AddCommand(std::move(child));
    // The hook receives the selected child and replaces that command's context, which is what
    // `Context()` then returns in the run function.
    root.PersistentPreRun = [](Command& cmd, const std::vector<std::string>&) -> Err {
        cmd.SetContext(cmd.Context().WithValue("who", std::make_shared<std::string>("hook")));
        return nullptr;
    };
    // The root keeps only a pointer to this stream, so it must outlive both runs below.
    std::istringstream in("yes\n");
    root.SetIn(in);
    auto r = RunTree(root, {"child"});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.out, "out hook\nread yes\n");
    EXPECT_EQ(r.err, "err\n");

    // A command's own stream replaces the inherited one.
    outstream::StringWriter own;
    // The child's own writer takes the place of the one inherited from the root, so the harness
    // sees no output.
    root.Commands()[0]->SetOut(own);
    r = RunTree(root, {"child"});
    EXPECT_EQ(r.out, "");
    // The second run reads an empty line because the first run already consumed "yes\n" from the
    // same stream.
    EXPECT_EQ(own.str(), "out hook\nread \n");
}

TEST(Execute, ContextIsTheCallersAndCancellationIsVisible) {
    Command root("app");
    bool was_done = false;
    root.Run = [&](Command& cmd, const std::vector<std::string>&) -> Err {
        // With no words the root itself is selected, and it runs because it has a run function.
        was_done = cmd.Context().Done();
        return nullptr;
    };
    // Cancelled before `Execute`: the context passed in is the one the run function sees, not a
    // fresh one.
    auto ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    ASSERT_EQ(root.Execute(ctx, {}), nullptr);
    EXPECT_TRUE(was_done);
}

TEST(Help, Layout) {
    Command root("app", "Short of app");
    root.Long = "Long help of app.\n";
    root.HelpFooter = "ENVIRONMENT:\n  APP_HOME  Where it lives\n";
    // Persistent flags appear under "Flags:" in the root's help and under "Global Flags:" in every
    // subcommand's help.
    root.PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Enable verbose logging");
    root.PersistentFlags().StringVar(nullptr, "profile", "p", "", "Profile to use");

    auto job = std::make_unique<Command>("job", "Manage jobs");
    job->Aliases = {"jobs", "j"};
    auto list = std::make_unique<Command>("list", "List jobs");
    list->Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    list->Example = "  # List jobs\n  app job list";
    list->Flags().StringVar(nullptr, "format", "f", "table", "Output format");
    // A usage with a line break: the second line is indented to the usage column and the default
    // follows the last line.
    list->Flags().IntVar(nullptr, "limit", "l", 50, "Maximum number of results\nto return");
    list->Flags().StringSliceVar(nullptr, "label", "L", {}, "Filter by labels");
    list->Flags().BoolVar(nullptr, "wide", "w", false, "Show full values");
    // `AddCommand` returns the child now owned by the tree, so it stays reachable after the move.
    Command& list_ref = job->AddCommand(std::move(list));
    auto describe = std::make_unique<Command>("describe JOB", "Show one job");
    // Copies list's run function, so describe is a runnable command and its use line ends in "
    // [flags]".
    describe->Run = list_ref.Run;
    job->AddCommand(std::move(describe));
    auto secret = std::make_unique<Command>("secret", "Hidden");
    // Hidden, so job's "Available Commands" lists only describe and list.
    secret->Hidden = true;
    job->AddCommand(std::move(secret));
    Command& job_ref = root.AddCommand(std::move(job));
    auto completion = std::make_unique<Command>("completion", "Generate completion scripts");
    // Drops " [flags]" from the use line, as the check of `UseLine` at the end shows.
    completion->DisableFlagsInUseLine = true;
    completion->Run = list_ref.Run;
    Command& completion_ref = root.AddCommand(std::move(completion));

    // `Long` replaces `Short`; the help command added by the defaults is listed, the hidden
    // completion request command is not; the footer comes after the flags and before the closing
    // hint.
    EXPECT_EQ(root.HelpText(),
              "Long help of app.\n"
              "\n"
              "Usage:\n"
              "  app [command]\n"
              "\n"
              "Available Commands:\n"
              "  completion  Generate completion scripts\n"
              "  help        Help about any command\n"
              "  job         Manage jobs\n"
              "\n"
              "Flags:\n"
              "  -h, --help             help for app\n"
              "  -p, --profile string   Profile to use\n"
              "  -v, --verbose          Enable verbose logging\n"
              "\n"
              "ENVIRONMENT:\n"
              "  APP_HOME  Where it lives\n"
              "\n"
              "Use \"app [command] --help\" for more information about a command.\n");

    // job has no run function, so its usage shows only "[command]", and no help command is listed
    // under it.
    EXPECT_EQ(job_ref.HelpText(),
              "Manage jobs\n"
              "\n"
              "Usage:\n"
              "  app job [command]\n"
              "\n"
              "Aliases:\n"
              "  job, jobs, j\n"
              "\n"
              "Available Commands:\n"
              "  describe  Show one job\n"
              "  list      List jobs\n"
              "\n"
              "Flags:\n"
              "  -h, --help   help for job\n"
              "\n"
              "Global Flags:\n"
              "  -p, --profile string   Profile to use\n"
              "  -v, --verbose          Enable verbose logging\n"
              "\n"
              "Use \"app job [command] --help\" for more information about a command.\n");

    // A leaf: no command list and no closing hint. Flags are sorted by name, with type names
    // string, int and strings, and defaults shown except empty strings, false and empty lists.
    EXPECT_EQ(job_ref.Commands()[0]->HelpText(),
              "List jobs\n"
              "\n"
              "Usage:\n"
              "  app job list [flags]\n"
              "\n"
              "Examples:\n"
              "  # List jobs\n"
              "  app job list\n"
              "\n"
              "Flags:\n"
              "  -f, --format string   Output format (default \"table\")\n"
              "  -h, --help            help for list\n"
              "  -L, --label strings   Filter by labels\n"
              "  -l, --limit int       Maximum number of results\n"
              "                        to return (default 50)\n"
              "  -w, --wide            Show full values\n"
              "\n"
              "Global Flags:\n"
              "  -p, --profile string   Profile to use\n"
              "  -v, --verbose          Enable verbose logging\n");

    EXPECT_EQ(completion_ref.UseLine(), "app completion");
    EXPECT_EQ(job_ref.Commands()[1]->UseLine(), "app job describe JOB [flags]");
}

TEST(Help, LongHelpFromAFunctionIsMadeOnlyWhenShown) {
    Command root("app", "Short of app");
    int made = 0;
    root.LongFunc = [&made] {
        ++made;
        return std::string("Made long help.\n");
    };
    root.Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    // A run that shows no help must not call `LongFunc`.
    auto r = RunTree(root, {});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(made, 0);
    r = RunTree(root, {"--help"});
    // 25 characters: the made long help, a blank line, "Usage:\n" and the first blank of the use
    // line.
    EXPECT_EQ(r.out.substr(0, 25), "Made long help.\n\nUsage:\n ");
    EXPECT_EQ(made, 1);
    // Once `Long` is set it wins and `LongFunc` is not called again; the missing newline after it
    // is added before the blank line.
    root.Long = "Set long help.";
    EXPECT_EQ(root.HelpText().substr(0, 16), "Set long help.\n\n");
    EXPECT_EQ(made, 1);
}

// The first back-quoted word of a usage names the value and loses its back-quotes; the
// column of usages aligns to the names actually shown.
TEST(Help, BackQuotedWordIsTheValueName) {
    Command root("app");
    root.Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    auto& f = root.Flags();
    // Only the first back-quoted word names the value; the second pair, around "issuer", is kept
    // as written.
    f.StringVar(nullptr, "iss", "", "", "JWT `iss` claim; must match `issuer`");
    f.StringVar(nullptr, "mode", "m", "fast", "Pick a `speed-class` value");
    // An unpaired back-quote names no value, so the flag's type, string, is shown instead.
    f.StringVar(nullptr, "note", "", "", "A lone ` back-quote stays");
    f.IntVar(nullptr, "n", "", 0, "How `many`");
    // The back-quotes are removed from a bool's usage, but no value name follows `--dry`.
    f.BoolVar(nullptr, "dry", "", false, "Only `print` it");
    // The usage column is set by the longest shown name, "-m, --mode speed-class", plus three
    // blanks.
    EXPECT_EQ(root.UsageText(),
              "Usage:\n"
              "  app [flags]\n"
              "\n"
              "Flags:\n"
              "      --dry                Only print it\n"
              "  -h, --help               help for app\n"
              "      --iss iss            JWT iss claim; must match `issuer`\n"
              "  -m, --mode speed-class   Pick a speed-class value (default \"fast\")\n"
              "      --n many             How many\n"
              "      --note string        A lone ` back-quote stays\n");
}

}  // namespace
}  // namespace zelkora::command
