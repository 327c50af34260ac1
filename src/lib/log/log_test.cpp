/*
 * Tests the logger end to end by building it with New and capturing output in a StringSink, which
 * keeps each Write as its own string so one record is one element. Cases cover level names, exact
 * minimal-format lines, the text, JSON and console formats, error reporting through a recording
 * reporter, the default logger's control of stack capture, and the default rewriter. The Default
 * test relies on the default logger being untouched when it starts, since every test in the
 * process shares that one slot.
 */
#include "lib/log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.hpp"

namespace zelkora::log {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class StringSink final : public Sink {
  public:
    errors::Err Write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        return nullptr;
    }
    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }
    std::vector<std::string> writes;
};

// "\x1b[2mkey=\x1b[0m" as the minimal format writes a key.
std::string K(const std::string& key) {
    return "\x1b[2m" + key + "=\x1b[0m";
}

struct Fixture {
    std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
    // WithVersion is given so the tests show the minimal format hiding "service.version".
    Logger Minimal(Level level) {
        return New({WithLevelValue(level), WithFormatValue("minimal"), WithVersion("1.2.3"),
                    WithOutput(sink)});
    }
};

TEST(Levels, Names) {
    // LevelNames has five entries including TRACE, yet LevelString spells values as DEBUG, INFO,
    // WARN or ERROR plus an offset: -1 gives "DEBUG+3", 12 gives "ERROR+4", and -8, below DEBUG,
    // gives "DEBUG-4".
    EXPECT_EQ(LevelNames().at(Level::Trace), "TRACE");
    EXPECT_EQ(LevelNames().size(), 5u);
    struct Case {
        int level;
        const char* want;
    };
    const Case cases[] = {{-8, "DEBUG-4"}, {-4, "DEBUG"}, {-1, "DEBUG+3"}, {0, "INFO"},
                          {2, "INFO+2"},   {4, "WARN"},   {8, "ERROR"},    {12, "ERROR+4"}};
    for (const auto& c : cases) EXPECT_EQ(LevelString(static_cast<Level>(c.level)), c.want);
}

TEST(Minimal, GoldenLines) {
    Fixture f;
    auto logger = f.Minimal(Level::Debug);
    // A minimal line is the message, then the top-level attributes sorted by key ("error" before
    // "flag"), with no time, level or version. The empty value is quoted, and so are values
    // holding a blank, "=", a quote or a tab, while a valid two-byte UTF-8 sequence is not.
    logger.Debug("Flag completion registration failed",
                 {String("flag", "format"), Error("error", errors::Plain("no such flag"))});
    logger.Info("plain");
    // With an empty message the line starts at the first key, with no leading blank.
    logger.Warn("", {Int("n", -3), Bool("ok", true), Float("f", 1.5)});
    logger.Error("quoted", {String("empty", ""), String("eq", "a=b"), String("q", "say \"hi\""),
                            String("utf", "h\xc3\xa9llo"), String("tab", "a\tb")});
    ASSERT_EQ(f.sink->writes.size(), 4u);
    EXPECT_EQ(f.sink->writes[0], "Flag completion registration failed " + K("error") +
                                     "\"no such flag\" " + K("flag") + "format\n");
    EXPECT_EQ(f.sink->writes[1], "plain\n");
    EXPECT_EQ(f.sink->writes[2], K("f") + "1.5 " + K("n") + "-3 " + K("ok") + "true\n");
    EXPECT_EQ(f.sink->writes[3], "quoted " + K("empty") + "\"\" " + K("eq") + "\"a=b\" " + K("q") +
                                     R"("say \"hi\"")" + " " + K("tab") + R"("a\tb")" + " " +
                                     K("utf") + "h\xc3\xa9llo\n");
}

TEST(Minimal, BuiltinsHiddenAndCallerKeysRenamed) {
    Fixture f;
    auto logger = f.Minimal(Level::Debug);
    // Caller attributes named like built-in fields come out with "#01" appended, while a caller's
    // "service.version" is dropped like the configured one.
    logger.Info("m", {String("time", "t"), String("level", "l"), String("msg", "x"),
                      String("source", "s"), String("service.version", "9")});
    EXPECT_EQ(f.sink->all(), "m " + K("level#01") + "l " + K("msg#01") + "x " + K("source#01") +
                                 "s " + K("time#01") + "t\n");
    // The same keys inside a group are not built-in fields.
    f.sink->writes.clear();
    logger.Info("m", {Group("g", {String("time", "t")})});
    // Group members are written with the group name and a dot before the key.
    EXPECT_EQ(f.sink->all(), "m " + K("g.time") + "t\n");
}

