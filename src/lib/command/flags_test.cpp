/*
 * Exercises flag parsing end to end through a small command tree. newApp builds an "app" root with
 * two persistent flags and a "run" child whose local flags and Run callback all write into one
 * Seen record. Each case builds a fresh tree, passes its words to RunTree and then inspects that
 * record, the returned error or the command's flag queries. Table-driven tests cover accepted
 * spellings, rejected input and its message, Changed and typed reads after a run, local flags
 * shadowing persistent ones, a custom value's coded error, and definition mistakes that only
 * surface when the tree runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/command/command.hpp"
#include "lib/command/testdata/demo_tree.hpp"
#include "lib/command/testdata/harness.hpp"

namespace zelkora::command {
namespace {

using namespace std::chrono_literals;
using testing::RunTree;

// What one run of "app run ..." left in the flags.
struct Seen {
    bool verbose = false;
    std::string endpoint;
    // Starts equal to the --name default, so the "--" case can expect "anon" whether or not
    // defining the flag writes its default.
    std::string name = "anon";
    int64_t count = 0;
    uint64_t big = 0;
    std::chrono::nanoseconds wait{0};
    std::vector<std::string> tags;
    std::vector<std::string> ids;
    bool keep = false;
    bool all = false;
    // args and ran are written only by run's callback, so ran stays false whenever parsing fails
    // before Run.
    std::vector<std::string> args;
    bool ran = false;
};

// The flag targets point into s and the Run lambda captures s by reference, so s must outlive the
// returned tree; every test builds a fresh Seen and tree so no value carries over between cases.
std::unique_ptr<Command> newApp(Seen& s) {
    auto root = std::make_unique<Command>("app");
    // Persistent flags on the root are also accepted by "run", before or after the subcommand
    // word, as the Forms cases show.
    root->PersistentFlags().BoolVar(&s.verbose, "verbose", "v", false, "Verbose");
    root->PersistentFlags().StringVar(&s.endpoint, "endpoint", "e", "", "Endpoint");
    // The error texts below call this command "app run", so only the first word of the use string
    // serves as its name.
    auto run = std::make_unique<Command>("run [ARGS]");
    auto& f = run->Flags();
    f.StringVar(&s.name, "name", "n", "anon", "Name");
    f.IntVar(&s.count, "count", "c", 0, "Count");
    // No shorthand, so the error texts name this flag as "--big" alone instead of in the "-c,
    // --count" form.
    f.Uint64Var(&s.big, "big", "", 0, "Big");
    f.DurationVar(&s.wait, "wait", "w", 0ns, "Wait");
    // A slice flag whose default is dropped by the first occurrence on the line; its DefValue
    // renders as "[default]".
    f.StringSliceVar(&s.tags, "tag", "t", {"default"}, "Tags");
    // The array kind keeps each value whole, commas included, unlike the slice kind above.
    f.StringArrayVar(&s.ids, "id", "", {}, "IDs");
    f.BoolVar(&s.keep, "keep", "k", false, "Keep");
    f.BoolVar(&s.all, "all", "a", false, "All");
    run->Run = [&s](Command&, const std::vector<std::string>& args) -> Err {
        s.args = args;
        s.ran = true;
        // A null Err reports success.
        return nullptr;
    };
    root->AddCommand(std::move(run));
    return root;
}

using Words = std::vector<std::string>;

TEST(FlagParsing, Forms) {
    struct Case {
        Words words;
        // A plain function pointer: the captureless lambdas in the table convert to it.
        void (*check)(const Seen&);
    };
    const Case cases[] = {
        {{"run", "--name=x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        {{"run", "--name", "x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        {{"run", "--name", "-dash"}, [](const Seen& s) { EXPECT_EQ(s.name, "-dash"); }},
        {{"run", "--name="}, [](const Seen& s) { EXPECT_EQ(s.name, ""); }},
        {{"run", "-nx"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        {{"run", "-n", "x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        {{"run", "-n=x"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        {{"run", "-ka"},
         [](const Seen& s) {
             EXPECT_TRUE(s.keep);
             EXPECT_TRUE(s.all);
         }},
        {{"run", "-kanx"},
         [](const Seen& s) {
             // k and a are booleans and take no value, so the cluster's parse continues to n,
             // which takes the remaining "x" as its value.
             EXPECT_TRUE(s.keep && s.all);
             EXPECT_EQ(s.name, "x");
         }},
        {{"run", "-kan", "x"},
         [](const Seen& s) {
             // Here n ends the cluster, so its value is the next word.
             EXPECT_TRUE(s.keep && s.all);
             EXPECT_EQ(s.name, "x");
         }},
        {{"run", "-k", "--keep=false"}, [](const Seen& s) { EXPECT_FALSE(s.keep); }},
        {{"run", "-k=0"}, [](const Seen& s) { EXPECT_FALSE(s.keep); }},
        // Persistent flags before or after the subcommand; a value before it is skipped.
        {{"-v", "run"}, [](const Seen& s) { EXPECT_TRUE(s.verbose); }},
        {{"run", "-v"}, [](const Seen& s) { EXPECT_TRUE(s.verbose); }},
        {{"-e", "http://h", "run"}, [](const Seen& s) { EXPECT_EQ(s.endpoint, "http://h"); }},
        {{"--endpoint", "run", "run"}, [](const Seen& s) { EXPECT_EQ(s.endpoint, "run"); }},
        {{"--name", "x", "run"}, [](const Seen& s) { EXPECT_EQ(s.name, "x"); }},
        // Positional arguments around flags; "--" ends the flags; "-" is an argument.
        {{"run", "a", "--name", "x", "b"},
         [](const Seen& s) {
             // Positionals keep their order while the flag between them is removed.
             EXPECT_EQ(s.args, (Words{"a", "b"}));
             EXPECT_EQ(s.name, "x");
         }},
        {{"run", "--", "--name", "x"},
         [](const Seen& s) {
             // After "--" every word is positional, so --name is never parsed and name keeps its
             // initial value.
             EXPECT_EQ(s.args, (Words{"--name", "x"}));
             EXPECT_EQ(s.name, "anon");
         }},
        {{"run", "-"}, [](const Seen& s) { EXPECT_EQ(s.args, (Words{"-"})); }},
        // Integers with base prefixes, signs and limits.
        {{"run", "--count", "0x1f"}, [](const Seen& s) { EXPECT_EQ(s.count, 31); }},
        {{"run", "--count", "0o17"}, [](const Seen& s) { EXPECT_EQ(s.count, 15); }},
        {{"run", "--count", "017"}, [](const Seen& s) { EXPECT_EQ(s.count, 15); }},
        {{"run", "--count", "0b101"}, [](const Seen& s) { EXPECT_EQ(s.count, 5); }},
        {{"run", "--count=-0x10"}, [](const Seen& s) { EXPECT_EQ(s.count, -16); }},
        {{"run", "-c", "-9223372036854775808"},
         [](const Seen& s) { EXPECT_EQ(s.count, INT64_MIN); }},
        {{"run", "--big", "18446744073709551615"},
         [](const Seen& s) { EXPECT_EQ(s.big, UINT64_MAX); }},
        {{"run", "--wait", "1m30s"}, [](const Seen& s) { EXPECT_EQ(s.wait, 90s); }},
        // Lists: the first occurrence replaces the default; commas split only the first kind.
        {{"run"}, [](const Seen& s) { EXPECT_EQ(s.tags, (Words{"default"})); }},
        {{"run", "--tag", "a,b", "-t", "c"},
         [](const Seen& s) {
             // The first --tag replaces the default with "a" and "b" from the comma split, and -t
             // c then appends: three items.
             EXPECT_EQ(s.tags, (Words{"a", "b", "c"}));
         }},
        {{"run", "--tag", ""}, [](const Seen& s) { EXPECT_TRUE(s.tags.empty()); }},
        {{"run", "--id", "a,b", "--id", "c"},
         [](const Seen& s) {
             // Two occurrences give two items; "a,b" is not split.
             EXPECT_EQ(s.ids, (Words{"a,b", "c"}));
         }},
    };
    for (const auto& c : cases) {
        // The printed words label any failure with the case that caused it.
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Seen s;
        auto root = newApp(s);
        auto r = RunTree(*root, c.words);
        // A failed ASSERT returns from the whole test, so the cases after it in the table do not
        // run.
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        // Run is reached only after parsing succeeds, so ran confirms the tree was walked to the
        // end.
        ASSERT_TRUE(s.ran);
        c.check(s);
    }
}

// Each failing case must stop before Run and write nothing to either stream, so the error is only
// returned, not printed.
TEST(FlagParsing, Failures) {
    struct Case {
        Words words;
        std::string message;
    };
    const Case cases[] = {
        {{"run", "--nope"}, "unknown flag \"--nope\" for \"app run\""},
        {{"run", "-kx"}, "unknown shorthand flag \"x\" in \"-kx\" for \"app run\""},
        {{"run", "--=x"}, "bad flag syntax: \"--=x\""},
        {{"run", "--name"}, "flag needs an argument: --name"},
        {{"run", "-kn"}, "flag needs an argument: -n"},
        {{"run", "--count", "abc"},
         "invalid argument \"abc\" for \"-c, --count\" flag: not an integer"},
        {{"run", "--count", "0x"},
         "invalid argument \"0x\" for \"-c, --count\" flag: not an integer"},
        {{"run", "--count", "9223372036854775808"},
         "invalid argument \"9223372036854775808\" for \"-c, --count\" flag: value out of range"},
        {{"run", "--big", "-1"},
         "invalid argument \"-1\" for \"--big\" flag: not an unsigned integer"},
        {{"run", "--big", "18446744073709551616"},
         "invalid argument \"18446744073709551616\" for \"--big\" flag: value out of range"},
        {{"run", "--keep=maybe"},
         "invalid argument \"maybe\" for \"-k, --keep\" flag: not a boolean (use true or false)"},
        {{"run", "--wait", "soon"}, "invalid argument \"soon\" for \"-w, --wait\" flag: "},
        // An unknown flag fails also when the command is never reached by name.
        {{"--nope"}, "unknown flag \"--nope\" for \"app\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Seen s;
        auto root = newApp(s);
        auto r = RunTree(*root, c.words);
        ASSERT_NE(r.error, nullptr);
        // A prefix compare: for "--wait soon" only the text through "flag: " is fixed, and the
        // duration parser's own reason follows it.
        EXPECT_EQ(errors::Text(r.error).substr(0, c.message.size()), c.message);
        EXPECT_FALSE(s.ran);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// Changed reports that a flag appeared on the line, not that its value differs from the default:
// count 0 and name anon equal their defaults yet count as changed.
TEST(FlagParsing, ChangedEvenWhenSetToTheDefault) {
    Seen s;
    auto root = newApp(s);
    ASSERT_EQ(RunTree(*root, {"run", "--count", "0", "--name=anon", "-v"}).error, nullptr);
    Command& run = *root->Commands()[0];
    EXPECT_TRUE(run.Changed("count"));
    EXPECT_TRUE(run.Changed("name"));
    // A persistent flag of the root given on the line is seen as changed through the child.
    EXPECT_TRUE(run.Changed("verbose"));  // inherited
    EXPECT_FALSE(run.Changed("keep"));
    EXPECT_FALSE(run.Changed("endpoint"));
    // An unknown name reports false rather than an error.
    EXPECT_FALSE(run.Changed("no-such-flag"));
    // DefValue holds the default as text; a list default is shown in brackets.
    EXPECT_EQ(run.LookupFlag("count")->DefValue, "0");
    EXPECT_EQ(run.LookupFlag("tag")->DefValue, "[default]");
}

// A local flag that reuses a persistent flag's name or shorthand takes it over for its own command
// only: the root's variable is not touched and help lists just the local one.
TEST(FlagParsing, LocalFlagShadowsPersistentByNameAndShorthand) {
    auto root = std::make_unique<Command>("app");
    bool root_verbose = false;
    std::string root_endpoint;
    root->PersistentFlags().BoolVar(&root_verbose, "verbose", "v", false, "Verbose");
    root->PersistentFlags().StringVar(&root_endpoint, "endpoint", "e", "", "Endpoint");
    bool hook_verbose = false;
    // Defined on the root but called with the selected command, so the lookup below resolves
    // against that command's flags.
    root->PersistentPreRun = [&](Command& cmd, const std::vector<std::string>&) -> Err {
        // In "history" this reads the local verbose, which is why hook_verbose turns true while
        // root_verbose stays false.
        hook_verbose = cmd.GetBool("verbose").value();
        return nullptr;
    };

    auto history = std::make_unique<Command>("history");
    bool local_verbose = false;
    history->Flags().BoolVar(&local_verbose, "verbose", "v", false, "Sequence numbers");
    history->Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    root->AddCommand(std::move(history));

    auto save = std::make_unique<Command>("save");
    std::string local_endpoint;
    std::string env;
    save->Flags().StringVar(&local_endpoint, "endpoint", "", "", "Endpoint to save");
    // Shorthand -e belongs to the root's --endpoint; here the local --env takes it.
    save->Flags().StringVar(&env, "env", "e", "", "Environment");  // takes -e
    save->Run = [](Command&, const std::vector<std::string>&) -> Err { return nullptr; };
    root->AddCommand(std::move(save));

    ASSERT_EQ(RunTree(*root, {"history", "-v"}).error, nullptr);
    EXPECT_TRUE(local_verbose);
    EXPECT_FALSE(root_verbose);
    EXPECT_TRUE(hook_verbose);  // the hook reads the selected command's flag

    // Even before the subcommand word, -v reaches the local flag of the command finally selected,
    // never the root's.
    ASSERT_EQ(RunTree(*root, {"-v", "history"}).error, nullptr);
    EXPECT_FALSE(root_verbose);

    ASSERT_EQ(RunTree(*root, {"save", "--endpoint", "http://x", "-e", "prod"}).error, nullptr);
    EXPECT_EQ(local_endpoint, "http://x");
    EXPECT_EQ(env, "prod");
    EXPECT_EQ(root_endpoint, "");
    // The root's own flag set never saw --endpoint.
    EXPECT_FALSE(root->Changed("endpoint"));

    // Shown once in help, the local flag in "Flags:" and the root's nowhere.
    std::string help = root->Commands()[1]->HelpText();
    // Under "Flags:" the local definitions appear with aligned descriptions.
    EXPECT_NE(help.find("  -e, --env string        Environment"), std::string::npos) << help;
    EXPECT_NE(help.find("      --endpoint string   Endpoint to save"), std::string::npos) << help;
    // The shadowed root --endpoint is left out of "Global Flags:".
    EXPECT_EQ(help.find("Global Flags:\n      --endpoint"), std::string::npos) << help;
}

TEST(FlagParsing, CustomValueFailureKeepsTheCodedCause) {
    auto root = testing::NewDemoRoot("/nonexistent");
    // The --format value is rejected in this spelling; the flag error wraps the custom value's own
    // error.
    auto r = RunTree(*root, {"job", "describe", "web-1", "--format", "JSON"});
    ASSERT_NE(r.error, nullptr);
    EXPECT_EQ(errors::Text(r.error),
              "invalid argument \"JSON\" for \"-f, --format\" flag: invalid value \"JSON\"");
    // FindCoded reaches past the flag wrapper to the coded cause, which carries BadRequest and the
    // "Flags" component.
    auto coded = errors::FindCoded(r.error);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::BadRequest);
    EXPECT_EQ(coded->Component, "Flags");
    EXPECT_EQ(r.out, "");
}

// After a run, the Get accessors read values back by flag name and check the stored kind.
TEST(FlagParsing, TypedReadsByName) {
    Seen s;
    auto root = newApp(s);
    ASSERT_EQ(RunTree(*root, {"run", "-c", "7", "-w", "2s", "-t", "x,y"}).error, nullptr);
    Command& run = *root->Commands()[0];
    EXPECT_EQ(run.GetInt("count").value(), 7);
    EXPECT_EQ(run.GetDuration("wait").value(), 2s);
    EXPECT_EQ(run.GetStringSlice("tag").value(), (Words{"x", "y"}));
    // The inherited --endpoint, never given, reads back its empty default.
    EXPECT_EQ(run.GetString("endpoint").value(), "");
    // Asking for a different kind fails rather than converting.
    EXPECT_EQ(errors::Text(run.GetString("count").error()),
              "flag --count is of type int, not string");
    EXPECT_EQ(errors::Text(run.GetBool("nope").error()),
              "flag --nope is not defined for \"app run\"");
}

// Bad definitions do not fail when made; they become the run's error, and the root's Run is never
// called.
TEST(FlagDefinitions, MistakesFailTheRun) {
    struct Case {
        void (*define)(FlagSet&);
        std::string message;
    };
    const Case cases[] = {
        {[](FlagSet& f) {
             f.BoolVar(nullptr, "x", "", false, "");
             // The same long name a second time.
             f.BoolVar(nullptr, "x", "", false, "");
         },
         "command \"app\": flag --x is defined twice"},
        {[](FlagSet& f) {
             f.BoolVar(nullptr, "x", "q", false, "");
             // Distinct names sharing shorthand q: the second definition is the one named in the
             // message.
             f.BoolVar(nullptr, "y", "q", false, "");
         },
         "command \"app\": flag --y: shorthand -q is already used by --x"},
        {[](FlagSet& f) { f.BoolVar(nullptr, "x", "qq", false, ""); },
         "command \"app\": flag --x: shorthand \"qq\" is not one letter or digit"},
        {[](FlagSet& f) { f.BoolVar(nullptr, "a=b", "", false, ""); },
         "command \"app\": flag name \"a=b\" is not valid"},
    };
    for (const auto& c : cases) {
        Command root("app");
        bool ran = false;
        root.Run = [&](Command&, const std::vector<std::string>&) -> Err {
            ran = true;
            return nullptr;
        };
        c.define(root.Flags());
        // No words: the root itself is the command to run, so its own flag set is checked here.
        auto r = RunTree(root, {});
        // Exact match, with the command's name in front.
        EXPECT_EQ(errors::Text(r.error), c.message);
        EXPECT_FALSE(ran);
    }
}

}  // namespace
}  // namespace zelkora::command
