#pragma once

// Listings of executions (the job, node and execution packages each have one): the columns
// their column sets are made of, and their paging line.

#include <cstddef>
#include <string>

#include "shared/printer/printer.hpp"
#include "types/execution.hpp"

namespace zelkora::commands::common {

enum class ExecutionCell { ID, Job, Node, Desired, State, Revision, Version, Updated };

// "ID" (at most 20 wide), "JOB" (30) and "NODE" (20) through the styler's FormatID; "DESIRED"
// and "STATE" the state types, unstyled; "REVISION" the status revision; "VERSION" the job
// version; "UPDATED" the status update time as a table time.
printer::TableColumn<types::Execution> executionColumn(ExecutionCell cell);

// "\nShowing %d executions (next token: %s)\n"; the count is this page's, not a total.
std::string showingExecutionsLine(std::size_t count, const std::string& nextToken);

}  // namespace zelkora::commands::common
