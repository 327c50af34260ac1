#pragma once

// Log records and the handlers that turn them into lines: the writing handlers (JSON lines,
// key=value text, and the coloured console form), the de-duplicating stage and the
// error-reporting stage.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/log/attr.hpp"
#include "lib/log/sink.hpp"

namespace zelkora::context {
class Context;
}

namespace zelkora::log {

struct Source {
    std::string function;
    std::string file;
    int line = 0;
};

struct Record {
    Clock::time_point time{};  // the zero time means "no time"
    log::Level level = log::Level::Info;
    std::string message;
    std::vector<Attr> attrs;
    std::optional<Source> source;
};

// A handler is immutable once built; WithAttrs and WithGroup return new handlers. A null
// context is the empty context.
class Handler {
  public:
    virtual ~Handler() = default;
    virtual bool Enabled(const context::Context* ctx, log::Level level) const = 0;
    virtual errors::Err Handle(const context::Context* ctx, const Record& r) const = 0;
    virtual std::shared_ptr<const Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
    virtual std::shared_ptr<const Handler> WithGroup(std::string name) const = 0;
};
using HandlerPtr = std::shared_ptr<const Handler>;

// An attribute rewriter: gets the open groups and the attribute (the built-in "time",
// "level" and "source" with no groups), returns the attribute to write. A result with an
// empty key is dropped.
using ReplaceFn = std::function<Attr(const std::vector<std::string>& groups, Attr a)>;

struct HandlerOptions {
    log::Level level = log::Level::Info;  // records below it are discarded
    bool addSource = false;
    ReplaceFn replace;
};

struct ConsoleOptions : HandlerOptions {
    std::string timeFormat;  // strftime(3) layout; empty: "Jan _2 15:04:05.000"
    bool noColor = false;
};

// {"time":...,"level":...,"source":{...},"msg":...,attributes} per line; groups as objects.
HandlerPtr NewJSONHandler(std::shared_ptr<Sink> out, HandlerOptions opts);
// time=... level=... source=file:line msg=... key=value...; groups as dotted keys.
HandlerPtr NewTextHandler(std::shared_ptr<Sink> out, HandlerOptions opts);
// "time level source message key=value..." with blanks between the parts that are present;
// groups as dotted keys. With colour: time, source and keys dim, the level coloured.
HandlerPtr NewConsoleHandler(std::shared_ptr<Sink> out, ConsoleOptions opts);

// Gathers the attributes of a record, those added to the logger included, into one map per
// group level keyed by attribute key (byte order): a repeated key keeps its last value, and
// the attributes reach `inner` in ascending key order. At the top level the keys "time",
// "level", "msg" and "source" become "time#01" and so on, leaving the built-in fields alone.
HandlerPtr NewDedupHandler(HandlerPtr inner);

// Receives the records at ERROR level or above.
class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    virtual void CaptureError(const context::Context* ctx, const errors::Err& err,
                              const std::map<std::string, std::string>& tags,
                              const std::map<std::string, Value>& extras) = 0;
    virtual void Close() = 0;
    virtual void SetTag(const std::string& key, const std::string& value) = 0;
};

class NoopErrorReporter final : public ErrorReporter {
  public:
    void CaptureError(const context::Context*, const errors::Err&,
                      const std::map<std::string, std::string>&,
                      const std::map<std::string, Value>&) override {}
    void Close() override {}
    void SetTag(const std::string&, const std::string&) override {}
};

// Reports records at ERROR or above to `reporter` (when set), then passes every record on.
HandlerPtr NewErrorReportingHandler(HandlerPtr inner, std::shared_ptr<ErrorReporter> reporter);

}  // namespace zelkora::log
