/*
 * Tests for the report types' codecs: parts absent from the JSON input stay absent through JSON
 * and YAML output, a fully populated status survives both round trips unchanged, and absent maps
 * and lists are kept apart from empty ones. JSON output leaves out absent and empty members. The
 * YAML output the tests expect lists every member instead, writing absent parts as null under keys
 * that are lower-cased and have no underscores.
 */
#include "types/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelkora::types {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the member names in the node's own order, so ElementsAre checks both which keys were
// written and their order; a node without members gives an empty list.
std::vector<std::string> Keys(const codec::Node& n) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.members) keys.push_back(k);
    return keys;
}

// Holds only the four mandatory parts, with no build block and no identity network or organization
// ids; the fractional uptime checks that a non-integral number is accepted.
constexpr const char* kBareStatus = R"({
  "identity": {"name": "orch-1", "node_id": "o-1"},
  "runtime": {"version": "1.4.0", "status": "healthy", "start_time": "2024-06-01T08:00:00Z",
              "uptime_seconds": 3600.5},
  "resources": {"cpu_percent": 1.5, "memory_percent": 20, "disk_percent": 30, "goroutines": 42},
  "collected_at": "2024-06-01T09:00:00Z"
})";

TEST(StatusResponse, AbsentPartsStayAbsent) {
    auto s = codec::FromJSON<StatusResponse>(kBareStatus);
    ASSERT_TRUE(s) << errors::Text(s.error());
    EXPECT_EQ(s->Identity.Name, "orch-1");
    EXPECT_EQ(s->Runtime.Status, "healthy");
    EXPECT_FALSE(s->Runtime.Build);
    EXPECT_EQ(s->Resources.GoRoutines, 42);
    // All six optional parts decode as absent, since the input names none of them.
    EXPECT_FALSE(s->Nodes || s->Jobs || s->Executions || s->Evaluations || s->Store ||
                 s->Connection);

    auto json = codec::ToJSON(*s);
    ASSERT_TRUE(json);
    auto j = codec::ParseJSON(*json);
    // JSON writes neither the absent parts nor the empty identity ids, and collected_at comes last
    // here as it does in the YAML order below.
    EXPECT_THAT(Keys(*j), ElementsAre("identity", "runtime", "resources", "collected_at"));
    EXPECT_THAT(Keys(*j->find("identity")), ElementsAre("name", "node_id"));

    auto yaml = codec::ToYAML(*s);
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y) << *yaml;
    // YAML instead writes every part, absent ones included, with keys lower-cased and stripped of
    // underscores.
    EXPECT_THAT(Keys(*y),
                ElementsAre("identity", "runtime", "resources", "nodes", "jobs", "executions",
                            "evaluations", "store", "connection", "collectedat"));
    for (const char* part : {"nodes", "jobs", "executions", "evaluations", "store", "connection"}) {
        EXPECT_TRUE(y->find(part)->is_null()) << part;
    }
    EXPECT_THAT(Keys(*y->find("identity")),
                ElementsAre("name", "nodeid", "networkid", "organizationid"));
    EXPECT_THAT(Keys(*y->find("runtime")),
                ElementsAre("version", "build", "status", "starttime", "uptimeseconds"));
}

// Every optional part is present: by_connection lists "lost" before "connected" so that sorted
// output can be told apart, the start time carries a +02:00 offset, and the store size is 2^40 =
// 1099511627776, which is beyond 32 bits.
constexpr const char* kFullStatus = R"({
  "identity": {"name": "orch-1", "node_id": "o-1", "network_id": "net", "organization_id": "org"},
  "runtime": {"version": "1.4.0",
              "build": {"commit": "abc", "date": "2024-05-30", "go_version": "go1.22",
                        "platform": "linux/amd64"},
              "status": "degraded", "start_time": "2024-06-01T08:00:00+02:00",
              "uptime_seconds": 12},
  "resources": {"cpu_percent": 0, "memory_percent": 0, "disk_percent": 0, "goroutines": 0},
  "nodes": {"total": 3, "by_connection": {"lost": 1, "connected": 2},
            "latest_join_time": "2024-06-01T08:30:00Z"},
  "jobs": {"total": 1, "by_state": {"running": 1}},
  "executions": {"total": 2, "by_state": {"running": 1, "failed": 1}},
  "evaluations": {"ready": 1, "inflight": 2, "pending": 3, "waiting": 4},
  "store": {"db_size_bytes": 1099511627776, "entities": {"jobs": 1, "nodes": 3}},
  "connection": {"url": "nats://up:4222",
                 "health": {"state": "connected", "start_time": "2024-06-01T08:00:00Z"}},
  "collected_at": "2024-06-01T09:00:00Z"
})";

