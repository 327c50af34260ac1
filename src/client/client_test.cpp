// The orchestrator client against the end-to-end suite's fake orchestrator: what each operation
// sends (method, raw path, query, body) and how each family of answers decodes.

#include "client/client.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "client/testdata/fake_orchestrator.hpp"
#include "lib/net/url.hpp"

// Requests are written with designated initializers naming only the fields a case sets; the
// others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::client {
namespace {

using testing::Answer;
using testing::FakeOrchestrator;
using testing::Recorded;

// One background context is built on the first call and shared by reference with every call that
// follows. Tests that need cancellation derive their own context with WithCancel and cancel that
// one, so this shared context is never cancelled.
const context::Context& Ctx() {
    static const context::Context ctx = context::Context::Background();
    return ctx;
}

// Builds a client for `base` with client metrics turned off. `retries` goes into RetryCount
// unchanged, so tests that count attempts pass 1 or 3, and all other tests leave -1 as given. If
// construction fails, the failure is recorded and nullptr is returned, so every caller checks for
// null before using the client.
std::unique_ptr<Client> MustNew(const std::string& base, int retries = -1) {
    http::Config cfg;
    cfg.BaseURL = base;
    cfg.RetryCount = retries;
    cfg.DisableClientMetrics = true;
    auto c = New(cfg);
    // EXPECT instead of ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(c.has_value()) << errors::Text(c.error());
    return c ? std::move(*c) : nullptr;
}

TEST(New, RejectsBlankBaseURL) {
    // Empty text, spaces only, and tab plus newline are all blank. The check for blankness ignores
    // whitespace, yet the next test shows a non-blank URL is stored with its spaces still in
    // place.
    for (const char* base : {"", "   ", "\t\n"}) {
        http::Config cfg;
        cfg.BaseURL = base;
        auto c = New(cfg);
        ASSERT_FALSE(c.has_value()) << "base URL '" << base << "'";
        // The coded error may sit anywhere in the error chain, but the full text must equal the
        // message exactly, so New adds no prefix to it.
        auto coded = errors::FindCoded(c.error());
        ASSERT_NE(coded, nullptr);
        EXPECT_EQ(coded->Code, errors::code::ValidationError);
        EXPECT_EQ(errors::Text(c.error()), "base URL is required");
    }
}

TEST(New, KeepsBaseURLCredentialsAndHeadersAsGiven) {
    http::Config cfg;
    // Surrounding spaces and the trailing slash are kept: BaseURL() must give back exactly this
    // string.
    cfg.BaseURL = " http://orchestrator:9010/prefix/ ";
    cfg.Headers = {{"X-Team", "edge"}};
    cfg.Credentials = http::StaticCredentials("secret");
    auto c = New(cfg);
    ASSERT_TRUE(c.has_value()) << errors::Text(c.error());
    EXPECT_EQ((*c)->BaseURL(), " http://orchestrator:9010/prefix/ ");
    // Credentials and headers come back equal to the configured values, compared with ==.
    EXPECT_EQ((*c)->Credentials(), cfg.Credentials);
    EXPECT_EQ((*c)->CommonHeaders(), cfg.Headers);
    // A client built by New always has a REST client behind HTTP(), unlike the bare double below.
    EXPECT_NE((*c)->HTTP(), nullptr);
}

// A test double that implements nothing: every operation fails instead of crashing.
TEST(Client, DoubleWithoutRESTClientFails) {
    // Derives from Client and overrides nothing, so the default base has no REST client. GetHealth
    // must then return an error result, and HTTP() returns null.
    struct Double : Client {};
    Double d;
    EXPECT_FALSE(d.GetHealth(Ctx()).has_value());
    EXPECT_EQ(d.HTTP(), nullptr);
}

// --- Requests -------------------------------------------------------------------------------

class ClientRequests : public ::testing::Test {
protected:
    // One fake serves the whole suite: it is started once and shared by every test. Start returns
    // an empty string on success and error text otherwise.
    static void SetUpTestSuite() {
        fake_ = new FakeOrchestrator();
        std::string err = fake_->Start();
        ASSERT_EQ(err, "");
    }
    static void TearDownTestSuite() {
        // Resetting the pointer after delete makes the null check in SetUp catch any test that
        // runs after teardown.
        delete fake_;
        fake_ = nullptr;
    }
    // Reset returns a null Err on success. Every test starts from it, so Received() counts only
    // the requests that test made.
    void SetUp() override {
        ASSERT_NE(fake_, nullptr);
        ASSERT_EQ(fake_->Reset(), nullptr);
    }

    // Answers every request with `status` and `body`.
    static void AnswerAll(int status, const std::string& body) {
        // Method "*" with the regex path ".*" matches any request, so every operation gets the
        // same answer.
        ASSERT_EQ(fake_->Script(
                      {.method = "*", .path = ".*", .status = status, .body = body, .regex = true}),
                  nullptr);
    }

    // Returns the recorded requests in order. If fetching them fails, the failure is reported and
    // an empty vector is returned, so the size checks that follow fail too.
    static std::vector<Recorded> Received() {
        auto r = fake_->Requests();
        EXPECT_TRUE(r.has_value()) << errors::Text(r.error());
        return r ? *r : std::vector<Recorded>{};
    }

