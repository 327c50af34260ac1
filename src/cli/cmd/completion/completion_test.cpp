/*
 * Tests the completion functions against an in-process client fake, with no network. FakeLists
 * answers the three list calls from vectors that each test fills. It records the last request of
 * each kind, the call count and the deadline of the context, and it fails every call when `fail`
 * is set. The Completion fixture registers --namespace on a "describe" command and stores the fake
 * as the context's client. Each test then sets data or flags and calls a completion function
 * directly.
 */
#include "cli/cmd/completion/completion.hpp"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cmd/utils/prerun.hpp"
#include "client/client.hpp"

namespace zelkora::completion {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers the three list requests from fixed data and records what it was asked.
class FakeLists : public client::Client {
public:
    // When set, each list call still records its request and then returns an error.
    bool fail = false;
    std::vector<types::Job> jobs;
    std::vector<types::Node> nodes;
    std::vector<types::Execution> executions;

    // Mutable because the overridden list calls are const, yet they must record what they were
    // asked.
    mutable int calls = 0;
    mutable std::optional<api::ListJobsRequest> jobReq;
    mutable std::optional<api::ListNodesRequest> nodeReq;
    mutable std::optional<api::ListExecutionsRequest> execReq;
    // Deadline of the context of the most recent call, used to check the three-second bound.
    mutable std::optional<context::Clock::time_point> deadline;

