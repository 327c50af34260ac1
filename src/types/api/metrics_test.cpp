/*
 * Tests decode hand-written JSON into the metric and node statistics records, write them back as
 * JSON and YAML, and compare the results. They check key names and key order, the fields JSON
 * leaves out when empty, and null kept apart from empty for lists and maps. They also check that
 * Clone is deep. Keys reads a parsed node's member names in the order the node holds them, and the
 * ElementsAre checks rely on that order.
 */
#include "types/api/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "types/api/nodestats.hpp"
#include "types/api/paging.hpp"
#include "types/job.hpp"

namespace zelkora::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ElementsAre checks order as well as names, so this keeps the members in the order the node
// iterates them.
std::vector<std::string> Keys(const codec::Node& n) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.members) keys.push_back(k);
    return keys;
}

// Exercises both sides of OmitEmpty: the first component has a latency with no bounds or buckets,
// and the second has only path and stage.
constexpr const char* kSnapshot = R"({
  "connection_state": "connected",
  "pipeline_id": "p-1",
  "samples": [{
    "timestamp": "2024-06-01T09:00:00Z", "pipeline_id": "p-1", "execution_id": "e-1",
    "orchestration_errors": 0,
    "readiness": {"count": 3, "sum": 0.75, "bounds": [0.1, 1], "bucket_counts": [1, 2, 0]},
    "bytes_input": 2048, "bytes_output": 1024,
    "components": [
      {"path": "input", "stage": "input", "component_name": "mqtt", "received": 10,
       "latency": {"count": 2, "sum": 0.004}},
      {"path": "output", "stage": "output"}
    ]
  }]
})";

TEST(MetricsCodec, SnapshotRoundTripsAndYAMLUsesFieldNames) {
    auto s = codec::FromJSON<PipelineMetricsSnapshot>(kSnapshot);
    ASSERT_TRUE(s) << errors::Text(s.error());
    // The snapshot's Nullable list is read with size() and [] like a plain vector.
    ASSERT_EQ(s->Samples.size(), 1u);
    const auto& sample = s->Samples[0];
    ASSERT_TRUE(sample.Readiness);
    EXPECT_EQ(sample.Readiness->BucketCounts, (std::vector<uint64_t>{1, 2, 0}));
    ASSERT_EQ(sample.Components.size(), 2u);
    EXPECT_FALSE(sample.Components[1].Latency);

    auto json = codec::ToJSON(*s);
    ASSERT_TRUE(json);
    // Empty counters and absent histograms stay out of JSON.
    EXPECT_THAT(*json, HasSubstr(R"({"path":"output","stage":"output"})"));
    // A latency with empty bounds and bucket counts writes only count and sum.
    EXPECT_THAT(*json, HasSubstr(R"("latency":{"count":2,"sum":0.004})"));
    auto back = codec::FromJSON<PipelineMetricsSnapshot>(*json);
    ASSERT_TRUE(back);
    // The fields left out of JSON decode back to their defaults, so the record equals the one
    // first read.
    EXPECT_EQ(*back, *s);

    auto yaml = codec::ToYAML(*s);
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y) << *yaml;
    // YAML keys are the field names in lower case with no separator, in the tuple's order.
    EXPECT_THAT(Keys(*y), ElementsAre("connectionstate", "pipelineid", "samples"));
    const auto& ys = y->find("samples")->items.at(0);
    EXPECT_THAT(Keys(ys),
                ElementsAre("timestamp", "pipelineid", "executionid", "orchestrationerrors",
                            "readiness", "bytesinput", "bytesoutput", "components"));
    // The second component wrote only path and stage in JSON, but all seven keys appear in YAML,
    // since YAML leaves nothing out.
    EXPECT_THAT(
        Keys(ys.find("components")->items.at(1)),
        ElementsAre("path", "stage", "componentname", "received", "sent", "errors", "latency"));
    auto fromYAML = codec::FromYAML<PipelineMetricsSnapshot>(*yaml);
    ASSERT_TRUE(fromYAML) << errors::Text(fromYAML.error());
    EXPECT_EQ(*fromYAML, *s);
}

