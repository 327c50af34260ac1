/*
 * Builds loggers and keeps the process-wide default one. New starts from DefaultConfig and applies
 * each Option to the Config in list order. It then picks a writing handler by the format string,
 * wraps it in an error-reporting handler and then a dedup handler, and attaches the configured
 * attributes through With. Logger methods check the handler's level before building a Record. The
 * default logger lives in one atomic slot that Default reads and SetDefault replaces, and
 * SetDefault also points the errors module's debug hook at that slot.
 */
#include "lib/log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "lib/log/internal.hpp"

namespace zelkora::log {

namespace {

// A variable that exists but holds the empty string counts as unset, so an empty NO_COLOR does not
// turn colour off.
bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

// Drops top-level attributes with one of `keys`, hands the rest to `next`.
ReplaceFn Dropping(std::vector<std::string> keys, ReplaceFn next) {
    // Only top-level attributes are matched: inside a group, a key such as "time" goes to `next`
    // untouched. A matching key returns a default Attr without calling `next`.
    return [keys = std::move(keys), next = std::move(next)](const std::vector<std::string>& groups,
                                                            Attr a) {
        if (groups.empty()) {
            for (const auto& k : keys) {
                if (a.key == k) return Attr{};
            }
        }
        return next(groups, std::move(a));
    };
}

// Turns a time attribute into text in `layout` when a layout is set.
Attr FormatTimeAttr(Attr a, const std::string& layout) {
    // Any other attribute is returned unchanged, and so is a time attribute when the layout is
    // empty. New uses this both for the record's time and for configured attributes.
    if (!layout.empty() && a.key == "time" && a.value.kind == Value::Kind::Time) {
        a.value = Value::OfString(internal::FormatTime(a.value.time, layout));
    }
    return a;
}

}  // namespace

Config DefaultConfig() {
    Config c;
    c.output = StdoutSink();
    // A set NO_COLOR turns colour off whatever FORCE_COLOR says; FORCE_COLOR only matters when
    // standard output is not a terminal. The check looks at standard output even if WithOutput
    // later sends records elsewhere.
    c.noColor = EnvSet("NO_COLOR") || (!EnvSet("FORCE_COLOR") && ::isatty(STDOUT_FILENO) == 0);
    c.errorReporter = std::make_shared<NoopErrorReporter>();
    return c;
}

Option WithLevelValue(log::Level level) {
    return [level](Config& c) { c.Level = level; };
}
Option WithFormatValue(log::Format format) {
    return [format = std::move(format)](Config& c) { c.Format = format; };
}
Option WithVersion(std::string version) {
    return [version = std::move(version)](Config& c) {
        if (!version.empty()) c.attrs.push_back(String("service.version", version));
    };
}
Option WithOutput(std::shared_ptr<Sink> output) {
    return [output = std::move(output)](Config& c) { c.output = output; };
}
Option WithSource(bool addSource) {
    return [addSource](Config& c) { c.addSource = addSource; };
}
Option WithTimeFormat(std::string layout) {
    return [layout = std::move(layout)](Config& c) { c.TimeFormat = layout; };
}
Option WithNoColor(bool noColor) {
    return [noColor](Config& c) { c.noColor = noColor; };
}
Option WithAttrs(std::vector<Attr> attrs) {
    return [attrs = std::move(attrs)](Config& c) {
        // Appends rather than replaces, so several WithAttrs options, and WithVersion, accumulate
        // in the order they are applied.
        c.attrs.insert(c.attrs.end(), attrs.begin(), attrs.end());
    };
}
Option WithPrefix(std::string prefix) {
    return [prefix = std::move(prefix)](Config& c) { c.prefix = prefix; };
}
Option WithErrorReporter(std::shared_ptr<ErrorReporter> reporter) {
    return [reporter = std::move(reporter)](Config& c) { c.errorReporter = reporter; };
}

Attr ReplaceAttr(const std::vector<std::string>&, Attr a) {
    if (a.key == "level" && a.value.kind == Value::Kind::Level &&
        a.value.level == log::Level::Trace) {
        a.value = Value::OfString("TRC");
    }
    return a;
}

Logger New(const std::vector<Option>& options) {
    Config c = DefaultConfig();
    // Later options overwrite what earlier ones set, except the attribute list; empty
    // std::function options are skipped.
    for (const auto& opt : options) {
        if (opt) opt(c);
    }
    // WithOutput(nullptr) lands here and falls back to standard output.
    if (!c.output) c.output = StdoutSink();

    ReplaceFn rewriter = ReplaceAttr;
    if (!c.TimeFormat.empty()) {
        // A top-level "time" attribute is formatted and bypasses ReplaceAttr, which only rewrites
        // "level" anyway.
        rewriter = [layout = c.TimeFormat](const std::vector<std::string>& groups, Attr a) {
            if (groups.empty() && a.key == "time") return FormatTimeAttr(std::move(a), layout);
            return ReplaceAttr(groups, std::move(a));
        };
    }

    HandlerPtr writer;
    if (c.Format == "json" || c.Format == "text") {
        HandlerOptions o;
        o.level = c.Level;
        o.addSource = c.addSource;
        o.replace = rewriter;
        writer = c.Format == "json" ? NewJSONHandler(c.output, o) : NewTextHandler(c.output, o);
    } else if (c.Format == "minimal") {
        // Colour always on; time, level and version never written.
        ConsoleOptions o;
        o.level = c.Level;
        o.addSource = c.addSource;
        o.noColor = false;
        // The three keys are removed at top level before ReplaceAttr runs, and the configured time
        // format is not used by this format.
        o.replace = Dropping({"time", "level", "service.version"}, ReplaceAttr);
        writer = NewConsoleHandler(c.output, o);
    } else {
        // Writes go through the stack-trace writer, then the prefix writer when a prefix is set,
        // then the output, so stack traces are unescaped before the tag is prepended.
        std::shared_ptr<Sink> out = c.output;
        if (!c.prefix.empty()) out = NewPrefixWriter(out, c.prefix, c.noColor);
        out = std::make_shared<StackTraceWriter>(out);
        ConsoleOptions o;
        o.level = c.Level;
        o.addSource = c.addSource;
        o.timeFormat = c.TimeFormat;
        o.noColor = c.noColor;
        bool colour = !c.noColor;
        o.replace = Dropping(
            {"service.version"},
            [colour, rewriter](const std::vector<std::string>& groups, Attr a) {
                // With colour on, a top-level level below INFO becomes escape-wrapped text: below
                // DEBUG it reads "TRC", and from DEBUG up to but not including INFO it reads
                // "DBG", so DEBUG+3 also prints "DBG". Once it is a string, ReplaceAttr leaves it
                // alone.
                if (colour && groups.empty() && a.key == "level" &&
                    a.value.kind == Value::Kind::Level && a.value.level < log::Level::Info) {
                    const char* name = a.value.level < log::Level::Debug ? "TRC" : "DBG";
                    a.value = Value::OfString(std::string("\x1b[2m") + name + "\x1b[0m");
                }
                return rewriter(groups, std::move(a));
            });
        writer = NewConsoleHandler(out, o);
    }

    // Records pass the dedup handler first, then the error-reporting handler, then the writer.
    HandlerPtr h = NewDedupHandler(NewErrorReportingHandler(writer, c.errorReporter));
    Logger logger(h);
    for (auto a : c.attrs) {
        // One With call per attribute, in configured order; a Time-valued "time" attribute is
        // formatted with the configured layout like the record's own time.
        logger = logger.With({FormatTimeAttr(std::move(a), c.TimeFormat)});
    }
    return logger;
}

bool Logger::Enabled(const context::Context* ctx, log::Level level) const {
    return handler_->Enabled(ctx, level);
}

void Logger::Log(const context::Context* ctx, log::Level level, std::string_view msg,
                 std::vector<Attr> attrs, std::source_location loc) const {
    // Filtered records return before the clock is read or any attribute is moved into a Record.
    if (!handler_->Enabled(ctx, level)) return;
    Record r;
    r.time = Clock::now();
    r.level = level;
    r.message = std::string(msg);
    r.attrs = std::move(attrs);
    // `loc` defaults at the caller's site in the header, so the source names the code that logged,
    // not this method.
    r.source = Source{loc.function_name(), loc.file_name(), static_cast<int>(loc.line())};
    // A logger has nowhere to report its own failure to write.
    (void)handler_->Handle(ctx, r);
}

Logger Logger::With(std::vector<Attr> attrs) const {
    // An empty list returns a copy sharing the same handler instead of wrapping it.
    if (attrs.empty()) return *this;
    return Logger(handler_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
    if (name.empty()) return *this;
    return Logger(handler_->WithGroup(std::move(name)));
}

namespace {

std::atomic<std::shared_ptr<const Logger>>& DefaultSlot() {
    // Built once on first use, and C++ guarantees a single initialisation even when the first
    // calls are concurrent. Atomic load and store let Default and SetDefault run on different
    // threads, each seeing a whole logger.
    static std::atomic<std::shared_ptr<const Logger>> slot{std::make_shared<const Logger>(New(
        {WithFormatValue("text"), WithLevelValue(log::Level::Info), WithOutput(StderrSink())}))};
    return slot;
}

bool DefaultDebugEnabled() {
    // Reads the default on every call, so the hook follows each later SetDefault without being
    // reinstalled.
    return Default().Enabled(nullptr, log::Level::Debug);
}

}  // namespace

Logger Default() {
    // Returns a copy: a logger obtained here keeps its handler after SetDefault installs another.
    return *DefaultSlot().load();
}

void SetDefault(Logger logger) {
    DefaultSlot().store(std::make_shared<const Logger>(std::move(logger)));
    errors::SetDebugEnabledHook(DefaultDebugEnabled);
}

}  // namespace zelkora::log
