/*
 * Builds execution table columns one cell at a time, so each listing picks its own set and order.
 * Also formats the executions paging line, which fits the PagingLine signature and can replace the
 * default more-results line. Identifier columns go through the styler; states, numbers and times
 * are plain text.
 */
#include "cli/cmd/commands/common/executions.hpp"

#include <fmt/format.h>

#include "lib/timefmt/time.hpp"

namespace zelkora::commands::common {

printer::TableColumn<types::Execution> executionColumn(ExecutionCell cell) {
    using E = types::Execution;
    using S = printer::Styler;
    // Each case returns directly except Updated. Updated breaks out to the shared return below,
    // which also answers any value outside the enumerators.
    switch (cell) {
        case ExecutionCell::ID:
            return {.Name = "ID",
                    .GetValue = [](const E& e, const S& s) { return s.FormatID(e.ID); },
                    .MaxWidth = 20};
        case ExecutionCell::Job:
            return {.Name = "JOB",
                    .GetValue = [](const E& e, const S& s) { return s.FormatID(e.JobID); },
                    .MaxWidth = 30};
        case ExecutionCell::Node:
            return {.Name = "NODE",
                    .GetValue = [](const E& e, const S& s) { return s.FormatID(e.NodeID); },
                    .MaxWidth = 20};
        case ExecutionCell::Desired:
            return {.Name = "DESIRED", .GetValue = [](const E& e, const S&) {
                        return e.Status.DesiredState.StateType.value;
                    }};
        case ExecutionCell::State:
            return {.Name = "STATE", .GetValue = [](const E& e, const S&) {
                        return e.Status.ObservedState.StateType.value;
                    }};
        case ExecutionCell::Revision:
            return {.Name = "REVISION", .GetValue = [](const E& e, const S&) {
                        return std::to_string(e.Status.Revision);
                    }};
        case ExecutionCell::Version:
            return {.Name = "VERSION",
                    .GetValue = [](const E& e, const S&) { return std::to_string(e.JobVersion); }};
        case ExecutionCell::Updated:
            break;
    }
    return {.Name = "UPDATED", .GetValue = [](const E& e, const S&) {
                return timefmt::FormatTable(e.Status.UpdatedAt);
            }};
}

std::string showingExecutionsLine(std::size_t count, const std::string& nextToken) {
    // Example: a page of 3 executions with token abc gives an empty line, then "Showing 3
    // executions (next token: abc)".
    return fmt::format("\nShowing {} executions (next token: {})\n", count, nextToken);
}

}  // namespace zelkora::commands::common
