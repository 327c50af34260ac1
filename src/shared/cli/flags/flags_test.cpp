/*
 * Tests the shared flags by registering them on a throwaway leaf command and parsing words through
 * Execute. The output-format cases cover accepted and refused values, defaults, completion types
 * and help text. The state cases cover trimming, duplicates, repeated flags, hidden states,
 * partial storage on refusal and defaults. Completion cases check the fixed tables and the debug
 * log written when a completion cannot be registered.
 */
#include "shared/cli/flags/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/log/log.hpp"
#include "lib/quote/quote.hpp"

namespace zelkora::flags {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// A command with a run function that does nothing, so that Execute only parses.
std::unique_ptr<command::Command> newLeaf() {
    auto cmd = std::make_unique<command::Command>("leaf");
    // The run function returns a null error, so any error Execute gives back comes from parsing
    // the flags.
    cmd->Run = [](command::Command&, const Strings&) -> Err { return nullptr; };
    return cmd;
}

// Both output and error streams go into one string writer that is then discarded, so a failed
// parse prints nothing during the test; only Execute's error is returned.
Err run(command::Command& cmd, const Strings& words) {
    outstream::StringWriter out;
    cmd.SetOut(out);
    cmd.SetErr(out);
    return cmd.Execute(context::Context::Background(), words);
}

// --- Output flags ------------------------------------------------------------------------------

struct FormatCase {
    // True selects AddSingleOutputFlags and its list with the empty value; false selects
    // AddOutputFlags.
    bool single;
    std::string value;
    std::string wantError;  // empty: accepted
    // The hint expected on the coded error; for refusals, its text after "Choose one of: " is also
    // the expected "allowed_values" detail.
    std::string wantHint;
};

TEST(OutputFlags, FormatValuesAcceptedAndRefused) {
    // Case matters, so "JSON" and "Yaml" are refused. The single list starts with the empty value,
    // so "" is accepted there but refused for lists. The same leading empty value makes those
    // messages read "must be one of: , json, yaml".
    const FormatCase cases[] = {
        {false, "table", "", ""},
        {false, "json", "", ""},
        {false, "yaml", "", ""},
        {false, "csv", "", ""},
        {false, "JSON", R"(invalid value "JSON", must be one of: table, json, yaml, csv)",
         "Choose one of: table, json, yaml, csv"},
        {false, "", R"(invalid value "", must be one of: table, json, yaml, csv)",
         "Choose one of: table, json, yaml, csv"},
        {true, "", "", ""},
        {true, "json", "", ""},
        {true, "yaml", "", ""},
        {true, "csv", R"(invalid value "csv", must be one of: , json, yaml)",
         "Choose one of: , json, yaml"},
        {true, "Yaml", R"(invalid value "Yaml", must be one of: , json, yaml)",
         "Choose one of: , json, yaml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.single ? "single " : "list ") + c.value);
        auto cmd = newLeaf();
        printer::Options opts;
        if (c.single) {
            AddSingleOutputFlags(*cmd, opts);
        } else {
            AddOutputFlags(*cmd, opts);
        }
        // An accepted value before the tested one shows whether a refusal keeps the target.
        Err err = run(*cmd, {"--format", "yaml", "--format=" + c.value});
        // An empty wantError means the second --format must replace "yaml" with the tested value.
        if (c.wantError.empty()) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
            EXPECT_EQ(opts.Format, c.value);
            continue;
        }
        ASSERT_NE(err, nullptr);
        // The earlier "yaml" is still there because EnumValue::Set leaves the target alone when it
        // refuses a text.
        EXPECT_EQ(opts.Format, "yaml");
        // The framework's own wrapping stays in front; the coded error is in the chain.
        EXPECT_EQ(errors::Text(err), "invalid argument " + text::Quote(c.value) +
                                         " for \"-f, --format\" flag: " + c.wantError);
        // FindCoded reaches the coded error under the framework's wrapping, so its own text has no
        // "invalid argument" prefix.
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(coded->Text(), c.wantError);
        EXPECT_EQ(coded->Code, errors::code::BadRequest);
        EXPECT_EQ(coded->HTTPStatus, 400);
        EXPECT_EQ(coded->Component, "CLIFlags");
        EXPECT_EQ(coded->Hint, c.wantHint);
        EXPECT_EQ(coded->details.at("provided_value"), c.value);
        // The joined list, e.g. "table, json, yaml, csv", is the hint with its prefix cut off.
        EXPECT_EQ(coded->details.at("allowed_values"),
                  c.wantHint.substr(std::string("Choose one of: ").size()));
    }
}

// Registration alone stores "table" in the options before any parse. --pretty is absent because
// only the single-object set adds it.
TEST(OutputFlags, ListFlagsFillTheOptions) {
    auto cmd = newLeaf();
    printer::Options opts;
    AddOutputFlags(*cmd, opts);
    EXPECT_EQ(opts.Format, "table");
    const command::Flag* format = cmd->Flags().Lookup("format");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->DefValue, "table");
    EXPECT_EQ(format->Value->Type(), "{table|json|yaml|csv}");
    EXPECT_EQ(cmd->Flags().Lookup("pretty"), nullptr);

