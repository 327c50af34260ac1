/*
 * Defines two sets of output flags that fill one printer::Options the caller keeps alive. List
 * commands get format, no-header, no-style and wide. Single-object commands get format, pretty and
 * no-style. Each set also attaches its format list as the --format completion table, so the
 * offered values are exactly the ones EnumValue accepts.
 */
#include "shared/cli/flags/output.hpp"

#include "shared/cli/flags/enum.hpp"
#include "shared/cli/flags/states.hpp"

namespace zelkora::flags {

const std::vector<std::string>& ListFormats() {
    // Built once on the first call and returned by reference; EnumVarP and the completion each
    // take their own copy.
    static const std::vector<std::string> formats{"table", "json", "yaml", "csv"};
    return formats;
}

const std::vector<std::string>& SingleFormats() {
    static const std::vector<std::string> formats{"", "json", "yaml"};
    return formats;
}

void AddOutputFlags(command::Command& cmd, printer::Options& options) {
    command::FlagSet& f = cmd.Flags();
    // "table" is written into options.Format at registration, so a command run without --format
    // still sees it.
    EnumVarP(f, &options.Format, "format", "f", "table", ListFormats(), "Output format");
    f.BoolVar(&options.NoHeader, "no-header", "", false, "Hide table headers (table format only)");
    f.BoolVar(&options.NoStyle, "no-style", "", false, "Disable colors and styling");
    f.BoolVar(&options.Wide, "wide", "w", false,
              "Show full values without truncation (table format only)");
    // "format" is the name the debug log uses if the completion cannot be registered.
    registerFixedCompletion(cmd, "format", ListFormats(), "format");
}

void AddSingleOutputFlags(command::Command& cmd, printer::Options& options) {
    command::FlagSet& f = cmd.Flags();
    // The empty default is itself in SingleFormats, so passing --format= with no text is accepted
    // too.
    EnumVarP(f, &options.Format, "format", "f", "", SingleFormats(), "Output format");
    f.BoolVar(&options.Pretty, "pretty", "", false, "Pretty print the output");
    f.BoolVar(&options.NoStyle, "no-style", "", false, "Disable colors and styling");
    registerFixedCompletion(cmd, "format", SingleFormats(), "format");
}

}  // namespace zelkora::flags
