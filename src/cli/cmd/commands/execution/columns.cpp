#include "cli/cmd/commands/common/executions.hpp"
#include "cli/cmd/commands/execution/internal.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::commands::execution {

namespace {

using E = types::Execution;
using H = types::HistoryEvent;
using S = printer::Styler;

std::vector<printer::TableColumn<H>> eventColumns(bool verbose) {
    std::vector<printer::TableColumn<H>> cols;
    if (verbose) {
        cols.push_back({.Name = "SEQ",
                        .GetValue = [](const H& e, const S&) { return std::to_string(e.SeqNum); }});
    }
    cols.push_back({.Name = "TIMESTAMP", .GetValue = [](const H& e, const S&) {
                        return timefmt::FormatTable(e.Timestamp);
                    }});
    cols.push_back(
        {.Name = "MESSAGE",
         .GetValue = [verbose](const H& e,
                               const S& s) { return formatMessageWithDetails(e, s, verbose); },
         .MaxWidth = 80});
    return cols;
}

}  // namespace

const std::vector<printer::TableColumn<E>>& executionColumns() {
    using common::executionColumn;
    using Cell = common::ExecutionCell;
    static const std::vector<printer::TableColumn<E>> cols = {
        executionColumn(Cell::ID),      executionColumn(Cell::Job),
        executionColumn(Cell::Node),    executionColumn(Cell::Desired),
        executionColumn(Cell::State),   executionColumn(Cell::Revision),
        executionColumn(Cell::Updated),
    };
    return cols;
}

const std::vector<printer::TableColumn<H>>& historyColumns() {
    static const std::vector<printer::TableColumn<H>> cols = eventColumns(false);
    return cols;
}

const std::vector<printer::TableColumn<H>>& historyVerboseColumns() {
    static const std::vector<printer::TableColumn<H>> cols = eventColumns(true);
    return cols;
}

}  // namespace zelkora::commands::execution