    // The short forms -f and -w and the value-less booleans all parse in one command line.
    ASSERT_EQ(run(*cmd, {"-f", "csv", "--no-header", "--no-style", "-w"}), nullptr);
    EXPECT_EQ(opts.Format, "csv");
    EXPECT_TRUE(opts.NoHeader);
    EXPECT_TRUE(opts.NoStyle);
    EXPECT_TRUE(opts.Wide);
    EXPECT_FALSE(opts.Pretty);
    // Help shows the value type from Type() and the default text taken at registration.
    EXPECT_THAT(cmd->HelpText(), HasSubstr("-f, --format {table|json|yaml|csv}   Output format "
                                           "(default table)"));
}

TEST(OutputFlags, SingleFlagsFillTheOptions) {
    auto cmd = newLeaf();
    printer::Options opts;
    opts.Format = "json";  // the registration stores the default unchecked
    AddSingleOutputFlags(*cmd, opts);
    // The preset "json" was overwritten by the empty default, because EnumVarP stores `def`
    // without checking it or keeping what the target held.
    EXPECT_EQ(opts.Format, "");
    const command::Flag* format = cmd->Flags().Lookup("format");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Value->Type(), "{|json|yaml}");
    // --no-header and --wide belong only to list commands.
    EXPECT_EQ(cmd->Flags().Lookup("no-header"), nullptr);
    EXPECT_EQ(cmd->Flags().Lookup("wide"), nullptr);

    ASSERT_EQ(run(*cmd, {"-f", "json", "--pretty", "--no-style"}), nullptr);
    EXPECT_EQ(opts.Format, "json");
    EXPECT_TRUE(opts.Pretty);
    EXPECT_TRUE(opts.NoStyle);
}

// --- State flags -------------------------------------------------------------------------------

enum class Kind { Job, Execution, Node };

// Registers a --state filter of the chosen kind with no shorthand. Node falls out of the switch to
// the final return, so every kind yields a flag.
command::Flag& registerState(Kind kind, command::Command& cmd, Strings* target,
                             const Strings& defaults = {}) {
    switch (kind) {
        case Kind::Job:
            return JobStateSliceVar(cmd.Flags(), target, "state", defaults, "Filter by job state");
        case Kind::Execution:
            return ExecutionStateSliceVar(cmd.Flags(), target, "state", defaults,
                                          "Filter by execution state");
        case Kind::Node:
            break;
    }
    return NodeConnectionStateSliceVar(cmd.Flags(), target, "state", defaults,
                                       "Filter by node connection state");
}

// The allowed lists as errors name them; hidden states such as "lost" for executions parse but are
// left out here.
const Strings kJobStates{"pending", "queued", "running", "completed", "failed", "stopped"};
const Strings kExecutionStates{"pending",   "starting", "validating", "running", "degraded",
                               "completed", "failed",   "stopping",   "stopped"};

struct StateCase {
    Kind kind;
    Strings words;
    Strings want;           // the target after the parse
    std::string wantValue;  // the refused value as named in the error; empty: accepted
};

