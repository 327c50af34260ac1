/*
 * Tests the `job` group end to end: each test runs "job ..." through the shared harness against a
 * FakeClient, then checks the printed output, the returned error and the recorded requests. The
 * FakeClient records every request it receives and returns the answer a test stored in it, or a
 * failure wrapped by Fail. The fixture makes a fresh temporary directory per test for the job
 * files it writes and removes it afterwards. Setting withClient to false makes later runs go
 * without a client. Other tests call the file readers, formatters, column sets and report printers
 * directly, with a hand-built Env whose writer collects the output.
 */
#include "cli/cmd/commands/job/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cmd/commands/common/testdata/fake_client.hpp"
#include "cli/cmd/commands/common/testdata/harness.hpp"
#include "cli/cmd/commands/job/internal.hpp"
#include "lib/codec/codec.hpp"
#include "lib/http/http.hpp"
#include "lib/net/error.hpp"
#include "shared/printer/styler.hpp"

namespace zelkora::commands::job {
namespace {

namespace fs = std::filesystem;
using commands::testdata::FakeClient;
using commands::testdata::Outcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A specification that passes the client-side check (it has a type and a config), so validate
// reaches its dry run and deploy and validate have a named job in namespace 'prod' to report.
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
    // mkdtemp replaces the XXXXXX in place, so after the call the template string is the new
    // directory's path; a null return stops the test before any file is written.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "job-cmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // remove_all takes the directory and every file File wrote, including the one named "-".
    void TearDown() override { fs::remove_all(dir_); }

    // Runs `zelkora-cli job ...`; without `withClient` the run has no client.
    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        // The group name is prepended so each case lists only the subcommand and its flags; the
        // client is chosen at each run, so a test may flip withClient between runs.
        args.insert(args.begin(), "job");
        return testdata::runGroup(NewJobCommand, args, withClient ? fake : nullptr, input,
                                  testdata::RootVerbose::Yes);
    }

    // A file written earlier under the same name is overwritten, which the loops rely on when they
    // reuse "job.yaml".
    std::string File(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        // The ofstream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned and read.
        std::ofstream(p) << content;
        return p.string();
    }

    // One fake serves every run of a test, so its request lists grow run by run: later checks
    // index puts[1] or diffs[2] for the second and third runs.
    std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
    bool withClient = true;
    fs::path dir_;
};

// Finds the coded error in the chain of e; when there is none the expectation fails and prints the
// error's whole text to show what came back instead.
std::shared_ptr<const errors::Error> Coded(const Err& e) {
    auto c = errors::FindCoded(e);
    EXPECT_NE(c, nullptr) << errors::Text(e);
    return c;
}

// --- Job files ---------------------------------------------------------------------------------

TEST_F(JobCommandTest, JobFilesReadYAMLFirstThenJSON) {
    // One file content with the name and execution time-out the reader must produce from it.
    struct Case {
        std::string name, content;
        std::string wantName;
        int64_t wantTimeout;  // -1: no time-outs record
    };
    // The YAML reader accepts unknown keys such as "bogus" and spells the time-out key
    // "executiontimeout"; the JSON reader spells it "execution_timeout". A second YAML document is
    // ignored, and an empty file reads as an empty specification, not a failure.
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
        // The stream is empty and never read here, because the file argument is a path, not "-".
        Env env{.Out = nullptr, .Err = nullptr, .In = &in, .Now = {}, .Client = {}};
        auto spec = readJobSpec(context::Context::Background(), env, File("job.yaml", c.content),
                                ParseFailure::InMessage);
        ASSERT_TRUE(spec.has_value()) << c.name << ": " << errors::Text(spec.error());
        EXPECT_EQ(spec->Name, c.wantName) << c.name;
        // A case of -1 wants no time-outs record at all; the "json read as yaml" case wants the
        // record present with its time-out left at 0, because the YAML reader did not know the
        // key.
        if (c.wantTimeout < 0) {
            EXPECT_FALSE(spec->Timeouts.has_value()) << c.name;
        } else {
            ASSERT_TRUE(spec->Timeouts.has_value()) << c.name;
            EXPECT_EQ(spec->Timeouts->ExecutionTimeout, c.wantTimeout) << c.name;
        }
    }
}

// A config value counts its levels from itself in a YAML job file as in a JSON one, in deploy's
// spec and in diff's job record: 256 levels are taken, 257 refused; elsewhere levels count from
// the document.
TEST_F(JobCommandTest, JobFileNestingCountsAConfigValueFromItself) {
    // `levels` nested objects in YAML's flow style, which is not JSON.
    auto nested = [](int levels) {
        // Worked example: nested(3) appends "{a: " twice, then "{}" and two closing braces, giving
        // "{a: {a: {}}}", three levels in all.
        std::string s;
        for (int i = 1; i < levels; ++i) s += "{a: ";
        return s + "{}" + std::string(levels - 1, '}');
    };
    struct Case {
        std::string name, content;
        bool record;  // read as diff's job record
        const char* refusal;
    };
    // The refusal names the limit and the level past it.
    const Case cases[] = {
        {"spec, 256", "name: web\nconfig:\n  k: " + nested(256) + "\n", false, nullptr},
        {"spec, 257", "name: web\nconfig:\n  k: " + nested(257) + "\n", false,
         "line 3, column 1030: exceeds the maximum nesting depth of 256"},
        {"record, 256", "spec:\n  name: web\n  config:\n    k: " + nested(256) + "\n", true,
         nullptr},
        {"record, 257", "spec:\n  name: web\n  config:\n    k: " + nested(257) + "\n", true,
         "line 4, column 1032: exceeds the maximum nesting depth of 256"},
        // Anything the records do not know counts from the document.
        {"unknown key, 256 from the document", "name: web\nbogus: " + nested(255) + "\n", false,
         nullptr},
        {"unknown key, 257 from the document", "name: web\nbogus: " + nested(256) + "\n", false,
         "line 2, column 1028: exceeds the maximum nesting depth of 256"},
    };
    // Every case writes the same "job.yaml", so each read sees only its own content.
    for (const auto& c : cases) {
        std::istringstream in;
        Env env{.Out = nullptr, .Err = nullptr, .In = &in, .Now = {}, .Client = {}};
        const auto file = File("job.yaml", c.content);
        const auto ctx = context::Context::Background();
        Err err;
        // The record form holds the specification under "spec:", so its config value sits one
        // mapping deeper and two columns further right than in the spec form.
        if (c.record) {
            if (auto r = readJob(ctx, env, file, ParseFailure::InMessage); !r) err = r.error();
        } else {
            if (auto r = readJobSpec(ctx, env, file, ParseFailure::InMessage); !r) err = r.error();
        }
        // The refusal's column is that of the 257th opening brace. In the spec form "  k: " takes
        // five columns, the first brace is at column 6 and each level adds four, so 6 + 4*256 =
        // 1030; the record form starts at 8, giving 1032. Under "bogus" the document counts as
        // level 1, so nested(256) already reaches 257, at 8 + 4*255 = 1028.
        if (c.refusal == nullptr) {
            EXPECT_EQ(err, nullptr) << c.name << ": " << errors::Text(err);
        } else {
            EXPECT_THAT(errors::Text(err), HasSubstr("YAML error: yaml: " + std::string(c.refusal)))
                << c.name;
        }
    }
}

