// The metric snapshot commands against the client double: summaries, spans, the printed forms,
// the checks that come before any request, and the fallback for a missing endpoint.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cmd/commands/common/testdata/fake_client.hpp"
#include "cli/cmd/commands/common/testdata/harness.hpp"
#include "cli/cmd/commands/node/internal.hpp"
#include "lib/codec/codec.hpp"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::commands::node {
namespace {

using commands::testdata::FakeClient;

// A parse failure records a test failure and returns a default T, so the rest of the case still
// runs.
template <class T>
T fromJSON(std::string_view json) {
    auto v = codec::FromJSON<T>(json);
    EXPECT_TRUE(v.has_value()) << errors::Text(v.error());
    return v.value_or(T{});
}

// Builds a sample carrying only a timestamp and an execution ID, which is all the span and
// newest-sample checks read.
api::PipelineMetricSample at(const std::string& ts, const std::string& execution = "") {
    api::PipelineMetricSample s;
    s.Timestamp = timefmt::ParseRFC3339(ts).value();
    s.ExecutionID = execution;
    return s;
}

// Traced through summarizePipeline: Received is 5 + 7 = 12, because d's "Input" does not match
// "input". Sent is 9, from c only. Errors are 1 + 2 = 3. Latency averages a's 2 ms and b's 4 ms to
// 3.00ms, and d's zero count is skipped.
TEST(SummarizePipeline, CountsStagesErrorsAndLatency) {
    auto s = fromJSON<api::PipelineMetricSample>(R"({
        "timestamp": "2025-03-03T12:00:00Z", "execution_id": "e-1",
        "components": [
          {"path": "a", "stage": "input", "received": 5, "sent": 100, "errors": 1,
           "latency": {"count": 2, "sum": 0.004}},
          {"path": "b", "stage": "input", "received": 7,
           "latency": {"count": 4, "sum": 0.016}},
          {"path": "c", "stage": "output", "received": 100, "sent": 9, "errors": 2},
          {"path": "d", "stage": "Input", "received": 1000, "sent": 1000,
           "latency": {"count": 0, "sum": 5}}]})");
    pipelineRow row = summarizePipeline("p-1", s);
    EXPECT_EQ(row.Pipeline, "p-1");
    EXPECT_EQ(row.Execution, "e-1");
    EXPECT_EQ(row.Components, 4);
    EXPECT_EQ(row.Received, 12u);
    EXPECT_EQ(row.Sent, 9u);
    EXPECT_EQ(row.Errors, 3u);
    EXPECT_EQ(latencyText(row.LatencyMs), "3.00ms");

    // Removing a and b leaves c, which has no histogram, and d, which has a zero count, so no
    // component has latency and the cell prints "-".
    s.Components.erase(s.Components.begin(), s.Components.begin() + 2);
    EXPECT_EQ(latencyText(summarizePipeline("p-1", s).LatencyMs), "-");
}

TEST(SampleWindow, SpanAndNewest) {
    // Input order does not matter. A single sample spans 0s, 89.5 s rounds up to 1m30s, and 89.4 s
    // rounds down to 1m29s.
    const struct {
        std::vector<const char*> times;
        const char* span;
    } cases[] = {
        {{"2025-03-03T12:00:00Z"}, "0s"},
        {{"2025-03-03T12:01:29.5Z", "2025-03-03T12:00:00Z"}, "1m30s"},
        {{"2025-03-03T12:00:00Z", "2025-03-03T12:01:29.4Z"}, "1m29s"},
        // Offsets play no part: the same instant.
        {{"2025-03-03T14:00:00+02:00", "2025-03-03T12:00:00Z"}, "0s"},
    };
    for (const auto& c : cases) {
        std::vector<api::PipelineMetricSample> samples;
        for (const char* t : c.times) samples.push_back(at(t));
        EXPECT_EQ(sampleSpan(samples), c.span) << c.times[0];
    }

    // Two samples share the newest time; the one met first, "first", wins over "second".
    std::vector<api::PipelineMetricSample> tie = {
        at("2025-03-03T12:00:00Z", "old"), at("2025-03-03T12:00:05Z", "first"),
        at("2025-03-03T12:00:01Z", "mid"), at("2025-03-03T12:00:05Z", "second")};
    EXPECT_EQ(newestSample(tie).ExecutionID, "first");
}

struct Outcome {
    std::string out;
    std::string err;
    Err error;
};