TEST(StateFlags, ParsesCommaSeparatedParts) {
    // Blank parts between commas are skipped, duplicates are kept, and repeated flags append. A
    // refused part stops the parse but keeps the parts before it: "running,bogus,failed" leaves
    // only "running". "lost" is refused for jobs but accepted for executions as a hidden state,
    // and node parts are trimmed, as with " lost ".
    const StateCase cases[] = {
        {Kind::Job, {"--state", "running, \t ,failed"}, {"running", "failed"}, ""},
        {Kind::Job, {"--state", "running,running"}, {"running", "running"}, ""},
        {Kind::Job,
         {"--state", "running,failed", "--state", "pending"},
         {"running", "failed", "pending"},
         ""},
        {Kind::Job, {"--state", ""}, {}, ""},
        {Kind::Job, {"--state", "running,bogus,failed"}, {"running"}, "job state 'bogus'"},
        {Kind::Job, {"--state", "lost"}, {}, "job state 'lost'"},
        {Kind::Execution, {"--state", "lost,stopping"}, {"lost", "stopping"}, ""},
        {Kind::Execution, {"--state", "Running"}, {}, "execution state 'Running'"},
        {Kind::Node, {"--state", " lost ", "--state=connected"}, {"lost", "connected"}, ""},
        {Kind::Node, {"--state", "running"}, {}, "node connection state 'running'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        auto cmd = newLeaf();
        Strings states;
        registerState(c.kind, *cmd, &states);
        Err err = run(*cmd, c.words);
        // Checked before the error branch, because a refused value still leaves the earlier parts
        // stored.
        EXPECT_EQ(states, c.want);
        if (c.wantValue.empty()) {
            EXPECT_EQ(err, nullptr) << errors::Text(err);
            continue;
        }
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(coded->Code, errors::code::BadRequest);
        EXPECT_EQ(coded->Component, "CLIFlags");
        EXPECT_EQ(coded->details.at("provided_value"), c.wantValue);
        // The list expected in the message for each kind; the node list is written out here
        // because the tests keep no constant for it.
        const Strings& allowed = c.kind == Kind::Job ? kJobStates
                                 : c.kind == Kind::Execution
                                     ? kExecutionStates
                                     : Strings{"disconnected", "connected", "lost"};
        std::string joined = fmt::format("{}", fmt::join(allowed, ", "));
        // The provided value carries its state type, e.g. "job state 'bogus'", and the message
        // quotes that whole labelled text.
        EXPECT_EQ(coded->Text(),
                  "invalid value " + text::Quote(c.wantValue) + ", must be one of: " + joined);
        EXPECT_EQ(coded->Hint, "Choose one of: " + joined);
    }
}

TEST(StateFlags, ValueAccessorsAndReplace) {
    auto cmd = newLeaf();
    Strings states{"stale"};
    command::Flag& flag = registerState(Kind::Execution, *cmd, &states);
    auto* value = dynamic_cast<StateSliceValue*>(flag.Value.get());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(flag.DefValue, "stale");  // the text at registration, before any defaults
    EXPECT_EQ(value->Type(), "execution state");
    EXPECT_EQ(value->Allowed(), kExecutionStates);  // "lost" is accepted but not named

    // Replace clears the target first, so "stale" is gone and the hidden "lost" is kept.
    EXPECT_EQ(value->Replace({"running", "lost"}), nullptr);
    EXPECT_THAT(value->GetSlice(), ElementsAre("running", "lost"));
    // String joins the parts with bare commas, the same form Set splits.
    EXPECT_EQ(value->String(), "running,lost");

    // Replace stores "failed", stops at "bogus" and returns its error, so "stopped" is never
    // reached and the target stays partly filled.
    Err err = value->Replace({"failed", "bogus", "stopped"});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::FindCoded(err)->details.at("provided_value"), "execution state 'bogus'");
    EXPECT_THAT(states, ElementsAre("failed"));

    // A value with no target reports an empty slice and empty text instead of touching a null
    // pointer.
    StateSliceValue unbound(nullptr, {"a"}, {}, "thing");
    EXPECT_TRUE(unbound.GetSlice().empty());
    EXPECT_EQ(unbound.String(), "");
}

TEST(StateFlags, DefaultsFillTheTargetAndFailuresAreIgnored) {
    auto cmd = newLeaf();
    Strings states;
    // The defaults run through Replace, which stops at "nope", and the error is dropped, so only
    // "running" stays. DefValue is "" because it reflects the target at registration, before the
    // defaults apply.
    command::Flag& flag = registerState(Kind::Job, *cmd, &states, {"running", "nope", "failed"});
    EXPECT_EQ(flag.DefValue, "");
    EXPECT_THAT(states, ElementsAre("running"));
    // State filters never get a short form.
    EXPECT_EQ(flag.Shorthand, "");
    EXPECT_EQ(flag.Usage, "Filter by job state");
}

// --- Completion -----------------------------------------------------------------------------

struct CompletionCase {
    std::string name;
    // Registers the flag named "format" whose completion the case checks; the list sets use the
    // options, the state sets ignore them.
    std::function<void(command::Command&, printer::Options&)> setup;
    Strings want;
};