// A file named "-" exists in the test directory, yet a bare "-" still reads standard input; "./-"
// is a path and reads that file, with the same standard input offered to both runs.
TEST_F(JobCommandTest, DashReadsStandardInputAndAPathWithADirectoryReadsTheFile) {
    File("-", "name: from-file\n");
    auto stdinRun = Run({"deploy", "-"}, "name: from-stdin\n");
    ASSERT_EQ(stdinRun.err, nullptr) << errors::Text(stdinRun.err);
    fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto fileRun = Run({"deploy", "./-"}, "name: from-stdin\n");
    // The working directory is restored before the assertions, so a failing ASSERT cannot leave
    // the process inside the directory TearDown removes.
    fs::current_path(before);
    ASSERT_EQ(fileRun.err, nullptr) << errors::Text(fileRun.err);
    // The first put came from standard input and the second from the file, in run order.
    ASSERT_EQ(fake->puts.size(), 2u);
    EXPECT_EQ(fake->puts[0].Spec->Name, "from-stdin");
    EXPECT_EQ(fake->puts[1].Spec->Name, "from-file");
}

// Reading a path that does not exist fails before any parsing, with the open failure in the text,
// the BadRequest code and a hint about permission.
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
    // deploy reports with ParseFailure::InMessage: both readers' texts are joined into the
    // message, YAML's first, and no details are set.
    EXPECT_THAT(
        e->Message,
        StartsWith("failed to parse job specification as YAML or JSON: YAML error: yaml: "));
    EXPECT_THAT(e->Message, HasSubstr(", JSON error: json: "));
    EXPECT_EQ(e->Code, errors::code::BadRequest);
    EXPECT_EQ(e->Hint, "Check that your file contains valid YAML or JSON syntax");
    EXPECT_TRUE(e->details.empty());

    // validate reports with ParseFailure::InDetails: the bare message, with each reader's text
    // under "yaml_error" and "json_error"; it prints nothing and sends nothing.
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
    // Only the stored version is set, since the report reads nothing else from the returned job.
    stored.Status.Version = 4;
    struct Case {
        std::vector<std::string> flags;
        api::PutJobResponse resp;
        std::string want;
    };
    // A created job is reported without a version, even when the answer holds one; an update names
    // the version only when the answer carries the job. --dry-run frames the same choice between
    // its banner and the closing advice.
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
        // The same file is deployed in every case; only the stored answer and the flags change.
        fake->put = c.resp;
        std::vector<std::string> args = {"deploy", file};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto r = Run(args);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out, c.want);
    }
}

// Deploy submits whatever the file holds, here nothing, together with the id, force and dry-run
// flags.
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
    // The empty file is sent as a present specification equal to a default one, not as an absent
    // one.
    EXPECT_EQ(*req.Spec, types::JobSpec{});
    // The empty namespace prints as nothing between the quotes.
    EXPECT_THAT(r.out, HasSubstr("Would update job '' in namespace ''\n"));
}

// The path does not exist, yet the error is about the client, which shows that both commands take
// the client before they read the file.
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

// A client failure comes back as the same error object, with nothing printed.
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
    // Builds the error the HTTP layer gives for a request that never got an answer: a URL error
    // wrapping a network error of the given kind, text, operation and system error number,
    // translated by TransformError.
    http::Response r;
    r.url = *net::Url::Parse("http://127.0.0.1:9/api/v1/jobs");
    r.method = "PUT";
    r.error = http::MakeURLError(r.method, r.url, net::MakeError(kind, text, op, sysErrno));
    return http::TransformError(r);
}

// Builds the error the HTTP layer gives for an answer with an error status: no network error is
// set, so TransformError works from the status and body.
Err ErrorAnswer(int status, const std::string& body) {
    http::Response r;
    r.url = *net::Url::Parse("http://127.0.0.1:9/api/v1/jobs");
    r.method = "PUT";
    r.status = status;
    r.body = body;
    return http::TransformError(r);
}

// isConnectionError looks at what kind of failure it is, not only at its wording.
TEST(IsConnectionError, TransportFailuresOnly) {
    struct Case {
        std::string name;
        Err err;
        bool want;
    };
    // Refused and generic network failures count, but unknown hosts and resets do not, even though
    // both are transport failures. An error answer never counts, even when its message mentions a
    // refused connection. A network error anywhere in a chain counts, as does one carrying only a
    // system error number. Plain text counts when it holds a known fragment, here with different
    // capitals.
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

// "-" makes validate read standard input; the dry run is a put with no ID and no force, and the
// next-steps line repeats the file argument as given.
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

// An empty specification fails the client-side check: the first failure is printed, the joined
// text of every failure travels in the error, and no request is sent.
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

// With --offline the server check is skipped by request; without a client it is skipped with the
// connection advice. Both end without an error.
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

    // A refused connection during the dry run prints the advice with "connection lost" wording,
    // and the run ends without an error.
    fake->put = Fail(TransportFailure(
        net::ErrorKind::Refused, "dial tcp 127.0.0.1:9: connect: connection refused", "dial", 111));
    auto refused = Run({"validate", file});
    EXPECT_EQ(refused.err, nullptr) << errors::Text(refused.err);
    EXPECT_THAT(refused.out, HasSubstr("✓ Client-side validation passed\n⚠ Server connection "
                                       "lost during validation\n\nClient-side validation passed"));

    // A 422 answer is a rejection, even though its message mentions a refused connection. Its
    // detail keys print sorted, "_internal" is hidden, method and url come from TransformError,
    // and the hint is the server's.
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
    // Both of these end with the ValidationError code and the server-failure report, and the
    // unknown host's message names the host from the request URL.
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

// The report printer, called directly on errors built by hand.
TEST(PrintValidationErrors, ReportForms) {
    struct Case {
        std::string name;
        Err err;
        std::string want;
    };
    // A plain chain prints its full text. When a coded error sits under a plain one, only the
    // coded message prints, and the Details heading appears even though its single key is hidden.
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
        // Only Out is set, since the printer writes nothing elsewhere.
        Env env{.Out = &w, .Err = nullptr, .In = nullptr, .Now = {}, .Client = {}};
        Output out(env);
        printValidationErrors(out, c.err);
        EXPECT_EQ(w.str(), c.want) << c.name;
    }
}

// --- diff --------------------------------------------------------------------------------------