class MetricsCommandTest : public ::testing::Test {
protected:
    // Prefixes "node" so each call runs through the full node command group against the shared
    // fake client.
    Outcome Run(std::vector<std::string> args) {
        args.insert(args.begin(), "node");
        auto r = testdata::runGroup(NewNodeCommand, args, fake);
        return {r.out, r.errText, r.err};
    }

    // A coded error with HTTP status 404, which is the only kind degradeOrSurface follows up with
    // a node lookup.
    static Err notFound() {
        return errors::New("node metrics not found")
            ->WithCode(errors::code::NotFound)
            ->WithHTTPStatus(404);
    }

    std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
};

// p-bbbb… is listed first but its newest sample is the 12:00:30 one. p-aaaa has a sample with no
// components, and p-empty has no samples and must not appear in the output.
constexpr const char* kTwoPipelines = R"({"connection_state": "connected", "pipelines": {
    "p-bbbbbbbbbbbb": [
      {"timestamp": "2025-03-03T12:00:00Z", "execution_id": "e-old",
       "components": [{"path": "x", "stage": "input", "received": 1}]},
      {"timestamp": "2025-03-03T12:00:30Z", "execution_id": "e-2222222222",
       "components": [{"path": "x", "stage": "input", "received": 40,
                       "latency": {"count": 4, "sum": 0.01}},
                      {"path": "y", "stage": "output", "sent": 39, "errors": 1}]}],
    "p-aaaa": [{"timestamp": "2025-03-03T12:00:10Z", "execution_id": "e-1"}],
    "p-empty": []}})";

// Rows come out in map order, so p-aaaa comes first. Without --wide the table shortens IDs to ten
// characters. LATENCY is 0.01 / 4 * 1000 = 2.50ms. The csv form has a column-name line but no
// "Node" header.
TEST_F(MetricsCommandTest, AllPipelines) {
    fake->nodePipelineMetrics = fromJSON<api::NodePipelineMetricsSnapshot>(kTwoPipelines);
    const struct {
        std::vector<std::string> flags;
        const char* want;
    } cases[] = {
        {{},
         "Node n-1 (connected)\n\n"
         " PIPELINE   │ EXECUTION  │ COMPONENTS │ RECEIVED │ SENT │ ERRORS │ LATENCY \n"
         " p-aaaa     │ e-1        │ 0          │ 0        │ 0    │ 0      │ -       \n"
         " p-bbbbbbbb │ e-22222222 │ 2          │ 40       │ 39   │ 1      │ 2.50ms  \n"},
        {{"--wide", "--no-header"},
         " p-aaaa         │ e-1          │ 0 │ 0  │ 0  │ 0 │ -      \n"
         " p-bbbbbbbbbbbb │ e-2222222222 │ 2 │ 40 │ 39 │ 1 │ 2.50ms \n"},
        {{"-f", "csv"},
         "PIPELINE,EXECUTION,COMPONENTS,RECEIVED,SENT,ERRORS,LATENCY\n"
         "p-aaaa,e-1,0,0,0,0,-\n"
         "p-bbbbbbbb,e-22222222,2,40,39,1,2.50ms\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"metrics", "n-1"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto r = Run(args);
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        EXPECT_EQ(r.out, c.want) << args.back();
    }
}

// The components case spans 12:00:00 to 12:04:30, which gives 4m30s. The byte counts come from the
// newest sample, so 1536 shows as 1.5 KiB. The "in" latency is 0.003 / 2 * 1000 = 1.50ms. The bare
// case has one sample and no components, so csv prints nothing at all.
TEST_F(MetricsCommandTest, OnePipeline) {
    constexpr const char* kWithComponents = R"({"connection_state": "connected",
        "pipeline_id": "p-1", "samples": [
          {"timestamp": "2025-03-03T12:00:00Z", "bytes_input": 1, "bytes_output": 1},
          {"timestamp": "2025-03-03T12:04:30Z", "bytes_input": 1536, "bytes_output": 512,
           "orchestration_errors": 2,
           "components": [{"path": "in", "stage": "input", "received": 7,
                           "latency": {"count": 2, "sum": 0.003}},
                          {"path": "out", "stage": "output", "sent": 6}]}]})";
    constexpr const char* kBare = R"({"connection_state": "connected", "pipeline_id": "p-1",
        "samples": [{"timestamp": "2025-03-03T12:00:00Z"}]})";
    const struct {
        const char* snapshot;
        std::vector<std::string> flags;
        const char* want;
    } cases[] = {
        {kWithComponents,
         {},
         "Pipeline p-1 on node n-1 (connected)\n\n"
         "  2 samples over 4m30s | bytes in/out: 1.5 KiB / 512 B | orchestration errors: 2\n\n"
         " PATH │ STAGE  │ RECEIVED │ SENT │ ERRORS │ LATENCY \n"
         " in   │ input  │ 7        │ 0    │ 0      │ 1.50ms  \n"
         " out  │ output │ 0        │ 6    │ 0      │ -       \n"},
        {kWithComponents,
         {"--no-header"},
         " in  │ input  │ 7 │ 0 │ 0 │ 1.50ms \n"
         " out │ output │ 0 │ 6 │ 0 │ -      \n"},
        {kBare,
         {},
         "Pipeline p-1 on node n-1 (connected)\n\n"
         "  1 samples over 0s | bytes in/out: 0 B / 0 B | orchestration errors: 0\n\n"
         "  (latest sample carries no per-component data)\n"},
        {kBare, {"--no-header"}, "  (latest sample carries no per-component data)\n"},
        {kBare, {"-f", "csv"}, ""},
    };
    for (const auto& c : cases) {
        fake->pipelineMetrics = fromJSON<api::PipelineMetricsSnapshot>(c.snapshot);
        std::vector<std::string> args = {"metrics", "n-1", "--pipeline", "p-1"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto r = Run(args);
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        EXPECT_EQ(r.out, c.want) << args.back();
    }
}

