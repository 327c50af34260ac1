/*
 * Tests the status and health output. The formatting helpers are checked against tables of inputs
 * and expected strings. printStatus is run on a full report decoded from JSON and on sparse
 * reports. Titled sections are shown to escape control characters while documents keep them exact.
 * runStatus and runHealth are checked to return client failures without printing. fullReport gives
 * each test its own decoded copy to change, and Unreachable is a client whose two requests always
 * fail with ServiceUnavailable.
 */
#include "cli/cmd/commands/status.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cmd/commands/health.hpp"
#include "client/client.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands {
namespace {

// 187200.5 drops the fraction, and 187200 = 2 days + 14400 seconds, giving "2d4h0m". 9.3e9 seconds
// is 9.3e18 nanoseconds, which is at or above 2^63 (about 9.22e18), so it gives "0s".
TEST(FormatUptime, CutsFractionsAndPicksTheUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},
        {59.9, "59s"},
        {60, "1m0s"},
        {3599, "59m59s"},
        {3600, "1h0m"},
        {86399, "23h59m"},
        {86400, "1d0h0m"},
        {90061, "1d1h1m"},
        {187200.5, "2d4h0m"},
        {-5.5, "-5s"},
        // Values without a span: undefined to convert, shown as nothing elapsed.
        {std::nan(""), "0s"},
        {std::numeric_limits<double>::infinity(), "0s"},
        {-std::numeric_limits<double>::infinity(), "0s"},
        {1e300, "0s"},
        {9.3e9, "0s"},  // past the largest span (about 292 years)
    };
    for (const auto& [seconds, want] : cases) EXPECT_EQ(formatUptime(seconds), want) << seconds;
}

// -1 is clamped to 0. 1048575 stays in KiB because the unit is picked before rounding. The int64
// maximum is just under 2^63, which is 8 times 2^60, so it shows as "8.0 EiB".
TEST(FormatDBSize, UnitsOf1024) {
    const std::pair<int64_t, const char*> cases[] = {
        {-1, "0 B"},
        {0, "0 B"},
        {9, "9 B"},
        {10, "10 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10240, "10 KiB"},
        {1048575, "1024 KiB"},
        {4 * 1024 * 1024, "4.0 MiB"},
        {int64_t{5} << 40, "5.0 TiB"},
        {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(formatDBSize(bytes), want) << bytes;
}

// "Zeta" sorts before the lowercase keys because uppercase letters have lower byte values.
TEST(SortedMapPairs, AscendingByteOrderIndented) {
    auto pairs = sortedMapPairs({{"running", 3}, {"Zeta", 0}, {"failed", 1}});
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].Key, "  Zeta");
    EXPECT_EQ(pairs[0].Value, "0");
    EXPECT_EQ(pairs[1].Key, "  failed");
    EXPECT_EQ(pairs[2].Key, "  running");
    EXPECT_EQ(pairs[2].Value, "3");
}

// If decoding fails the test is marked failed and an empty report is returned, so the caller can
// continue. The fixture has no organization and no heartbeat, and its job counts are empty.
types::StatusResponse fullReport() {
    auto r = codec::FromJSON<types::StatusResponse>(R"({
        "identity": {"name": "orch", "node_id": "n-1", "network_id": "net-1"},
        "runtime": {"version": "1.2.3", "status": "healthy",
                    "start_time": "2025-03-01T08:00:00+02:00", "uptime_seconds": 3661,
                    "build": {"commit": "abc", "date": "2025-02-28", "go_version": "go1.22",
                              "platform": "linux/amd64"}},
        "resources": {"cpu_percent": 4.256, "memory_percent": 0, "disk_percent": 0,
                      "goroutines": 0},
        "nodes": {"total": 3, "by_connection": {"disconnected": 1, "connected": 2}},
        "jobs": {"total": 0, "by_state": {}},
        "executions": {"total": 1, "by_state": {"running": 1}},
        "evaluations": {"ready": 0, "inflight": 1, "pending": 0, "waiting": 2},
        "store": {"db_size_bytes": 1536, "entities": {"nodes": 3, "jobs": 0}},
        "connection": {"url": "nats://127.0.0.1:4222", "health": {"state": "connected"}},
        "collected_at": "2025-03-03T12:00:00Z"})");
    EXPECT_TRUE(r.has_value()) << errors::Text(r.error());
    return r ? *r : types::StatusResponse{};
}

