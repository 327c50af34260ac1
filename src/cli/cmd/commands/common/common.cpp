#include "cli/cmd/commands/common/common.hpp"

#include "cli/cmd/utils/prerun.hpp"

namespace zelkora::commands::common {

Result<ClientPtr> getClient(const Env& env, const context::Context& ctx) {
    return env.Client ? env.Client(ctx) : utils::GetClient(ctx);
}

Result<ClientPtr> getClient(const Env& env, const command::Command& cmd) {
    return getClient(env, cmd.Context());
}

void heading(outstream::Writer& out, std::string_view title, bool first) {
    std::string text = first ? "" : "\n";
    text += title;
    text += '\n';
    text += std::string(title.size(), first ? '=' : '-');
    text += '\n';
    (void)out.write(text);
}

std::string moreResultsLine(std::size_t, const std::string& nextToken) {
    return fmt::format("\nMore results available. Use --next-token {} to continue\n", nextToken);
}

std::string formatMessageWithDetails(const types::HistoryEvent& event,
                                     const printer::Styler& styler, bool verbose) {
    if (!verbose || event.Details.empty()) return event.Message;
    // The details map yields its keys in byte order.
    std::string out = event.Message;
    for (const auto& [key, value] : event.Details) {
        std::string styled = key == "hint"    ? styler.GreenBold(key)
                             : key == "error" ? styler.RedBold(key)
                                              : styler.Bold(key);
        out += "\n  " + styled + ": " + value;
    }
    return out;
}

}  // namespace zelkora::commands::common
