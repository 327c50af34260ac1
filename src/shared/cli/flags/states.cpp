/*
 * Implements repeatable, comma-separated state filters for jobs, executions and node connections.
 * Each kind is a static table with a type label, the states named in errors, hidden states that
 * parse but are never offered, and tab-separated completion entries. StateSliceValue::Set splits,
 * trims and checks each part, then appends it to the caller's vector. stateSliceVar registers the
 * value and applies defaults through Replace. registerFixedCompletion attaches a table whose
 * completion ignores what was typed.
 */
#include "shared/cli/flags/states.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "lib/log/log.hpp"
#include "lib/text/strings.hpp"
#include "shared/cli/flags/errors.hpp"

namespace zelkora::flags {

namespace {

// One filter kind. Its type label prefixes refused values in errors, e.g. "job state 'x'".
struct StateKind {
    std::string stateType;
    // The states listed in errors and hints.
    std::vector<std::string> allowed;
    // States also accepted by Set but left out of errors and completions.
    std::vector<std::string> hidden;
    // Entries of the form "value\tdescription", offered whole as completions.
    std::vector<std::string> completions;
};

const StateKind& jobStates() {
    static const StateKind kind{
        "job state",
        {"pending", "queued", "running", "completed", "failed", "stopped"},
        // Accepted so that soft-deleted jobs can be listed; not offered or named.
        {"deleted"},
        {
            "pending\tJob created but not deployed",
            "queued\tJob evaluated but no nodes available",
            "running\tJob has active executions",
            "completed\tJob finished successfully",
            "failed\tJob failed",
            "stopped\tJob stopped by user",
        },
    };
    return kind;
}

const StateKind& executionStates() {
    static const StateKind kind{
        "execution state",
        {"pending", "starting", "validating", "running", "degraded", "completed", "failed",
         "stopping", "stopped"},
        {"lost"},
        {
            "pending\tScheduled but not started",
            "starting\tBeing initialized",
            "validating\tRunning but not yet validated",
            "running\tActively running",
            "degraded\tError occurred, will retry",
            "completed\tSuccessfully completed",
            "failed\tFailed to run",
            "stopping\tIn the process of stopping",
            "stopped\tTerminated by user or system",
        },
    };
    return kind;
}

const StateKind& nodeConnectionStates() {
    static const StateKind kind{
        "node connection state",
        {"disconnected", "connected", "lost"},
        // Accepted so that soft-deleted nodes can be listed; not offered or named.
        {"deleted"},
        {
            "disconnected\tNot receiving heartbeats",
            "connected\tActively heartbeating",
            "lost\tExtended timeout without heartbeats",
        },
    };
    return kind;
}

// Linear search; the lists are short fixed tables.
bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

command::Flag& stateSliceVar(const StateKind& kind, command::FlagSet& flags,
                             std::vector<std::string>* target, std::string name,
                             const std::vector<std::string>& defaults, std::string usage) {
    auto value =
        std::make_unique<StateSliceValue>(target, kind.allowed, kind.hidden, kind.stateType);
    // The raw pointer is taken before the unique_ptr moves into the flag set, which then owns the
    // value; the pointer is used only to apply defaults.
    StateSliceValue* v = value.get();
    // Empty shorthand: state filters have only the long name.
    command::Flag& flag = flags.Var(std::move(value), std::move(name), "", std::move(usage));
    // Defaults are applied after registration, so the flag's default text reflects the target as
    // it was before them. A refused default ends Replace at that entry with the earlier ones kept,
    // and its error is discarded.
    if (!defaults.empty()) (void)v->Replace(defaults);
    return flag;
}

}  // namespace

std::vector<std::string> StateSliceValue::GetSlice() const {
    // Returns a copy, or an empty vector when no target is bound.
    return value_ ? *value_ : std::vector<std::string>{};
}

// Clears the target, then passes each entry to Set, so one entry may hold several comma-separated
// states. The first refusal stops it with the target holding only what came before:
// {"failed","bogus","stopped"} leaves {"failed"}.
Err StateSliceValue::Replace(const std::vector<std::string>& list) {
    if (value_) value_->clear();
    for (const auto& s : list) {
        if (auto r = Set(s); !r) return r.error();
    }
    return nullptr;
}

Result<void> StateSliceValue::Set(std::string_view text) {
    // Walks comma-separated pieces. For the last piece find gives npos and substr takes the rest.
    // Example "running, \t ,failed": "running" is stored, " \t " trims to empty and is skipped,
    // then "failed" is stored.
    while (true) {
        auto comma = text.find(',');
        std::string_view part = text::TrimSpace(text.substr(0, comma));
        if (!part.empty()) {
            // Hidden states pass this check, but the error lists only allowed_, so a value like
            // "deleted" never shows up in messages.
            if (!contains(allowed_, part) && !contains(hidden_, part)) {
                // The labelled text, e.g. "job state 'bogus'", becomes the error's
                // "provided_value" detail.
                return Fail(
                    ErrInvalidEnumValue(fmt::format("{} '{}'", stateType_, part), allowed_));
            }
            // Builds a new string from the view; with no target, parts are checked but dropped.
            if (value_) value_->emplace_back(part);
        }
        if (comma == std::string_view::npos) break;
        // Moves past the comma; a trailing comma leaves an empty text that trims to nothing and
        // ends the loop at npos.
        text.remove_prefix(comma + 1);
    }
    return {};
}

std::string StateSliceValue::String() const {
    if (!value_) return {};
    // Joins with bare commas, so feeding the result back to Set yields the same list.
    return fmt::format("{}", fmt::join(*value_, ","));
}

command::Flag& JobStateSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                                std::string name, const std::vector<std::string>& defaults,
                                std::string usage) {
    return stateSliceVar(jobStates(), flags, target, std::move(name), defaults, std::move(usage));
}

