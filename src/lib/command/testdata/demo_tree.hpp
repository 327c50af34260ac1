/*
 * Builds the command tree that the completion tests and the demo program share: a root with
 * persistent flags and a pre-run hook, a job group with describe and history, a deploy command and
 * a hidden secret command. The completion function of describe returns entries that hold shell
 * syntax, blanks and control characters. It also reports the parsed namespace flag and the
 * endpoint that the hook stored, so tests can check quoting, flag parsing and whether the hook ran
 * first. The flag values of describe land in a DemoOptions that a caller may pass in and inspect
 * after a run.
 */
#pragma once

// The command tree of the tests and of the small program that the completion scripts call.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::command::testing {

// A flag value from a fixed list; anything else fails with a coded BAD_REQUEST error.
class ChoiceValue final : public Value {
public:
    // The target is not owned and must outlive this value.
    ChoiceValue(std::string* target, std::vector<std::string> allowed)
        : target_(target), allowed_(std::move(allowed)) {}
    Result<void> Set(std::string_view text) override {
        // Matching is exact and case-sensitive: with the allowed values {table, json}, the text
        // "json" sets the target and "JSON" fails.
        for (const auto& a : allowed_) {
            if (a == text) {
                *target_ = a;
                return {};
            }
        }
        // On failure the target keeps its previous value.
        return Fail(errors::BadRequestf("invalid value \"{}\"", text)->WithComponent("Flags"));
    }
    std::string String() const override { return *target_; }
    // The type lists the choices, for example {table|json}; the doubled braces are literal braces
    // in the format string.
    std::string Type() const override { return fmt::format("{{{}}}", fmt::join(allowed_, "|")); }

private:
    std::string* target_;
    std::vector<std::string> allowed_;
};

struct DemoOptions {
    std::string format = "table";
    std::string namespace_;
};

// `marker` is a path that a completion entry names inside "$(touch ...)": the file appears
// only if something evaluates the entry.
inline std::unique_ptr<Command> NewDemoRoot(
    const std::string& marker,
    std::shared_ptr<DemoOptions> opts = std::make_shared<DemoOptions>()) {
    auto root = std::make_unique<Command>("command_demo", "A program over the test tree");
    // Both flags have a null target, so their values are read back by name, as the hook does with
    // GetString.
    root->PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Verbose output");
    root->PersistentFlags().StringVar(nullptr, "endpoint", "e", "", "Endpoint URL");
    // Keeps the endpoint that the hook saw, so tests can tell whether a flag reached it.
    root->PersistentPreRun = [](Command& cmd, const std::vector<std::string>&) -> Err {
        // When the lookup gives no value, "?" is stored instead.
        auto endpoint = cmd.GetString("endpoint");
        // The command's context is replaced by a child that carries the endpoint, which the
        // completion function below reads with ValueAs<std::string>("endpoint").
        cmd.SetContext(cmd.Context().WithValue(
            "endpoint", std::make_shared<std::string>(endpoint.value_or("?"))));
        return nullptr;
    };

    auto job = std::make_unique<Command>("job", "Manage jobs");
    job->Aliases = {"jobs"};

    auto describe = std::make_unique<Command>("describe JOB", "Show one job");
    // Run indexes args[0] and relies on this check to have exactly one argument.
    describe->Args = ExactArgs(1);
    describe->Flags().StringVar(&opts->namespace_, "namespace", "n", "", "Namespace of the job");
    describe->Flags().Var(
        std::make_unique<ChoiceValue>(&opts->format, std::vector<std::string>{"table", "json"}),
        "format", "f", "Output format");
    (void)describe->RegisterFlagCompletion("format", [](Command&, const std::vector<std::string>&,
                                                        std::string_view) {
        // Each entry is a value, a tab and a description.
        return Completions{{"json\tJSON document", "table\tAligned table"}, Directive::NoFileComp};
    });
    describe->ValidArgsFunction = [marker](Command& cmd, const std::vector<std::string>& args,
                                           std::string_view) {
        Completions out{{}, Directive::NoFileComp};
        // Only the first positional argument is completed: once a job name is given, the list is
        // empty and file completion stays off.
        if (!args.empty()) return out;
        // The entries hold command substitution, a blank, an escape byte and a bell, so tests can
        // see how the scripts quote or filter them.
        out.entries = {
            "web-1\tWeb server (running)",
            "$(touch " + marker + ")\tA name that must never run",
            "spaced name\tHas a blank",
            "bad\x1b[31mname\tAn escape in the value",
            "quiet\tA bell\a in the description",
        };
        // Shows the parsed --namespace, so a test can tell whether flags typed before the cursor
        // were parsed during completion.
        if (auto ns = cmd.GetString("namespace"); ns && !ns->empty()) {
            out.entries.push_back("ns=" + *ns);
        }
        // Present only if the persistent pre-run hook ran before completion and stored the
        // endpoint.
        if (auto seen = cmd.Context().ValueAs<std::string>("endpoint")) {
            out.entries.push_back("hook-endpoint=" + *seen);
        }
        // Completion output must not reach standard output.
        (void)cmd.Println("stray output");
        return out;
    };
    describe->Run = [opts](Command& cmd, const std::vector<std::string>& args) -> Err {
        return cmd.Printf("job {} in \"{}\" as {}\n", args[0], opts->namespace_, opts->format);
    };
    job->AddCommand(std::move(describe));

    auto history = std::make_unique<Command>("history JOB", "Show job history");
    history->Args = ExactArgs(1);
    // This flag has the same long and short names as the root's persistent verbose flag.
    history->Flags().BoolVar(nullptr, "verbose", "v", false, "Show sequence numbers");
    history->Run = [](Command& cmd, const std::vector<std::string>& args) -> Err {
        return cmd.Printf("history of {} verbose={}\n", args[0], cmd.GetBool("verbose").value());
    };
    job->AddCommand(std::move(history));
    root->AddCommand(std::move(job));

    auto deploy = std::make_unique<Command>("deploy FILE", "Deploy a job file");
    deploy->Args = ExactArgs(1);
    deploy->Run = [](Command& cmd, const std::vector<std::string>& args) -> Err {
        return cmd.Printf("deployed {}\n", args[0]);
    };
    root->AddCommand(std::move(deploy));

    auto secret = std::make_unique<Command>("secret", "Hidden tools");
    // The command is hidden, but it can still be run by name and prints "secret".
    secret->Hidden = true;
    secret->Run = [](Command& cmd, const std::vector<std::string>&) -> Err {
        return cmd.Println("secret");
    };
    root->AddCommand(std::move(secret));
    return root;
}

}  // namespace zelkora::command::testing