    static FakeOrchestrator* fake_;
};

FakeOrchestrator* ClientRequests::fake_ = nullptr;

// A minimal spec with one string config value. It is used as request input and, through SpecJSON,
// to build the expected body, so expected bodies follow the codec's own output rather than
// hand-written JSON.
types::JobSpec SmallSpec() {
    types::JobSpec s;
    s.Name = "web";
    s.Namespace = "prod";
    s.Type = "query";
    s.Config = types::ConfigMap{{"query", codec::Node::String("SELECT 1")}};
    return s;
}

std::string SpecJSON() {
    auto text = codec::ToJSON(SmallSpec());
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

// One row of the request table: the operation to call and the exact method, path, query and body
// the fake must record.
struct RequestCase {
    std::string name;
    std::function<Err(const Client&)> call;
    std::string method;
    // Percent escapes are compared as sent, for example "e%201" for the ID "e 1".
    std::string path;   // raw, as sent
    std::string query;  // raw query text
    // When non-empty, this text also decides the expected Content-Type header in the loop below.
    std::string body;   // exact JSON text; empty: no body
};

// Runs one operation and keeps only its error.
template <class R>
Err ErrOf(const Result<R>& r) {
    // Drops the value so that every operation, whatever it returns, fits the single `call`
    // signature.
    return r ? nullptr : r.error();
}

std::vector<RequestCase> RequestCases() {
    using namespace api;
    namespace es = types::execution_state;
    // Expected queries list keys in alphabetical order, and repeated keys keep the order of their
    // elements (node_ids=n2 before n1). Empty strings are left out. `limit` appears even at 0, as
    // the empty ListJobs case below shows. Query values use "+" for a space, while path segments
    // use "%20".
    return {
        {"GetHealth", [](const Client& c) { return ErrOf(c.GetHealth(Ctx())); }, "GET",
         "/api/v1/health", "", ""},
        {"GetStatus", [](const Client& c) { return ErrOf(c.GetStatus(Ctx())); }, "GET",
         "/api/v1/status", "", ""},
        {"GetConfig", [](const Client& c) { return ErrOf(c.GetConfig(Ctx())); }, "GET",
         "/api/v1/configs", "", ""},
        {"ExplainConfig", [](const Client& c) { return ErrOf(c.ExplainConfig(Ctx())); }, "GET",
         "/api/v1/configs/explain", "", ""},
        {"ListExecutions",
         [](const Client& c) {
             ListExecutionsRequest r;
             r.Paging = {.Limit = 5, .NextToken = "", .OrderBy = "created_at", .Order = "desc"};
             r.JobID = "j-1";
             // Set to zero on purpose: job_version=0 still appears in the expected query.
             r.JobVersion = 0;
             r.NodeIDs = {"n2", "n1"};
             r.Namespace = "ns";
             r.States = {es::Running, es::Pending};
             r.DesiredStates = {types::desired_state::Stopped};
             r.Prefix = "e-";
             return ErrOf(c.ListExecutions(Ctx(), r));
         },
         "GET", "/api/v1/executions",
         "desired_states=stopped&job_id=j-1&job_version=0&limit=5&namespace=ns&node_ids=n2&"
         "node_ids=n1&order=desc&order_by=created_at&prefix=e-&states=running&states=pending",
         ""},
        {"GetExecution",
         [](const Client& c) { return ErrOf(c.GetExecution(Ctx(), {.ID = "e-1"})); }, "GET",
         "/api/v1/executions/e-1", "", ""},
        {"GetExecutionHistory",
         [](const Client& c) {
             // The space in the execution ID becomes "%20" inside the path segment. Since and
             // Limit go to the query.
             GetExecutionHistoryRequest r{
                 .ExecutionID = "e 1", .Since = "1h", .Limit = 10, .NextToken = ""};
             return ErrOf(c.GetExecutionHistory(Ctx(), r));
         },
         "GET", "/api/v1/executions/e%201/history", "limit=10&since=1h", ""},
        {"PutJob without ID",
         [](const Client& c) {
             // Without an ID the path ends at /jobs. The body carries spec and force, but no id
             // and no dry_run, because a false boolean is left out of the body.
             PutJobRequest r{.ID = "", .Spec = SmallSpec(), .Force = true, .DryRun = false};
             return ErrOf(c.PutJob(Ctx(), r));
         },
         "PUT", "/api/v1/jobs", "", "{\"spec\":" + SpecJSON() + ",\"force\":true}"},
        {"PutJob with ID and no spec",
         [](const Client& c) {
             // The "/" in the ID becomes "%2F", so it stays one segment. A nullopt spec is written
             // as "spec":null rather than left out, and force=false is dropped.
             PutJobRequest r{.ID = "j/1", .Spec = std::nullopt, .Force = false, .DryRun = true};
             return ErrOf(c.PutJob(Ctx(), r));
         },
         "PUT", "/api/v1/jobs/j%2F1", "", R"({"spec":null,"dry_run":true})"},
        {"ListJobs",
         [](const Client& c) {
             ListJobsRequest r;
             r.Paging = {.Limit = 20, .NextToken = "tok", .OrderBy = "name", .Order = "asc"};
             r.Namespace = "prod";
             r.Types = {"pipeline", "query"};
             r.States = {types::job_state::Running, types::job_state::Pending};
             r.Prefix = "log";
             // "tier in (a, b)" is form-encoded as "tier+in+%28a%2C+b%29": space becomes "+", and
             // the parentheses and comma are escaped.
             r.Labels = {"env=prod", "tier in (a, b)"};
             auto sel = types::ParseLabelSelector("env=prod");
             // A label selector is filled in here, yet no key for it appears in the expected
             // query.
             if (sel) r.LabelSelector.push_back(*sel);
             return ErrOf(c.ListJobs(Ctx(), r));
         },
         "GET", "/api/v1/jobs",
         "labels=env%3Dprod&labels=tier+in+%28a%2C+b%29&limit=20&namespace=prod&next_token=tok&"
         "order=asc&order_by=name&prefix=log&states=running&states=pending&types=pipeline&"
         "types=query",
         ""},
        {"ListJobs empty", [](const Client& c) { return ErrOf(c.ListJobs(Ctx(), {})); }, "GET",
         "/api/v1/jobs", "limit=0", ""},
        {"GetJob",
         [](const Client& c) {
             // The name goes into the path and the namespace into the query. Neither appears in a
             // body, because GET sends none.
             return ErrOf(c.GetJob(Ctx(), {.JobIDOrName = "web", .Namespace = "prod"}));
         },
         "GET", "/api/v1/jobs/web", "namespace=prod", ""},
        {"GetJobDiff",
         [](const Client& c) { return ErrOf(c.GetJobDiff(Ctx(), {.Spec = SmallSpec()})); }, "PUT",
         "/api/v1/jobs/-/diff", "", "{\"spec\":" + SpecJSON() + "}"},
        {"StopJob",
         [](const Client& c) {
             // The job goes into the path, and namespace and reason form the POST body.
             StopJobRequest r{.JobIDOrName = "web", .Namespace = "prod", .Reason = "maint"};
             return ErrOf(c.StopJob(Ctx(), r));
         },
         "POST", "/api/v1/jobs/web/stop", "", R"({"namespace":"prod","reason":"maint"})"},
        {"StopJob with an empty ID keeps the empty segment",
         [](const Client& c) { return ErrOf(c.StopJob(Ctx(), {})); }, "POST", "/api/v1/jobs//stop",
         "", "{}"},
        {"DeleteJob",
         [](const Client& c) {
             // An empty namespace and an empty reason are dropped from the body, which leaves only
             // force.
             DeleteJobRequest r{.JobIDOrName = "web", .Namespace = "", .Reason = "", .Force = true};
             return ErrOf(c.DeleteJob(Ctx(), r));
         },
         "DELETE", "/api/v1/jobs/web", "", R"({"force":true})"},
        {"RerunJob",
         [](const Client& c) {
             // Rerun uses PUT, not POST, and sends only the namespace in its body.
             return ErrOf(c.RerunJob(Ctx(), {.JobIDOrName = "web", .Namespace = "prod"}));
         },
         "PUT", "/api/v1/jobs/web/rerun", "", R"({"namespace":"prod"})"},
        {"ListJobExecutions",
         [](const Client& c) {
             ListJobExecutionsRequest r;
             r.Paging.Limit = 3;
             // The job identifier goes into the path, not into the query.
             r.JobIDOrName = "web";
             r.States = {es::Failed};
             r.NodeIDs = {"n1"};
             r.JobVersion = 2;
             return ErrOf(c.ListJobExecutions(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/executions", "job_version=2&limit=3&node_ids=n1&states=failed",
         ""},
        {"ListJobVersions",
         [](const Client& c) {
             ListJobVersionsRequest r;
             // Empty OrderBy and Order are left out, so only limit, namespace and next_token
             // remain.
             r.Paging = {.Limit = 10, .NextToken = "t2", .OrderBy = "", .Order = ""};
             r.JobIDOrName = "web";
             r.Namespace = "prod";
             return ErrOf(c.ListJobVersions(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/versions", "limit=10&namespace=prod&next_token=t2", ""},
        {"GetJobVersion with namespace",
         [](const Client& c) {
             // The version becomes its own path segment, and the namespace stays in the query.
             GetJobVersionRequest r{.JobIDOrName = "web", .Namespace = "prod", .Version = 12};
             return ErrOf(c.GetJobVersion(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/versions/12", "namespace=prod", ""},
        {"GetJobVersion without namespace",
         [](const Client& c) {
             // Version 0 is still written into the path as "/versions/0", and the empty namespace
             // leaves the query empty.
             GetJobVersionRequest r{.JobIDOrName = "web", .Namespace = "", .Version = 0};
             return ErrOf(c.GetJobVersion(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/versions/0", "", ""},
        {"GetVersionsDiff",
         [](const Client& c) {
             // The fixed "diff" segment takes the place of a version number. Both bounds are sent,
             // including to=0.
             GetVersionsDiffRequest r{
                 .JobIDOrName = "web", .Namespace = "", .FromVersion = 1, .ToVersion = 0};
             return ErrOf(c.GetVersionsDiff(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/versions/diff", "from=1&to=0", ""},
        {"GetJobHistory",
         [](const Client& c) {
             // The colons in Since are escaped as "%3A" in the query. The expected keys sort
             // event_type before execution_id.
             GetJobHistoryRequest r{.JobIDOrName = "web",
                                    .Namespace = "prod",
                                    .Since = "2025-01-01T00:00:00Z",
                                    .Limit = 5,
                                    .NextToken = "n",
                                    .EventType = "job_submitted",
                                    .ExecutionID = "e-1"};
             return ErrOf(c.GetJobHistory(Ctx(), r));
         },
         "GET", "/api/v1/jobs/web/history",
         "event_type=job_submitted&execution_id=e-1&limit=5&namespace=prod&next_token=n&"
         "since=2025-01-01T00%3A00%3A00Z",
         ""},
        {"PauseRollout",
         [](const Client& c) {
             // DryRun=true appears in the body, unlike the false DryRun of the rollback case
             // below.
             PauseRolloutRequest r{
                 .JobIDOrName = "web", .Namespace = "prod", .Reason = "hold", .DryRun = true};
             return ErrOf(c.PauseRollout(Ctx(), r));
         },
         "POST", "/api/v1/jobs/web/rollout/pause", "",
         R"({"namespace":"prod","reason":"hold","dry_run":true})"},
        {"ResumeRollout",
         [](const Client& c) { return ErrOf(c.ResumeRollout(Ctx(), {.JobIDOrName = "web"})); },
         "POST", "/api/v1/jobs/web/rollout/resume", "", "{}"},
        {"RollbackJob sends the version in the body only",
         [](const Client& c) {
             // The version is expected only in the body: the path ends at /rollback and the query
             // is empty.
             RollbackJobRequest r{.JobIDOrName = "web",
                                  .Namespace = "prod",
                                  .Version = 2,
                                  .Reason = "bad",
                                  .DryRun = false};
             return ErrOf(c.RollbackJob(Ctx(), r));
         },
         "POST", "/api/v1/jobs/web/rollback", "",
         R"({"namespace":"prod","version":2,"reason":"bad"})"},
        {"ListNodes",
         [](const Client& c) {
             ListNodesRequest r;
             r.Paging.Limit = 50;
             // Each connection state becomes its own repeated connection_states key, in the order
             // given.
             r.ConnectionStates = {types::node_connection::Connected, types::node_connection::Lost};
             r.Prefix = "edge";
             r.Labels = {"gpu"};
             return ErrOf(c.ListNodes(Ctx(), r));
         },
         "GET", "/api/v1/nodes",
         "connection_states=connected&connection_states=lost&labels=gpu&limit=50&prefix=edge", ""},
        {"GetNode", [](const Client& c) { return ErrOf(c.GetNode(Ctx(), {.ID = "edge-1"})); },
         "GET", "/api/v1/nodes/edge-1", "", ""},
        {"GetNodeStats",
         [](const Client& c) {
             // Stats use the placeholder segment "-" in place of a node ID. The filters go to the
             // query.
             GetNodeStatsRequest r;
             r.ConnectionStates = {types::node_connection::Connected};
             r.Labels = {"env=prod"};
             return ErrOf(c.GetNodeStats(Ctx(), r));
         },
         "GET", "/api/v1/nodes/-/stats", "connection_states=connected&labels=env%3Dprod", ""},
        {"ListNodeExecutions",
         [](const Client& c) {
             ListNodeExecutionsRequest r;
             r.Paging.Limit = 1;
             // The node ID goes into the path, and the job filter goes to the query as job_id.
             r.NodeID = "n1";
             r.States = {es::Running};
             r.JobID = "j";
             return ErrOf(c.ListNodeExecutions(Ctx(), r));
         },
         "GET", "/api/v1/nodes/n1/executions", "job_id=j&limit=1&states=running", ""},
        {"DeleteNode",
         [](const Client& c) {
             // The body is compared as exact text, so "force" coming before "reason" is part of
             // what is checked.
             DeleteNodeRequest r{.NodeIDOrName = "edge-1", .Force = true, .Reason = "retired"};
             return ErrOf(c.DeleteNode(Ctx(), r));
         },
         "DELETE", "/api/v1/nodes/edge-1", "", R"({"force":true,"reason":"retired"})"},
        {"GetNodePipelineMetrics",
         [](const Client& c) { return ErrOf(c.GetNodePipelineMetrics(Ctx(), "n1")); }, "GET",
         "/api/v1/nodes/n1/pipelines/-/metrics", "", ""},
        {"GetPipelineMetrics",
         [](const Client& c) { return ErrOf(c.GetPipelineMetrics(Ctx(), "n 1", "p/1")); }, "GET",
         "/api/v1/nodes/n%201/pipelines/p%2F1/metrics", "", ""},
        {"GetNodeResourceMetrics",
         [](const Client& c) { return ErrOf(c.GetNodeResourceMetrics(Ctx(), "n1")); }, "GET",
         "/api/v1/nodes/n1/resource/metrics", "", ""},
    };
}

// Every case runs against a fresh recording and must produce exactly one request, with no retries,
// because the answer is always 200 "{}". The pipeline-metrics cases also show that both the node
// and the pipeline IDs are escaped as single segments.
TEST_F(ClientRequests, EachOperationSendsItsRequest) {
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    for (const RequestCase& tc : RequestCases()) {
        SCOPED_TRACE(tc.name);
        ASSERT_EQ(fake_->Reset(), nullptr);
        // The answer script is set again after each Reset, before the call.
        AnswerAll(200, "{}");
        Err err = tc.call(*client);
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        auto got = Received();
        ASSERT_EQ(got.size(), 1u);
        const Recorded& r = got[0];
        EXPECT_EQ(r.method, tc.method);
        EXPECT_EQ(r.path, tc.path);
        EXPECT_EQ(r.query, tc.query);
        // The target has "?" only when there is a query, so a GET with no parameters ends at the
        // path.
        EXPECT_EQ(r.target, tc.query.empty() ? tc.path : tc.path + "?" + tc.query);
        EXPECT_EQ(r.body, tc.body);
        // Content-Type is sent only with a body. GET requests and body-less calls carry none.
        EXPECT_EQ(r.Header("Content-Type"),
                  tc.body.empty() ? "" : "application/json; charset=utf-8");
    }
}

// Any identifier must stay exactly one path segment. For example, "team/web?x=1#frag 100%" becomes
// "team%2Fweb%3Fx=1%23frag%20100%25": "/", "?", "#", "%" and space are escaped, while "=" is left
// as is.
TEST_F(ClientRequests, IdentifierStaysOnePathSegment) {
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    struct Case {
        std::string id;
        std::string segment;
    };
    const Case cases[] = {
        {"team/web?x=1#frag 100%", "team%2Fweb%3Fx=1%23frag%20100%25"},
        {" padded ", "%20padded%20"},
        {"..", "%2E%2E"},
        {".", "%2E"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.id);
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerAll(200, "{}");
        auto r = client->GetJob(Ctx(), {.JobIDOrName = tc.id, .Namespace = "prod"});
        EXPECT_TRUE(r.has_value()) << errors::Text(r.error());
        auto got = Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].path, "/api/v1/jobs/" + tc.segment);
        EXPECT_EQ(got[0].query, "namespace=prod");
        // Unescaping the segment gives back the original ID, which shows the escaping loses
        // nothing.
        auto back = net::PathUnescape(tc.segment);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, tc.id);
    }
}

TEST_F(ClientRequests, BaseURLPathStaysInFront) {
    // With or without a trailing slash, the base path stays in front with exactly one "/" before
    // "api".
    for (const std::string suffix : {"/prefix", "/prefix/"}) {
        SCOPED_TRACE(suffix);
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerAll(200, R"({"status":"healthy","timestamp":"2025-03-03T12:00:00Z"})");
        auto client = MustNew(fake_->URL() + suffix);
        ASSERT_NE(client, nullptr);
        auto r = client->GetHealth(Ctx());
        ASSERT_TRUE(r.has_value()) << errors::Text(r.error());
        EXPECT_EQ(r->Status, "healthy");
        auto got = Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].target, "/prefix/api/v1/health");
    }
}

// A 204 with an empty body counts as success. The single record stays default (no Job), the list
// page is empty with no token, and the write result has an empty JobID.
TEST_F(ClientRequests, NoContentGivesTheEmptyRecord) {
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    AnswerAll(204, "");
    auto job = client->GetJob(Ctx(), {.JobIDOrName = "web"});
    ASSERT_TRUE(job.has_value()) << errors::Text(job.error());
    EXPECT_FALSE(job->Job.has_value());
    auto page = client->ListNodes(Ctx(), {});
    ASSERT_TRUE(page.has_value()) << errors::Text(page.error());
    EXPECT_EQ(page->size(), 0u);
    EXPECT_EQ(page->head().NextToken, "");
    auto stop = client->StopJob(Ctx(), {.JobIDOrName = "web"});
    ASSERT_TRUE(stop.has_value()) << errors::Text(stop.error());
    EXPECT_EQ(stop->JobID, "");
}

// With RetryCount 1, a 200 whose body is empty or not JSON counts as a failed attempt. That makes
// two requests, the first attempt and one retry, and a coded error comes back.
TEST_F(ClientRequests, UndecodableSuccessFailsAfterOneRetry) {
    auto client = MustNew(fake_->URL(), 1);
    ASSERT_NE(client, nullptr);
    for (const std::string body : {"", "<html>oops</html>"}) {
        SCOPED_TRACE(body);
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerAll(200, body);
        auto r = client->GetStatus(Ctx());
        EXPECT_FALSE(r.has_value());
        if (!r) {
            EXPECT_NE(errors::FindCoded(r.error()), nullptr);
        }
        EXPECT_EQ(Received().size(), 2u);
    }
}

// A page is checked whole before it is handed out: an item far down that does not decode fails
// the attempt like any undecodable answer, with the text of decoding the page whole.
TEST_F(ClientRequests, ListPageWithAnUndecodableItemFailsAfterOneRetry) {
    auto client = MustNew(fake_->URL(), 1);
    ASSERT_NE(client, nullptr);
    // The third item has a number for "id" where the first two have strings, so only the whole
    // page fails to decode.
    const std::string body = R"({"items":[{"id":"n-1"},{"id":"n-2"},{"id":7}],"next_token":"x"})";
    AnswerAll(200, body);
    auto r = client->ListNodes(Ctx(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Received().size(), 2u);
    // Decoding the same body directly gives the reference error. The client's error must contain
    // that text, though it may add context around it.
    auto whole = codec::FromJSON<api::ListResponse<types::Node>>(body);
    ASSERT_FALSE(whole.has_value());
    EXPECT_NE(errors::Text(r.error()).find(errors::Text(whole.error())), std::string::npos)
        << errors::Text(r.error());
}

// An error body's "code" string maps to the code enum. Its message and the HTTP status are kept on
// the coded error.
TEST_F(ClientRequests, OrchestratorErrorBodyReachesTheCaller) {
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    AnswerAll(404, R"({"code":"NODE_NOT_FOUND","message":"node not found: edge-9"})");
    auto r = client->GetNode(Ctx(), {.ID = "edge-9"});
    ASSERT_FALSE(r.has_value());
    auto coded = errors::FindCoded(r.error());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::NodeNotFound);
    EXPECT_EQ(coded->Message, "node not found: edge-9");
    EXPECT_EQ(coded->HTTPStatus, 404);
}

// The context is cancelled before the call, so no request reaches the fake, even with three
// retries and a 503 answer. The error is coded RequestCanceled.
TEST_F(ClientRequests, CancelledContextSendsNothing) {
    auto client = MustNew(fake_->URL(), 3);
    ASSERT_NE(client, nullptr);
    AnswerAll(503, "");
    auto ctx = Ctx().WithCancel();
    ctx.Cancel();
    auto r = client->ListJobs(ctx, {});
    ASSERT_FALSE(r.has_value());
    auto coded = errors::FindCoded(r.error());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::RequestCanceled);
    EXPECT_EQ(Received().size(), 0u);
}

// --- Answers --------------------------------------------------------------------------------

TEST_F(ClientRequests, GetConfigReturnsAnyJSONValue) {
    // GetConfig accepts any JSON value: object, array, string, number, boolean or null. Its result
    // must equal a plain parse of the same text.
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    for (const std::string body :
         {R"({"server":{"port":9010,"ratio":0.25,"tags":["a",null]}})", R"([1,"two",false])",
          R"("text")", "42", "-1.5e3", "true", "null"}) {
        SCOPED_TRACE(body);
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerAll(200, body);
        auto got = client->GetConfig(Ctx());
        ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
        auto want = codec::ParseJSON(body);
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ(*got, *want);
    }
}

TEST_F(ClientRequests, WriteAnswersDecode) {
    auto client = MustNew(fake_->URL());
    ASSERT_NE(client, nullptr);
    // Each answer clears the recording and scripts a new 200 body for the calls after it.
    auto answer = [&](const std::string& body) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerAll(200, body);
    };

    // A partial job (spec with a name only) still decodes. The status version comes through as
    // unsigned 4.
    answer(R"({"job":{"id":"j-1","spec":{"name":"web"},"status":{"version":4}},"created":true,)"
           R"("warnings":["dropped meta key zelkora.io/x"]})");
    auto put = client->PutJob(Ctx(), {.Spec = SmallSpec()});
    ASSERT_TRUE(put.has_value()) << errors::Text(put.error());
    ASSERT_TRUE(put->Job.has_value());
    EXPECT_EQ(put->Job->ID, "j-1");
    EXPECT_EQ(put->Job->Status.Version, 4u);
    EXPECT_TRUE(put->Created);
    EXPECT_EQ(put->Warnings, std::vector<std::string>{"dropped meta key zelkora.io/x"});

    // The diff answer decodes capitalized "Diff" and "Warnings". The lowercase "diff" key must not
    // overwrite them.
    answer(R"({"Diff":"- a\n+ b\n","Warnings":["w"],"diff":"ignored"})");
    auto diff = client->GetJobDiff(Ctx(), {.Spec = SmallSpec()});
    ASSERT_TRUE(diff.has_value()) << errors::Text(diff.error());
    EXPECT_EQ(diff->Diff, "- a\n+ b\n");
    EXPECT_EQ(diff->Warnings, std::optional<std::vector<std::string>>({"w"}));

    // A null warnings value leaves the optional empty rather than holding an empty vector.
    answer(R"({"job_id":"j-1","version":5,"warnings":null})");
    auto rerun = client->RerunJob(Ctx(), {.JobIDOrName = "web"});
    ASSERT_TRUE(rerun.has_value()) << errors::Text(rerun.error());
    EXPECT_EQ(rerun->JobID, "j-1");
    EXPECT_EQ(rerun->Version, 5u);
    EXPECT_FALSE(rerun->Warnings.has_value());

    // Each of the three numbers decodes into its own unsigned field.
    answer(R"({"job_id":"j-1","rollback_to_version":2,"to_version":6,"target_spec":2})");
    auto rollback = client->RollbackJob(Ctx(), {.JobIDOrName = "web", .Version = 2});
    ASSERT_TRUE(rollback.has_value()) << errors::Text(rollback.error());
    EXPECT_EQ(rollback->RollbackToVersion, 2u);
    EXPECT_EQ(rollback->ToVersion, 6u);
    EXPECT_EQ(rollback->TargetSpec, 2u);

    // StopJob and PauseRollout are both served by this one body, and both read job_id.
    answer(R"({"job_id":"j-1"})");
    auto stop = client->StopJob(Ctx(), {.JobIDOrName = "web"});
    ASSERT_TRUE(stop.has_value()) << errors::Text(stop.error());
    EXPECT_EQ(stop->JobID, "j-1");
    auto pause = client->PauseRollout(Ctx(), {.JobIDOrName = "web"});
    ASSERT_TRUE(pause.has_value()) << errors::Text(pause.error());
    EXPECT_EQ(pause->JobID, "j-1");

    // Both delete-node fields decode from their snake_case keys.
    answer(R"({"node_id":"n-1","message":"node deleted"})");
    auto del = client->DeleteNode(Ctx(), {.NodeIDOrName = "edge-1"});
    ASSERT_TRUE(del.has_value()) << errors::Text(del.error());
    EXPECT_EQ(del->NodeID, "n-1");
    EXPECT_EQ(del->Message, "node deleted");
}

// The sample world's answers: every key the fake sends is a key of the record it decodes
// into, with the same value, so the world speaks exactly the records' JSON.
class SampleWorld : public ::testing::Test {
protected:
    // Sample mode gives the fake a fixed set of records behind fixed paths, so tests here script
    // nothing.
    static void SetUpTestSuite() {
        fake_ = new FakeOrchestrator();
        ASSERT_EQ(fake_->Start(/*sample=*/true), "");
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    // Fails for every key of `raw` that `round` lacks and every value that differs.
    static void ExpectCovers(const codec::Node& raw, const codec::Node& round,
                             const std::string& where) {
        using K = codec::Node::Kind;
        // Int, Uint and Float all compare as doubles, so a raw 2 and a re-encoded 2.0 match.
        auto number = [](const codec::Node& n, double* out) {
            switch (n.kind) {
                case K::Int:
                    *out = static_cast<double>(n.i);
                    return true;
                case K::Uint:
                    *out = static_cast<double>(n.u);
                    return true;
                case K::Float:
                    *out = n.f;
                    return true;
                default:
                    return false;
            }
        };
        double a = 0, b = 0;
        if (number(raw, &a)) {
            EXPECT_TRUE(number(round, &b) && a == b) << where;
            return;
        }
        // An ASSERT failure here returns only from this level of the recursion. The caller goes on
        // with its other keys.
        ASSERT_EQ(raw.kind, round.kind) << where;
        switch (raw.kind) {
            case K::Object:
                // Only the raw keys are checked: the re-encoded record may hold extra keys without
                // failing.
                for (const auto& [key, value] : raw.members) {
                    const codec::Node* other = round.find(key);
                    // A missing key is reported and the loop continues, so every missing key shows
                    // up in one run.
                    if (other == nullptr) {
                        ADD_FAILURE() << "key " << where << "." << key << " is not decoded";
                        continue;
                    }
                    ExpectCovers(value, *other, where + "." + key);
                }
                break;
            case K::Array:
                // Arrays must match in length, then they are compared element by element, with the
                // index added to the trace path.
                ASSERT_EQ(raw.items.size(), round.items.size()) << where;
                for (size_t i = 0; i < raw.items.size(); ++i) {
                    ExpectCovers(raw.items[i], round.items[i],
                                 where + "[" + std::to_string(i) + "]");
                }
                break;
            default:
                EXPECT_EQ(raw, round) << where;
        }
    }

    // Decodes `got` back through the record's JSON writer and compares with what was sent.
    template <class T>
    static void Check(const Result<T>& got, const std::string& target) {
        // The raw text is fetched from the fake directly through RawGet, not through the client.
        // The record the client decoded is written back to JSON and parsed, and the raw value must
        // be covered by that result, starting at the root "$".
        SCOPED_TRACE(target);
        ASSERT_TRUE(got.has_value()) << errors::Text(got.error());
        auto raw_text = fake_->RawGet(target);
        ASSERT_TRUE(raw_text.has_value());
        auto raw = codec::ParseJSON(*raw_text);
        ASSERT_TRUE(raw.has_value()) << *raw_text;
        auto round_text = codec::ToJSON(*got);
        ASSERT_TRUE(round_text.has_value());
        auto round = codec::ParseJSON(*round_text);
        ASSERT_TRUE(round.has_value());
        ExpectCovers(*raw, *round, "$");
    }

    // A listing, as the page it shows.
    template <class T>
    static void Check(const Result<api::PageListing<T>>& got, const std::string& target) {
        // Overload resolution picks this overload for listings. An error is re-wrapped as a failed
        // ListResponse so the general overload reports it.
        if (!got) return Check(Result<api::ListResponse<T>>(Fail(got.error())), target);
        api::ListResponse<T> page;
        // Items is marked present only when the page head had it. That keeps a missing "items" key
        // apart from an empty array in the re-encoded JSON.
        if (got->head().Items.present) page.Items = std::vector<T>{};
        page.NextToken = got->head().NextToken;
        // The items are walked through ForEach and gathered into one page. Returning an empty Err
        // lets the walk continue.
        Err err = got->ForEach([&](const T& item) {
            page.Items.value.push_back(item);
            return Err();
        });
        ASSERT_EQ(err, nullptr) << errors::Text(err);
        Check(Result<api::ListResponse<T>>(std::move(page)), target);
    }

    static FakeOrchestrator* fake_;
};

FakeOrchestrator* SampleWorld::fake_ = nullptr;

// IDs of records the sample world serves. They are used only to build request fields and paths.
constexpr const char* kJob = "j-1a2b3c4d-0000-4000-8000-000000000001";
constexpr const char* kNode = "n-a1b2c3d4-0000-4000-8000-00000000000a";
constexpr const char* kExecution = "e-00000001-0000-4000-8000-000000000001";

TEST_F(SampleWorld, ReportsDecode) {
    auto c = MustNew(fake_->URL());
    ASSERT_NE(c, nullptr);
    Check(c->GetHealth(Ctx()), "/api/v1/health");
    Check(c->GetStatus(Ctx()), "/api/v1/status");
    Check(c->ExplainConfig(Ctx()), "/api/v1/configs/explain");
    // GetConfig returns a generic node, not a record, so it is compared whole with the raw parse
    // instead of going through Check.
    auto cfg = c->GetConfig(Ctx());
    ASSERT_TRUE(cfg.has_value());
    auto raw = fake_->RawGet("/api/v1/configs");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*cfg, *codec::ParseJSON(*raw));
}

TEST_F(SampleWorld, JobAnswersDecode) {
    auto c = MustNew(fake_->URL());
    ASSERT_NE(c, nullptr);
    const std::string job = std::string("/api/v1/jobs/") + kJob;
    Check(c->GetJob(Ctx(), {.JobIDOrName = kJob}), job);
    // A job can be looked up by name as well as by ID.
    Check(c->GetJob(Ctx(), {.JobIDOrName = "disk-report"}), "/api/v1/jobs/disk-report");
    Check(c->ListJobVersions(Ctx(), {.JobIDOrName = kJob}), job + "/versions");
    Check(c->GetJobVersion(Ctx(), {.JobIDOrName = kJob, .Version = 2}), job + "/versions/2");
    // The raw target for the comparison includes the query string the client is expected to send.
    Check(c->GetVersionsDiff(Ctx(), {.JobIDOrName = kJob, .FromVersion = 1, .ToVersion = 3}),
          job + "/versions/diff?from=1&to=3");
    Check(c->GetJobHistory(Ctx(), {.JobIDOrName = kJob}), job + "/history");
    Check(c->ListJobExecutions(Ctx(), {.JobIDOrName = kJob}), job + "/executions");
}

// Limit 2 gives two jobs and a token. The token then gives the one job left with no further token,
// so the sample job list holds three entries in total.
TEST_F(SampleWorld, ListsArePaged) {
    auto c = MustNew(fake_->URL());
    ASSERT_NE(c, nullptr);
    api::ListJobsRequest req;
    req.Paging.Limit = 2;
    auto first = c->ListJobs(Ctx(), req);
    Check(first, "/api/v1/jobs?limit=2");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 2u);
    ASSERT_NE(first->head().NextToken, "");
    req.Paging.NextToken = first->head().NextToken;
    auto second = c->ListJobs(Ctx(), req);
    // The raw target's query lists limit before next_token, in the same alphabetical order the
    // client uses.
    Check(second, "/api/v1/jobs?limit=2&next_token=" + first->head().NextToken);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->size(), 1u);
    EXPECT_EQ(second->head().NextToken, "");
}

TEST_F(SampleWorld, ExecutionAnswersDecode) {
    auto c = MustNew(fake_->URL());
    ASSERT_NE(c, nullptr);
    const std::string ex = std::string("/api/v1/executions/") + kExecution;
    Check(c->ListExecutions(Ctx(), {}), "/api/v1/executions");
    Check(c->GetExecution(Ctx(), {.ID = kExecution}), ex);
    Check(c->GetExecutionHistory(Ctx(), {.ExecutionID = kExecution}), ex + "/history");
}

TEST_F(SampleWorld, NodeAnswersDecode) {
    auto c = MustNew(fake_->URL());
    ASSERT_NE(c, nullptr);
    const std::string node = std::string("/api/v1/nodes/") + kNode;
    Check(c->ListNodes(Ctx(), {}), "/api/v1/nodes");
    Check(c->GetNode(Ctx(), {.ID = kNode}), node);
    // A node is looked up by name, as well as by ID above.
    Check(c->GetNode(Ctx(), {.ID = "edge-oslo-1"}), "/api/v1/nodes/edge-oslo-1");
    Check(c->GetNodeStats(Ctx(), {}), "/api/v1/nodes/-/stats");
    Check(c->ListNodeExecutions(Ctx(), {.NodeID = kNode}), node + "/executions");
    Check(c->GetNodePipelineMetrics(Ctx(), kNode), node + "/pipelines/-/metrics");
    // The job ID serves as the pipeline segment of the metrics path.
    Check(c->GetPipelineMetrics(Ctx(), kNode, kJob), node + "/pipelines/" + kJob + "/metrics");
    Check(c->GetNodeResourceMetrics(Ctx(), kNode), node + "/resource/metrics");
}

// --- Query encoding -------------------------------------------------------------------------

// A record with the value kinds no API request uses, to pin the encoder's rules.
struct QueryProbe {
    // Written even when false, as "flag=false".
    bool Flag = false;
    // Written even when zero. Large and small values are printed in plain decimal, not exponent
    // form.
    double Ratio = 0;
    // Left out when empty, and written as its number when set.
    std::optional<int64_t> Maybe;
    // The "-" tag keeps this field out of the query whatever its value.
    std::string Skipped = "x";
    // omitempty drops it while empty. A space becomes "+" when the field is written.
    std::string Optional;
    // omitempty drops it at 0 and writes it once it is non-zero.
    int64_t Zero = 0;
};

}  // namespace
}  // namespace zelkora::client

// This specialization lives outside the client namespaces because it specializes codec's template,
// which must be done from a namespace that encloses codec. Each query tag gives the key, then
// options after a comma.
template <>
struct zelkora::codec::Record<zelkora::client::QueryProbe> {
    using T = zelkora::client::QueryProbe;
    static constexpr auto fields = std::tuple{
        field("Flag", &T::Flag).query("flag"),
        field("Ratio", &T::Ratio).query("ratio"),
        field("Maybe", &T::Maybe).query("maybe"),
        field("Skipped", &T::Skipped).query("-"),
        field("Optional", &T::Optional).query("opt,omitempty"),
        field("Zero", &T::Zero).query("zero,omitempty"),
    };
};

// A probe whose only field is a struct, which the query encoder cannot write.
struct NestedProbe {
    zelkora::client::QueryProbe Inner;
};

template <>
struct zelkora::codec::Record<NestedProbe> {
    using T = NestedProbe;
    static constexpr auto fields = std::tuple{field("Inner", &T::Inner).query("inner")};
};

namespace zelkora::client {
namespace {

// Keys come out sorted (flag, maybe, opt, ratio, zero). For example, 1e21 prints as 1 followed by
// 21 zeros, and 0.000001 keeps its decimal form.
TEST(QueryEncoding, BooleansFloatsAndOptions) {
    struct Case {
        QueryProbe in;
        std::string want;
    };
    const Case cases[] = {
        {{}, "flag=false&ratio=0"},
        {{.Flag = true, .Ratio = 0.25, .Maybe = 7}, "flag=true&maybe=7&ratio=0.25"},
        {{.Ratio = 1e21}, "flag=false&ratio=1000000000000000000000"},
        {{.Ratio = 0.000001}, "flag=false&ratio=0.000001"},
        {{.Optional = "a b", .Zero = 3}, "flag=false&opt=a+b&ratio=0&zero=3"},
    };
    for (const Case& tc : cases) {
        auto q = codec::EncodeQuery(tc.in);
        ASSERT_TRUE(q.has_value()) << errors::Text(q.error());
        EXPECT_EQ(net::FormEncode(*q), tc.want);
    }
    std::optional<QueryProbe> absent;
    // An absent optional record encodes to an empty query, without an error.
    auto none = codec::EncodeQuery(absent);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(QueryEncoding, FieldThatCannotBeEncodedFails) {
    // Encoding fails on the nested struct field.
    auto q = codec::EncodeQuery(NestedProbe{});
    ASSERT_FALSE(q.has_value());
    // The text names the Go-style field name and the kind it cannot encode.
    EXPECT_EQ(errors::Text(q.error()), "field Inner: unsupported type struct for query parameter");
    // The error carries no code, unlike the validation and orchestrator errors above.
    EXPECT_EQ(errors::FindCoded(q.error()), nullptr);
}

}  // namespace
}  // namespace zelkora::client
