/*
 * Implements the shared command helpers that common.hpp declares. The flag helpers store pointers
 * into caller-owned storage, so parsing fills request fields in place. historyColumns puts
 * formatMessageWithDetails into its MESSAGE column. moreResultsLine is the default paging line of
 * printPage and showPage.
 */
#include "cli/cmd/commands/common/common.hpp"

#include "cli/cmd/utils/prerun.hpp"
#include "lib/timefmt/time.hpp"

namespace zelkora::commands::common {

Result<ClientPtr> getClient(const Env& env, const context::Context& ctx) {
    // A client source set on the environment, as the test harness does, takes precedence and
    // receives the context. Otherwise the client is looked up in that same context.
    return env.Client ? env.Client(ctx) : utils::GetClient(ctx);
}

Result<ClientPtr> getClient(const Env& env, const command::Command& cmd) {
    return getClient(env, cmd.Context());
}

void heading(outstream::Writer& out, std::string_view title, bool first, std::string_view shown) {
    // Builds the whole block and writes it once. Example: "Events" as a later heading gives an
    // empty line, "Events", then six dashes. As the first heading it gives "Events" and six equals
    // signs, with no leading empty line.
    std::string text = first ? "" : "\n";
    text += shown.empty() ? title : shown;
    text += '\n';
    // The underline counts the plain title's bytes, not those of shown. Styling codes in shown
    // therefore never lengthen it.
    text += std::string(title.size(), first ? '=' : '-');
    text += '\n';
    (void)out.write(text);
}

Err warnRecentHistoryFailed(outstream::Writer& out, const Err& failure) {
    return out.write(fmt::format("\n[Warning: Failed to fetch recent history: {}]\n",
                                 printer::EscapeControls(errors::FormatV(failure))));
}

// The count is taken only to fit the PagingLine signature; this line shows just the token, which
// printPage has already escaped.
std::string moreResultsLine(std::size_t, const std::string& nextToken) {
    return fmt::format("\nMore results available. Use --next-token {} to continue\n", nextToken);
}

// The flag set keeps pointers to these fields, so paging must outlive flag parsing. The three
// string flags default to empty.
void addListFlags(command::FlagSet& f, api::ListRequest& paging) {
    f.IntVar(&paging.Limit, "limit", "l", 50, "Maximum number of results to return");
    f.StringVar(&paging.NextToken, "next-token", "", "", "Continuation token for pagination");
    f.StringVar(&paging.OrderBy, "order-by", "", "", "Field to order by");
    f.StringVar(&paging.Order, "order", "", "", "Order direction (asc, desc)");
}

void addHistoryFlags(command::FlagSet& f, std::string* since, int64_t* limit,
                     std::string* nextToken, bool* verbose) {
    f.StringVar(since, "since", "", "",
                "Filter events after this time (duration: 1h, 7d; date: 2024-10-15; or RFC3339)");
    f.IntVar(limit, "limit", "l", 50, "Maximum number of results to return");
    f.StringVar(nextToken, "next-token", "", "", "Continuation token for pagination");
    f.BoolVar(verbose, "verbose", "v", false, "Show verbose output including sequence numbers");
}

std::string formatMessageWithDetails(const types::HistoryEvent& event,
                                     const printer::Styler& styler, bool verbose) {
    // Without verbose, or with no details, the bare message is returned, so the plain form never
    // gains extra lines.
    if (!verbose || event.Details.empty()) return event.Message;
    // The details map yields its keys in byte order.
    std::string out = event.Message;
    for (const auto& [key, value] : event.Details) {
        // Example: details error and hint give the message, then an "error" line with a red bold
        // key, then a "hint" line with a green bold key. Any other key is only bold.
        std::string styled = key == "hint"    ? styler.GreenBold(key)
                             : key == "error" ? styler.RedBold(key)
                                              : styler.Bold(key);
        out += "\n  " + styled + ": " + value;
    }
    return out;
}

std::vector<printer::TableColumn<types::HistoryEvent>> historyColumns(HistoryOf of, bool verbose) {
    using H = types::HistoryEvent;
    using S = printer::Styler;
    std::vector<printer::TableColumn<H>> cols;
    // Column order: SEQ (verbose only), TIMESTAMP, EXEC-ID and VER (job only), then MESSAGE. A
    // non-verbose execution history gets only TIMESTAMP and MESSAGE.
    if (verbose) {
        cols.push_back({.Name = "SEQ",
                        .GetValue = [](const H& e, const S&) { return std::to_string(e.SeqNum); }});
    }
    cols.push_back({.Name = "TIMESTAMP", .GetValue = [](const H& e, const S&) {
                        return timefmt::FormatTable(e.Timestamp);
                    }});
    if (of == HistoryOf::Job) {
        cols.push_back({.Name = "EXEC-ID", .GetValue = [](const H& e, const S& s) {
                            return e.ExecutionID.empty() ? std::string()
                                                         : s.FormatID(e.ExecutionID);
                        }});
        cols.push_back({.Name = "VER", .GetValue = [](const H& e, const S&) {
                            return std::to_string(e.JobVersion);
                        }});
    }
    cols.push_back(
        {.Name = "MESSAGE",
         .GetValue = [verbose](const H& e,
                               const S& s) { return formatMessageWithDetails(e, s, verbose); },
         .MaxWidth = 80});
    return cols;
}

}  // namespace zelkora::commands::common