TEST(Minimal, DuplicatesMergeInKeyOrder) {
    Fixture f;
    auto base = f.Minimal(Level::Debug);
    // A repeated key keeps its last value, and a record's attribute overrides the logger's one
    // with the same key.
    base.Info("m", {String("b", "1"), String("a", "x"), String("b", "2")});
    base.With({String("a", "logger"), String("z", "kept")}).Info("m", {String("a", "record")});
    // Attributes after WithGroup, whether from With or from the record, get the "req." prefix, and
    // the record's n=2 replaces the logger's n=1.
    base.WithGroup("req").With({Int("n", 1)}).Info("m", {Int("n", 2), String("id", "r")});
    // A group with no attributes writes nothing, not even its name.
    base.WithGroup("empty").Info("m");
    // An unnamed group's members land at top level, so "c" sorts before "g.x".
    base.Info("m",
              {Group("g", {String("y", "1"), String("x", "2")}), Group("", {String("c", "i")})});
    ASSERT_EQ(f.sink->writes.size(), 5u);
    EXPECT_EQ(f.sink->writes[0], "m " + K("a") + "x " + K("b") + "2\n");
    EXPECT_EQ(f.sink->writes[1], "m " + K("a") + "record " + K("z") + "kept\n");
    EXPECT_EQ(f.sink->writes[2], "m " + K("req.id") + "r " + K("req.n") + "2\n");
    EXPECT_EQ(f.sink->writes[3], "m\n");
    EXPECT_EQ(f.sink->writes[4], "m " + K("c") + "i " + K("g.x") + "2 " + K("g.y") + "1\n");
}

TEST(Minimal, CodedErrorAsItsLogValue) {
    Fixture f;
    // The wrapped not-found error expands under "err." into code, message, hint, HTTP status,
    // details and cause, where the cause is the inner error's text.
    auto err = errors::Wrap(errors::NotFound("job", "j1"), "get")->WithHint("Run it");
    f.Minimal(Level::Error).Error("failed", {Error("err", err)});
    // The error's own order is kept; only the record's top-level keys are sorted.
    EXPECT_EQ(f.sink->all(), "failed " + K("err.code") + "NOT_FOUND " + K("err.message") + "get " +
                                 K("err.hint") + "\"Run it\" " + K("err.http_status") + "404 " +
                                 K("err.details.identifier") + "j1 " + K("err.details.resource") +
                                 "job " + K("err.cause") + "\"job not found: j1\"\n");
}

TEST(Minimal, LevelFilterAndColourRegardlessOfSettings) {
    Fixture f;
    // Minimal ignores WithNoColor(true), so keys still carry escape codes, but the level still
    // filters.
    auto quiet = New({WithLevelValue(Level::Error), WithFormatValue("minimal"), WithNoColor(true),
                      WithOutput(f.sink)});
    EXPECT_FALSE(quiet.Enabled(nullptr, Level::Debug));
    EXPECT_TRUE(quiet.Enabled(nullptr, Level::Error));
    quiet.Debug("d");
    quiet.Info("i");
    quiet.Warn("w");
    quiet.Error("e", {String("k", "v")});
    EXPECT_EQ(f.sink->all(), "e " + K("k") + "v\n");

    auto verbose = f.Minimal(Level::Debug);
    EXPECT_TRUE(verbose.Enabled(nullptr, Level::Debug));
    // A logger at DEBUG is not enabled for TRACE, the lower level.
    EXPECT_FALSE(verbose.Enabled(nullptr, Level::Trace));
}

TEST(Formats, Text) {
    auto sink = std::make_shared<StringSink>();
    auto logger = New({WithLevelValue(Level::Trace), WithFormatValue("text"), WithOutput(sink),
                       WithVersion("1.0")});
    // In text format TRACE prints as "TRC" through ReplaceAttr, the time is RFC 3339 with
    // milliseconds, and the attributes after msg are sorted, with the version kept.
    logger.Trace("hello world", {String("k", "a b"), Group("g", {Int("n", 1)})});
    // Level 2 has no name, so the level value stays a Level and prints as "INFO+2".
    logger.Log(nullptr, static_cast<Level>(2), "x");
    ASSERT_EQ(sink->writes.size(), 2u);
    EXPECT_THAT(
        sink->writes[0],
        MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}(Z|[-+][0-9:]{5}) "
                     "level=TRC msg=\"hello world\" g\\.n=1 k=\"a b\" "
                     "service\\.version=1\\.0\n"));
    EXPECT_THAT(sink->writes[1], HasSubstr(" level=INFO+2 msg=x "));

    // A "%Y" layout turns the time into just the year's digits, and WithSource adds file:line
    // between level and msg.
    auto with_layout =
        New({WithFormatValue("text"), WithOutput(sink), WithTimeFormat("%Y"), WithSource(true)});
    sink->writes.clear();
    with_layout.Info("m");
    EXPECT_THAT(sink->writes[0], MatchesRegex("time=[0-9]{4} level=INFO source=.*log_test\\.cpp:"
                                              "[0-9]+ msg=m\n"));
}