// Keys align to the widest key of their block, also when that pair is left out for an empty
// value ("Organization", "Last Heartbeat" here).
TEST(PrintStatus, EverySectionInOrder) {
    outstream::StringWriter out;
    // Default options select titled sections. Uptime 3661 gives "1h1m" and CPU 4.256 gives
    // "4.26%". The zero resource figures still show because one of them is non-zero, and the start
    // time keeps its +02:00 offset.
    ASSERT_EQ(printStatus(fullReport(), {}, out), nullptr);
    EXPECT_EQ(out.str(),
              "STATUS\n"
              "======\n"
              "Name         = orch\n"
              "NodeID       = n-1\n"
              "Version      = 1.2.3\n"
              "Status       = healthy\n"
              "Uptime       = 1h1m\n"
              "Start Time   = 2025-03-01T08:00:00+02:00\n"
              "Network      = net-1\n"
              "\n"
              "BUILD\n"
              "-----\n"
              "Commit     = abc\n"
              "Date       = 2025-02-28\n"
              "Go Version = go1.22\n"
              "Platform   = linux/amd64\n"
              "\n"
              "CONNECTION\n"
              "----------\n"
              "URL            = nats://127.0.0.1:4222\n"
              "State          = connected\n"
              "\n"
              "RESOURCE USAGE\n"
              "--------------\n"
              "CPU Usage    = 4.26%\n"
              "Memory Usage = 0.00%\n"
              "Disk Usage   = 0.00%\n"
              "Goroutines   = 0\n"
              "\n"
              "NODES\n"
              "-----\n"
              "Total          = 3\n"
              "  connected    = 2\n"
              "  disconnected = 1\n"
              "\n"
              "JOBS\n"
              "----\n"
              "Total = 0\n"
              "\n"
              "EXECUTIONS\n"
              "----------\n"
              "Total     = 1\n"
              "  running = 1\n"
              "\n"
              "EVALUATIONS\n"
              "-----------\n"
              "Ready    = 0\n"
              "Inflight = 1\n"
              "Pending  = 0\n"
              "Waiting  = 2\n"
              "\n"
              "STORE\n"
              "-----\n"
              "DB Size = 1.5 KiB\n"
              "  jobs  = 0\n"
              "  nodes = 3\n");
}

// Only Name and Status are set: every optional section is absent and all resources are zero, so
// one block remains. The zero start time still prints as year 1 with uptime "0s", while the empty
// strings drop out.
TEST(PrintStatus, EmptyReportPrintsOnlyTheStatusBlock) {
    types::StatusResponse s;
    s.Identity.Name = "orch";
    s.Runtime.Status = "unhealthy";
    outstream::StringWriter out;
    ASSERT_EQ(printStatus(s, {}, out), nullptr);
    EXPECT_EQ(out.str(),
              "STATUS\n"
              "======\n"
              "Name         = orch\n"
              "Status       = unhealthy\n"
              "Uptime       = 0s\n"
              "Start Time   = 0001-01-01T00:00:00Z\n");
}

// Once the heartbeat is set its line appears, in the heartbeat's own offset, and the key width
// grows to fit "Last Heartbeat".
TEST(PrintStatus, LastHeartbeatWhenSet) {
    auto s = fullReport();
    s.Connection->Health.LastHeartbeat = *timefmt::ParseRFC3339("2025-03-03T11:59:55-05:00");
    outstream::StringWriter out;
    ASSERT_EQ(printStatus(s, {}, out), nullptr);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("URL            = nats://127.0.0.1:4222\n"
                                                "State          = connected\n"
                                                "Last Heartbeat = 2025-03-03T11:59:55-05:00\n"));
}

// Titled sections show whole seconds in the time's own zone; the document keeps the fraction.
TEST(PrintHealth, SectionOrDocument) {
    types::HealthResponse h;
    h.Status = "healthy";
    h.Timestamp = *timefmt::ParseRFC3339("2025-03-03T12:00:00.1234+05:30");
    outstream::StringWriter out;
    // Unlike status, the health section has a blank line between its heading and its pairs.
    ASSERT_EQ(printHealth(h, {}, out), nullptr);
    EXPECT_EQ(out.str(),
              "HEALTH\n"
              "======\n"
              "\n"
              "Status    = healthy\n"
              "Timestamp = 2025-03-03T12:00:00+05:30\n");

    // The writer is emptied and reused for the YAML document.
    out.clear();
    printer::Options yaml;
    yaml.Format = "yaml";
    ASSERT_EQ(printHealth(h, yaml, out), nullptr);
    EXPECT_EQ(out.str(), "status: healthy\ntimestamp: 2025-03-03T12:00:00.1234+05:30\n");
}

