/*
 * Implements `execution describe`, which fetches one execution and prints it. JSON and YAML print
 * the record alone. Table output prints a details block, then either an error block or the
 * observed state details. After that come a per-secret health section and up to ten recent history
 * events. Each section is printed by its own function with the same printer and Styler, and the
 * sections that depend on status details read the same string map.
 */
#include <fmt/format.h>
#include <algorithm>

#include "cli/cmd/commands/execution/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "client/client.hpp"
#include "lib/quote/quote.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::execution {

namespace {

// These affixes frame the status-details keys. A key such as secret_<name>_status marks a secret,
// and a key such as health_<what> names a health fact.
constexpr std::string_view kSecretPrefix = "secret_";
constexpr std::string_view kStatusSuffix = "_status";
constexpr std::string_view kHealthPrefix = "health_";

// The value of `key`, empty when absent.
std::string detail(const types::StringMap& details, const std::string& key) {
    // Absent and empty values look the same to the callers: both are skipped.
    auto it = details.find(key);
    return it == details.end() ? std::string() : it->second;
}

using Style = std::string (printer::Styler::*)(printer::StyleText) const;

// Each row is one line of the error block. style is a pointer to a Styler member function, applied
// to the value when it is set.
struct ErrorRow {
    const char* label;
    std::vector<std::string> keys;  // the first one with a value wins
    Style style;                    // none: unstyled
};

// The rows are printed in this order. A row whose keys all have empty or absent values is left out
// of the block.
const std::vector<ErrorRow>& errorRows() {
    static const std::vector<ErrorRow> rows = {
        {"Error Code", {"error_code"}, &printer::Styler::Error},
        {"Error", {"translated_error", "error"}, nullptr},
        {"Summary", {"message"}, nullptr},
        {"Hint", {"hint"}, &printer::Styler::GreenBold},
        {"Component", {"component"}, nullptr},
        {"Stage", {"stage"}, nullptr},
        {"Pipeline ID", {"pipeline_id"}, nullptr},
        {"Failure Type", {"failure_type"}, nullptr},
        {"Raw Error", {"raw_error"}, &printer::Styler::Muted},
    };
    return rows;
}

// The status part of a secret's line: healthy green, refresh-failing red, others as they are.
std::string secretStatus(const printer::Styler& s, const std::string& status) {
    // The match is exact. Other statuses are only escaped for control characters, so an empty
    // status prints as an empty string.
    if (status == "healthy") return s.Success(status);
    if (status == "refresh-failing") return s.Error(status);
    return printer::EscapeControls(status);
}

}  // namespace

std::unique_ptr<command::Command> newDescribeCommand(const Env& env) {
    auto cfg = std::make_shared<describeConfig>();
    auto cmd = std::make_unique<command::Command>("describe EXECUTION_ID",
                                                  "Show detailed information about an execution");
    cmd->Long = "Display detailed information about a specific execution.";
    cmd->Example = R"(  # Describe an execution
  zelkora-cli execution describe e-1a2b3c4d

  # Output as JSON
  zelkora-cli execution describe e-1a2b3c4d --format json

  # Output as YAML
  zelkora-cli execution describe e-1a2b3c4d --format yaml)";
    // Args is set to ExactArgs(1), which is why Run can read args[0] as the execution ID.
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteExecutionIDs;
    flags::AddSingleOutputFlags(*cmd, cfg->PrinterOptions);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDescribe(c, env, args[0], *cfg);
    };
    return cmd;
}

// A missing Execution in an otherwise successful answer is reported as not found under the
// requested ID.
Err runDescribe(command::Command& cmd, const Env& env, const std::string& executionID,
                const describeConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    auto resp = (*client)->GetExecution(cmd.Context(), api::GetExecutionRequest{.ID = executionID});
    if (!resp) return resp.error();
    // An answer without its record describes nothing.
    if (!resp->Execution) return errors::NotFound("execution", executionID);
    const types::Execution& e = *resp->Execution;

    auto p = printer::NewFromOptions<types::Execution>(*env.Out, cfg.PrinterOptions);
    const std::string& format = cfg.PrinterOptions.Format;
    // For json and yaml the record alone is printed. The history request is never made, so the
    // output stays one parseable value.
    if (format == "json" || format == "yaml") return p.PrintOne(e);
    if (Err err = printExecutionDetails(*env.Out, p, e)) return err;

    // A history failure does not fail the details already printed. The error goes to
    // warnRecentHistoryFailed, and its result is returned.
    if (Err err = printRecentExecutionHistory(cmd, env, e)) {
        return common::warnRecentHistoryFailed(*env.Out, err);
    }
    return nullptr;
}