TEST(Formats, JSON) {
    auto sink = std::make_shared<StringSink>();
    auto logger = New({WithFormatValue("json"), WithOutput(sink)});
    // JSON nests every record attribute under "req", escapes the quote and newline, writes the
    // error as an object and sorts keys inside the group.
    logger.WithGroup("req").Info(
        "m\"<>", {Error("err", errors::Validation("bad")), String("s", "x\ny"), Float("f", 0.25)});
    EXPECT_THAT(
        sink->writes.at(0),
        MatchesRegex("\\{\"time\":\"[^\"]+\",\"level\":\"INFO\",\"msg\":\"m\\\\\"<>\","
                     "\"req\":\\{\"err\":\\{\"code\":\"VALIDATION_ERROR\",\"message\":"
                     "\"bad\",\"http_status\":400\\},\"f\":0\\.25,\"s\":\"x\\\\ny\"\\}\\}\n"));
}

TEST(Formats, Console) {
    auto sink = std::make_shared<StringSink>();
    // WithVersion("1") never shows because the console format drops the version; with colour off,
    // TRACE is "TRC" after a default-layout time.
    auto plain = New({WithLevelValue(Level::Trace), WithFormatValue("console"), WithNoColor(true),
                      WithOutput(sink), WithVersion("1")});
    plain.Trace("t");
    // The value holds real newlines; the expected line shows them restored inside the quotes.
    plain.Warn("w", {String("stack_trace", "\n    f\n        a.cpp:1")});
    ASSERT_EQ(sink->writes.size(), 2u);
    EXPECT_THAT(sink->writes[0],
                MatchesRegex("[A-Z][a-z]{2} [ 1-3][0-9] [0-9:]{8}\\.[0-9]{3} TRC t\n"));
    // The stack-trace writer turns the quoted trace back into lines.
    EXPECT_THAT(sink->writes[1], HasSubstr(" WRN w stack_trace=\"\n    f\n        a.cpp:1\"\n"));

    sink->writes.clear();
    // "orchestrator" is cut to "orches", and with colour on, the tag, the time, the level "DBG"
    // and each key are wrapped in escape codes.
    auto tagged = New({WithLevelValue(Level::Debug), WithFormatValue("console"), WithNoColor(false),
                       WithOutput(sink), WithPrefix("orchestrator")});
    tagged.Debug("d", {String("k", "v")});
    ASSERT_EQ(sink->writes.size(), 1u);
    EXPECT_THAT(sink->writes[0],
                MatchesRegex("\x1b\\[[0-9;]+morches \\|\x1b\\[0m \x1b\\[2m.*\x1b\\[0m "
                             "\x1b\\[2mDBG\x1b\\[0m d \x1b\\[2mk=\x1b\\[0mv\n"));
}

// --- Error reporting ------------------------------------------------------------------------

struct Captured {
    errors::Err err;
    std::map<std::string, std::string> tags;
    std::map<std::string, Value> extras;
};

// Keeps every CaptureError call with copies of its arguments; Close and SetTag do nothing.
class RecordingReporter final : public ErrorReporter {
  public:
    void CaptureError(const context::Context*, const errors::Err& err,
                      const std::map<std::string, std::string>& tags,
                      const std::map<std::string, Value>& extras) override {
        captured.push_back({err, tags, extras});
    }
    void Close() override {}
    void SetTag(const std::string&, const std::string&) override {}
    std::vector<Captured> captured;
};