TEST(Completion, OffersTheFixedTables) {
    const CompletionCase cases[] = {
        {"list format",
         [](command::Command& c, printer::Options& opts) { AddOutputFlags(c, opts); },
         {"table", "json", "yaml", "csv"}},
        {"single format",
         [](command::Command& c, printer::Options& opts) { AddSingleOutputFlags(c, opts); },
         {"", "json", "yaml"}},
        {"job states",
         [](command::Command& c, printer::Options&) {
             // A plain string flag with a null target is enough, because the state completion only
             // needs a flag of that name to attach to.
             c.Flags().StringVar(nullptr, "format", "", "", "");
             RegisterJobStateCompletion(c, "format");
         },
         {"pending\tJob created but not deployed", "queued\tJob evaluated but no nodes available",
          "running\tJob has active executions", "completed\tJob finished successfully",
          "failed\tJob failed", "stopped\tJob stopped by user"}},
        {"execution states",
         [](command::Command& c, printer::Options&) {
             c.Flags().StringVar(nullptr, "format", "", "", "");
             RegisterExecutionStateCompletion(c, "format");
         },
         {"pending\tScheduled but not started", "starting\tBeing initialized",
          "validating\tRunning but not yet validated", "running\tActively running",
          "degraded\tError occurred, will retry", "completed\tSuccessfully completed",
          "failed\tFailed to run", "stopping\tIn the process of stopping",
          "stopped\tTerminated by user or system"}},
        {"node connection states",
         [](command::Command& c, printer::Options&) {
             c.Flags().StringVar(nullptr, "format", "", "", "");
             RegisterNodeConnectionStateCompletion(c, "format");
         },
         {"disconnected\tNot receiving heartbeats", "connected\tActively heartbeating",
          "lost\tExtended timeout without heartbeats"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cmd = newLeaf();
        printer::Options opts;
        c.setup(*cmd, opts);
        const command::Flag* flag = cmd->Flags().Lookup("format");
        ASSERT_NE(flag, nullptr);
        ASSERT_TRUE(flag->Completion);
        // Whatever has been typed, the whole table is offered.
        for (std::string typed : {"", "zz"}) {
            command::Completions got = flag->Completion(*cmd, {}, typed);
            EXPECT_THAT(got.entries, ElementsAreArray(c.want));
            // NoFileComp keeps the shell from offering file names next to the table.
            EXPECT_EQ(got.directive, command::Directive::NoFileComp);
        }
    }
}

// Collects log output in memory so the test can search what the debug logger wrote.
class StringSink final : public log::Sink {
public:
    errors::Err Write(std::string_view bytes) override {
        text.append(bytes);
        return nullptr;
    }
    std::string text;
};

TEST(Completion, RegistrationFailureIsLoggedAtDebugLevel) {
    // The default logger is saved and put back so the debug-level logger set here does not carry
    // into other tests.
    log::Logger saved = log::Default();
    auto sink = std::make_shared<StringSink>();
    log::SetDefault(
        log::New({log::WithLevelValue(log::Level::Debug), log::WithFormatValue("minimal"),
                  log::WithNoColor(true), log::WithOutput(sink)}));

    auto cmd = newLeaf();
    RegisterNodeConnectionStateCompletion(*cmd, "state");  // no such flag
    Strings states;
    registerState(Kind::Execution, *cmd, &states);
    RegisterExecutionStateCompletion(*cmd, "state");
    RegisterExecutionStateCompletion(*cmd, "state");  // a second completion for the flag
    // Restored before the assertions, since the ASSERT below would return early and leave the test
    // logger installed.
    log::SetDefault(saved);

    EXPECT_THAT(sink->text, HasSubstr("Flag completion registration failed"));
    // The minimal format greys its keys whatever the output.
    EXPECT_THAT(sink->text, HasSubstr("flag=\x1b[0mnode_connection_state"));
    EXPECT_THAT(sink->text, HasSubstr("flag=\x1b[0mexecution_state"));
    // The cause is logged with the message: the first registration ran before any --state flag
    // existed.
    EXPECT_THAT(sink->text, HasSubstr("flag --state is not defined"));
    // The flag keeps working with the completion that did register.
    ASSERT_TRUE(cmd->Flags().Lookup("state")->Completion);
    // "lost" is a hidden execution state, so it parses though the error list and completions never
    // name it.
    EXPECT_EQ(run(*cmd, {"--state", "lost"}), nullptr);
    EXPECT_THAT(states, ElementsAre("lost"));
}

}  // namespace
}  // namespace zelkora::flags