    Result<client::Listing<types::Job>> ListJobs(const context::Context& ctx,
                                                 const api::ListJobsRequest& req) const override {
        // Recording comes before the failure check, so failed calls are counted and their requests
        // kept.
        record(ctx);
        jobReq = req;
        if (fail) return Fail(errors::New("unreachable"));
        // The listing is the whole vector: the fake applies neither prefix, namespace nor limit,
        // so tests check the request fields instead of filtering.
        return client::Listing<types::Job>(jobs);
    }
    Result<client::Listing<types::Node>> ListNodes(
        const context::Context& ctx, const api::ListNodesRequest& req) const override {
        record(ctx);
        nodeReq = req;
        if (fail) return Fail(errors::New("unreachable"));
        return client::Listing<types::Node>(nodes);
    }
    Result<client::Listing<types::Execution>> ListExecutions(
        const context::Context& ctx, const api::ListExecutionsRequest& req) const override {
        record(ctx);
        execReq = req;
        if (fail) return Fail(errors::New("unreachable"));
        return client::Listing<types::Execution>(executions);
    }

private:
    void record(const context::Context& ctx) const {
        ++calls;
        deadline = ctx.Deadline();
    }
};

// The state text is passed through JobStateType; the entries expect GetState().String() to give
// the same text back, e.g. "running".
types::Job job(const std::string& id, const std::string& name, const std::string& state) {
    types::Job j;
    j.ID = id;
    j.Spec.Name = name;
    j.Status.State.StateType = types::JobStateType(state);
    return j;
}

class Completion : public ::testing::Test {
protected:
    // The fixture keeps its own pointer to the fake shared with the context, to inspect what the
    // completion sent.
    Completion() : fake(std::make_shared<FakeLists>()) {
        cmd.Flags().StringVar(nullptr, "namespace", "n", "", "Job namespace");
        cmd.SetContext(utils::WithClient(context::Context::Background(), fake));
    }
    std::shared_ptr<FakeLists> fake;
    command::Command cmd{"describe"};
};

TEST_F(Completion, JobsByIDAndByNameWithLimitPrefixAndNamespace) {
    fake->jobs = {job("j-1a2b", "ingest", "running"), job("j-9f00", "index", "failed")};
    ASSERT_TRUE(cmd.ParseFlags({"--namespace", "prod"}, false).has_value());
    // Taken before the call, so the deadline must fall between this time plus 3 s and the time
    // after the call plus 3 s.
    auto before = context::Clock::now();
    auto got = CompleteJobIDsOrNames(cmd, {}, "i");
    EXPECT_THAT(got.entries, ElementsAre("j-1a2b\tingest (running)", "ingest\tj-1a2b (running)",
                                         "j-9f00\tindex (failed)", "index\tj-9f00 (failed)"));
    EXPECT_EQ(got.directive, command::Directive::NoFileComp);
    ASSERT_TRUE(fake->jobReq.has_value());
    EXPECT_EQ(fake->jobReq->Paging.Limit, 50);
    EXPECT_EQ(fake->jobReq->Prefix, "i");
    EXPECT_EQ(fake->jobReq->Namespace, "prod");
    // The query is bounded by 3 seconds from the call.
    ASSERT_TRUE(fake->deadline.has_value());
    EXPECT_LE(*fake->deadline, context::Clock::now() + std::chrono::seconds(3));
    EXPECT_GE(*fake->deadline, before + std::chrono::seconds(3));
}

TEST_F(Completion, FiftyJobsGiveAHundredEntries) {
    // The limit is only sent, not enforced here: 50 jobs give two entries each, 100 in all.
    for (int i = 0; i < 50; ++i) fake->jobs.push_back(job("j-" + std::to_string(i), "n", "queued"));
    EXPECT_EQ(CompleteJobIDsOrNames(cmd, {}, "").entries.size(), 100u);
}

TEST_F(Completion, NodesAndExecutions) {
    types::Node n;
    n.ID = "n-77";
    n.Spec.Name = "edge-a";
    n.Status.ConnectionState = types::NodeConnectionState("connected");
    fake->nodes = {n};
    types::Execution e;
    e.ID = "e-5";
    e.Status.ObservedState.StateType = types::ExecutionStateType("running");
    fake->executions = {e};
    // The short form -n sets the same --namespace flag; only the execution request is checked for
    // it, since nodes carry no namespace.
    ASSERT_TRUE(cmd.ParseFlags({"-n", "prod"}, false).has_value());

    EXPECT_THAT(CompleteNodeIDsOrNames(cmd, {}, "e").entries,
                ElementsAre("n-77\tedge-a (connected)", "edge-a\tn-77 (connected)"));
    EXPECT_EQ(fake->nodeReq->Paging.Limit, 50);
    EXPECT_EQ(fake->nodeReq->Prefix, "e");

    EXPECT_THAT(CompleteExecutionIDs(cmd, {}, "e-").entries, ElementsAre("e-5\t(running)"));
    EXPECT_EQ(fake->execReq->Paging.Limit, 50);
    EXPECT_EQ(fake->execReq->Prefix, "e-");
    EXPECT_EQ(fake->execReq->Namespace, "prod");
}

TEST_F(Completion, NothingAfterTheFirstArgumentAndNoRequest) {
    fake->jobs = {job("j-1", "a", "running")};
    // A non-empty `args` stands for an argument already typed, so no completion is attempted.
    EXPECT_THAT(CompleteJobIDsOrNames(cmd, {"a"}, "").entries, IsEmpty());
    EXPECT_THAT(CompleteNodeIDsOrNames(cmd, {"a"}, "").entries, IsEmpty());
    EXPECT_THAT(CompleteExecutionIDs(cmd, {"a"}, "").entries, IsEmpty());
    // Zero calls proves the early return happens before any request is built.
    EXPECT_EQ(fake->calls, 0);
}

TEST_F(Completion, FailuresGiveNoEntries) {
    fake->fail = true;
    fake->jobs = {job("j-1", "a", "running")};
    for (auto fn : {&CompleteJobIDsOrNames, &CompleteNodeIDsOrNames, &CompleteExecutionIDs}) {
        auto got = fn(cmd, {}, "");
        EXPECT_THAT(got.entries, IsEmpty());
        EXPECT_EQ(got.directive, command::Directive::NoFileComp);
    }

    // No client in the context, and a command without --namespace.
    command::Command bare("describe");
    EXPECT_THAT(CompleteJobIDsOrNames(bare, {}, "").entries, IsEmpty());
    bare.SetContext(utils::WithClient(context::Context::Background(), fake));
    fake->fail = false;
    // Once a client is attached, the single job gives its two entries.
    EXPECT_EQ(CompleteJobIDsOrNames(bare, {}, "").entries.size(), 2u);
    // `bare` never registered --namespace, so the request carries an empty namespace.
    EXPECT_EQ(fake->jobReq->Namespace, "");
}

}  // namespace
}  // namespace zelkora::completion