TEST_F(JobCommandTest, DiffSendsTheSpecOfTheJobRecord) {
    // The file is a job record: its id and status are read but not sent, and only the
    // specification under "spec" goes to the diff request.
    std::string record =
        File("job.yaml", "id: ignored\nspec:\n  name: web\nstatus:\n  version: 9\n");
    fake->diff = api::GetJobDiffResponse{.Diff = "- a\n+ b", .Warnings = std::nullopt};
    auto r = Run({"diff", record});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_EQ(r.out, "Differences between local and deployed job:\n- a\n+ b\n");
    ASSERT_EQ(fake->diffs.size(), 1u);
    EXPECT_EQ(fake->diffs[0].Spec->Name, "web");
    // With no namespace in the file and no flag, the request carries "default".
    EXPECT_EQ(fake->diffs[0].Spec->Namespace, "default");

    // An answer with an empty diff prints the no-differences line instead of the heading.
    fake->diff = api::GetJobDiffResponse{};
    r = Run({"diff", record, "--namespace", "production"});
    EXPECT_EQ(r.out, "No differences found. The job specification matches the deployed version.\n");
    EXPECT_EQ(fake->diffs[1].Spec->Namespace, "production");

    // An empty --namespace leaves the file's own namespace in the request.
    r = Run({"diff", File("ns.yaml", "spec:\n  name: web\n  namespace: ops\n"), "--namespace", ""});
    EXPECT_EQ(fake->diffs[2].Spec->Namespace, "ops");
}

TEST_F(JobCommandTest, DiffNeedsANamedSpec) {
    // Read as a record, a top-level "name" is not the specification's name, so this content and an
    // empty file both fail the name check before any request.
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
    // A job with every field the list columns show, its creation time carrying a +02:00 offset.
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

// Types are split at commas and repeated flags append; labels are split only at commas outside
// parentheses; a limit of 0 is sent as given; the trailing words are accepted.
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

    // An unknown state is refused while the flags are read, before any request, so the list count
    // stays at one.
    auto bad = Run({"list", "--state", "bogus"});
    EXPECT_EQ(Coded(bad.err)->Component, "CLIFlags");
    EXPECT_EQ(fake->jobLists.size(), 1u);
}

// Every format prints only the notice for an empty page, and the stored next tokens add no paging
// line.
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
    // The JSON form is the encoding of the items and a newline, then a blank line and the paging
    // line naming the answer's token.
    EXPECT_EQ(json.out, *encoded + "\n\nMore results available. Use --next-token 50 to continue\n");

    auto csv = Run({"list", "-f", "csv"});
    // The CSV ID column shows the short form j-1a2b3c4d, labels print as key=value, and the
    // creation time keeps its own clock reading (09:00 at +02:00) without the offset.
    EXPECT_EQ(csv.out,
              "ID,NAME,NAMESPACE,TYPE,STATE,VERSION,LABELS,CREATED\n"
              "j-1a2b3c4d,web,prod,pipeline,running,3,env=prod,2025-03-01 09:00:00\n"
              "\nMore results available. Use --next-token 50 to continue\n");
    // --wide swaps in the whole ID and --no-header drops the heading row.
    auto wide = Run({"list", "-f", "csv", "--wide", "--no-header"});
    EXPECT_THAT(wide.out, StartsWith("j-1a2b3c4d-0000-4000-8000-000000000001,web,"));
}

// A page the listing is done with goes to the run's keeper after it is shown, whole.
TEST(ShowPage, LeavesThePageToTheRunAfterShowingIt) {
    // KeepUntilExit captures whatever the listing hands over, so the test can look at it after
    // showPage returns.
    outstream::StringWriter out;
    std::shared_ptr<const void> kept;
    Env env{.Out = &out,
            .Err = nullptr,
            .In = {},
            .Now = {},
            .Client = {},
            .KeepUntilExit = [&kept](std::shared_ptr<const void> p) { kept = std::move(p); }};
    api::ListResponse<types::Job> page;
    page.Items = std::vector<types::Job>{SampleJob(), SampleJob()};
    printer::Options options;
    options.Format = "json";
    // The page is not empty, so the "none\n" notice is not printed.
    ASSERT_EQ(
        common::showPage(env, options, jobColumns(), api::HeldPage(std::move(page)), "none\n"),
        nullptr);
    auto encoded = codec::ToJSON(std::vector<types::Job>{SampleJob(), SampleJob()});
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(out.str(), *encoded + "\n");
    ASSERT_NE(kept, nullptr);
    // The kept object is the page listing holding both jobs, shown after the output has been
    // written.
    EXPECT_EQ(static_cast<const api::PageListing<types::Job>*>(kept.get())->size(), 2u);
}

