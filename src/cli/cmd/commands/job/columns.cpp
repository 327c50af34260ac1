/*
 * Defines the table columns the job commands use for jobs, a job's executions, its history in
 * compact and verbose forms, and its versions. Most lists are built once into function-local
 * statics and returned by reference, so all callers share one copy. versionColumns instead builds
 * a new vector on each call. The execution and history columns reuse the common builders, and two
 * helpers turn a job's version and labels into cell text.
 */
#include "cli/cmd/commands/common/executions.hpp"
#include "cli/cmd/commands/job/internal.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::commands::job {

namespace {

template <class T>
using Column = printer::TableColumn<T>;

// The version of a job; a rollback that is still under way says so.
std::string jobVersion(const types::Job& j) {
    // Example: version 4 of a job whose rollout type is "rollback" and whose state is deploying
    // reads "4 (rollback)". Once the job is running, it reads "4".
    std::string v = std::to_string(j.Status.Version);
    const auto& state = j.Status.State.StateType;
    // Only the three in-flight rollout states get the suffix, so a finished rollback shows the
    // bare number.
    if (j.Status.Rollout.Type == "rollback" &&
        (state == types::job_state::Deploying || state == types::job_state::RolloutFailed ||
         state == types::job_state::RolloutPaused)) {
        v += " (rollback)";
    }
    return v;
}

// Joins labels as key=value with commas, in the map's iteration order. For example, {env: prod,
// tier: web} gives "env=prod,tier=web", and a job without labels gets an empty cell.
std::string jobLabels(const types::Job& j) {
    std::string out;
    if (!j.Spec.Labels) return out;
    for (const auto& [key, value] : *j.Spec.Labels) {
        if (!out.empty()) out += ',';
        out += key + "=" + value;
    }
    return out;
}

}  // namespace

const std::vector<Column<types::Job>>& jobColumns() {
    using J = types::Job;
    using S = printer::Styler;
    // The list is built on the first call. Being static, it keeps the returned reference valid for
    // the rest of the program.
    static const std::vector<Column<J>> cols = {
        {.Name = "ID",
         .GetValue = [](const J& j, const S& s) { return s.FormatID(j.ID); },
         .MaxWidth = 20},
        {.Name = "NAME",
         .GetValue = [](const J& j, const S&) { return j.Spec.Name; },
         .MaxWidth = 30},
        {.Name = "NAMESPACE",
         .GetValue = [](const J& j, const S&) { return j.Spec.Namespace; },
         .MaxWidth = 20},
        {.Name = "TYPE", .GetValue = [](const J& j, const S&) { return j.Spec.Type; }},
        {.Name = "STATE",
         .GetValue = [](const J& j, const S&) { return j.Status.State.StateType.value; }},
        {.Name = "VERSION", .GetValue = [](const J& j, const S&) { return jobVersion(j); }},
        {.Name = "LABELS",
         .GetValue = [](const J& j, const S&) { return jobLabels(j); },
         .MaxWidth = 40},
        {.Name = "CREATED",
         .GetValue = [](const J& j, const S&) { return timefmt::FormatTable(j.Status.CreatedAt); }},
    };
    return cols;
}

const std::vector<Column<types::Execution>>& jobExecutionColumns() {
    using common::executionColumn;
    using Cell = common::ExecutionCell;
    // Seven of the common execution cells, in this order. Each executionColumn call builds one
    // column.
    static const std::vector<Column<types::Execution>> cols = {
        executionColumn(Cell::ID),      executionColumn(Cell::Job),
        executionColumn(Cell::Node),    executionColumn(Cell::Desired),
        executionColumn(Cell::State),   executionColumn(Cell::Version),
        executionColumn(Cell::Updated),
    };
    return cols;
}

const std::vector<Column<types::HistoryEvent>>& jobHistoryColumns() {
    // false selects the compact history columns; the verbose list below passes true.
    static const std::vector<Column<types::HistoryEvent>> cols =
        common::historyColumns(common::HistoryOf::Job, false);
    return cols;
}

const std::vector<Column<types::HistoryEvent>>& jobHistoryVerboseColumns() {
    static const std::vector<Column<types::HistoryEvent>> cols =
        common::historyColumns(common::HistoryOf::Job, true);
    return cols;
}

// Returned by value, so each call builds a fresh vector that the caller may change.
std::vector<Column<types::JobVersion>> versionColumns() {
    using V = types::JobVersion;
    using S = printer::Styler;
    return {
        {.Name = "VERSION",
         .GetValue = [](const V& v, const S&) { return std::to_string(v.Version); }},
        {.Name = "NAME", .GetValue = [](const V& v, const S&) { return v.Spec.Name; }},
        {.Name = "TYPE", .GetValue = [](const V& v, const S&) { return v.Spec.Type; }},
        {.Name = "CREATED",
         .GetValue = [](const V& v, const S&) { return timefmt::FormatTable(v.Status.CreatedAt); }},
    };
}

}  // namespace zelkora::commands::job