// The fixed pairs always print, even when a value is empty. The optional ones follow in a fixed
// order: wave, stable time, evaluation, message.
Err printExecutionDetails(outstream::Writer& out, ExecutionPrinter& p, const types::Execution& e) {
    const printer::Styler& s = p.Styler();
    const auto& status = e.Status;
    std::vector<printer::KVPair> pairs = {
        {"ID", e.ID},
        {"Job ID", e.JobID},
        {"Job Version", std::to_string(e.JobVersion)},
        {"Node ID", e.NodeID},
        {"Namespace", e.Namespace},
        {"Desired State", printer::Styled{s.Status(status.DesiredState.StateType.value)}},
        {"Current State", printer::Styled{s.Status(status.ObservedState.StateType.value)}},
        {"Revision", std::to_string(status.Revision)},
        {"Created", timefmt::FormatRFC3339Seconds(status.CreatedAt)},
        {"Updated", timefmt::FormatRFC3339Seconds(status.UpdatedAt)},
    };
    // Conditional pairs are not passed at all, so that they do not widen the key column.
    if (e.RolloutWave > 0) pairs.push_back({"Rollout Wave", std::to_string(e.RolloutWave)});
    if (!status.StableAt.IsZero()) {
        pairs.push_back({"Stable At", timefmt::FormatRFC3339Seconds(status.StableAt)});
    }
    if (!e.EvalID.empty()) pairs.push_back({"Evaluation ID", e.EvalID});
    // The observed state's message wins. The desired state's message is used only when the
    // observed one is empty.
    const std::string& message = status.ObservedState.Message.empty()
                                     ? status.DesiredState.Message
                                     : status.ObservedState.Message;
    if (!message.empty()) pairs.push_back({"Status Message", message});
    common::heading(out, "EXECUTION DETAILS", true);
    if (Err err = p.PrintKeyValue(pairs)) return err;

    // Only the exact string "true" selects the error block. In that case the observed state's
    // details are not printed at all.
    auto isError = status.Details.find("is_error");
    if (isError != status.Details.end() && isError->second == "true") {
        if (Err err = printErrorDetails(out, p, status.Details)) return err;
    } else if (!status.ObservedState.Details.empty()) {
        common::heading(out, "STATE DETAILS", false);
        std::vector<printer::KVPair> state;
        // The state details are printed in the order the map yields its keys.
        for (const auto& [key, value] : status.ObservedState.Details) state.push_back({key, value});
        if (Err err = p.PrintKeyValue(state)) return err;
    }
    // The secrets section is printed in both branches, and it prints nothing when no
    // secret_*_status key exists.
    return printSecretHealthSection(out, p, status.Details);
}

Err printErrorDetails(outstream::Writer& out, ExecutionPrinter& p,
                      const types::StringMap& statusDetails) {
    const printer::Styler& s = p.Styler();
    common::heading(out, "ERROR DETAILS", false, s.RedBold("ERROR DETAILS"));
    std::vector<printer::KVPair> pairs;
    // For each row the first key with a non-empty value is used, and the inner loop then breaks.
    // With both translated_error and error set, only translated_error appears under "Error".
    for (const ErrorRow& row : errorRows()) {
        for (const std::string& key : row.keys) {
            std::string value = detail(statusDetails, key);
            if (value.empty()) continue;
            if (row.style) {
                pairs.push_back({row.label, printer::Styled{(s.*row.style)(value)}});
            } else {
                pairs.push_back({row.label, value});
            }
            break;
        }
    }
    // The map yields its keys in byte order. Secret health has its own section.
    for (const auto& [key, value] : statusDetails) {
        // Empty health values are dropped, like the empty error values above.
        if (!key.starts_with(kHealthPrefix) || value.empty()) continue;
        std::string rest = key.substr(kHealthPrefix.size());
        // Keys such as health_secret_db are skipped, because secret health is printed in its own
        // section.
        if (rest.starts_with(kSecretPrefix)) continue;
        // The underscores in the remainder become spaces, so health_disk_io prints as "Health disk
        // io".
        std::replace(rest.begin(), rest.end(), '_', ' ');
        pairs.push_back({"Health " + rest, value});
    }
    return p.PrintKeyValue(pairs);
}