TEST(StatusResponse, RoundTripsEveryPart) {
    auto s = codec::FromJSON<StatusResponse>(kFullStatus);
    ASSERT_TRUE(s) << errors::Text(s.error());
    ASSERT_TRUE(s->Nodes && s->Jobs && s->Store && s->Connection);
    EXPECT_EQ(s->Nodes->ByConnection.at("connected"), 2);
    // The jobs part has no latest_created_at in the input, so it stays unset; JSON then omits it,
    // while the YAML keys below still list it.
    EXPECT_FALSE(s->Jobs->LatestCreatedAt);
    EXPECT_EQ(s->Store->DBSizeBytes, int64_t(1) << 40);

    auto json = codec::ToJSON(*s);
    ASSERT_TRUE(json);
    // Map keys ascending; the connection's marked times written although zero.
    EXPECT_THAT(*json, HasSubstr(R"("by_connection":{"connected":2,"lost":1})"));
    EXPECT_THAT(*json, HasSubstr(R"("connected_since":"0001-01-01T00:00:00Z")"));
    // A zero failure counter is left out of JSON, unlike the zero connected_since time.
    EXPECT_THAT(*json, ::testing::Not(HasSubstr("consecutive_failures")));
    EXPECT_THAT(*json, ::testing::Not(HasSubstr("latest_created_at")));
    auto back = codec::FromJSON<StatusResponse>(*json);
    ASSERT_TRUE(back);
    // Decoding the JSON output must restore the exact value, zero times and sorted maps included.
    EXPECT_EQ(*back, *s);

    auto yaml = codec::ToYAML(*s);
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y);
    EXPECT_THAT(Keys(*y->find("jobs")), ElementsAre("total", "bystate", "latestcreatedat"));
    EXPECT_THAT(Keys(*y->find("connection")->find("health")),
                ElementsAre("state", "starttime", "connectedsince", "lastheartbeat", "lastupdate",
                            "consecutivefailures", "lasterror", "handshakerequired"));
    // The YAML output, nulls included, must also decode back to an equal value.
    auto fromYAML = codec::FromYAML<StatusResponse>(*yaml);
    ASSERT_TRUE(fromYAML) << errors::Text(fromYAML.error());
    EXPECT_EQ(*fromYAML, *s);
}

// Absent maps and lists come back as null in JSON; empty ones as empty.
TEST(StatusResponse, AbsentMapsAndListsStayAbsent) {
    // nodes has an empty map, jobs an explicit null and executions no by_state at all, while
    // store's entities map is non-empty.
    auto s = codec::FromJSON<StatusResponse>(R"({
      "nodes": {"total": 0, "by_connection": {}},
      "jobs": {"total": 0, "by_state": null},
      "executions": {"total": 0},
      "store": {"db_size_bytes": 0, "entities": {"jobs": 1}}
    })");
    ASSERT_TRUE(s) << errors::Text(s.error());
    // A null map reads as an empty container, so emptiness alone can't tell it from {}; the JSON
    // below shows that the absence is still recorded.
    EXPECT_TRUE(s->Jobs->ByState.empty());
    auto json = codec::ToJSON(*s);
    ASSERT_TRUE(json);
    EXPECT_THAT(*json, HasSubstr(R"("nodes":{"total":0,"by_connection":{}},)"));
    EXPECT_THAT(*json, HasSubstr(R"("jobs":{"total":0,"by_state":null},)"));
    // A missing by_state is written as null, just like an explicit null.
    EXPECT_THAT(*json, HasSubstr(R"("executions":{"total":0,"by_state":null},)"));
    EXPECT_THAT(*json, HasSubstr(R"("entities":{"jobs":1})"));
    auto back = codec::FromJSON<StatusResponse>(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *s);
    // YAML keeps absent apart from empty too.
    auto yaml = codec::ToYAML(*s);
    ASSERT_TRUE(yaml);
    EXPECT_THAT(*yaml, HasSubstr("jobs:\n    total: 0\n    bystate: null\n"));

    // The same distinction holds for a list: null sources round-trips to null, and an empty array
    // to [].
    auto c = codec::FromJSON<ConfigExplainResponse>(R"({"sources": null})");
    ASSERT_TRUE(c);
    EXPECT_EQ(*codec::ToJSON(*c), R"({"sources":null})");
    c = codec::FromJSON<ConfigExplainResponse>(R"({"sources": []})");
    ASSERT_TRUE(c);
    EXPECT_EQ(*codec::ToJSON(*c), R"({"sources":[]})");
}

TEST(Reports, HealthAndConfigExplainRoundTrip) {
    // The nanosecond fraction and the negative offset must be written back exactly as they were
    // read.
    auto h = codec::FromJSON<HealthResponse>(
        R"({"status":"unhealthy","timestamp":"2024-06-01T09:00:00.123456789-05:00"})");
    ASSERT_TRUE(h) << errors::Text(h.error());
    EXPECT_EQ(*codec::ToJSON(*h),
              R"({"status":"unhealthy","timestamp":"2024-06-01T09:00:00.123456789-05:00"})");
    auto hy = codec::FromYAML<HealthResponse>(*codec::ToYAML(*h));
    ASSERT_TRUE(hy);
    EXPECT_EQ(*hy, *h);

    auto c = codec::FromJSON<ConfigExplainResponse>(
        R"({"sources":[{"key":"server.port","value":"8080","source":"env"}]})");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Sources.size(), 1u);
    EXPECT_EQ(c->Sources[0], (ConfigSource{"server.port", "8080", "env"}));
    auto cy = codec::ToYAML(*c);
    ASSERT_TRUE(cy);
    auto back = codec::FromYAML<ConfigExplainResponse>(*cy);
    ASSERT_TRUE(back) << *cy;
    EXPECT_EQ(*back, *c);
    // The value stays text even where it reads as a number.
    EXPECT_THAT(*cy, HasSubstr("\"8080\""));
}

}  // namespace
}  // namespace zelkora::types