// Fractions are cut, not rounded: .999999999 still shows as :00.
TEST(PrintStatus, TimesInWholeSeconds) {
    auto s = fullReport();
    s.Runtime.StartTime = *timefmt::ParseRFC3339("2025-03-01T08:00:00.999999999+02:00");
    s.Connection->Health.LastHeartbeat = *timefmt::ParseRFC3339("2025-03-03T11:59:55.5Z");
    outstream::StringWriter out;
    ASSERT_EQ(printStatus(s, {}, out), nullptr);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("Start Time   = 2025-03-01T08:00:00+02:00\n"));
    EXPECT_THAT(out.str(), ::testing::HasSubstr("Last Heartbeat = 2025-03-03T11:59:55Z\n"));
}

// The orchestrator's texts cannot drive the terminal from the sections; the documents keep
// them exact.
TEST(PrintStatusAndHealth, AnswerControlsShownEscaped) {
    auto s = fullReport();
    // Each control byte in a section, including bytes in map keys, is shown as \x followed by two
    // hex digits, so no escape byte reaches the output.
    s.Identity.Name = "evil\x1b]0;title\a\x1b[2J\x1b[Hname";
    s.Runtime.Version = "\x1b[8m1.2";
    s.Nodes->ByConnection["lost\x1b[31m"] = 4;
    outstream::StringWriter out;
    ASSERT_EQ(printStatus(s, {}, out), nullptr);
    EXPECT_THAT(out.str(),
                ::testing::HasSubstr("Name         = evil\\x1b]0;title\\x07\\x1b[2J\\x1b[Hname\n"
                                     "NodeID       = n-1\n"
                                     "Version      = \\x1b[8m1.2\n"));
    EXPECT_THAT(out.str(), ::testing::HasSubstr("  lost\\x1b[31m = 4\n"));
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);

    types::HealthResponse h;
    h.Status = "ok\x07";
    out.clear();
    ASSERT_EQ(printHealth(h, {}, out), nullptr);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("Status    = ok\\x07\n"));

    out.clear();
    // The JSON document decodes back to the same name and map keys, control bytes included.
    ASSERT_EQ(printStatus(s, {.Format = "json"}, out), nullptr);
    auto back = codec::FromJSON<types::StatusResponse>(out.str());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Identity.Name, s.Identity.Name);
    EXPECT_EQ(back->Nodes->ByConnection, s.Nodes->ByConnection);
}

// A client whose status and health requests fail as a refused connection would.
class Unreachable : public client::Client {
public:
    Result<types::StatusResponse> GetStatus(const context::Context&) const override {
        // The coded error is what runStatus and runHealth must pass back to the caller.
        return Fail(errors::New("could not connect")->WithCode(errors::code::ServiceUnavailable));
    }
    Result<types::HealthResponse> GetHealth(const context::Context&) const override {
        return Fail(errors::New("could not connect")->WithCode(errors::code::ServiceUnavailable));
    }
};

TEST(RunStatusAndHealth, FailuresOfClientAndRequestAreReturned) {
    outstream::StringWriter out;
    Env env;
    env.Out = &out;
    auto ctx = context::Context::Background();

    // Without a client the plain error of the context getter.
    Err e = runStatus({}, env, ctx);
    ASSERT_NE(e, nullptr);
    EXPECT_THAT(errors::Text(e), ::testing::StartsWith("client not found in context"));

    auto client = std::shared_ptr<client::Client>(new Unreachable());
    // The getter returns the same client on every call.
    env.Client = [client](const context::Context&) -> Result<ClientPtr> { return client; };
    e = runStatus({}, env, ctx);
    ASSERT_NE(errors::FindCoded(e), nullptr);
    EXPECT_EQ(errors::FindCoded(e)->Code, errors::code::ServiceUnavailable);
    // The request failures keep their code through both run functions, and neither one writes any
    // output.
    e = runHealth({}, env, ctx);
    ASSERT_NE(errors::FindCoded(e), nullptr);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zelkora::commands
