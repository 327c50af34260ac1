/*
 * Checks the execution types: the predicate table for every named state, the terminal and expiry
 * rules on both Execution and its metadata, the order of validation failures, what Merge takes
 * from an update, the three projections, and the keys each record writes in JSON and YAML. The
 * codec tests parse the encoded text back into a node and compare its member names in order, so a
 * reordered or newly omitted key fails them. One JSON fixture is decoded, encoded again, and sent
 * through YAML to check that both formats round-trip.
 */
#include "types/execution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelkora::types {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Member names in stored order, so ElementsAre checks order as well as presence.
std::vector<std::string> Keys(const codec::Node& n) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.members) keys.push_back(k);
    return keys;
}

// A time a whole number of seconds after the Unix epoch.
timefmt::Time At(int64_t sec) {
    return timefmt::Time::FromUnix(sec);
}

TEST(ExecutionStateType, PredicatesTable) {
    struct Case {
        const char* state;
        bool terminal, discarded, executing, hardDelete;
    };
    // Covers every named state, the empty string, and a capitalised "Running", which matches
    // nothing because the comparison is exact.
    const Case cases[] = {
        {"pending", false, false, false, false},   {"starting", false, false, true, false},
        {"validating", false, false, true, false}, {"running", false, false, true, false},
        {"degraded", false, false, false, false},  {"completed", true, false, false, true},
        {"failed", true, true, false, true},       {"stopping", false, true, false, false},
        {"stopped", true, true, false, true},      {"lost", false, false, false, false},
        {"", false, false, false, false},          {"Running", false, false, false, false},
    };
    for (const auto& c : cases) {
        ExecutionStateType s(c.state);
        EXPECT_EQ(s.IsTerminal(), c.terminal) << c.state;
        EXPECT_EQ(s.IsDiscarded(), c.discarded) << c.state;
        EXPECT_EQ(s.IsExecuting(), c.executing) << c.state;
        EXPECT_EQ(s.IsHardDeleteEligible(), c.hardDelete) << c.state;
        EXPECT_EQ(s.String(), c.state);
    }
}

TEST(Execution, TerminalFromEitherState) {
    struct Case {
        const char* desired;
        const char* observed;
        bool terminal, discarded;
    };
    // One case each: the desired state alone, a terminal observed state, discarded but not
    // terminal, and neither.
    const Case cases[] = {
        {"stopped", "running", true, false},  // the desired state alone decides
        {"running", "completed", true, false},
        {"running", "stopping", false, true},
        {"running", "running", false, false},
    };
    for (const auto& c : cases) {
        Execution e;
        e.Status.DesiredState.StateType = c.desired;
        e.Status.ObservedState.StateType = c.observed;
        EXPECT_EQ(e.IsTerminal(), c.terminal) << c.desired << "/" << c.observed;
        EXPECT_EQ(e.IsDiscarded(), c.discarded) << c.desired << "/" << c.observed;
        // The metadata projection must give the same answer.
        EXPECT_EQ(e.ToMetadata().IsTerminal(), c.terminal) << c.desired << "/" << c.observed;
    }
}

TEST(Execution, ExpiredOnlyWhileExecutingAndStale) {
    Execution e;
    e.Status.UpdatedAt = At(100);
    e.Status.ObservedState.StateType = execution_state::Running;
    // Updated at 100: a cutoff of 101 is after it, a cutoff of 100 is not.
    EXPECT_TRUE(e.IsExpired(At(101)));
    EXPECT_FALSE(e.IsExpired(At(100)));
    EXPECT_TRUE(e.ToMetadata().IsExpired(At(101)));
    // A stale execution that is not executing never expires.
    e.Status.ObservedState.StateType = execution_state::Pending;
    EXPECT_FALSE(e.IsExpired(At(101)));
}

TEST(Execution, ValidateJoinsEveryFailureInOrder) {
    Execution e;
    // The explicit length 4 keeps the trailing NUL, which a plain literal would cut off.
    e.ID = std::string("a b\0", 4);
    Err err = e.Validate();
    ASSERT_NE(err, nullptr);
    // StartsWith leaves room for whatever the empty JobSpec's own validation adds after these six.
    EXPECT_THAT(errors::Text(err), StartsWith("execution ID must not contain spaces\n"
                                              "execution ID must not contain null characters\n"
                                              "execution node ID must not be empty\n"
                                              "execution job ID must not be empty\n"
                                              "execution namespace must not be empty\n"
                                              "execution job type must not be empty\n"));
    // The joined error still carries a validation code that FindCoded can reach.
    auto coded = errors::FindCoded(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);

    // Blanks are content for the emptiness checks.
    e.ID = " ";
    EXPECT_THAT(errors::Text(e.Validate()), StartsWith("execution ID must not contain spaces\n"
                                                       "execution node ID must not be empty\n"));
    // An empty ID fails only the emptiness check.
    e.ID = "";
    EXPECT_THAT(errors::Text(e.Validate()), StartsWith("execution ID must not be empty\n"
                                                       "execution node ID must not be empty\n"));
}