TEST(JobColumns, VersionShowsAnUnfinishedRollback) {
    struct Case {
        std::string rollout;
        types::JobStateType state;
        std::string want;
    };
    // "(rollback)" follows the version only for a rollback that is deploying, failed or paused; a
    // running rollback and a rolling deploy show the bare version.
    const std::vector<Case> cases = {
        {"rollback", types::job_state::Deploying, "7 (rollback)"},
        {"rollback", types::job_state::RolloutFailed, "7 (rollback)"},
        {"rollback", types::job_state::RolloutPaused, "7 (rollback)"},
        {"rollback", types::job_state::Running, "7"},
        {"rolling", types::job_state::Deploying, "7"},
    };
    // The column is taken by position, and the name check catches a change in the column order.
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
    // Column 6 prints an empty cell for a job without labels.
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
    // "exec" is an alias. Node IDs are not split at commas, unlike types, so "n-1,n-2" stays one
    // element, and "lost" is accepted as a state.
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
    // Each ID is cut to its short form; DESIRED is the desired state and STATE the observed one.
    EXPECT_EQ(r.out,
              "ID,JOB,NODE,DESIRED,STATE,VERSION,UPDATED\n"
              "e-00000001,j-1a2b3c4d,n-a1b2c3d4,running,failed,3,2025-03-03 12:00:00\n");

    // executions needs the job argument and sends nothing without it.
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
    // A limit of 1 and the next token "0" are passed through as given.
    auto r = Run({"versions", "web", "--namespace", "ops", "--limit", "1", "--next-token", "0",
                  "-f", "csv"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    const auto& req = fake->versionLists.at(0);
    EXPECT_EQ(req.Paging,
              (api::ListRequest{.Limit = 1, .NextToken = "0", .OrderBy = "", .Order = ""}));
    EXPECT_EQ(req.Namespace, "ops");
    // The paging line names the answer's token "1", not the one that was sent.
    EXPECT_EQ(r.out,
              "VERSION,NAME,TYPE,CREATED\n2,web,pipeline,2025-03-01 09:00:00\n\nMore results "
              "available. Use --next-token 1 to continue\n");
}

TEST_F(JobCommandTest, VersionsDiffArgumentsAndAnswers) {
    // Without --from the run fails, and --from 0 fails the validation with its own text; a second
    // positional argument is refused too. None of the three sends a request.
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
    // Without --to the request carries 0 for it, and the heading takes both versions and the job
    // ID from the answer.
    auto diff = Run({"versions-diff", "web", "--from", "1", "--namespace", "ops"});
    ASSERT_EQ(diff.err, nullptr) << errors::Text(diff.err);
    EXPECT_EQ(diff.out, "Differences between version 1 and version 3 of job 'j-1':\n-a\n+b\n");
    const auto& req = fake->versionsDiffs.at(0);
    EXPECT_EQ(req.FromVersion, 1u);
    EXPECT_EQ(req.ToVersion, 0u);
    EXPECT_EQ(req.Namespace, "ops");

    // An empty diff prints the no-differences line with the answer's versions.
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

    // The compact form shows the timestamp, the short execution ID (an empty cell when there is
    // none), the version and the message; -n and -l set namespace and limit, and --since is sent
    // as typed.
    auto compact = Run({"history", "web", "-f", "csv", "--since", "7d", "-n", "ops", "-l", "2"});
    ASSERT_EQ(compact.err, nullptr) << errors::Text(compact.err);
    EXPECT_EQ(compact.out,
              "TIMESTAMP,EXEC-ID,VER,MESSAGE\n2025-03-03 12:00:00,e-00000001,3,Execution failed\n"
              "2025-03-01 09:00:00,,3,Job submitted\n");
    const auto& req = fake->histories.at(0);
    EXPECT_EQ(req.Since, "7d");
    EXPECT_EQ(req.Namespace, "ops");
    EXPECT_EQ(req.Limit, 2);

    // -v adds the SEQ column and puts the details under the message, sorted by key and indented by
    // two spaces; the cell spans lines, so CSV quotes it.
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
    // Without the verbose flag the details are left out and only the message remains.
    EXPECT_EQ(formatMessageWithDetails(e, printer::Styler(false, false), false), "m");
    // Colour is process-wide, so its earlier setting is saved here and restored at the end for the
    // tests that follow.
    const bool colorWas = printer::ColorEnabled();
    printer::SetColorEnabled(true);
    printer::Styler styled(false, false);
    // Keys are sorted (error, hint, zeta): "error" is red and bold, "hint" green and bold, and any
    // other key bold.
    EXPECT_EQ(formatMessageWithDetails(e, styled, true),
              "m\n  " + styled.RedBold("error") + ": e\n  " + styled.GreenBold("hint") + ": h\n  " +
                  styled.Bold("zeta") + ": 1");
    EXPECT_NE(styled.Bold("zeta"), "zeta");
    types::HistoryEvent none;
    none.Message = "only";
    // With no details, verbose output is the message alone, with no trailing line.
    EXPECT_EQ(formatMessageWithDetails(none, styled, true), "only");
    printer::SetColorEnabled(colorWas);
}

// --- describe --------------------------------------------------------------------------------

// A job as the orchestrator sends it, with `extra` merged into its status and spec.
types::Job DescribedJob(const std::string& state, const std::string& statusExtra = "",
                        const std::string& specExtra = "") {
    // The JSON is built by concatenation, so each extra must begin with a comma; created_at
    // carries fractional seconds and an offset, and describe must drop the fraction but keep the
    // offset.
    std::string json = R"({"id": "j-1a2b3c4d-0000-4000-8000-000000000001",
        "spec": {"name": "web", "namespace": "prod", "type": "pipeline")" +
                       specExtra + R"(},
        "status": {"state": {"state_type": ")" +
                       state + R"("}, "version": 3,
                   "created_at": "2025-03-01T09:00:00.5+02:00",
                   "updated_at": "2025-03-02T10:30:00Z")" +
                       statusExtra + "}}";
    auto job = codec::FromJSON<types::Job>(json);
    // On a parse failure the expectation prints the error and the JSON, and an empty Job is
    // returned so the test can go on.
    EXPECT_TRUE(job.has_value()) << errors::Text(job.error()) << "\n" << json;
    return job.value_or(types::Job{});
}

// The section titled `title`, heading and underline included, up to the next empty line;
// empty when there is none.
std::string Section(const std::string& out, const std::string& title) {
    // Worked example: for "A\n-\nx\n\nB", Section(out, "A") finds "A\n" at 0 and the blank line at
    // 5, and returns the first 6 characters, "A\n-\nx\n", with the last newline kept.
    auto start = out.find(title + "\n");
    if (start == std::string::npos) return "";
    auto end = out.find("\n\n", start);
    return out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST_F(JobCommandTest, DescribePrintsTheSectionsInOrderThenTheRecentHistory) {
    // The job is deploying with one of three nodes updated, a health check without a max error
    // rate, one secret store and one secret.
    fake->job = api::GetJobResponse{.Job = DescribedJob("deploying", R"(, "rollout": {
            "type": "rolling", "total_nodes": 3, "updated_nodes": 1, "current_wave": 1,
            "total_waves": 3, "started_at": "2025-03-02T10:00:00.25-05:00"})",
                                                        R"(, "labels": {"env": "prod"},
            "config": {"port": 8080},
            "rollout": {"strategy": "rolling", "health_check": {"deadline": "5m"}},
            "secret_providers": {"vault": {"provider": "hashicorp_vault",
                                           "address": "https://vault:8200"}},
            "secrets": {"token": {"from": "vault", "path": "kv/web"}})")};
    types::HistoryEvent event;
    event.ExecutionID = "e-00000001-0000-4000-8000-000000000001";
    event.JobVersion = 3;
    event.Timestamp = *timefmt::ParseRFC3339("2025-03-02T10:30:00+01:00");
    event.Message = "Job deploying";
    fake->history = client::Page<types::HistoryEvent>{.Items = {event}, .NextToken = "more"};

    // "asked" goes only into the get request; the history request below uses the returned job's
    // namespace.
    auto r = Run({"describe", "web", "--namespace", "asked"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    // Progress is 1/3, shown as 33%. The check gets the 10% default rate and prints "5m" as 5m0s.
    // Times keep their offsets but lose their fractions.
    EXPECT_EQ(r.out,
              "JOB DETAILS\n"
              "===========\n"
              "Name      = web\n"
              "ID        = j-1a2b3c4d-0000-4000-8000-000000000001\n"
              "Namespace = prod\n"
              "Type      = pipeline\n"
              "State     = deploying\n"
              "Version   = 3\n"
              "Created   = 2025-03-01T09:00:00+02:00\n"
              "Updated   = 2025-03-02T10:30:00Z\n"
              "\nROLLOUT\n"
              "-------\n"
              "Status       = rolling (in progress)\n"
              "Progress     = 33% (1/3 nodes)\n"
              "Wave         = 1/3\n"
              "Health Check = 5m0s deadline, 10% max error rate\n"
              "Started      = 2025-03-02T10:00:00-05:00\n"
              "\nLABELS\n"
              "------\n"
              "env = prod\n"
              "\nCONFIGURATION\n"
              "-------------\n"
              "port = 8080\n"
              "\nSECRET PROVIDERS\n"
              "----------------\n"
              "vault = type=hashicorp_vault  address=https://vault:8200\n"
              "\nSECRETS\n"
              "-------\n"
              "token = from=vault  path=kv/web\n"
              "\nRECENT HISTORY\n"
              "--------------\n"
              " TIMESTAMP           │ EXEC-ID    │ VER │ MESSAGE       \n"
              " 2025-03-02 10:30:00 │ e-00000001 │ 3   │ Job deploying \n");

    ASSERT_EQ(fake->jobGets.size(), 1u);
    EXPECT_EQ(fake->jobGets[0].JobIDOrName, "web");
    EXPECT_EQ(fake->jobGets[0].Namespace, "asked");
    // The history of the job that came back, in its namespace; no paging line.
    ASSERT_EQ(fake->histories.size(), 1u);
    const auto& h = fake->histories[0];
    // History is requested for the ID and namespace of the job that came back, with a limit of 10
    // and nothing else set, and the answer's next token prints no paging line.
    EXPECT_EQ(h.JobIDOrName, "j-1a2b3c4d-0000-4000-8000-000000000001");
    EXPECT_EQ(h.Namespace, "prod");
    EXPECT_EQ(h.Limit, 10);
    EXPECT_EQ(h.Since + h.NextToken + h.EventType + h.ExecutionID, "");
}

TEST_F(JobCommandTest, DescribeSectionsFollowTheJob) {
    struct Case {
        std::string name;
        types::Job job;
        std::string title;
        std::string want;  // empty: no such section
    };
    // The rollout object is left open, so each case can add fields and close it.
    const std::string started = R"(, "rollout": {"started_at": "2025-03-02T10:00:00Z")";
    auto withMessage = [](types::Job j) {
        j.Status.State.Message = "boom";
        return j;
    };
    // A status message shows for failed and degraded jobs but not stopped ones. A running job with
    // a finished rollout has no ROLLOUT section, and a missing strategy reads "immediate". The
    // rollback version shows only while paused or failed. 1/8 rounds to 12%. Rows for empty values
    // are left out, yet keys stay padded to the width of the full set, here "Namespace".
    const std::vector<Case> cases = {
        {"failed with a message", withMessage(DescribedJob("failed")), "JOB DETAILS",
         "Status Message = boom"},
        {"degraded with a message", withMessage(DescribedJob("degraded")), "JOB DETAILS",
         "Status Message = boom"},
        {"stopped with a message", withMessage(DescribedJob("stopped")), "JOB DETAILS",
         "JOB DETAILS\n===========\nName      = web\nID        = "
         "j-1a2b3c4d-0000-4000-8000-000000000001\nNamespace = prod\nType      = pipeline\n"
         "State     = stopped\nVersion   = 3\nCreated   = 2025-03-01T09:00:00+02:00\n"
         "Updated   = 2025-03-02T10:30:00Z\n"},
        {"running, rollout finished",
         DescribedJob("running", started + R"(, "completed_at": "2025-03-02T10:05:00Z"})"),
         "ROLLOUT", ""},
        {"running, rollout unfinished", DescribedJob("running", started + "}"), "ROLLOUT",
         "ROLLOUT\n-------\nStatus  = immediate (completed)\nStarted = "
         "2025-03-02T10:00:00Z\n"},
        {"deploying without start or settings", DescribedJob("deploying"), "ROLLOUT",
         "ROLLOUT\n-------\nStatus = immediate (in progress)\n"},
        {"rolling rollback paused",
         DescribedJob("rollout_paused",
                      R"(, "rollout": {"type": "rollback", "rollback_to_version": 2,
                          "total_nodes": 8, "updated_nodes": 1, "failed_nodes": 2})",
                      R"(, "rollout": {"strategy": "rolling"})"),
         "ROLLOUT",
         "ROLLOUT\n-------\nStatus           = rolling rollback (paused)\nProgress         = "
         "12% (1/8 nodes)\nFailed Nodes     = 2\nRollback Version = 2\n"},
        {"rollback version only while paused or failed",
         DescribedJob("deploying",
                      R"(, "rollout": {"type": "rollback", "rollback_to_version": 2})"),
         "ROLLOUT", "ROLLOUT\n-------\nStatus = immediate rollback (in progress)\n"},
        {"rollout settings without a strategy",
         DescribedJob("rollout_failed", "", R"(, "rollout": {"max_parallel": 2,
                          "health_check": {"deadline": "90s", "max_error_rate": 0.25}})"),
         "ROLLOUT",
         "ROLLOUT\n-------\nStatus       = immediate (failed)\nHealth Check = 1m30s deadline, "
         "25% max error rate\n"},
        {"no labels, configuration or secrets", DescribedJob("running", "", R"(, "labels": {})"),
         "\nLABELS", ""},
        {"only secrets: no store section",
         DescribedJob("running", "", R"(, "secrets": {"b": {"from": "x"}, "a": {"from": "y",
                          "refresh": "1h"}})"),
         "SECRET PROVIDERS", ""},
        {"secrets in name order",
         DescribedJob("running", "", R"(, "secrets": {"b": {"from": "x"}, "a": {"from": "y",
                          "refresh": "1h"}})"),
         "SECRETS", "SECRETS\n-------\na = from=y  refresh=1h0m0s\nb = from=x\n"},
        {"stores in name order, empty parts left out",
         DescribedJob("running", "",
                      R"(, "secret_providers": {"z": {"provider": "file"},
                          "aws": {"provider": "aws_secrets_manager", "region": "eu-west-1",
                                  "auth": {"method": "static", "secret_id": "hidden"}}})"),
         "SECRET PROVIDERS",
         "SECRET PROVIDERS\n----------------\naws = type=aws_secrets_manager  region=eu-west-1  "
         "auth=static\nz   = type=file\n"},
        {"configuration values in their default text form",
         DescribedJob("running", "",
                      R"(, "config": {"size": 1048576, "rate": 0.25, "tags": ["a", 2, null],
                          "output": {"s3": {"bucket": "b"}, "batch": true}, "name": "x"})"),
         "CONFIGURATION",
         "CONFIGURATION\n-------------\nname   = x\noutput = map[batch:true s3:map[bucket:b]]\n"
         "rate   = 0.25\nsize   = 1.048576e+06\ntags   = [a 2 <nil>]\n"},
        {"empty type and namespace keep the alignment",
         DescribedJob("running", "", R"(, "namespace": "", "type": "")"), "JOB DETAILS",
         "JOB DETAILS\n===========\nName      = web\nID        = "
         "j-1a2b3c4d-0000-4000-8000-000000000001\nState     = running\nVersion   = 3\n"
         "Created   = 2025-03-01T09:00:00+02:00\nUpdated   = 2025-03-02T10:30:00Z\n"},
    };
    // Every case runs against the same fake, replacing only the job it returns.
    for (const auto& c : cases) {
        fake->job = api::GetJobResponse{.Job = c.job};
        auto r = Run({"describe", "web"});
        ASSERT_EQ(r.err, nullptr) << c.name << ": " << errors::Text(r.err);
        std::string got = Section(r.out, c.title);
        // An empty or multi-line want is compared with the whole section; a single line must
        // appear there as a complete line.
        if (c.want.empty() || c.want.find('\n') != std::string::npos) {
            EXPECT_EQ(got, c.want) << c.name << "\n" << r.out;
        } else {
            EXPECT_THAT(got, HasSubstr("\n" + c.want + "\n")) << c.name << "\n" << r.out;
        }
    }
}