TEST(MetricsCodec, ResourceSnapshotAndStatus) {
    auto r = codec::FromJSON<NodeResourceMetricsSnapshot>(
        R"({"connection_state":"lost","samples":[{"timestamp":"2024-06-01T09:00:00Z",)"
        R"("cpu_percent":5.5,"memory_used_bytes":1,"memory_capacity_bytes":2,)"
        R"("memory_percent":50,"disk_used_bytes":3,"disk_capacity_bytes":4,"disk_percent":75,)"
        R"("process_usage":{"cpu_utilization":0.5,"memory_used_bytes":9}}]})");
    ASSERT_TRUE(r) << errors::Text(r.error());
    ASSERT_TRUE(r->Samples.at(0).ProcessUsage);
    EXPECT_EQ(r->Samples[0].ProcessUsage->MemoryUsedBytes, 9u);
    // A single sample encodes to YAML on its own, outside any snapshot.
    auto y = codec::ParseYAML(*codec::ToYAML(r->Samples[0]));
    ASSERT_TRUE(y);
    EXPECT_THAT(Keys(*y), ElementsAre("timestamp", "cpupercent", "memoryusedbytes",
                                      "memorycapacitybytes", "memorypercent", "diskusedbytes",
                                      "diskcapacitybytes", "diskpercent", "processusage"));
    // ProcessUsage is absent in a default sample, so OmitEmpty drops its key.
    EXPECT_THAT(*codec::ToJSON(ResourceMetricSample{}), ::testing::Not(HasSubstr("process_usage")));

    auto pipelines = codec::FromJSON<NodePipelineMetricsSnapshot>(
        R"({"connection_state":"connected","pipelines":{"p-2":[],"p-1":[{"pipeline_id":"p-1"}]}})");
    ASSERT_TRUE(pipelines);
    EXPECT_EQ(pipelines->Pipelines.at("p-1").at(0).PipelineID, "p-1");

    EXPECT_EQ(*codec::ToJSON(PipelineMetricsStatus{"connected"}),
              R"({"connection_state":"connected"})");
    EXPECT_EQ(*codec::ToYAML(NodeResourceMetricsStatus{"lost"}), "connectionstate: lost\n");
}

TEST(Metrics, CloneIsDeep) {
    PipelineMetricSample s;
    s.Readiness = Histogram{3, 1, {1}, {1, 2}};
    s.Components.resize(1);
    s.Components[0].Path = "in";
    s.Components[0].Latency = Histogram{1, 0, {}, {}};
    // Clone is changed below; the original must keep its old values.
    PipelineMetricSample c = s.Clone();
    c.Readiness->BucketCounts[0] = 99;
    c.Components[0].Latency->Count = 7;
    EXPECT_EQ(s.Readiness->BucketCounts[0], 1u);
    EXPECT_EQ(s.Components[0].Latency->Count, 1u);

    Histogram h;
    // Cloning an empty histogram gives empty bounds.
    EXPECT_TRUE(h.Clone().Bounds.empty());
}

// Returns the failure as text, prefixed "decode: " or "encode: ", so a failing case shows up in
// the later comparison, naming the step that failed, instead of stopping the test.
template <class R>
std::string Reencoded(const char* json) {
    auto r = codec::FromJSON<R>(json);
    if (!r) return "decode: " + errors::Text(r.error());
    auto out = codec::ToJSON(*r);
    return out ? *out : "encode: " + errors::Text(out.error());
}