TEST(ExecutionStatus, MergeTakesOnlyWhatTheUpdateSets) {
    ExecutionStatus cur;
    // Each State is built as {type, message, details}.
    cur.DesiredState = {"running", "", {}};
    cur.ObservedState = {"running", "ok", {{"k", "v"}}};
    cur.Details = {{"a", "1"}};
    cur.PreviousExecutionID = "prev";
    cur.Revision = 3;
    cur.CreatedAt = At(10);
    cur.UpdatedAt = At(20);

    ExecutionStatus up;
    up.DesiredState = {"stopped", "by user", {{"who", "me"}}};
    up.ObservedState = {"", "ignored", {{"x", "y"}}};  // no type: not taken
    up.NextExecutionID = "next";
    // The revision and both times in the update must not be taken.
    up.Revision = 9;
    up.CreatedAt = At(1);
    up.UpdatedAt = At(2);
    up.StableAt = At(30);

    cur.Merge(up);
    // The whole desired State is taken, its message "by user" and its details too.
    EXPECT_EQ(cur.DesiredState, up.DesiredState);
    EXPECT_EQ(cur.ObservedState.Message, "ok");
    EXPECT_EQ(cur.Details, (StringMap{{"a", "1"}}));  // an empty update map keeps ours
    EXPECT_EQ(cur.NextExecutionID, "next");
    EXPECT_EQ(cur.PreviousExecutionID, "prev");
    EXPECT_EQ(cur.Revision, 3u);
    EXPECT_EQ(cur.CreatedAt, At(10));
    EXPECT_EQ(cur.UpdatedAt, At(20));
    EXPECT_EQ(cur.StableAt, At(30));

    // Non-empty details replace the map rather than merge into it: {"a":"1"} becomes {"b":"2"}.
    up.Details = {{"b", "2"}};
    cur.Merge(up);
    EXPECT_EQ(cur.Details, (StringMap{{"b", "2"}}));

    // Merge left Revision at 3, so one increment gives 4.
    cur.IncrementRevision(At(40));
    EXPECT_EQ(cur.Revision, 4u);
    EXPECT_EQ(cur.UpdatedAt, At(40));
}

TEST(Execution, Projections) {
    Execution e;
    e.ID = "e-1";
    e.Namespace = "ns";
    e.NodeID = "n-1";
    e.JobID = "j-1";
    e.JobType = "pipeline";
    e.JobVersion = 7;
    e.RolloutWave = 2;
    e.Status.DesiredState.StateType = desired_state::Running;
    e.Status.ObservedState.StateType = execution_state::Degraded;
    e.Status.CreatedAt = At(1);
    e.Status.UpdatedAt = At(2);

    ExecutionIdentity id = e.Identity();
    // "on-failure" comes from GetRestartPolicy, since RestartPolicy was never set.
    EXPECT_EQ(id, (ExecutionIdentity{"e-1", "ns", "n-1", "j-1", "pipeline", 7, "on-failure"}));
    e.JobSpec.RestartPolicy = "always";
    EXPECT_EQ(e.Identity().JobRestartPolicy, "always");

    EXPECT_EQ(e.ToSummary(), (ExecutionSummary{"e-1", "j-1", 7, At(1), desired_state::Running,
                                               execution_state::Degraded}));
    // The metadata also copies the wave, 2, and the updated time.
    EXPECT_EQ(e.ToMetadata(),
              (ExecutionMetadata{"e-1", "j-1", "n-1", 7, 2, execution_state::Degraded,
                                 desired_state::Running, At(1), At(2)}));
}

// The zero execution shows which keys each format drops: JSON keeps records and times, YAML
// drops the all-empty spec and the zero stable time.
TEST(ExecutionCodec, ZeroValueKeys) {
    Execution zero;
    auto json = codec::ToJSON(zero);
    ASSERT_TRUE(json) << errors::Text(json.error());
    auto j = codec::ParseJSON(*json);
    ASSERT_TRUE(j);
    // rollout_wave is missing because it is zero and has OmitEmpty, yet job_spec appears though it
    // also has OmitEmpty.
    EXPECT_THAT(Keys(*j), ElementsAre("id", "namespace", "eval_id", "node_id", "job_id",
                                      "job_version", "job_type", "job_spec", "status"));
    const codec::Node* st = j->find("status");
    ASSERT_NE(st, nullptr);
    // details is missing as an empty map, while stable_at is written as the zero time.
    EXPECT_THAT(Keys(*st), ElementsAre("desired_state", "observed_state", "next_execution_id",
                                       "previous_execution_id", "revision", "created_at",
                                       "updated_at", "stable_at"));
    EXPECT_EQ(st->find("stable_at")->s, "0001-01-01T00:00:00Z");
    // An empty State writes only its type.
    EXPECT_THAT(Keys(*st->find("desired_state")), ElementsAre("state_type"));

    auto yaml = codec::ToYAML(zero);
    ASSERT_TRUE(yaml) << errors::Text(yaml.error());
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y);
    // Fields with JSON keys only appear under lowercased names, and job_spec and rollout_wave are
    // gone.
    EXPECT_THAT(Keys(*y), ElementsAre("id", "namespace", "evalid", "nodeid", "jobid", "jobversion",
                                      "jobtype", "status"));
    EXPECT_THAT(Keys(*y->find("status")),
                ElementsAre("desired_state", "observed_state", "next_execution_id",
                            "previous_execution_id", "revision", "created_at", "updated_at"));
}