// Worked numbers: 1/3 is 33.3% and prints 33; 1/8 is 12.5% and 5/8 is 62.5%, which print 12 and
// 62, halves going to the even neighbour. With zero totals neither Progress nor Wave is printed.
TEST(DescribeFormatters, ProgressRoundsHalvesToEvenAndCountsNeedTheirTotals) {
    struct Case {
        std::string rollout;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"("total_nodes": 3, "updated_nodes": 1)", "Progress     = 33% (1/3 nodes)\n"},
        {R"("total_nodes": 8, "updated_nodes": 1)", "Progress     = 12% (1/8 nodes)\n"},
        {R"("total_nodes": 8, "updated_nodes": 5)", "Progress     = 62% (5/8 nodes)\n"},
        {R"("total_nodes": 0, "updated_nodes": 0, "current_wave": 2, "total_waves": 0)", ""},
    };
    for (const auto& c : cases) {
        // The spec always holds a health check, so every expected section ends with that line,
        // after the status line for a deploying job.
        auto job = DescribedJob("deploying", R"(, "rollout": {)" + c.rollout + "}",
                                R"(, "rollout": {"health_check": {"deadline": "5m"}})");
        outstream::StringWriter w;
        Env env{.Out = &w, .Err = nullptr, .In = nullptr, .Now = {}, .Client = {}};
        // The printer gets default options, as the plain describe would use.
        auto p = printer::NewFromOptions<types::Job>(w, {});
        ASSERT_EQ(printRolloutSection(env, p, job), nullptr);
        std::string want = "\nROLLOUT\n-------\nStatus       = immediate (in progress)\n" + c.want +
                           "Health Check = 5m0s deadline, 10% max error rate\n";
        EXPECT_EQ(w.str(), want) << c.rollout;
    }
    // Without a health check the summary is empty.
    EXPECT_EQ(formatHealthCheck(std::nullopt), "");
}