TEST_F(MetricsCommandTest, EmptyWindows) {
    const struct {
        const char* state;
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {"connected", {"metrics", "n-1"}, "Node n-1 (connected)\n\nNo recent pipeline metrics.\n"},
        {"disconnected",
         {"metrics", "n-1", "--no-header"},
         "Node is disconnected -- no recent pipeline metrics (a gap, not zero).\n"},
        {"disconnected", {"metrics", "n-1", "-f", "csv"}, ""},
        {"connected",
         {"metrics", "n-1", "--pipeline", "p-1", "--no-header"},
         "No recent pipeline metrics.\n"},
        {"lost", {"resources", "n-1"}, "Node n-1 (lost)\n\nNo recent resource metrics.\n"},
        {"disconnected", {"resources", "n-1", "-f", "csv"}, ""},
    };
    for (const auto& c : cases) {
        std::string state = c.state;
        // Every snapshot is set empty with the case's state. Giving the node snapshot a p-empty
        // pipeline shows that a pipeline with no samples counts as no data.
        fake->nodePipelineMetrics = api::NodePipelineMetricsSnapshot{
            .ConnectionState = state, .Pipelines = {{"p-empty", {}}}};
        fake->pipelineMetrics = api::PipelineMetricsSnapshot{.ConnectionState = state};
        fake->resourceMetrics = api::NodeResourceMetricsSnapshot{.ConnectionState = state};
        auto r = Run(c.args);
        ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
        EXPECT_EQ(r.out, c.want) << c.args.back();
    }
}

// 06:15:00Z and 08:15:00+02:00 are the same instant, so the stable sort keeps the Z sample, which
// arrived first, ahead of it. The 08:15:30+02:00 sample sorts last although it arrived first.
TEST_F(MetricsCommandTest, ResourcesOldestFirstKeepingTies) {
    fake->resourceMetrics = fromJSON<api::NodeResourceMetricsSnapshot>(R"({
        "connection_state": "connected", "samples": [
          {"timestamp": "2025-03-03T08:15:30+02:00", "cpu_percent": 3, "memory_used_bytes": 1024,
           "memory_capacity_bytes": 2048, "memory_percent": 50, "disk_used_bytes": 0,
           "disk_capacity_bytes": 1, "disk_percent": 0.04},
          {"timestamp": "2025-03-03T06:15:00Z", "cpu_percent": 1.25},
          {"timestamp": "2025-03-03T08:15:00+02:00", "cpu_percent": 2}]})");
    auto r = Run({"resources", "n-1", "--no-header"});
    ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
    EXPECT_EQ(r.out,
              " 06:15:00 │ 1.2 │ 0.0  │ 0 B / 0 B         │ 0.0 │ 0 B / 0 B \n"
              " 08:15:00 │ 2.0 │ 0.0  │ 0 B / 0 B         │ 0.0 │ 0 B / 0 B \n"
              " 08:15:30 │ 3.0 │ 50.0 │ 1.0 KiB / 2.0 KiB │ 0.0 │ 0 B / 1 B \n");
}

