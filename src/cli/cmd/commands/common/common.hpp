#pragma once

// What the command packages share: the run's client, an output writer that keeps its first
// failure, the list flow and the titled-section heading.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/printer/display.hpp"
#include "shared/printer/printer.hpp"
#include "shared/printer/styler.hpp"
#include "types/api/paging.hpp"
#include "types/history.hpp"

namespace zelkora::commands::common {

// The orchestrator client of the run: the environment's source when it has one, else the
// client the pre-run hook stored in the command's context; the plain "client not found"
// error without one.
Result<ClientPtr> getClient(const Env& env, const command::Command& cmd);
Result<ClientPtr> getClient(const Env& env, const context::Context& ctx);

// Writes human-readable lines to the run's standard output and keeps the first write failure;
// later writes are skipped once one has failed. Texts show their controls escaped (they may
// come from an answer), Styled ones excepted.
class Output {
public:
    explicit Output(const Env& env) : env_(env) {}
    void print(std::string_view text) { write(printer::EscapeControls(text)); }
    void print(const printer::Styled& text) { write(text.text); }
    void line(std::string_view text) { write(printer::EscapeControls(text) + "\n"); }
    template <class... A>
    void printf(fmt::format_string<printer::detail::LineArg<A>...> f, A&&... args) {
        write(fmt::format(f, printer::detail::lineArg(args)...));
    }
    const Err& err() const { return err_; }

private:
    void write(std::string_view text) {
        if (!err_) err_ = env_.Out->write(text);
    }

    const Env& env_;
    Err err_;
};

// A heading and its underline: "=" under the first heading, "-" under later ones, which begin
// with an empty line. A failed write is no failure: the pairs below report their own.
// `shown`, when given, is printed in place of the title (a styled form of it); the underline
// stays as long as the plain title.
void heading(outstream::Writer& out, std::string_view title, bool first,
             std::string_view shown = {});

// What a describe prints when its recent-history section failed, an interrupt included: the
// section is the one part whose failure does not end the command, so the run goes on to
// succeed with "\n[Warning: Failed to fetch recent history: %v]\n" (the failure's text with
// its controls escaped). The result is that of the write.
Err warnRecentHistoryFailed(outstream::Writer& out, const Err& failure);

// The line printed after a page that carries a continuation token, from the page's item count
// and the token.
using PagingLine = std::string (*)(std::size_t count, const std::string& nextToken);

// "\nMore results available. Use --next-token %s to continue\n"
std::string moreResultsLine(std::size_t count, const std::string& nextToken);

// The list flow's rendering of a non-empty page: the items through the printer, one at a time,
// then the paging line when the page carries a continuation token.
template <class T>
Err printPage(const Env& env, const printer::Options& options,
              std::vector<printer::TableColumn<T>> columns, const api::PageListing<T>& page,
              PagingLine pagingLine = moreResultsLine) {
    auto p = printer::NewFromOptions<T>(*env.Out, options);
    p.WithColumns(std::move(columns));
    if (Err err = p.PrintItems(page)) return err;
    const std::string& token = page.head().NextToken;
    if (token.empty()) return nullptr;
    // The token comes from the answer: its control characters are shown, not obeyed.
    return env.Out->write(pagingLine(page.size(), printer::EscapeControls(token)));
}

// Steps 3 to 5 of the list flow: the empty notice alone, else the items and the paging line.
template <class T>
Err showPage(const Env& env, const printer::Options& options,
             std::vector<printer::TableColumn<T>> columns, const api::PageListing<T>& page,
             const std::string& emptyNotice, PagingLine pagingLine = moreResultsLine) {
    if (page.empty()) return env.Out->write(emptyNotice);
    return printPage(env, options, std::move(columns), page, pagingLine);
}
// The same for a page the command is done with: it is then left to the end of the run.
template <class T>
Err showPage(const Env& env, const printer::Options& options,
             std::vector<printer::TableColumn<T>> columns, api::PageListing<T>&& page,
             const std::string& emptyNotice, PagingLine pagingLine = moreResultsLine) {
    Err err =
        showPage(env, options, std::move(columns), std::as_const(page), emptyNotice, pagingLine);
    if (env.KeepUntilExit) {
        env.KeepUntilExit(std::make_shared<const api::PageListing<T>>(std::move(page)));
    }
    return err;
}

// The paging and order flags of a list command into `paging`: --limit/-l (50), --next-token,
// --order-by and --order, all sent as typed.
void addListFlags(command::FlagSet& f, api::ListRequest& paging);

// The flags of a history listing besides the output flags: --since (sent as typed),
// --limit/-l (50), --next-token and --verbose/-v. The last shadows the root's --verbose, which
// the pre-run hook then reads from here.
void addHistoryFlags(command::FlagSet& f, std::string* since, int64_t* limit,
                     std::string* nextToken, bool* verbose);

// The MESSAGE cell of a history table: the message, and when verbose one line per detail in
// key order ("\n  key: value"), the key styled (hint green, error red, others bold).
std::string formatMessageWithDetails(const types::HistoryEvent& event,
                                     const printer::Styler& styler, bool verbose);

// Whose history a table shows: a job's adds the execution and the job version of each event.
enum class HistoryOf { Job, Execution };

// The columns of a history table: "SEQ" when verbose, "TIMESTAMP" (a table time), for a job
// "EXEC-ID" (through FormatID, blank without one) and "VER", then "MESSAGE" (at most 80 wide,
// formatMessageWithDetails).
std::vector<printer::TableColumn<types::HistoryEvent>> historyColumns(HistoryOf of, bool verbose);

}  // namespace zelkora::commands::common