TEST(DescribeFormatters, SummariesListTheSetFieldsInTheirOrder) {
    // Every field the summaries show, and some they leave out; the kind is always there.
    auto store = codec::FromJSON<types::SecretProviderSpec>(
        R"({"role_arn": "arn", "project": "p", "vault_url": "v", "region": "r", "address": "a",
            "namespace": "hidden", "auth": {"method": "", "token": "hidden"}})");
    ASSERT_TRUE(store.has_value()) << errors::Text(store.error());
    // The kind is listed even when empty, then address, region, vault_url, project and role_arn in
    // that order. The store's namespace and auth token are not shown, and an auth with an empty
    // method adds nothing.
    EXPECT_EQ(formatProviderSummary(*store),
              "type=  address=a  region=r  vault_url=v  project=p  role_arn=arn");
    auto secret = codec::FromJSON<types::SecretSpec>(
        R"({"refresh": "0s", "encoding": "base64", "version": "3", "field": "f", "secret": "s",
            "secret_path": "sp", "mount": "m", "secret_name": "sn", "name": "n",
            "secret_id": "id", "path": "p", "version_stage": "hidden"})");
    ASSERT_TRUE(secret.has_value()) << errors::Text(secret.error());
    // Every secret field shown appears in this fixed order, whatever order the JSON used; "from"
    // appears even when empty, refresh prints as "0s", and version_stage is not shown.
    EXPECT_EQ(formatSecretSummary(*secret),
              "from=  path=p  secret_id=id  name=n  secret_name=sn  mount=m  secret_path=sp  "
              "secret=s  field=f  version=3  encoding=base64  refresh=0s");
}

TEST_F(JobCommandTest, DescribeHistoryFailureIsAWarningAndAnEmptyPageNothing) {
    fake->job = api::GetJobResponse{.Job = DescribedJob("running")};
    // An empty history page adds nothing after the job details.
    auto empty = Run({"describe", "web"});
    ASSERT_EQ(empty.err, nullptr) << errors::Text(empty.err);
    EXPECT_THAT(empty.out, testing::EndsWith("Updated   = 2025-03-02T10:30:00Z\n"));

    fake->history = Fail(errors::NotFound("route", "/history"));
    auto failed = Run({"describe", "web"});
    ASSERT_EQ(failed.err, nullptr) << errors::Text(failed.err);
    // A failed history request becomes one bracketed warning line, and the describe still
    // succeeds.
    EXPECT_THAT(failed.out,
                testing::EndsWith("Updated   = 2025-03-02T10:30:00Z\n\n[Warning: Failed to fetch "
                                  "recent history: [NOT_FOUND] route not found: /history]\n"));
}

