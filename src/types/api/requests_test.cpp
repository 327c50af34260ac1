/*
 * Tests the codec records of the requests: the query each request encodes to, and that path fields
 * never enter a JSON body while empty optional fields drop out. Also tests the Validate rules of
 * job, versions diff and list requests. Query encodings are compared as text through a helper that
 * turns an encoding failure into an error string.
 */
#include "types/api/requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace zelkora::api {
namespace {

// Builds a minimal query job; without config it fails the submission check with a nil-config
// message, and with config the check passes.
types::JobSpec querySpec(bool withConfig) {
    types::JobSpec s;
    s.Name = "q";
    s.Type = "query";
    if (withConfig) s.Config = types::ConfigMap{{"sql", codec::Node::String("select 1")}};
    return s;
}

template <class T>
std::string Query(const T& request) {
    // Returns the form-encoded query, or the error text with a prefix, so a failing encode shows
    // up as a mismatched string.
    auto params = codec::EncodeQuery(request);
    if (!params) return "error: " + errors::Text(params.error());
    return codec::FormEncode(*params);
}

// Keys ascending, integers always sent, texts only when not empty, list elements as repeated
// keys in their order; path fields and parsed selectors never.
TEST(RequestQuery, EveryRequestTable) {
    // The parsed selector is set on several requests to show that it never reaches the query.
    types::LabelSelector parsed{{"env", types::selector_op::Equals, {"prod"}}};
    struct Case {
        const char* what;
        std::function<std::string()> encode;
        const char* want;
    };
    // The empty jobs case still yields limit=0 because integers are sent even when zero; Normalize
    // is never called here.
    const Case cases[] = {
        {"jobs, empty", [] { return Query(ListJobsRequest{}); }, "limit=0"},
        {"jobs, every field",
         [&] {
             ListJobsRequest r;
             // Aggregate order is Limit, NextToken, OrderBy, Order; the slash in the token is
             // escaped as %2F.
             r.Paging = {20, "t/1", "name", "asc"};
             r.Namespace = "ns";
             r.Types = {"query", "pipeline"};
             // States keep their order, running then pending, in the output even though keys are
             // sorted.
             r.States = {types::job_state::Running, types::job_state::Pending};
             r.Prefix = "web";
             // Label text is form-encoded: = becomes %3D, spaces become +, and parentheses and the
             // comma become percent escapes.
             r.Labels = {"env=prod", "tier in (a, b)"};
             r.LabelSelector = parsed;
             return Query(r);
         },
         "labels=env%3Dprod&labels=tier+in+%28a%2C+b%29&limit=20&namespace=ns&next_token=t%2F1&"
         "order=asc&order_by=name&prefix=web&states=running&states=pending&types=query&"
         "types=pipeline"},
        {"executions, empty", [] { return Query(ListExecutionsRequest{}); },
         "job_version=0&limit=0"},
        {"executions, filters",
         [] {
             ListExecutionsRequest r;
             r.JobID = "j-1";
             r.JobVersion = 3;
             // Node IDs are listed out of order to show that repeated keys keep the order given.
             r.NodeIDs = {"n-2", "n-1"};
             r.Namespace = "ns";
             r.States = {types::execution_state::Lost};
             r.DesiredStates = {types::desired_state::Stopped};
             r.Prefix = "e";
             return Query(r);
         },
         "desired_states=stopped&job_id=j-1&job_version=3&limit=0&namespace=ns&node_ids=n-2&"
         "node_ids=n-1&prefix=e&states=lost"},
        {"job executions",
         [] {
             ListJobExecutionsRequest r;
             // A slash in the path field would need escaping, but it never appears in the query.
             r.JobIDOrName = "my/job";
             r.States = {types::execution_state::Running, types::execution_state::Failed};
             r.NodeIDs = {"n-1"};
             return Query(r);
         },
         "job_version=0&limit=0&node_ids=n-1&states=running&states=failed"},
        {"job versions",
         [] {
             // Brace initialisation fills Paging, JobIDOrName and Namespace in declaration order.
             return Query(ListJobVersionsRequest{{}, "j", "ns"});
         },
         "limit=0&namespace=ns"},
        {"nodes",
         [&] {
             ListNodesRequest r;
             r.Paging.Limit = 5;
             r.ConnectionStates = {types::node_connection::Connected, types::node_connection::Lost};
             r.Labels = {"gpu"};
             r.LabelSelector = parsed;
             return Query(r);
         },
         "connection_states=connected&connection_states=lost&labels=gpu&limit=5"},
        {"node executions",
         [] {
             ListNodeExecutionsRequest r;
             r.NodeID = "n-1";
             r.States = {types::execution_state::Running};
             r.JobID = "j-1";
             return Query(r);
         },
         "job_id=j-1&limit=0&states=running"},
        {"job",
         [] {
             // The question mark in the path field shows path values are kept out of the query
             // entirely; the empty namespace leaves the query empty.
             return Query(GetJobRequest{"a?b", ""});
         },
         ""},
        {"job in a namespace",
         [] {
             return Query(GetJobRequest{"a", "team a"});
         },
         "namespace=team+a"},
        {"job version",
         [] {
             return Query(GetJobVersionRequest{"j", "", 4});
         },
         ""},
        {"versions diff",
         [] {
             return Query(GetVersionsDiffRequest{"j", "ns", 1, 0});
         },
         "from=1&namespace=ns&to=0"},
        {"job history, empty", [] { return Query(GetJobHistoryRequest{}); }, "limit=0"},
        {"job history",
         [] {
             // Colons in the timestamp are escaped as %3A.
             return Query(GetJobHistoryRequest{"j", "ns", "2024-01-01T00:00:00Z", 10, "tok",
                                               "state_change", "e-1"});
         },
         "event_type=state_change&execution_id=e-1&limit=10&namespace=ns&next_token=tok&"
         "since=2024-01-01T00%3A00%3A00Z"},
        {"execution history",
         [] {
             return Query(GetExecutionHistoryRequest{"e-1", "1h", 0, ""});
         },
         "limit=0&since=1h"},
        {"execution", [] { return Query(GetExecutionRequest{"e-1"}); }, ""},
        {"node", [] { return Query(GetNodeRequest{"n-1"}); }, ""},
        {"node stats",
         [&] {
             return Query(
                 GetNodeStatsRequest{{types::node_connection::Disconnected}, {"zone=b"}, parsed});
         },
         "connection_states=disconnected&labels=zone%3Db"},
        {"rollback",
         [] {
             // Rollback's version is the only query value; the empty namespace and reason add no
             // keys.
             return Query(RollbackJobRequest{"j", "", 2, "", false});
         },
         "version=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.what;
}

// Body encodings show path fields skipped, empty strings and false flags omitted, and fields
// without OmitEmpty written even when empty.
TEST(RequestJSON, PathFieldsStayOutOfTheBody) {
    struct Case {
        const char* what;
        std::function<Result<std::string>()> encode;
        const char* want;
    };
    const Case cases[] = {
        {"put without spec",
         [] {
             // The absent spec still appears, as null, since its field has no OmitEmpty.
             return codec::ToJSON(PutJobRequest{"j-1", {}, false, false});
         },
         R"({"spec":null})"},
        {"put dry run",
         [] {
             // The spec body is long, so this case has no exact text and is checked by its start
             // and end below.
             PutJobRequest r;
             r.ID = "j-1";
             r.Spec = querySpec(false);
             r.DryRun = true;
             return codec::ToJSON(r);
         },
         nullptr},
        {"stop",
         [] {
             return codec::ToJSON(StopJobRequest{"j", "", "maintenance"});
         },
         R"({"reason":"maintenance"})"},
        {"delete",
         [] {
             // Force true is written; the empty reason is left out.
             return codec::ToJSON(DeleteJobRequest{"j", "ns", "", true});
         },
         R"({"namespace":"ns","force":true})"},
        {"rerun",
         [] {
             return codec::ToJSON(RerunJobRequest{"j", ""});
         },
         "{}"},
        {"pause",
         [] {
             return codec::ToJSON(PauseRolloutRequest{"j", "ns", "why", true});
         },
         R"({"namespace":"ns","reason":"why","dry_run":true})"},
        {"resume",
         [] {
             return codec::ToJSON(ResumeRolloutRequest{"j", "", "", false});
         },
         "{}"},
        {"rollback",
         [] {
             // Version 3 appears in the body, and the JSON key order follows the record.
             return codec::ToJSON(RollbackJobRequest{"j", "ns", 3, "bad", false});
         },
         R"({"namespace":"ns","version":3,"reason":"bad"})"},
        {"delete node",
         [] {
             return codec::ToJSON(DeleteNodeRequest{"n", true, "gone"});
         },
         R"({"force":true,"reason":"gone"})"},
        {"list",
         [] {
             // A list request with zero limit and empty filters writes an empty object: the paging
             // part and JobVersion drop out at zero.
             return codec::ToJSON(ListJobExecutionsRequest{{}, "j", {}, {}, 0});
         },
         "{}"},
    };
    for (const auto& c : cases) {
        auto json = c.encode();
        ASSERT_TRUE(json) << c.what;
        if (c.want != nullptr) {
            EXPECT_EQ(*json, c.want) << c.what;
        } else {
            // The dry-run flag follows the spec object, matching the record's field order.
            EXPECT_THAT(*json, ::testing::StartsWith(R"({"spec":{"name":"q",)")) << c.what;
            EXPECT_THAT(*json, ::testing::EndsWith(R"(},"dry_run":true})")) << c.what;
        }
    }
}

TEST(RequestValidate, JobRequests) {
    // A default request has no spec, so the error comes from the request check and not from the
    // job's.
    EXPECT_EQ(errors::Text(PutJobRequest{}.Validate()), "job specification is required");
    EXPECT_EQ(errors::FindCoded(PutJobRequest{}.Validate())->Code, errors::code::ValidationError);

    // The submission check of the job itself runs once one is there.
    PutJobRequest put;
    put.Spec = querySpec(false);
    EXPECT_THAT(errors::Text(put.Validate()), ::testing::HasSubstr("job config cannot be nil"));

    // A valid spec with its name cleared shows that the name check runs ahead of the submission
    // check.
    GetJobDiffRequest diff{querySpec(true)};
    diff.Spec->Name.clear();
    auto err = diff.Validate();
    EXPECT_EQ(errors::Text(err), "invalid job spec: name is missing");
    auto coded = errors::FindCoded(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);
    EXPECT_EQ(coded->Hint, "Job name must be provided in the job spec for diff operations");

    EXPECT_EQ(GetJobDiffRequest{querySpec(true)}.Validate(), nullptr);
    put.Spec = querySpec(true);
    EXPECT_EQ(put.Validate(), nullptr);

    // A from-version of 0 fails even with a to-version set; a to-version of 0 passes once from is
    // set.
    GetVersionsDiffRequest versions{"j", "", 0, 5};
    EXPECT_EQ(errors::Text(versions.Validate()), "from version is required");
    versions.FromVersion = 1;
    versions.ToVersion = 0;
    EXPECT_EQ(versions.Validate(), nullptr);
}

TEST(RequestValidate, ListRequestsCheckTheirPagingPart) {
    ListNodesRequest r;
    // Both paging failures are reported together through the list request's forwarding Validate.
    r.Paging.Limit = 1001;
    r.Paging.Order = "up";
    EXPECT_EQ(errors::Text(r.Validate()),
              "limit must be between 1 and 1000\norder must be 'asc' or 'desc'");
    // After a reset, Normalize turns the zero limit into 50 and the empty order into desc, so
    // validation passes.
    r.Paging = {};
    r.Normalize();
    EXPECT_EQ(r.Paging.Limit, 50);
    EXPECT_EQ(r.Validate(), nullptr);
}

}  // namespace
}  // namespace zelkora::api