// The fixture holds a nonzero wave, a spec without meta, an observed failure with details, a
// +02:00 offset with a fractional second, and the zero time spelled out for stable_at.
constexpr const char* kExecutionJSON = R"({
  "id": "e-1", "namespace": "default", "eval_id": "ev-1", "rollout_wave": 2,
  "node_id": "n-1", "job_id": "j-1", "job_version": 3, "job_type": "query",
  "job_spec": {"name": "q", "namespace": "default", "type": "query", "priority": 0,
               "labels": {"team": "data"}, "config": {"sql": "select 1"}},
  "status": {
    "desired_state": {"state_type": "running"},
    "observed_state": {"state_type": "failed", "message": "boom", "details": {"exit": "1"}},
    "details": {"attempt": "2"},
    "next_execution_id": "e-2", "previous_execution_id": "",
    "revision": 5,
    "created_at": "2024-03-01T10:00:00Z",
    "updated_at": "2024-03-01T10:05:00.5+02:00",
    "stable_at": "0001-01-01T00:00:00Z"
  }
})";

TEST(ExecutionCodec, RoundTripsThroughJSONAndYAML) {
    auto e = codec::FromJSON<Execution>(kExecutionJSON);
    ASSERT_TRUE(e) << errors::Text(e.error());
    EXPECT_EQ(e->RolloutWave, 2);
    EXPECT_EQ(e->JobSpec.Name, "q");
    EXPECT_FALSE(e->JobSpec.Meta.has_value());
    EXPECT_EQ(e->GetObservedState(), execution_state::Failed);
    EXPECT_EQ(e->Status.ObservedState.Details.at("exit"), "1");
    // 7200 seconds is the +02:00 offset.
    EXPECT_EQ(e->Status.UpdatedAt.Offset(), 7200);

    auto json = codec::ToJSON(*e);
    ASSERT_TRUE(json);
    // The offset and the half second are written back as they were read, not shifted to UTC.
    EXPECT_THAT(*json, ::testing::HasSubstr(R"("updated_at":"2024-03-01T10:05:00.5+02:00")"));
    auto back = codec::FromJSON<Execution>(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *e);

    auto yaml = codec::ToYAML(*e);
    ASSERT_TRUE(yaml);
    EXPECT_THAT(*yaml, ::testing::HasSubstr("rollout_wave: 2"));
    // rollout_wave has a YAML key and eval_id does not.
    EXPECT_THAT(*yaml, ::testing::HasSubstr("evalid: ev-1"));
    auto fromYAML = codec::FromYAML<Execution>(*yaml);
    ASSERT_TRUE(fromYAML) << errors::Text(fromYAML.error());
    // YAML leaves out the zero stable time, and the decoded record still equals the original.
    EXPECT_EQ(*fromYAML, *e);
}

TEST(ExecutionCodec, ProjectionsHaveJSONKeysOnly) {
    ExecutionMetadata m;
    auto json = codec::ToJSON(m);
    ASSERT_TRUE(json);
    auto j = codec::ParseJSON(*json);
    // No rollout_wave, since it is zero and has OmitEmpty in JSON.
    EXPECT_THAT(Keys(*j), ElementsAre("id", "job_id", "node_id", "job_version", "observed_state",
                                      "desired_state", "created_at", "updated_at"));
    auto y = codec::ParseYAML(*codec::ToYAML(m));
    // YAML writes every field under lowercased names, rolloutwave included even though it is zero.
    EXPECT_THAT(Keys(*y), ElementsAre("id", "jobid", "nodeid", "jobversion", "rolloutwave",
                                      "observedstate", "desiredstate", "createdat", "updatedat"));
    auto identity = codec::ParseYAML(*codec::ToYAML(ExecutionIdentity{}));
    EXPECT_THAT(Keys(*identity), ElementsAre("id", "namespace", "nodeid", "jobid", "jobtype",
                                             "jobversion", "jobrestartpolicy"));
}

}  // namespace
}  // namespace zelkora::types