command::Flag& ExecutionStateSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                                      std::string name, const std::vector<std::string>& defaults,
                                      std::string usage) {
    return stateSliceVar(executionStates(), flags, target, std::move(name), defaults,
                         std::move(usage));
}

command::Flag& NodeConnectionStateSliceVar(command::FlagSet& flags,
                                           std::vector<std::string>* target, std::string name,
                                           const std::vector<std::string>& defaults,
                                           std::string usage) {
    return stateSliceVar(nodeConnectionStates(), flags, target, std::move(name), defaults,
                         std::move(usage));
}

// The table moves into the closure, which returns every entry whatever was typed, with NoFileComp.
// A failed registration, such as no flag of that name or a second completion for the same flag, is
// only logged at debug level, so building the command goes on.
void registerFixedCompletion(command::Command& cmd, std::string_view flagName,
                             std::vector<std::string> entries, std::string_view logName) {
    Err err = cmd.RegisterFlagCompletion(
        flagName, [entries = std::move(entries)](command::Command&, const std::vector<std::string>&,
                                                 std::string_view) {
            return command::Completions{entries, command::Directive::NoFileComp};
        });
    if (err) {
        // logName is a fixed label such as "job_state", which stays the same whatever the flag is
        // called.
        log::Default().Debug("Flag completion registration failed",
                             {log::String("flag", std::string(logName)), log::Error("error", err)});
    }
}

void RegisterJobStateCompletion(command::Command& cmd, std::string_view flagName) {
    // The completion table is copied into the by-value parameter, leaving the static table intact.
    registerFixedCompletion(cmd, flagName, jobStates().completions, "job_state");
}

void RegisterExecutionStateCompletion(command::Command& cmd, std::string_view flagName) {
    registerFixedCompletion(cmd, flagName, executionStates().completions, "execution_state");
}

void RegisterNodeConnectionStateCompletion(command::Command& cmd, std::string_view flagName) {
    registerFixedCompletion(cmd, flagName, nodeConnectionStates().completions,
                            "node_connection_state");
}

}  // namespace zelkora::flags
