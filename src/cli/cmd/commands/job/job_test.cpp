#include "cli/cmd/commands/job/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cmd/commands/common/testdata/fake_client.hpp"
#include "cli/cmd/commands/job/internal.hpp"
#include "lib/codec/codec.hpp"
#include "lib/http/http.hpp"
#include "lib/net/error.hpp"
#include "shared/printer/styler.hpp"

namespace zelkora::commands::job {
namespace {

namespace fs = std::filesystem;
using commands::testdata::FakeClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    std::string out;
    Err err;
};

constexpr const char* kValidSpec = R"(name: web
namespace: prod
type: pipeline
config:
  input: {file: {paths: ["/var/log/*.log"]}}
  output: {stdout: {}}
selector:
  match_labels: {env: prod}
)";

class JobCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "job-cmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `zelkora-cli job ...`; without `withClient` the run has no client.
    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        outstream::StringWriter out, err;
        std::istringstream in(input);
        Env env{.Out = &out, .Err = &err, .In = &in, .Now = {}, .Client = {}};
        if (withClient) {
            auto f = fake;
            env.Client = [f](const context::Context&) -> Result<ClientPtr> { return f; };
        }
        command::Command root("zelkora-cli");
        root.SetOut(out);
        root.SetErr(err);
        root.SetIn(in);
        root.PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Enable verbose logging");
        root.AddCommand(NewJobCommand(env));
        args.insert(args.begin(), "job");
        Err e = root.Execute(context::Context::Background(), args);
        return {out.str(), e};
    }

    std::string File(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        std::ofstream(p) << content;
        return p.string();
    }

    std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
    bool withClient = true;
    fs::path dir_;
};

std::shared_ptr<const errors::Error> Coded(const Err& e) {
    auto c = errors::FindCoded(e);
    EXPECT_NE(c, nullptr) << errors::Text(e);
    return c;
}

// --- Job files ---------------------------------------------------------------------------------

TEST_F(JobCommandTest, JobFilesReadYAMLFirstThenJSON) {
    struct Case {
        std::string name, content;
        std::string wantName;
        int64_t wantTimeout;  // -1: no time-outs record
    };
    const std::vector<Case> cases = {
        {"yaml with an unknown key and the YAML time-out key",
         "name: web\nbogus: 1\ntimeouts:\n  executiontimeout: 30\n", "web", 30},
        // Valid YAML, so the YAML reader takes it and does not know the JSON time-out keys.
        {"json read as yaml", R"({"name": "web", "timeouts": {"execution_timeout": 30}})", "web",
         0},
        // A duplicated key is refused by the YAML reader only; the JSON reader matches keys in
        // any case and keeps the last duplicate.
        {"json that yaml refuses",
         R"({"NAME": "web", "Timeouts": {"Execution_Timeout": 30}, "meta": {"k": "v", "k": "w"}})",
         "web", 30},
        {"only the first document", "name: first\n---\nname: second\n", "first", -1},
        {"empty file", "", "", -1},
    };
    for (const auto& c : cases) {
        std::istringstream in;
        Env env{.Out = nullptr, .Err = nullptr, .In = &in, .Now = {}, .Client = {}};
        auto spec = readJobSpec(env, File("job.yaml", c.content), ParseFailure::InMessage);
        ASSERT_TRUE(spec.has_value()) << c.name << ": " << errors::Text(spec.error());
        EXPECT_EQ(spec->Name, c.wantName) << c.name;
        if (c.wantTimeout < 0) {
            EXPECT_FALSE(spec->Timeouts.has_value()) << c.name;
        } else {
            ASSERT_TRUE(spec->Timeouts.has_value()) << c.name;
            EXPECT_EQ(spec->Timeouts->ExecutionTimeout, c.wantTimeout) << c.name;
        }
    }
}