std::vector<std::string> extractSecretNames(const types::StringMap& statusDetails) {
    // The map's keys are distinct and in byte order, and so are the names taken from them.
    std::vector<std::string> names;
    // The two affixes are 7 characters each, so affixes is 14.
    const std::size_t affixes = kSecretPrefix.size() + kStatusSuffix.size();
    for (const auto& [key, value] : statusDetails) {
        // "secret_status" and "secret__status" share or touch their affixes: no name.
        if (key.size() <= affixes || !key.starts_with(kSecretPrefix) ||
            !key.ends_with(kStatusSuffix)) {
            continue;
        }
        // This takes the middle of the key. For "secret_db_status" (16 characters), substr(7, 2)
        // gives "db".
        names.push_back(key.substr(kSecretPrefix.size(), key.size() - affixes));
    }
    return names;
}

Err printSecretHealthSection(outstream::Writer& out, ExecutionPrinter& p,
                             const types::StringMap& statusDetails) {
    std::vector<std::string> names = extractSecretNames(statusDetails);
    if (names.empty()) return nullptr;
    const printer::Styler& s = p.Styler();
    common::heading(out, "SECRETS HEALTH", false);
    for (const std::string& name : names) {
        // For the name "db" the facts are read from secret_db_status,
        // secret_db_consecutive_failures, and so on.
        const std::string prefix = std::string(kSecretPrefix) + name + "_";
        auto fact = [&](const char* suffix) { return detail(statusDetails, prefix + suffix); };
        // The status part always comes first, even when it is empty. The other parts are added
        // only when their value is non-empty.
        std::vector<std::string> parts = {secretStatus(s, fact("status"))};
        if (auto v = fact("consecutive_failures"); !v.empty()) {
            parts.push_back(s.Error("failures=" + v));
        }
        // The last error is quoted, while the refresh times are only escaped for control
        // characters.
        if (auto v = fact("last_error"); !v.empty()) parts.push_back("error=" + text::Quote(v));
        if (auto v = fact("last_refresh"); !v.empty()) {
            parts.push_back("last_refresh=" + printer::EscapeControls(v));
        }
        if (auto v = fact("next_refresh"); !v.empty()) {
            parts.push_back("next_refresh=" + printer::EscapeControls(v));
        }
        if (auto v = fact("value_hash"); !v.empty()) parts.push_back(s.Muted("hash=" + v));
        std::string joined;
        // The parts are joined with two spaces, with no separator before the first part.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) joined += "  ";
            joined += parts[i];
        }
        // One call per secret: each line is aligned with itself only.
        if (Err err = p.PrintKeyValue({{name, printer::Styled{joined}}})) return err;
    }
    return nullptr;
}

Err printRecentExecutionHistory(command::Command& cmd, const Env& env, const types::Execution& e) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::GetExecutionHistoryRequest req;
    req.ExecutionID = e.ID;
    // The request asks for at most ten events.
    req.Limit = 10;
    auto page = (*client)->GetExecutionHistory(cmd.Context(), req);
    if (!page) return page.error();
    // An empty page prints no heading at all.
    if (page->empty()) return nullptr;
    common::heading(*env.Out, "RECENT HISTORY", false);
    // Its own table: the describe's switches (--no-style among them) do not reach it.
    auto table = printer::NewFromOptions<types::HistoryEvent>(*env.Out, {.Format = "table"});
    table.WithColumns(historyColumns());
    return table.PrintItems(*page);
}

}  // namespace zelkora::commands::execution
