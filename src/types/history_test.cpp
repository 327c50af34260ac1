/*
 * Checks the codec record of HistoryEvent in three ways: a full JSON event decodes, re-encodes to
 * identical text and survives a YAML round trip; a default event drops only the OmitEmpty keys in
 * both formats.
 */
#include "types/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelkora::types {
namespace {

TEST(HistoryEventCodec, RoundTripsAndDropsEmptyKeys) {
    auto e = codec::FromJSON<HistoryEvent>(
        R"({"seq_num":12,"job_id":"j-1","execution_id":"e-1","job_version":2,)"
        R"("timestamp":"2024-02-03T04:05:06.789Z","message":"started","details":{"node":"n-1"}})");
    ASSERT_TRUE(e) << errors::Text(e.error());
    EXPECT_EQ(e->SeqNum, 12u);
    // The ".789" fraction of the timestamp is held as 789000000 nanoseconds.
    EXPECT_EQ(e->Timestamp.Nanosecond(), 789000000);

    auto json = codec::ToJSON(*e);
    ASSERT_TRUE(json);
    // Exact text equality also fixes the key order to the order of the record's fields.
    EXPECT_EQ(
        *json,
        R"({"seq_num":12,"job_id":"j-1","execution_id":"e-1","job_version":2,)"
        R"("timestamp":"2024-02-03T04:05:06.789Z","message":"started","details":{"node":"n-1"}})");
    auto yaml = codec::ToYAML(*e);
    ASSERT_TRUE(yaml);
    auto back = codec::FromYAML<HistoryEvent>(*yaml);
    ASSERT_TRUE(back) << errors::Text(back.error());
    EXPECT_EQ(*back, *e);

    // A job-level event: no execution, no details; the message and times stay.
    HistoryEvent zero;
    // Zero numbers and the empty job_id and message are still written, since only execution_id and
    // details are OmitEmpty.
    EXPECT_EQ(*codec::ToJSON(zero),
              R"({"seq_num":0,"job_id":"","job_version":0,"timestamp":"0001-01-01T00:00:00Z",)"
              R"("message":""})");
    auto y = codec::ParseYAML(*codec::ToYAML(zero));
    ASSERT_TRUE(y);
    std::vector<std::string> keys;
    // Keys are read from the parsed YAML object, so the assertion checks both which keys are
    // written and their order.
    for (const auto& [k, v] : y->members) keys.push_back(k);
    EXPECT_THAT(keys,
                ::testing::ElementsAre("seq_num", "job_id", "job_version", "timestamp", "message"));
}

}  // namespace
}  // namespace zelkora::types