TEST_F(JobCommandTest, DashReadsStandardInputAndAPathWithADirectoryReadsTheFile) {
    File("-", "name: from-file\n");
    auto stdinRun = Run({"deploy", "-"}, "name: from-stdin\n");
    ASSERT_EQ(stdinRun.err, nullptr) << errors::Text(stdinRun.err);
    fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto fileRun = Run({"deploy", "./-"}, "name: from-stdin\n");
    fs::current_path(before);
    ASSERT_EQ(fileRun.err, nullptr) << errors::Text(fileRun.err);
    ASSERT_EQ(fake->puts.size(), 2u);
    EXPECT_EQ(fake->puts[0].Spec->Name, "from-stdin");
    EXPECT_EQ(fake->puts[1].Spec->Name, "from-file");
}

TEST_F(JobCommandTest, ReadAndParseFailures) {
    std::string missing = (dir_ / "missing.yaml").string();
    auto read = Run({"deploy", missing});
    auto e = Coded(read.err);
    EXPECT_EQ(errors::Text(read.err), "failed to read job specification file: open " + missing +
                                          ": no such file or directory");
    EXPECT_EQ(e->Code, errors::code::BadRequest);
    EXPECT_EQ(e->Hint, "Ensure the file exists and you have permission to read it");

    std::string bad = File("bad.yaml", "name: [unclosed");
    auto deploy = Run({"deploy", bad});
    e = Coded(deploy.err);
    EXPECT_THAT(
        e->Message,
        StartsWith("failed to parse job specification as YAML or JSON: YAML error: yaml: "));
    EXPECT_THAT(e->Message, HasSubstr(", JSON error: json: "));
    EXPECT_EQ(e->Code, errors::code::BadRequest);
    EXPECT_EQ(e->Hint, "Check that your file contains valid YAML or JSON syntax");
    EXPECT_TRUE(e->details.empty());

    auto validate = Run({"validate", bad});
    e = Coded(validate.err);
    EXPECT_EQ(e->Message, "failed to parse job specification as YAML or JSON");
    EXPECT_EQ(e->Code, errors::code::BadRequest);
    EXPECT_EQ(e->Hint, "Check that your file contains valid YAML or JSON syntax");
    EXPECT_THAT(e->details.at("yaml_error"), StartsWith("yaml: "));
    EXPECT_THAT(e->details.at("json_error"), StartsWith("json: "));
    EXPECT_EQ(validate.out, "");
    EXPECT_TRUE(fake->puts.empty());
}

// --- deploy ----------------------------------------------------------------------------------

TEST_F(JobCommandTest, DeployPrintsWhatTheOrchestratorDid) {
    types::Job stored;
    stored.Status.Version = 4;
    struct Case {
        std::vector<std::string> flags;
        api::PutJobResponse resp;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{},
         {.Job = stored, .Created = true, .Warnings = {"ignored"}},
         "Job 'web' created successfully in namespace 'prod'\n"},
        {{},
         {.Job = stored, .Created = false, .Warnings = {}},
         "Job 'web' updated successfully in namespace 'prod' (version: 4)\n"},
        {{},
         {.Job = std::nullopt, .Created = false, .Warnings = {}},
         "Job 'web' updated successfully in namespace 'prod'\n"},
        {{"--dry-run"},
         {.Job = stored, .Created = true, .Warnings = {}},
         "=== DRY RUN - No changes will be made ===\n✓ Would create job 'web' in namespace "
         "'prod'\n\nRun without --dry-run to apply changes\n"},
        {{"--dry-run"},
         {.Job = stored, .Created = false, .Warnings = {}},
         "=== DRY RUN - No changes will be made ===\n✓ Would update job 'web' in namespace "
         "'prod' (new version: 4)\n\nRun without --dry-run to apply changes\n"},
        {{"--dry-run"},
         {.Job = std::nullopt, .Created = false, .Warnings = {}},
         "=== DRY RUN - No changes will be made ===\n✓ Would update job 'web' in namespace "
         "'prod'\n\nRun without --dry-run to apply changes\n"},
    };
    std::string file = File("job.yaml", kValidSpec);
    for (const auto& c : cases) {
        fake->put = c.resp;
        std::vector<std::string> args = {"deploy", file};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto r = Run(args);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out, c.want);
    }
}

