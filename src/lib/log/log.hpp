#pragma once

// The process's structured logger: levels TRACE to ERROR, key-value attributes, the formats
// "json", "text", "minimal" and "console", and the process-wide default logger.
//
// A logger is built by `New` from the default configuration and a list of options:
//   auto logger = log::New({log::WithLevelValue(log::Level::Debug),
//                           log::WithFormatValue("minimal"), log::WithVersion(version)});
//   log::SetDefault(logger);
//   log::Default().Debug("Loki connection closed", {log::Error("error", err)});

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/attr.hpp"
#include "lib/log/handler.hpp"
#include "lib/log/sink.hpp"

namespace zelkora::log {

// The output format: "json", "text", "minimal", anything else the console format.
using Format = std::string;

struct Config {
    log::Level Level = log::Level::Info;
    log::Format Format = "console";
    std::shared_ptr<Sink> output;  // null: standard output
    bool addSource = false;
    std::string TimeFormat;  // strftime(3) layout for json, text and console; empty: default
    bool noColor = false;    // console format and prefix writer only
    std::vector<Attr> attrs;
    std::string prefix;  // console format only
    std::shared_ptr<ErrorReporter> errorReporter;
};

// The configuration before any option: level INFO, the console format on standard output,
// no source, no colour when NO_COLOR is set, or when FORCE_COLOR is empty and standard output
// is not a terminal; the no-op error reporter.
Config DefaultConfig();

using Option = std::function<void(Config&)>;

Option WithLevelValue(log::Level level);
Option WithFormatValue(log::Format format);
// Adds the attribute "service.version"; does nothing for an empty version.
Option WithVersion(std::string version);
Option WithOutput(std::shared_ptr<Sink> output);
Option WithSource(bool addSource);
Option WithTimeFormat(std::string layout);
Option WithNoColor(bool noColor);
Option WithAttrs(std::vector<Attr> attrs);
Option WithPrefix(std::string prefix);
Option WithErrorReporter(std::shared_ptr<ErrorReporter> reporter);

// The default rewriter: a "level" attribute holding the level TRACE (-8) becomes the text
// "TRC"; everything else passes unchanged.
Attr ReplaceAttr(const std::vector<std::string>& groups, Attr a);

class Logger {
  public:
    explicit Logger(HandlerPtr handler) : handler_(std::move(handler)) {}

    const HandlerPtr& handler() const { return handler_; }

    // Whether a record at `level` would be written. A null context is the empty context.
    bool Enabled(const context::Context* ctx, log::Level level) const;

    void Log(const context::Context* ctx, log::Level level, std::string_view msg,
             std::vector<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const;

    void Trace(std::string_view msg, std::vector<Attr> attrs = {},
               std::source_location loc = std::source_location::current()) const {
        Log(nullptr, log::Level::Trace, msg, std::move(attrs), loc);
    }
    void Debug(std::string_view msg, std::vector<Attr> attrs = {},
               std::source_location loc = std::source_location::current()) const {
        Log(nullptr, log::Level::Debug, msg, std::move(attrs), loc);
    }
    void Info(std::string_view msg, std::vector<Attr> attrs = {},
              std::source_location loc = std::source_location::current()) const {
        Log(nullptr, log::Level::Info, msg, std::move(attrs), loc);
    }
    void Warn(std::string_view msg, std::vector<Attr> attrs = {},
              std::source_location loc = std::source_location::current()) const {
        Log(nullptr, log::Level::Warn, msg, std::move(attrs), loc);
    }
    void Error(std::string_view msg, std::vector<Attr> attrs = {},
               std::source_location loc = std::source_location::current()) const {
        Log(nullptr, log::Level::Error, msg, std::move(attrs), loc);
    }

    // A logger whose records carry `attrs` too.
    Logger With(std::vector<Attr> attrs) const;
    // A logger whose later attributes go into the group `name`.
    Logger WithGroup(std::string name) const;

  private:
    HandlerPtr handler_;
};

// Builds a logger; never fails.
Logger New(const std::vector<Option>& options = {});

// The process-wide default logger. Until SetDefault is called it is a key=value text logger
// on standard error at level INFO, so it is not enabled at debug level.
Logger Default();
// Installs `logger` as the default, and makes coded errors capture call stacks exactly when
// the default logger is enabled at debug level.
void SetDefault(Logger logger);

}  // namespace zelkora::log