// A list or map the answer left out or sent as null is written back as null; an empty one as
// empty.
TEST(AbsentOrEmpty, NullAndEmptyComeBackAsSent) {
    // Got is computed when the array is built, and every case is compared in the loop that
    // follows.
    struct Case {
        std::string got;
        const char* want;
    };
    // Fields without OmitEmpty are filled in on the way back. A missing total_nodes writes 0, a
    // missing connection_state writes "", and missing maps or lists write null. For example,
    // {"pipelines":{"a":null,"b":[]}} comes back with "connection_state":"" added and both entries
    // kept as sent.
    const Case cases[] = {
        {Reencoded<GetNodeStatsResponse>(R"({"total_nodes":1,"nodes_by_connection_state":null})"),
         R"({"total_nodes":1,"nodes_by_connection_state":null,"nodes_by_os":null,)"
         R"("nodes_by_arch":null})"},
        {Reencoded<GetNodeStatsResponse>(R"({"nodes_by_connection_state":{},"nodes_by_os":{},)"
                                         R"("nodes_by_arch":{"arm64":2}})"),
         R"({"total_nodes":0,"nodes_by_connection_state":{},"nodes_by_os":{},)"
         R"("nodes_by_arch":{"arm64":2}})"},
        {Reencoded<NodeResourceMetricsSnapshot>(R"({"connection_state":"c","samples":null})"),
         R"({"connection_state":"c","samples":null})"},
        {Reencoded<NodeResourceMetricsSnapshot>(R"({"connection_state":"c"})"),
         R"({"connection_state":"c","samples":null})"},
        {Reencoded<NodeResourceMetricsSnapshot>(R"({"connection_state":"c","samples":[]})"),
         R"({"connection_state":"c","samples":[]})"},
        {Reencoded<PipelineMetricsSnapshot>(R"({"connection_state":"c","pipeline_id":"p"})"),
         R"({"connection_state":"c","pipeline_id":"p","samples":null})"},
        {Reencoded<PipelineMetricsSnapshot>(R"({"pipeline_id":"p","samples":[]})"),
         R"({"connection_state":"","pipeline_id":"p","samples":[]})"},
        {Reencoded<NodePipelineMetricsSnapshot>(R"({"connection_state":"c","pipelines":null})"),
         R"({"connection_state":"c","pipelines":null})"},
        {Reencoded<NodePipelineMetricsSnapshot>(R"({"connection_state":"c","pipelines":{}})"),
         R"({"connection_state":"c","pipelines":{}})"},
        {Reencoded<NodePipelineMetricsSnapshot>(R"({"pipelines":{"a":null,"b":[]}})"),
         R"({"connection_state":"","pipelines":{"a":null,"b":[]}})"},
        {Reencoded<ListResponse<types::Job>>(R"({"items":null})"), R"({"items":null})"},
        {Reencoded<ListResponse<types::Job>>(R"({"items":[]})"), R"({"items":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // Absent stays apart from empty in YAML too.
    auto snap = codec::FromJSON<NodeResourceMetricsSnapshot>(R"({"connection_state":"c"})");
    ASSERT_TRUE(snap);
    // YAML writes the absent list as "samples: null" rather than leaving the key out.
    EXPECT_EQ(*codec::ToYAML(*snap), "connectionstate: c\nsamples: null\n");
}

// Node statistics give every field an explicit YAML name, so YAML uses the underscored JSON keys
// rather than lower-cased field names.
TEST(NodeStatsCodec, YAMLKeysAreTheJSONKeys) {
    auto s = codec::FromJSON<GetNodeStatsResponse>(
        R"({"total_nodes":3,"nodes_by_connection_state":{"connected":2,"lost":1},)"
        R"("nodes_by_os":{"linux":3},"nodes_by_arch":{"arm64":1,"amd64":2},)"
        R"("resource_stats":{"cpu":{"avg_percent":10,"max_percent":20,"min_percent":0},)"
        R"("memory":{"used_bytes":1,"capacity_bytes":2,"avg_percent":0,"max_percent":0,)"
        R"("min_percent":0},"disk":{"used_bytes":0,"capacity_bytes":0,"avg_percent":0,)"
        R"("max_percent":0,"min_percent":0}}})");
    ASSERT_TRUE(s) << errors::Text(s.error());
    ASSERT_TRUE(s->ResourceStats);
    EXPECT_EQ(s->ResourceStats->CPU.MaxPercent, 20);

    auto yaml = codec::ToYAML(*s);
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y);
    // Keys come out in the tuple's order, and resource_stats is written in YAML.
    EXPECT_THAT(Keys(*y), ElementsAre("total_nodes", "nodes_by_connection_state", "nodes_by_os",
                                      "nodes_by_arch", "resource_stats"));
    EXPECT_THAT(
        Keys(*y->find("resource_stats")->find("memory")),
        ElementsAre("used_bytes", "capacity_bytes", "avg_percent", "max_percent", "min_percent"));
    auto back = codec::FromYAML<GetNodeStatsResponse>(*yaml);
    ASSERT_TRUE(back);
    // A YAML round trip gives back an equal record.
    EXPECT_EQ(*back, *s);

    // A record made here has no maps yet: absent, not empty.
    GetNodeStatsResponse empty;
    // resource_stats is absent, so OmitEmpty drops it from JSON, while the three maps are written
    // as null.
    EXPECT_EQ(*codec::ToJSON(empty),
              R"({"total_nodes":0,"nodes_by_connection_state":null,"nodes_by_os":null,)"
              R"("nodes_by_arch":null})");
    auto ey = codec::ParseYAML(*codec::ToYAML(empty));
    ASSERT_TRUE(ey);
    // YAML has no OmitEmpty for resource_stats, so the absent value is written there as null.
    EXPECT_TRUE(ey->find("resource_stats")->is_null());
}

}  // namespace
}  // namespace zelkora::api