// The JSON output reproduces the snapshot, including the empty p-1 list, and --no-header has no
// effect on it. The YAML output uses the lower-cased field names.
TEST_F(MetricsCommandTest, StructuredFormsPrintTheSnapshot) {
    fake->nodePipelineMetrics = fromJSON<api::NodePipelineMetricsSnapshot>(
        R"({"connection_state": "connected", "pipelines": {"p-1": []}})");
    fake->resourceMetrics = fromJSON<api::NodeResourceMetricsSnapshot>(
        R"({"connection_state": "lost", "samples": [{"timestamp": "2025-03-03T12:00:00Z"}]})");
    auto r = Run({"metrics", "n-1", "-f", "json", "--no-header"});
    ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
    EXPECT_EQ(r.out, "{\"connection_state\":\"connected\",\"pipelines\":{\"p-1\":[]}}\n");
    r = Run({"resources", "n-1", "-f", "yaml"});
    ASSERT_EQ(r.error, nullptr) << errors::Text(r.error);
    EXPECT_NE(r.out.find("connectionstate: lost\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cpupercent: 0"), std::string::npos) << r.out;
}

// Each case fails with BadRequest, and the fake's call logs show that no metrics call or node
// lookup happened.
TEST_F(MetricsCommandTest, ChecksBeforeAnyRequest) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"metrics", "n-1", "--pipeline", "-"},
         "\"-\" is the node-level sentinel; omit --pipeline to list all pipelines on the node"},
        {{"metrics", "n-1", "--follow"},
         "--follow requires --pipeline; there is no all-pipelines metrics stream"},
        {{"metrics", "n-1", "--pipeline", "p", "--follow", "-f", "yaml"},
         "--follow supports only table and json output, not \"yaml\""},
        {{"resources", "n-1", "--follow", "-f", "csv"},
         "--follow supports only table and json output, not \"csv\""},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args);
        auto coded = errors::FindCoded(r.error);
        ASSERT_TRUE(coded) << c.message;
        EXPECT_EQ(coded->Code, errors::code::BadRequest);
        EXPECT_EQ(coded->Message, c.message);
    }
    EXPECT_TRUE(fake->metricCalls.empty());
    EXPECT_TRUE(fake->nodeGets.empty());

    // A pipeline ID that merely begins with a dash is an ordinary one.
    EXPECT_EQ(Run({"metrics", "n-1", "--pipeline=-p"}).error, nullptr);
    EXPECT_EQ(fake->metricCalls, std::vector<std::string>{"GetPipelineMetrics n-1 -p"});
}

TEST_F(MetricsCommandTest, MissingEndpointDegrades) {
    const auto someNode = api::GetNodeResponse{.Node = types::Node{.ID = "n-1"}};
    const struct {
        const char* name;
        Err failure;
        Result<api::GetNodeResponse> node;
        bool degraded;
        size_t lookups;
    } cases[] = {
        {"404 and the node exists", notFound(), someNode, true, 1},
        {"404 and no node", notFound(), Fail(errors::NotFound("node", "n-1")), false, 1},
        {"404 and an answer without its node", notFound(), api::GetNodeResponse{}, false, 1},
        {"another status", errors::New("boom")->WithHTTPStatus(500), someNode, false, 0},
        {"no coded error", errors::Plain("refused"), someNode, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* what : {"metrics", "resources"}) {
            // A fresh fake for each run keeps the nodeGets count per run.
            fake = std::make_shared<FakeClient>();
            fake->nodePipelineMetrics = Fail(c.failure);
            fake->resourceMetrics = Fail(c.failure);
            fake->node = c.node;
            auto r = Run({what, "n-1"});
            EXPECT_EQ(fake->nodeGets.size(), c.lookups);
            EXPECT_EQ(r.out, "");
            if (c.degraded) {
                EXPECT_EQ(r.error, nullptr);
                EXPECT_EQ(r.err, std::string(what[0] == 'm' ? "Pipeline metrics"
                                                            : "Node resource metrics") +
                                     " are not supported by this orchestrator version.\n");
            } else {
                // Without degradation, the original metrics failure is the command's error, and
                // nothing is written to either stream.
                EXPECT_EQ(r.error, c.failure);
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

}  // namespace
}  // namespace zelkora::commands::node
