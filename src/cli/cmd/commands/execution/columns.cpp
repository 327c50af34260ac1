/*
 * Holds the table column sets for execution listings and execution history. Each set is built once
 * from the shared column builders in common and returned by reference, so every caller shares the
 * same vector. The history sets differ only in the verbose switch passed to
 * common::historyColumns.
 */
#include "cli/cmd/commands/common/executions.hpp"
#include "cli/cmd/commands/execution/internal.hpp"

namespace zelkora::commands::execution {

namespace {

using E = types::Execution;
using H = types::HistoryEvent;

}  // namespace

const std::vector<printer::TableColumn<E>>& executionColumns() {
    using common::executionColumn;
    using Cell = common::ExecutionCell;
    // A function-local static is built on the first call and reused afterwards. The returned
    // reference stays valid for the rest of the process.
    static const std::vector<printer::TableColumn<E>> cols = {
        executionColumn(Cell::ID),      executionColumn(Cell::Job),
        executionColumn(Cell::Node),    executionColumn(Cell::Desired),
        executionColumn(Cell::State),   executionColumn(Cell::Revision),
        executionColumn(Cell::Updated),
    };
    return cols;
}

const std::vector<printer::TableColumn<H>>& historyColumns() {
    // Passing false gives the regular history columns; historyVerboseColumns passes true for the
    // verbose set.
    static const std::vector<printer::TableColumn<H>> cols =
        common::historyColumns(common::HistoryOf::Execution, false);
    return cols;
}

const std::vector<printer::TableColumn<H>>& historyVerboseColumns() {
    static const std::vector<printer::TableColumn<H>> cols =
        common::historyColumns(common::HistoryOf::Execution, true);
    return cols;
}

}  // namespace zelkora::commands::execution