TEST_F(JobCommandTest, DescribeFormatsPrintTheRecordAlone) {
    types::Job job = DescribedJob("running");
    fake->job = api::GetJobResponse{.Job = job};
    types::JobVersion version;
    version.ID = job.ID;
    version.Version = 3;
    version.Spec = job.Spec;
    fake->jobVersion = api::GetJobVersionResponse{.Version = version};

    // JSON and YAML print only the record, with no sections and no history request.
    auto json = Run({"describe", "web", "-f", "json"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    EXPECT_EQ(json.out, *codec::ToJSON(job) + "\n");
    // --version 3 asks for that stored version in the namespace given, without fetching the
    // current job.
    auto yaml = Run({"describe", "web", "--version", "3", "-f", "yaml", "--namespace", "ops"});
    ASSERT_EQ(yaml.err, nullptr) << errors::Text(yaml.err);
    EXPECT_EQ(yaml.out, *codec::ToYAML(version));
    EXPECT_TRUE(fake->histories.empty());
    EXPECT_EQ(fake->jobGets.size(), 1u);
    ASSERT_EQ(fake->jobVersionGets.size(), 1u);
    EXPECT_EQ(fake->jobVersionGets[0].JobIDOrName, "web");
    EXPECT_EQ(fake->jobVersionGets[0].Namespace, "ops");
    EXPECT_EQ(fake->jobVersionGets[0].Version, 3u);

    // Version 0 is the current job.
    auto zero = Run({"describe", "web", "--version", "0", "-f", "json"});
    EXPECT_EQ(zero.out, json.out);
    EXPECT_EQ(fake->jobGets.size(), 2u);
    EXPECT_EQ(fake->jobVersionGets.size(), 1u);
}

// A stored version prints its own sections and a note instead of the status and history sections,
// and sends no job or history request.
TEST_F(JobCommandTest, DescribeVersionSections) {
    types::Job job = DescribedJob("running", "",
                                  R"(, "description": "Ships logs", "labels": {"env": "prod"},
                                     "secrets": {"token": {"from": "vault"}})");
    types::JobVersion version;
    version.ID = job.ID;
    version.Version = 2;
    version.Spec = job.Spec;
    version.Status.CreatedAt = *timefmt::ParseRFC3339("2025-03-01T09:00:00.999Z");
    fake->jobVersion = api::GetJobVersionResponse{.Version = version};
    auto r = Run({"describe", "web", "--version", "2"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    // The .999 fraction is dropped, not rounded up, so the creation time prints as 09:00:00Z.
    EXPECT_EQ(r.out,
              "JOB VERSION DETAILS\n"
              "===================\n"
              "Job ID  = j-1a2b3c4d-0000-4000-8000-000000000001\n"
              "Version = 2\n"
              "Created = 2025-03-01T09:00:00Z\n"
              "\nSPECIFICATION\n"
              "-------------\n"
              "Name        = web\n"
              "Namespace   = prod\n"
              "Type        = pipeline\n"
              "Description = Ships logs\n"
              "\nLABELS\n"
              "------\n"
              "env = prod\n"
              "\nSECRETS\n"
              "-------\n"
              "token = from=vault\n"
              "\n[Note: Status information is not available for historical versions]\n");
    EXPECT_TRUE(fake->jobGets.empty());
    EXPECT_TRUE(fake->histories.empty());
}

TEST_F(JobCommandTest, AnswerControlsAreShownEscapedAndSentExact) {
    types::Job job = DescribedJob("failed");
    // Control characters in an ID, status message, config key and value and a history failure text
    // must print escaped as \x sequences.
    job.ID = "j-1\x1b]0;owned\x07";
    job.Status.State.Message = "boom\x1b[2J";
    job.Spec.Config = types::ConfigMap{{"k\x1b", codec::Node::String("v\x9b")}};
    fake->job = api::GetJobResponse{.Job = job};
    fake->history = Fail(errors::Plain("bad answer \x1b[31m"));
    auto r = Run({"describe", "web"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_THAT(r.out, HasSubstr("\nID             = j-1\\x1b]0;owned\\x07\n"));
    EXPECT_THAT(r.out, HasSubstr("\nStatus Message = boom\\x1b[2J\n"));
    EXPECT_THAT(r.out, HasSubstr("\nk\\x1b = v\\x9b\n"));
    EXPECT_THAT(r.out, HasSubstr("history: bad answer \\x1b[31m]\n"));
    // No raw escape byte reaches the output.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // The history request still carries the raw ID, control characters included.
    EXPECT_EQ(fake->histories.at(0).JobIDOrName, job.ID);

    // The pause report escapes the answer's job ID as well.
    fake->pause = api::PauseRolloutResponse{.JobID = "j-\x1b[2J"};
    EXPECT_EQ(Run({"pause-rollout", "web"}).out,
              "Rollout for job 'j-\\x1b[2J' paused successfully\n");
}

TEST_F(JobCommandTest, DescribeAnswerWithoutItsRecordIsNotFound) {
    for (const char* format : {"", "json", "yaml"}) {
        // With no answer stored, the fake's get returns no record, which each format reports as
        // not found, the version form as "<job> v<version>"; nothing is printed.
        auto job = Run({"describe", "web", "-f", format});
        EXPECT_EQ(errors::Text(job.err), "job not found: web") << format;
        EXPECT_EQ(Coded(job.err)->Code, errors::code::NotFound);
        EXPECT_EQ(job.out, "");
        auto version = Run({"describe", "web", "--version", "4", "-f", format});
        EXPECT_EQ(errors::Text(version.err), "job version not found: web v4") << format;
        EXPECT_EQ(version.out, "");
    }
    EXPECT_TRUE(fake->histories.empty());

    auto failure = errors::NotFound("job", "web");
    // A client failure is passed through as the same error object.
    fake->job = Fail(failure);
    auto r = Run({"describe", "web"});
    EXPECT_EQ(r.err, failure);
    EXPECT_EQ(r.out, "");
}

// --- Lifecycle ---------------------------------------------------------------------------------

// Every lifecycle request the fake received, as "<operation> <job> <JSON body>".
std::vector<std::string> Sent(const FakeClient& f) {
    std::vector<std::string> out;
    // Each request becomes its operation, job and JSON body, so fields left unset are absent from
    // the body; "?" stands in when encoding fails.
    auto add = [&out](const char* op, const std::string& job, const auto& req) {
        out.push_back(fmt::format("{} {} {}", op, job, codec::ToJSON(req).value_or("?")));
    };
    // Operations are listed in this fixed order, not in the order they were sent.
    for (const auto& r : f.stops) add("stop", r.JobIDOrName, r);
    for (const auto& r : f.deletes) add("delete", r.JobIDOrName, r);
    for (const auto& r : f.reruns) add("rerun", r.JobIDOrName, r);
    for (const auto& r : f.rollbacks) add("rollback", r.JobIDOrName, r);
    for (const auto& r : f.pauses) add("pause", r.JobIDOrName, r);
    for (const auto& r : f.resumes) add("resume", r.JobIDOrName, r);
    return out;
}

TEST_F(JobCommandTest, LifecycleQuestionsRequestsAndReports) {
    // The answer's versions, target spec and warnings fill the rollback report, and its job ID
    // names the job in the success line.
    fake->rollback = api::RollbackJobResponse{.JobID = "j-1",
                                              .RollbackToVersion = 3,
                                              .ToVersion = 4,
                                              .TargetSpec = 12,
                                              .Warnings = {"no nodes match", "slow"}};
    fake->pause = api::PauseRolloutResponse{.JobID = "j-1"};
    fake->resume = api::ResumeRolloutResponse{.JobID = "j-1"};
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string wantOut;
        std::vector<std::string> wantSent;
    };
    const std::string rollbackVersions =
        "  From version: 3\n  To version:   4\n  Target spec:  version 12\n\nWarnings:\n  - no "
        "nodes match\n  - slow\n";
    // Stop and rollback ask unless -f is given. Delete asks even with --force and only -y skips
    // it, and the answer is trimmed and may be any case of y or yes. Rerun, pause and resume never
    // ask. A dry-run rollback names the typed job, a real one the answer's ID.
    const std::vector<Case> cases = {
        {{"stop", "web"},
         "y\n",
         "Are you sure you want to stop job 'web'? [y/N]: Job 'web' stopped successfully\n",
         {"stop web {}"}},
        {{"stop", "web", "--namespace", "prod"},
         " YES \n",
         "Are you sure you want to stop job 'web' in namespace 'prod'? [y/N]: Job 'web' stopped "
         "successfully\n",
         {R"(stop web {"namespace":"prod"})"}},
        {{"stop", "web", "-f"}, "", "Job 'web' stopped successfully\n", {"stop web {}"}},
        {{"delete", "web", "--force", "--reason", "old"},
         "yes\n",
         "Are you sure you want to delete job 'web'? [y/N]: Job 'web' deleted successfully\n"
         "\nNote: Job data is preserved for audit purposes.\nTo view deleted jobs, use: "
         "zelkora-cli job list --state deleted\n",
         {R"(delete web {"reason":"old","force":true})"}},
        {{"delete", "web", "-y"},
         "",
         "Job 'web' deleted successfully\n\nNote: Job data is preserved for audit purposes.\nTo "
         "view deleted jobs, use: zelkora-cli job list --state deleted\n",
         {"delete web {}"}},
        {{"rerun", "web", "--namespace", "prod"},
         "",
         "Job 'web' rerun triggered successfully\n",
         {R"(rerun web {"namespace":"prod"})"}},
        {{"rollback", "web", "--dry-run", "-f"},
         "",
         "(dry-run) Would rollback job 'web':\n" + rollbackVersions,
         {R"(rollback web {"dry_run":true})"}},
        {{"rollback", "web", "--to-version", "2", "--reason", "bad", "--namespace", "prod"},
         "y\n",
         "Are you sure you want to rollback job 'web' to version 2? [y/N]: Job 'j-1' rolled back "
         "successfully\n" +
             rollbackVersions,
         {R"(rollback web {"namespace":"prod","version":2,"reason":"bad"})"}},
        {{"rollback", "web"},
         "y\n",
         "Are you sure you want to rollback job 'web'? [y/N]: Job 'j-1' rolled back "
         "successfully\n" +
             rollbackVersions,
         {"rollback web {}"}},
        {{"pause-rollout", "web", "--reason", "look"},
         "",
         "Rollout for job 'j-1' paused successfully\n",
         {R"(pause web {"reason":"look"})"}},
        {{"pause-rollout", "web", "--dry-run"},
         "",
         "(dry-run) Would pause rollout for job 'web'\n",
         {R"(pause web {"dry_run":true})"}},
        {{"resume-rollout", "web", "--namespace", "prod"},
         "",
         "Rollout for job 'j-1' resumed successfully\n",
         {R"(resume web {"namespace":"prod"})"}},
        {{"resume-rollout", "web", "--dry-run"},
         "",
         "(dry-run) Would resume rollout for job 'web'\n",
         {R"(resume web {"dry_run":true})"}},
    };
    // The request lists are cleared before each case so that Sent shows only that run's requests.
    for (const auto& c : cases) {
        fake->stops.clear();
        fake->deletes.clear();
        fake->reruns.clear();
        fake->rollbacks.clear();
        fake->pauses.clear();
        fake->resumes.clear();
        auto r = Run(c.args, c.input);
        std::string name = fmt::format("{}", fmt::join(c.args, " "));
        ASSERT_EQ(r.err, nullptr) << name << ": " << errors::Text(r.err);
        EXPECT_EQ(r.out, c.wantOut) << name;
        EXPECT_EQ(Sent(*fake), c.wantSent) << name;
    }
}

TEST_F(JobCommandTest, LifecycleRefusalsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string wantErr;
    };
    // Any answer other than y or yes cancels, including an empty line and "ye"; input ending
    // without a line end gives EOF even after "y".
    const std::vector<Case> cases = {
        {{"stop", "web"}, "n\n", "operation canceled"},
        {{"delete", "web", "--force"}, "\n", "operation canceled"},
        {{"rollback", "web"}, "ye\n", "operation canceled"},
        // The input ends before a line end, even after a typed answer.
        {{"delete", "web"}, "y", "EOF"},
        {{"stop", "web"}, "", "EOF"},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args, c.input);
        EXPECT_EQ(errors::Text(r.err), c.wantErr) << c.args[0] << " " << c.input;
        // The question is printed before the refusal, and nothing follows it.
        EXPECT_THAT(r.out, testing::EndsWith("? [y/N]: "));
    }
    EXPECT_EQ(Sent(*fake), std::vector<std::string>{});

    // Without a client nothing is asked.
    withClient = false;
    // Without a client each command fails before asking, so even a "y" on input goes unread and
    // nothing is printed.
    for (const char* cmd :
         {"stop", "delete", "rerun", "rollback", "pause-rollout", "resume-rollout"}) {
        auto r = Run({cmd, "web"}, "y\n");
        EXPECT_THAT(errors::Text(r.err), StartsWith("client not found in context")) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
}

TEST_F(JobCommandTest, LifecycleFailuresAndEmptyAnswers) {
    auto failure = errors::NotFound("job", "web");
    fake->stop = Fail(failure);
    fake->rollback = Fail(failure);
    for (const char* cmd : {"stop", "rollback"}) {
        // -f skips the question, so the failure comes straight from the client with nothing
        // printed.
        auto r = Run({cmd, "web", "-f"});
        EXPECT_EQ(r.err, failure) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
    // A 204 gives the empty record: the report names the job as typed.
    fake->rollback = api::RollbackJobResponse{};
    // An empty rollback answer falls back to the typed name and zero versions and prints no
    // warnings block; pause and resume also name the job as typed.
    auto rollback = Run({"rollback", "web", "-f"});
    EXPECT_EQ(rollback.out,
              "Job 'web' rolled back successfully\n  From version: 0\n  To version:   0\n  Target "
              "spec:  version 0\n");
    auto pause = Run({"pause-rollout", "web"});
    EXPECT_EQ(pause.out, "Rollout for job 'web' paused successfully\n");
    auto resume = Run({"resume-rollout", "web"});
    EXPECT_EQ(resume.out, "Rollout for job 'web' resumed successfully\n");

    // Each of these commands needs exactly one job argument: none and two are both refused.
    for (const char* cmd :
         {"stop", "delete", "rerun", "rollback", "pause-rollout", "resume-rollout", "describe"}) {
        EXPECT_NE(Run({cmd}).err, nullptr) << cmd;
        EXPECT_NE(Run({cmd, "a", "b"}).err, nullptr) << cmd;
    }
}

TEST_F(JobCommandTest, ListAcceptsTheDeletedStateWithoutNamingIt) {
    // "deleted" is accepted as a state filter and sent as given.
    auto r = Run({"list", "--state", "deleted"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    ASSERT_EQ(fake->jobLists.at(0).States.size(), 1u);
    EXPECT_EQ(fake->jobLists[0].States[0].value, "deleted");
    auto bad = Run({"list", "--state", "gone"});
    // The refusal of an unknown state does not list "deleted" among its choices.
    EXPECT_THAT(errors::Text(bad.err), testing::Not(HasSubstr("deleted")));
}

}  // namespace
}  // namespace zelkora::commands::job