TEST(ErrorReporting, ReportsErrorRecords) {
    auto sink = std::make_shared<StringSink>();
    auto reporter = std::make_shared<RecordingReporter>();
    auto logger = New({WithLevelValue(Level::Debug), WithFormatValue("minimal"), WithOutput(sink),
                       WithErrorReporter(reporter)})
                      .With({String("component", "HTTP"), Int("attempt", 2)});
    auto err = errors::New("refused");
    // Only ERROR records are reported, so this WARN reaches the sink alone.
    logger.Warn("not reported", {Error("err", err)});
    logger.Error("request failed", {Error("error", err), String("url", "u")});
    logger.Error("no error here", {String("err", "text only")});
    ASSERT_EQ(reporter->captured.size(), 2u);

    const auto& first = reporter->captured[0];
    EXPECT_EQ(first.err, err);
    // Of the logger's attributes, "component" becomes a tag and "attempt" an extra. The reported
    // error attribute is left out of the extras, and the message is added as "message".
    EXPECT_EQ(first.tags, (std::map<std::string, std::string>{{"component", "HTTP"}}));
    EXPECT_EQ(first.extras.at("message").str, "request failed");
    EXPECT_EQ(first.extras.at("url").str, "u");
    EXPECT_EQ(first.extras.at("attempt").i, 2);
    EXPECT_EQ(first.extras.count("error"), 0u);

    const auto& second = reporter->captured[1];
    // With no error attribute, the reporter gets an error made from the message with code
    // UnknownError, and a string "err" stays an extra.
    EXPECT_EQ(errors::Text(second.err), "no error here");
    EXPECT_EQ(errors::FindCoded(second.err)->Code, errors::code::UnknownError);
    EXPECT_EQ(second.extras.at("err").str, "text only");
    EXPECT_EQ(second.extras.count("message"), 0u);
    EXPECT_EQ(sink->writes.size(), 3u);  // reporting never keeps a record from being written
}

TEST(ErrorReporting, ContextEndIsNotReported) {
    auto sink = std::make_shared<StringSink>();
    auto reporter = std::make_shared<RecordingReporter>();
    auto logger = New({WithFormatValue("minimal"), WithOutput(sink), WithErrorReporter(reporter)});
    auto ctx = context::Context::Background().WithCancel();
    auto canceled =
        errors::Wrap(errors::New("stop")->WithCode(errors::code::RequestCanceled), "read");
    // The canceled error is reported while the context is live but not once it is canceled; an
    // unrelated error on the canceled context is still reported.
    logger.Log(&ctx, Level::Error, "before cancel", {Error("err", canceled)});
    ctx.Cancel();
    logger.Log(&ctx, Level::Error, "after cancel", {Error("err", canceled)});
    logger.Log(&ctx, Level::Error, "other failure", {Error("err", errors::New("x"))});
    ASSERT_EQ(reporter->captured.size(), 2u);
    EXPECT_EQ(reporter->captured[0].extras.at("message").str, "before cancel");
    EXPECT_EQ(reporter->captured[1].extras.at("message").str, "other failure");
    EXPECT_EQ(sink->writes.size(), 3u);

    // The reporter of every logger the program builds does nothing.
    auto noop = std::make_shared<NoopErrorReporter>();
    noop->CaptureError(nullptr, canceled, {}, {});
    noop->SetTag("k", "v");
    noop->Close();
}

// --- The default logger ---------------------------------------------------------------------

TEST(Default, DrivesStackCapture) {
    // Must run before any other SetDefault in this process: it checks the built-in INFO default,
    // under which new errors carry no stack trace.
    EXPECT_FALSE(Default().Enabled(nullptr, Level::Debug));
    EXPECT_TRUE(Default().Enabled(nullptr, Level::Info));
    EXPECT_FALSE(errors::New("before")->HasStackTrace());

    auto sink = std::make_shared<StringSink>();
    SetDefault(New({WithLevelValue(Level::Debug), WithFormatValue("minimal"), WithOutput(sink)}));
    // Enabling debug on the default makes errors capture stacks; installing an ERROR-level default
    // turns that off again.
    EXPECT_TRUE(errors::New("verbose")->HasStackTrace());
    Default().Debug("through the default");
    EXPECT_EQ(sink->all(), "through the default\n");

    SetDefault(New({WithLevelValue(Level::Error), WithFormatValue("minimal"), WithOutput(sink)}));
    EXPECT_FALSE(errors::New("quiet")->HasStackTrace());
}

TEST(Rewriter, ReplaceAttr) {
    // Only a "level" key holding TRACE changes; DEBUG stays a Level, and the groups argument is
    // ignored, so "lvl" in "g" is kept.
    auto trc = ReplaceAttr({}, Attr{"level", Value::OfLevel(Level::Trace)});
    EXPECT_EQ(trc.value.kind, Value::Kind::String);
    EXPECT_EQ(trc.value.str, "TRC");
    auto dbg = ReplaceAttr({}, Attr{"level", Value::OfLevel(Level::Debug)});
    EXPECT_EQ(dbg.value.kind, Value::Kind::Level);
    auto other = ReplaceAttr({"g"}, Attr{"lvl", Value::OfLevel(Level::Trace)});
    EXPECT_EQ(other.value.kind, Value::Kind::Level);
}

}  // namespace
}  // namespace zelkora::log