TEST_F(JobCommandTest, DeploySendsTheFileAsItIsWithTheFlags) {
    // No client-side check: an empty file is submitted as an empty specification.
    auto r = Run({"deploy", File("empty.yaml", ""), "--id", "j-1", "--force", "--dry-run"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    ASSERT_EQ(fake->puts.size(), 1u);
    const auto& req = fake->puts[0];
    EXPECT_EQ(req.ID, "j-1");
    EXPECT_TRUE(req.Force);
    EXPECT_TRUE(req.DryRun);
    ASSERT_TRUE(req.Spec.has_value());
    EXPECT_EQ(*req.Spec, types::JobSpec{});
    // The empty namespace prints as nothing between the quotes.
    EXPECT_THAT(r.out, HasSubstr("Would update job '' in namespace ''\n"));
}

TEST_F(JobCommandTest, DeployAndDiffTakeTheClientBeforeReadingTheFile) {
    withClient = false;
    for (const char* cmd : {"deploy", "diff"}) {
        auto r = Run({cmd, (dir_ / "missing.yaml").string()});
        EXPECT_EQ(errors::Text(r.err),
                  "client not found in context - this command requires a connection to an "
                  "Zelkora Orchestrator instance")
            << cmd;
    }
}

TEST_F(JobCommandTest, DeployReturnsTheClientErrorAsItIs) {
    auto failure = errors::New("HTTP request was canceled before completion")
                       ->WithCode(errors::code::RequestCanceled);
    fake->put = Fail(failure);
    auto r = Run({"deploy", File("job.yaml", kValidSpec)});
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
}

// --- validate ----------------------------------------------------------------------------------

// A failed request as the HTTP layer reports it.
Err TransportFailure(net::ErrorKind kind, const std::string& text, const std::string& op,
                     int sysErrno) {
    http::Response r;
    r.url = *net::Url::Parse("http://127.0.0.1:9/api/v1/jobs");
    r.method = "PUT";
    r.error = http::MakeURLError(r.method, r.url, net::MakeError(kind, text, op, sysErrno));
    return http::TransformError(r);
}

Err ErrorAnswer(int status, const std::string& body) {
    http::Response r;
    r.url = *net::Url::Parse("http://127.0.0.1:9/api/v1/jobs");
    r.method = "PUT";
    r.status = status;
    r.body = body;
    return http::TransformError(r);
}

TEST(IsConnectionError, TransportFailuresOnly) {
    struct Case {
        std::string name;
        Err err;
        bool want;
    };
    const std::vector<Case> cases = {
        {"none", nullptr, false},
        {"refused, as translated",
         TransportFailure(net::ErrorKind::Refused,
                          "dial tcp 127.0.0.1:9: connect: connection refused", "dial", 111),
         true},
        {"generic network failure embedding a fragment",
         TransportFailure(net::ErrorKind::Other, "write tcp: network is unreachable", "", 0), true},
        {"unknown host, as translated",
         TransportFailure(net::ErrorKind::DNS, "lookup nowhere.invalid: no such host", "lookup", 0),
         false},
        {"reset, as translated",
         TransportFailure(net::ErrorKind::Reset, "read: connection reset by peer", "read", 104),
         false},
        {"an error answer that mentions a refused connection",
         ErrorAnswer(503,
                     R"({"code":"SERVICE_UNAVAILABLE","message":"store: connection refused"})"),
         false},
        {"a plain error answer", ErrorAnswer(502, "bad gateway"), false},
        {"transport failure in the chain",
         errors::Plain("put", net::MakeError(net::ErrorKind::Other, "boom", "write", 0)), true},
        {"system error number in the chain",
         errors::Plain("put", net::MakeError(net::ErrorKind::Other, "boom", "", 110)), true},
        {"plain text", errors::Plain("dial: Connection Refused"), true},
        {"plain text without a fragment", errors::Plain("something else"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isConnectionError(c.err), c.want) << c.name;
}

TEST_F(JobCommandTest, ValidateGoodFileThroughTheDryRun) {
    auto r = Run({"validate", "-"}, kValidSpec);
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_EQ(r.out,
              "✓ Client-side validation passed\n✓ Server-side validation passed\n\n✓ Job "
              "specification is valid and ready to deploy\n\nNext steps:\n  zelkora-cli job "
              "deploy -\n");
    ASSERT_EQ(fake->puts.size(), 1u);
    EXPECT_EQ(fake->puts[0].ID, "");
    EXPECT_TRUE(fake->puts[0].DryRun);
    EXPECT_FALSE(fake->puts[0].Force);
    EXPECT_EQ(fake->puts[0].Spec->Name, "web");
}

TEST_F(JobCommandTest, ValidateClientCheckFailureIsReportedTwice) {
    auto r = Run({"validate", File("empty.yaml", "")});
    ASSERT_THAT(r.out, StartsWith("✗ Client-side validation failed\nError: job type cannot be "
                                  "empty\n"));
    auto e = Coded(r.err);
    EXPECT_EQ(e->Code, errors::code::ValidationError);
    EXPECT_EQ(e->Message, "job specification is invalid");
    // The whole joined check travels in the error's text.
    EXPECT_THAT(errors::Text(r.err), StartsWith("job specification is invalid: job type cannot "
                                                "be empty\n"));
    EXPECT_THAT(errors::Text(r.err), HasSubstr("job config cannot be nil"));
    EXPECT_TRUE(fake->puts.empty());
}

TEST_F(JobCommandTest, ValidateOfflineAndWithoutClient) {
    std::string file = File("job.yaml", kValidSpec);
    withClient = false;
    auto offline = Run({"validate", file, "--offline"});
    ASSERT_EQ(offline.err, nullptr);
    EXPECT_EQ(offline.out,
              "✓ Client-side validation passed\n\nNote: Server-side validation skipped (--offline "
              "mode)\nRun without --offline to perform full validation against the server\n");

    auto none = Run({"validate", file});
    ASSERT_EQ(none.err, nullptr);
    EXPECT_EQ(none.out,
              "✓ Client-side validation passed\n⚠ Could not connect to server\n\nClient-side "
              "validation passed, but server-side validation was skipped.\n\nPossible reasons:\n"
              "  • Server is not running\n  • Network connection unavailable\n  • Incorrect "
              "server address configured\n\nRecommendations:\n  • Use --offline flag to "
              "explicitly skip server validation\n  • Verify server is running and accessible\n"
              "  • Run 'zelkora-cli job deploy --dry-run' when server is available\n");
}

TEST_F(JobCommandTest, ValidateDryRunFailures) {
    std::string file = File("job.yaml", kValidSpec);

    fake->put = Fail(TransportFailure(
        net::ErrorKind::Refused, "dial tcp 127.0.0.1:9: connect: connection refused", "dial", 111));
    auto refused = Run({"validate", file});
    EXPECT_EQ(refused.err, nullptr) << errors::Text(refused.err);
    EXPECT_THAT(refused.out, HasSubstr("✓ Client-side validation passed\n⚠ Server connection "
                                       "lost during validation\n\nClient-side validation passed"));

    fake->put = Fail(ErrorAnswer(
        422, R"({"code":"VALIDATION_ERROR","message":"selector matches no node: connection )"
             R"(refused","hint":"Label a node","details":{"_internal":"x","field":"selector"}})"));
    auto rejected = Run({"validate", file});
    auto e = Coded(rejected.err);
    EXPECT_EQ(e->Code, errors::code::ValidationError);
    EXPECT_EQ(e->Message, "server-side validation failed");
    EXPECT_EQ(e->Hint, "Label a node");
    EXPECT_EQ(rejected.out,
              "✓ Client-side validation passed\n✗ Server-side validation failed\nError: selector "
              "matches no node: connection refused\n\nDetails:\n  field: selector\n  method: PUT\n"
              "  url: http://127.0.0.1:9/api/v1/jobs\n\nHint: Label a node\n");

    // A cancelled dry run and an unknown host are rejections too: status 1, not the advice.
    struct Rejection {
        std::string name;
        Err err;
        std::string wantError;
    };
    const std::vector<Rejection> rejections = {
        {"canceled",
         errors::New("HTTP request was canceled before completion")
             ->WithCode(errors::code::RequestCanceled),
         "Error: HTTP request was canceled before completion\n"},
        {"unknown host",
         TransportFailure(net::ErrorKind::DNS, "lookup nowhere.invalid: no such host", "lookup", 0),
         "Error: unable to resolve host '127.0.0.1'\n"},
    };
    for (const auto& c : rejections) {
        fake->put = Fail(c.err);
        auto r = Run({"validate", file});
        EXPECT_EQ(Coded(r.err)->Code, errors::code::ValidationError) << c.name;
        EXPECT_THAT(r.out, StartsWith("✓ Client-side validation passed\n✗ Server-side "
                                      "validation failed\n" +
                                      c.wantError))
            << c.name;
    }
}

TEST(PrintValidationErrors, ReportForms) {
    struct Case {
        std::string name;
        Err err;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"plain", errors::Plain("outer", errors::Plain("inner")), "Error: outer: inner\n"},
        {"coded under a plain one, message alone",
         errors::Plain("outer", errors::Validation("bad")->WithDetail("_x", "hidden")),
         "Error: bad\n\nDetails:\n"},
        {"no details, no hint", errors::Validation("bad"), "Error: bad\n"},
        {"hint only", errors::Validation("bad")->WithHint("fix it"),
         "Error: bad\n\nHint: fix it\n"},
    };
    for (const auto& c : cases) {
        outstream::StringWriter w;
        Env env{.Out = &w, .Err = nullptr, .In = nullptr, .Now = {}, .Client = {}};
        Output out(env);
        printValidationErrors(out, c.err);
        EXPECT_EQ(w.str(), c.want) << c.name;
    }
}

// --- diff --------------------------------------------------------------------------------------

TEST_F(JobCommandTest, DiffSendsTheSpecOfTheJobRecord) {
    std::string record =
        File("job.yaml", "id: ignored\nspec:\n  name: web\nstatus:\n  version: 9\n");
    fake->diff = api::GetJobDiffResponse{.Diff = "- a\n+ b", .Warnings = std::nullopt};
    auto r = Run({"diff", record});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_EQ(r.out, "Differences between local and deployed job:\n- a\n+ b\n");
    ASSERT_EQ(fake->diffs.size(), 1u);
    EXPECT_EQ(fake->diffs[0].Spec->Name, "web");
    EXPECT_EQ(fake->diffs[0].Spec->Namespace, "default");

    fake->diff = api::GetJobDiffResponse{};
    r = Run({"diff", record, "--namespace", "production"});
    EXPECT_EQ(r.out, "No differences found. The job specification matches the deployed version.\n");
    EXPECT_EQ(fake->diffs[1].Spec->Namespace, "production");

    r = Run({"diff", File("ns.yaml", "spec:\n  name: web\n  namespace: ops\n"), "--namespace", ""});
    EXPECT_EQ(fake->diffs[2].Spec->Namespace, "ops");
}

TEST_F(JobCommandTest, DiffNeedsANamedSpec) {
    for (const char* content : {"name: web\ntype: pipeline\n", ""}) {
        auto r = Run({"diff", File("bare.yaml", content)});
        auto e = Coded(r.err);
        EXPECT_EQ(errors::Text(r.err), "job name is required");
        EXPECT_EQ(e->Code, errors::code::BadRequest);
        EXPECT_EQ(e->Hint, "Add a 'name' field to your job specification");
    }
    EXPECT_TRUE(fake->diffs.empty());
}

// --- Listings --------------------------------------------------------------------------------

types::Job SampleJob() {
    types::Job j;
    j.ID = "j-1a2b3c4d-0000-4000-8000-000000000001";
    j.Spec.Name = "web";
    j.Spec.Namespace = "prod";
    j.Spec.Type = "pipeline";
    j.Spec.Labels = types::StringMap{{"env", "prod"}};
    j.Status.State.StateType = types::job_state::Running;
    j.Status.Version = 3;
    j.Status.CreatedAt = *timefmt::ParseRFC3339("2025-03-01T09:00:00+02:00");
    return j;
}

TEST_F(JobCommandTest, ListSendsTheFiltersUnchecked) {
    auto r = Run({"list",
                  "-n",
                  "prod",
                  "--type",
                  "daemon,system",
                  "--type",
                  "ops",
                  "--state",
                  "running,failed",
                  "-L",
                  "env in (a,b),team=x",
                  "--limit",
                  "0",
                  "--next-token",
                  "t1",
                  "--order-by",
                  "name",
                  "--order",
                  "asc",
                  "extra",
                  "words"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    ASSERT_EQ(fake->jobLists.size(), 1u);
    const auto& req = fake->jobLists[0];
    EXPECT_EQ(req.Paging,
              (api::ListRequest{.Limit = 0, .NextToken = "t1", .OrderBy = "name", .Order = "asc"}));
    EXPECT_EQ(req.Namespace, "prod");
    EXPECT_EQ(req.Types, (std::vector<std::string>{"daemon", "system", "ops"}));
    ASSERT_EQ(req.States.size(), 2u);
    EXPECT_EQ(req.States[1].value, "failed");
    EXPECT_EQ(req.Labels, (std::vector<std::string>{"env in (a,b)", "team=x"}));
    EXPECT_EQ(r.out, "No jobs found\n");

    auto bad = Run({"list", "--state", "bogus"});
    EXPECT_EQ(Coded(bad.err)->Component, "CLIFlags");
    EXPECT_EQ(fake->jobLists.size(), 1u);
}

TEST_F(JobCommandTest, EmptyPagesPrintOnlyTheNotice) {
    fake->history = client::Page<types::HistoryEvent>{.Items = {}, .NextToken = "more"};
    fake->executions = client::Page<types::Execution>{.Items = {}, .NextToken = "more"};
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{"list", "-f", "json"}, "No jobs found\n"},
        {{"executions", "my job", "-f", "yaml"}, "No executions found for job 'my job'\n"},
        {{"versions", "web", "-f", "csv"}, "No versions found for job 'web'\n"},
        {{"history", "web", "-f", "json"}, "No history events found for job 'web'\n"},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out, c.want);
    }
}

TEST_F(JobCommandTest, PagesRenderThenThePagingLine) {
    fake->jobs = client::Page<types::Job>{.Items = {SampleJob()}, .NextToken = "50"};
    auto json = Run({"list", "-f", "json"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    auto encoded = codec::ToJSON(std::vector<types::Job>{SampleJob()});
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(json.out, *encoded + "\n\nMore results available. Use --next-token 50 to continue\n");

    auto csv = Run({"list", "-f", "csv"});
    EXPECT_EQ(csv.out,
              "ID,NAME,NAMESPACE,TYPE,STATE,VERSION,LABELS,CREATED\n"
              "j-1a2b3c4d,web,prod,pipeline,running,3,env=prod,2025-03-01 09:00:00\n"
              "\nMore results available. Use --next-token 50 to continue\n");
    auto wide = Run({"list", "-f", "csv", "--wide", "--no-header"});
    EXPECT_THAT(wide.out, StartsWith("j-1a2b3c4d-0000-4000-8000-000000000001,web,"));
}

TEST(JobColumns, VersionShowsAnUnfinishedRollback) {
    struct Case {
        std::string rollout;
        types::JobStateType state;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"rollback", types::job_state::Deploying, "7 (rollback)"},
        {"rollback", types::job_state::RolloutFailed, "7 (rollback)"},
        {"rollback", types::job_state::RolloutPaused, "7 (rollback)"},
        {"rollback", types::job_state::Running, "7"},
        {"rolling", types::job_state::Deploying, "7"},
    };
    const auto& version = jobColumns().at(5);
    ASSERT_EQ(version.Name, "VERSION");
    for (const auto& c : cases) {
        types::Job j;
        j.Status.Version = 7;
        j.Status.Rollout.Type = c.rollout;
        j.Status.State.StateType = c.state;
        EXPECT_EQ(version.GetValue(j, printer::Styler(true, false)), c.want)
            << c.rollout << " " << c.state.value;
    }
    types::Job unlabelled;
    EXPECT_EQ(jobColumns().at(6).GetValue(unlabelled, printer::Styler(true, false)), "");
}

TEST_F(JobCommandTest, ExecutionsRequestAndRows) {
    types::Execution ex;
    ex.ID = "e-00000001-0000-4000-8000-000000000001";
    ex.JobID = "j-1a2b3c4d-0000-4000-8000-000000000001";
    ex.NodeID = "n-a1b2c3d4-0000-4000-8000-00000000000a";
    ex.JobVersion = 3;
    ex.Status.DesiredState.StateType = types::desired_state::Running;
    ex.Status.ObservedState.StateType = types::execution_state::Failed;
    ex.Status.UpdatedAt = *timefmt::ParseRFC3339("2025-03-03T12:00:00Z");
    fake->executions = client::Page<types::Execution>{.Items = {ex}, .NextToken = ""};
    auto r = Run({"exec", "web", "--state", "lost", "--node-id", "n-1,n-2", "--node-id", "n-3",
                  "--job-version", "3", "--limit", "5", "-f", "csv"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    const auto& req = fake->executionLists.at(0);
    EXPECT_EQ(req.JobIDOrName, "web");
    EXPECT_EQ(req.NodeIDs, (std::vector<std::string>{"n-1,n-2", "n-3"}));
    EXPECT_EQ(req.JobVersion, 3u);
    EXPECT_EQ(req.Paging.Limit, 5);
    ASSERT_EQ(req.States.size(), 1u);
    EXPECT_EQ(req.States[0].value, "lost");
    EXPECT_EQ(r.out,
              "ID,JOB,NODE,DESIRED,STATE,VERSION,UPDATED\n"
              "e-00000001,j-1a2b3c4d,n-a1b2c3d4,running,failed,3,2025-03-03 12:00:00\n");

    auto noArg = Run({"executions"});
    EXPECT_NE(noArg.err, nullptr);
    EXPECT_EQ(fake->executionLists.size(), 1u);
}

TEST_F(JobCommandTest, VersionsRequestAndRows) {
    types::JobVersion v;
    v.Version = 2;
    v.Spec.Name = "web";
    v.Spec.Type = "pipeline";
    v.Status.CreatedAt = *timefmt::ParseRFC3339("2025-03-01T09:00:00Z");
    fake->versions = client::Page<types::JobVersion>{.Items = {v}, .NextToken = "1"};
    auto r = Run({"versions", "web", "--namespace", "ops", "--limit", "1", "--next-token", "0",
                  "-f", "csv"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    const auto& req = fake->versionLists.at(0);
    EXPECT_EQ(req.Paging,
              (api::ListRequest{.Limit = 1, .NextToken = "0", .OrderBy = "", .Order = ""}));
    EXPECT_EQ(req.Namespace, "ops");
    EXPECT_EQ(r.out,
              "VERSION,NAME,TYPE,CREATED\n2,web,pipeline,2025-03-01 09:00:00\n\nMore results "
              "available. Use --next-token 1 to continue\n");
}

TEST_F(JobCommandTest, VersionsDiffArgumentsAndAnswers) {
    auto missing = Run({"versions-diff", "web"});
    EXPECT_NE(missing.err, nullptr);
    auto zero = Run({"versions-diff", "web", "--from", "0"});
    EXPECT_EQ(errors::Text(zero.err), "from version is required");
    EXPECT_EQ(Coded(zero.err)->Code, errors::code::ValidationError);
    auto twoArgs = Run({"versions-diff", "a", "b", "--from", "1"});
    EXPECT_NE(twoArgs.err, nullptr);
    EXPECT_TRUE(fake->versionsDiffs.empty());

    fake->versionsDiff = api::GetVersionsDiffResponse{
        .JobID = "j-1", .FromVersion = 1, .ToVersion = 3, .Diff = "-a\n+b"};
    auto diff = Run({"versions-diff", "web", "--from", "1", "--namespace", "ops"});
    ASSERT_EQ(diff.err, nullptr) << errors::Text(diff.err);
    EXPECT_EQ(diff.out, "Differences between version 1 and version 3 of job 'j-1':\n-a\n+b\n");
    const auto& req = fake->versionsDiffs.at(0);
    EXPECT_EQ(req.FromVersion, 1u);
    EXPECT_EQ(req.ToVersion, 0u);
    EXPECT_EQ(req.Namespace, "ops");

    fake->versionsDiff =
        api::GetVersionsDiffResponse{.JobID = "j-1", .FromVersion = 2, .ToVersion = 2, .Diff = ""};
    auto same = Run({"versions-diff", "web", "--from", "2", "--to", "2"});
    EXPECT_EQ(same.out, "No differences found between version 2 and version 2.\n");
    EXPECT_EQ(fake->versionsDiffs.at(1).ToVersion, 2u);
}

TEST_F(JobCommandTest, HistoryCompactAndVerbose) {
    types::HistoryEvent withExec;
    withExec.SeqNum = 2;
    withExec.ExecutionID = "e-00000001-0000-4000-8000-000000000001";
    withExec.JobVersion = 3;
    withExec.Timestamp = *timefmt::ParseRFC3339("2025-03-03T12:00:00Z");
    withExec.Message = "Execution failed";
    withExec.Details = {{"hint", "check input"}, {"error", "refused"}};
    types::HistoryEvent bare;
    bare.SeqNum = 1;
    bare.JobVersion = 3;
    bare.Timestamp = *timefmt::ParseRFC3339("2025-03-01T09:00:00Z");
    bare.Message = "Job submitted";
    fake->history = client::Page<types::HistoryEvent>{.Items = {withExec, bare}, .NextToken = ""};

    auto compact = Run({"history", "web", "-f", "csv", "--since", "7d", "-n", "ops", "-l", "2"});
    ASSERT_EQ(compact.err, nullptr) << errors::Text(compact.err);
    EXPECT_EQ(compact.out,
              "TIMESTAMP,EXEC-ID,VER,MESSAGE\n2025-03-03 12:00:00,e-00000001,3,Execution failed\n"
              "2025-03-01 09:00:00,,3,Job submitted\n");
    const auto& req = fake->histories.at(0);
    EXPECT_EQ(req.Since, "7d");
    EXPECT_EQ(req.Namespace, "ops");
    EXPECT_EQ(req.Limit, 2);

    auto verbose = Run({"history", "web", "-f", "csv", "-v"});
    ASSERT_EQ(verbose.err, nullptr) << errors::Text(verbose.err);
    EXPECT_THAT(verbose.out, StartsWith("SEQ,TIMESTAMP,EXEC-ID,VER,MESSAGE\n2,2025-03-03 12:00:00,"
                                        "e-00000001,3,\"Execution failed\n  error: refused\n  "
                                        "hint: check input\"\n"));
}

TEST(FormatMessageWithDetails, KeysSortedAndStyled) {
    types::HistoryEvent e;
    e.Message = "m";
    e.Details = {{"zeta", "1"}, {"hint", "h"}, {"error", "e"}};
    EXPECT_EQ(formatMessageWithDetails(e, printer::Styler(false, false), false), "m");
    const bool colorWas = printer::ColorEnabled();
    printer::SetColorEnabled(true);
    printer::Styler styled(false, false);
    EXPECT_EQ(formatMessageWithDetails(e, styled, true),
              "m\n  " + styled.RedBold("error") + ": e\n  " + styled.GreenBold("hint") + ": h\n  " +
                  styled.Bold("zeta") + ": 1");
    EXPECT_NE(styled.Bold("zeta"), "zeta");
    types::HistoryEvent none;
    none.Message = "only";
    EXPECT_EQ(formatMessageWithDetails(none, styled, true), "only");
    printer::SetColorEnabled(colorWas);
}

}  // namespace
}  // namespace zelkora::commands::job
