/*
 * Drives the `execution` group end to end against a recording fake client and checks the exact
 * requests and the printed text. Each fixture Run prepends "execution" to the arguments, so
 * requests pile up in the fake across the runs of one test and counts such as
 * `executionHistories.size()` show whether a later, failing run reached the client. The second
 * fixture switches colour on and calls the section printers directly, building the expected styled
 * text with the same styling calls. Free tests cover secret-name extraction and the key/value
 * block for full, partial and zero records.
 */
#include "cli/cmd/commands/execution/execution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cmd/commands/common/testdata/fake_client.hpp"
#include "cli/cmd/commands/common/testdata/harness.hpp"
#include "cli/cmd/commands/execution/internal.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands::execution {
namespace {

using commands::testdata::FakeClient;
using commands::testdata::Outcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every literal passed here is valid RFC3339, so the parsed optional is dereferenced without a
// check.
timefmt::Time At(const char* text) {
    return *timefmt::ParseRFC3339(text);
}

// CreatedAt carries a +02:00 offset and a .250 fraction; the expected output keeps the offset and
// drops the fraction ("2025-03-01T09:00:00+02:00"). The list table shows these IDs cut to their
// first two hyphen-separated parts, e.g. "e-00000001".
types::Execution SampleExecution() {
    types::Execution e;
    e.ID = "e-00000001-0000-4000-8000-000000000001";
    e.Namespace = "prod";
    e.JobID = "j-1a2b3c4d-0000-4000-8000-000000000001";
    e.NodeID = "n-a1b2c3d4-0000-4000-8000-00000000000a";
    e.JobVersion = 3;
    e.Status.DesiredState.StateType = types::desired_state::Running;
    e.Status.ObservedState.StateType = types::execution_state::Failed;
    e.Status.Revision = 7;
    e.Status.CreatedAt = At("2025-03-01T09:00:00.250+02:00");
    e.Status.UpdatedAt = At("2025-03-03T12:00:00Z");
    return e;
}

// All events share one timestamp, so only the sequence number and message tell rows apart.
types::HistoryEvent Event(uint64_t seq, const char* message) {
    types::HistoryEvent e;
    e.SeqNum = seq;
    e.Timestamp = At("2025-03-03T12:00:00Z");
    e.Message = message;
    return e;
}

// A fresh fixture per test gives each test an empty fake with no recorded requests.
class ExecutionCommandTest : public ::testing::Test {
protected:
    // Runs `zelkora-cli execution ...` on a context of the caller's choosing.
    Outcome Run(std::vector<std::string> args,
                context::Context ctx = context::Context::Background()) {
        // Callers pass arguments as typed after `zelkora-cli execution`, e.g. {"ls", "--job-id",
        // "j-1"}.
        args.insert(args.begin(), "execution");
        return testdata::runGroup(NewExecutionCommand, args, fake, "", testdata::RootVerbose::Yes,
                                  ctx);
    }

    // Shared with the harness so the test reads back the requests the commands sent and sets the
    // canned replies they get.
    std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
};

// --- list ------------------------------------------------------------------------------------

TEST_F(ExecutionCommandTest, ListSendsEveryFilterUnchecked) {
    // The run passes limit 0, an order word "up", a state "lost" missing from the help's state
    // list, and two stray positional words; the command still succeeds and forwards each value
    // exactly as given.
    auto r = Run({"ls",          "--job-id",   "j-1",        "--job-version",
                  "3",           "--node-id",  "a,b",        "--node-id",
                  "c",           "-n",         "ops",        "--state",
                  "lost,failed", "-l",         "0",          "--next-token",
                  "t1",          "--order-by", "updated_at", "--order",
                  "up",          "extra",      "words"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    ASSERT_EQ(fake->executionListRequests.size(), 1u);
    const auto& req = fake->executionListRequests[0];
    EXPECT_EQ(
        req.Paging,
        (api::ListRequest{.Limit = 0, .NextToken = "t1", .OrderBy = "updated_at", .Order = "up"}));
    EXPECT_EQ(req.JobID, "j-1");
    EXPECT_EQ(req.JobVersion, 3u);
    // Comma lists and a repeated flag merge in order: "a,b" then "c" give {"a","b","c"}.
    EXPECT_EQ(req.NodeIDs, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(req.Namespace, "ops");
    ASSERT_EQ(req.States.size(), 2u);
    EXPECT_EQ(req.States[0].value, "lost");
    EXPECT_EQ(req.States[1].value, "failed");
    EXPECT_TRUE(req.DesiredStates.empty());
    EXPECT_EQ(req.Prefix, "");

    // A job version is sent on its own, with no job ID needed.
    auto version = Run({"list", "--job-version", "3"});
    ASSERT_EQ(version.err, nullptr) << errors::Text(version.err);
    EXPECT_EQ(fake->executionListRequests.at(1).JobVersion, 3u);
    EXPECT_EQ(fake->executionListRequests.at(1).JobID, "");

    // "bogus" fails before any request: the recorded count stays at 2.
    auto bad = Run({"list", "--state", "bogus"});
    EXPECT_NE(bad.err, nullptr);
    EXPECT_EQ(fake->executionListRequests.size(), 2u);
}

// The page holds the sample and a default-constructed execution, with continuation token "2".
TEST_F(ExecutionCommandTest, ListRowsAndThePagingLineInEveryFormat) {
    types::Execution e = SampleExecution();
    fake->executionList = client::Page<types::Execution>{.Items = {e, {}}, .NextToken = "2"};
    const std::string paging = "\nShowing 2 executions (next token: 2)\n";

    auto csv = Run({"list", "-f", "csv"});
    ASSERT_EQ(csv.err, nullptr) << errors::Text(csv.err);
    // REVISION is the status revision, not the job version; a zero record keeps its row.
    EXPECT_EQ(csv.out,
              "ID,JOB,NODE,DESIRED,STATE,REVISION,UPDATED\n"
              "e-00000001,j-1a2b3c4d,n-a1b2c3d4,running,failed,7,2025-03-03 12:00:00\n"
              ",,,,,0,0001-01-01 00:00:00\n" +
                  paging);
    // JSON output is the codec's encoding of the item vector, then a newline, then the same paging
    // line as CSV, so the paging line also follows the machine formats.
    auto json = Run({"list", "-f", "json"});
    auto encoded = codec::ToJSON(std::vector<types::Execution>{e, {}});
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(json.out, *encoded + "\n" + paging);
    auto yaml = Run({"list", "-f", "yaml"});
    EXPECT_THAT(yaml.out, ::testing::EndsWith("\n" + paging));
    // With --wide the ID columns keep their full values, and --no-header drops the header row so
    // the first record starts the output.
    auto wide = Run({"list", "-f", "csv", "--wide", "--no-header"});
    EXPECT_THAT(wide.out, ::testing::StartsWith(e.ID + "," + e.JobID + "," + e.NodeID + ","));

    // An empty page prints its notice alone, a continuation token notwithstanding.
    fake->executionList = client::Page<types::Execution>{.Items = {}, .NextToken = "9"};
    // The table format is included, so all four formats agree on the lone notice.
    for (const char* format : {"table", "json", "yaml", "csv"}) {
        auto empty = Run({"list", "-f", format});
        ASSERT_EQ(empty.err, nullptr) << errors::Text(empty.err);
        EXPECT_EQ(empty.out, "No executions found\n") << format;
    }
}

// --- history ---------------------------------------------------------------------------------

TEST_F(ExecutionCommandTest, HistoryRequestColumnsAndNotice) {
    // Details are given with "hint" before "error"; verbose output lists "error" first, so details
    // print in key order.
    types::HistoryEvent failed = Event(2, "Execution failed");
    failed.Details = {{"hint", "check input"}, {"error", "refused"}};
    fake->executionHistory = client::Page<types::HistoryEvent>{
        .Items = {failed, Event(1, "Created")}, .NextToken = "n2"};
    // The history notice differs in wording from the list paging line and names the flag to pass.
    const std::string more = "\nMore results available. Use --next-token n2 to continue\n";

    // Limit 2 and token "n1" go into the request as given; the fake still returns the canned
    // two-event page.
    auto compact = Run({"history", "e-1", "-f", "csv", "--since", "2024-10-15 14:30:00", "-l", "2",
                        "--next-token", "n1"});
    ASSERT_EQ(compact.err, nullptr) << errors::Text(compact.err);
    EXPECT_EQ(compact.out,
              "TIMESTAMP,MESSAGE\n2025-03-03 12:00:00,Execution failed\n2025-03-03 12:00:00,"
              "Created\n" +
                  more);
    const auto& req = fake->executionHistories.at(0);
    EXPECT_EQ(req.ExecutionID, "e-1");
    // The --since text reaches the request verbatim, space included, with no conversion to a
    // timestamp.
    EXPECT_EQ(req.Since, "2024-10-15 14:30:00");
    EXPECT_EQ(req.Limit, 2);
    EXPECT_EQ(req.NextToken, "n1");

    // Verbose adds a SEQ column and appends each detail as "  key: value" on its own line; the
    // embedded newlines make CSV quote the message field.
    auto verbose = Run({"history", "e-1", "-f", "csv", "-v"});
    ASSERT_EQ(verbose.err, nullptr) << errors::Text(verbose.err);
    EXPECT_EQ(verbose.out,
              "SEQ,TIMESTAMP,MESSAGE\n2,2025-03-03 12:00:00,\"Execution failed\n  error: refused\n"
              "  hint: check input\"\n1,2025-03-03 12:00:00,Created\n" +
                  more);

    // An empty page with token "x" prints only the notice, with no continuation line, even in
    // JSON.
    fake->executionHistory = client::Page<types::HistoryEvent>{.Items = {}, .NextToken = "x"};
    // The ID is echoed inside quotes exactly as typed, space and slash included.
    auto empty = Run({"history", "E 1/x", "-f", "json"});
    ASSERT_EQ(empty.err, nullptr) << errors::Text(empty.err);
    EXPECT_EQ(empty.out, "No history events found for execution 'E 1/x'\n");

    // Zero and two arguments both fail before the client is reached, so only the three earlier
    // runs are recorded.
    EXPECT_NE(Run({"history"}).err, nullptr);
    EXPECT_NE(Run({"history", "a", "b"}).err, nullptr);
    EXPECT_EQ(fake->executionHistories.size(), 3u);
}

// --- describe --------------------------------------------------------------------------------

TEST_F(ExecutionCommandTest, DescribeTitledSectionsThenRecentHistory) {
    types::Execution e = SampleExecution();
    // Observed-state details appear under STATE DETAILS sorted by key: "attempt" before
    // "exit_code".
    e.Status.ObservedState.Details = {{"exit_code", "2"}, {"attempt", "1"}};
    fake->execution = api::GetExecutionResponse{.Execution = e};
    std::vector<types::HistoryEvent> ten;
    // Counts down from seq 10; the loop ends when i reaches 0, so exactly ten events are pushed,
    // newest first.
    for (uint64_t i = 10; i >= 1; --i) ten.push_back(Event(i, "Restarted"));
    fake->executionHistory = client::Page<types::HistoryEvent>{.Items = ten, .NextToken = "10"};

    // Asked by a short form; the history is asked for the ID that came back.
    auto r = Run({"describe", "e-00000001"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_EQ(fake->executionGets.at(0).ID, "e-00000001");
    ASSERT_EQ(fake->executionHistories.size(), 1u);
    EXPECT_EQ(fake->executionHistories[0].ExecutionID, e.ID);
    // Recent history asks for a fixed ten events, no since filter and no token.
    EXPECT_EQ(fake->executionHistories[0].Limit, 10);
    EXPECT_EQ(fake->executionHistories[0].Since, "");
    EXPECT_EQ(fake->executionHistories[0].NextToken, "");
    // The pairs themselves are the concern of PrintExecutionDetails below.
    const std::string tail =
        "Updated       = 2025-03-03T12:00:00Z\n"
        "\nSTATE DETAILS\n"
        "-------------\n"
        "attempt   = 1\n"
        "exit_code = 2\n"
        "\nRECENT HISTORY\n"
        "--------------\n";
    ASSERT_THAT(r.out, ::testing::StartsWith("EXECUTION DETAILS\n"));
    auto at = r.out.find(tail);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Everything after RECENT HISTORY's rule is the history table.
    std::string table = r.out.substr(at + tail.size());
    EXPECT_THAT(table, HasSubstr("TIMESTAMP"));
    std::size_t rows = 0;
    for (auto at = table.find("Restarted"); at != std::string::npos;
         at = table.find("Restarted", at + 1)) {
        ++rows;
    }
    // All ten "Restarted" rows are printed, counted by scanning for each occurrence.
    EXPECT_EQ(rows, 10u) << table;
    // The page's token "10" produces no continuation notice inside describe.
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("next-token")));
}

// JSON and YAML print only the encoded record: --pretty matches an indent of 2, and no history
// request is made.
TEST_F(ExecutionCommandTest, DescribeMachineFormatsPrintTheRecordOnly) {
    types::Execution e = SampleExecution();
    fake->execution = api::GetExecutionResponse{.Execution = e};
    auto json = Run({"describe", "e-1", "-f", "json", "--pretty"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    auto encoded = codec::ToJSON(e, 2);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(json.out, *encoded + "\n");
    auto yaml = Run({"describe", "e-1", "-f", "yaml"});
    auto yamlText = codec::ToYAML(e);
    ASSERT_TRUE(yamlText.has_value());
    EXPECT_THAT(yaml.out, ::testing::StartsWith(*yamlText));
    EXPECT_TRUE(fake->executionHistories.empty());
    // CSV is rejected for describe, unlike list and history.
    EXPECT_NE(Run({"describe", "e-1", "-f", "csv"}).err, nullptr);
}

TEST_F(ExecutionCommandTest, DescribeWithoutTheRecordIsNotFoundInEveryFormat) {
    // A response with no execution in it is treated as not found.
    fake->execution = api::GetExecutionResponse{};
    // The empty string stands for the default table format here.
    for (const char* format : {"", "json", "yaml"}) {
        auto r = Run({"describe", "e-404", "-f", format});
        auto coded = errors::FindCoded(r.err);
        ASSERT_NE(coded, nullptr) << format;
        EXPECT_EQ(coded->Code, errors::code::NotFound);
        EXPECT_THAT(errors::Text(r.err), HasSubstr("e-404"));
        EXPECT_EQ(r.out, "") << format;
    }
    // A missing record stops the command before the history request.
    EXPECT_TRUE(fake->executionHistories.empty());
}

TEST_F(ExecutionCommandTest, RecentHistoryFailureIsAWarningInterruptedOrNot) {
    fake->execution = api::GetExecutionResponse{.Execution = SampleExecution()};
    // The history request fails with a coded error; describe still succeeds and prints the
    // details.
    fake->executionHistory =
        errors::Fail(errors::New("history gone")->WithCode(errors::code::NotFound));
    auto r = Run({"describe", "e-1"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_THAT(r.out, ::testing::StartsWith("EXECUTION DETAILS\n"));
    // The warning takes the place of the RECENT HISTORY section and embeds the error's code and
    // text.
    EXPECT_THAT(r.out,
                ::testing::EndsWith(
                    "Updated       = 2025-03-03T12:00:00Z\n"
                    "\n[Warning: Failed to fetch recent history: [NOT_FOUND] history gone]\n"));

    // An interrupt during the history request costs the section alone, as any failure there.
    fake->executionHistory = errors::Fail(
        errors::New("HTTP request was canceled")->WithCode(errors::code::RequestCanceled));
    // The context is cancelled before the run, yet the Get still succeeds (see the count of 2
    // below) and only the history section turns into a warning.
    auto ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    auto cancelled = Run({"describe", "e-1"}, ctx);
    ASSERT_EQ(cancelled.err, nullptr) << errors::Text(cancelled.err);
    EXPECT_THAT(cancelled.out, ::testing::EndsWith("\n[Warning: Failed to fetch recent history: "
                                                   "[REQUEST_CANCELED] HTTP request was "
                                                   "canceled]\n"));

    // A missing ID fails before any Get, leaving two recorded Gets.
    EXPECT_NE(Run({"describe"}).err, nullptr);
    EXPECT_EQ(fake->executionGets.size(), 2u);
}

// --- The titled sections on a styled printer ---------------------------------------------------

class ExecutionSectionsTest : public ::testing::Test {
protected:
    // Colour is forced on so styled and plain text differ; TearDown restores the previous global
    // setting for later tests.
    void SetUp() override {
        colorWas_ = printer::ColorEnabled();
        printer::SetColorEnabled(true);
    }
    void TearDown() override { printer::SetColorEnabled(colorWas_); }

    // What follows EXECUTION DETAILS for these status and observed-state details.
    std::string After(const types::StringMap& status, const types::StringMap& observed = {}) {
        types::Execution e = SampleExecution();
        e.Status.Details = status;
        e.Status.ObservedState.Details = observed;
        outstream::StringWriter out;
        ExecutionPrinter p(out, "table", false, false, false, false);
        Err err = printExecutionDetails(out, p, e);
        EXPECT_EQ(err, nullptr) << errors::Text(err);
        std::string text = out.str();
        const std::string last = "Updated       = 2025-03-03T12:00:00Z\n";
        auto at = text.find(last);
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? text : text.substr(at + last.size());
    }

    printer::Styler s{false, false};
    bool colorWas_ = false;
};

TEST_F(ExecutionSectionsTest, ErrorViewRowsInOrderWithTheirStyles) {
    const std::string heading = "\n" + s.RedBold("ERROR DETAILS") + "\n-------------\n";
    // Guards that styling really changes the text, otherwise the styled expectations below would
    // not tell styled output from plain.
    ASSERT_NE(s.RedBold("ERROR DETAILS"), "ERROR DETAILS");
    struct Case {
        std::string name;
        types::StringMap status;
        std::string want;
    };
    // Expected order is fixed: code, error, summary, hint, component, stage, pipeline, failure
    // type, raw error, then health_ rows sorted by key with the prefix turned into "Health" and
    // underscores into spaces; health_secret_* keys and empty values are dropped, and
    // "translated_error" wins over "error".
    const std::vector<Case> cases = {
        {"every row, health rows sorted, secret health and empty values left out",
         {{"is_error", "true"},
          {"raw_error", "dial tcp: refused"},
          {"failure_type", "transient"},
          {"pipeline_id", "p-1"},
          {"stage", "input"},
          {"component", "mqtt"},
          {"hint", "check the broker"},
          {"message", "input failed"},
          {"error", "untranslated"},
          {"translated_error", "broker unreachable"},
          {"error_code", "E42"},
          {"health_probe", "failing"},
          {"health_disk_free_space", "2%"},
          {"health_secret_db", "bad"},
          {"health_idle", ""}},
         heading + "Error Code             = " + s.Error("E42") +
             "\n"
             "Error                  = broker unreachable\n"
             "Summary                = input failed\n"
             "Hint                   = " +
             s.GreenBold("check the broker") +
             "\n"
             "Component              = mqtt\n"
             "Stage                  = input\n"
             "Pipeline ID            = p-1\n"
             "Failure Type           = transient\n"
             "Raw Error              = " +
             s.Muted("dial tcp: refused") +
             "\n"
             "Health disk free space = 2%\n"
             "Health probe           = failing\n"},
        {"an empty first key falls through to the next",
         {{"is_error", "true"}, {"translated_error", ""}, {"error", "boom"}},
         heading + "Error = boom\n"},
        {"is_error alone: the heading only", {{"is_error", "true"}}, heading},
    };
    for (const auto& c : cases) {
        // Each case also gives an observed exit_code, which never appears: the error view replaces
        // STATE DETAILS.
        EXPECT_EQ(After(c.status, {{"exit_code", "1"}}), c.want) << c.name;
    }
}

TEST_F(ExecutionSectionsTest, OnlyExactlyTrueSelectsTheErrorView) {
    const std::string state = "\nSTATE DETAILS\n-------------\nexit_code = 1\n";
    // Only the exact string "true" selects the error view; "True", "1", "yes" and an empty value
    // fall back to STATE DETAILS.
    for (const char* value : {"True", "1", "yes", ""}) {
        EXPECT_EQ(After({{"is_error", value}, {"error", "x"}}, {{"exit_code", "1"}}), state)
            << value;
    }
    // With no observed details either, nothing follows the Updated line, so an empty STATE DETAILS
    // section is left out entirely.
    EXPECT_EQ(After({{"is_error", "yes"}}), "");
}

TEST_F(ExecutionSectionsTest, SecretHealthLines) {
    const std::string heading = "\nSECRETS HEALTH\n--------------\n";
    struct Case {
        std::string name;
        types::StringMap status;
        std::string want;
    };
    // Secrets are named from "secret_<name>_status" keys and printed sorted (api before db).
    // "healthy" gets the success style, the status "refresh-failing" and the failure count get the
    // error style, and the hash is muted. last_error is quoted with its quote marks and newline
    // escaped, and empty facts such as api's last_error are omitted. Facts are joined by two
    // spaces.
    const std::vector<Case> cases = {
        {"api before db, every fact, the error quoted",
         {{"secret_db_status", "refresh-failing"},
          {"secret_db_consecutive_failures", "3"},
          {"secret_db_last_error", "auth \"vault\" denied\n"},
          {"secret_db_last_refresh", "2025-03-03T11:00:00Z"},
          {"secret_db_next_refresh", "2025-03-03T12:30:00Z"},
          {"secret_db_value_hash", "ab12"},
          {"secret_api_status", "healthy"},
          {"secret_api_last_error", ""}},
         heading + "api = " + s.Success("healthy") + "\ndb = " + s.Error("refresh-failing") + "  " +
             s.Error("failures=3") +
             "  error=\"auth \\\"vault\\\" denied\\n\"  last_refresh=2025-03-03T11:00:00Z  "
             "next_refresh=2025-03-03T12:30:00Z  " +
             s.Muted("hash=ab12") + "\n"},
        {"another status word as it is",
         {{"secret_tls_status", "rotating"}},
         heading + "tls = rotating\n"},
        {"only an empty status: the heading without a line", {{"secret_db_status", ""}}, heading},
        {"touching or shared affixes name no secret",
         {{"secret_status", "healthy"}, {"secret__status", "healthy"}},
         ""},
    };
    // An empty status still names a secret, giving the heading with no line; "secret_status" and
    // "secret__status" name none, so the section vanishes.
    for (const auto& c : cases) EXPECT_EQ(After(c.status), c.want) << c.name;

    // The error view keeps the secrets.
    EXPECT_EQ(After({{"is_error", "true"}, {"secret_x_status", "healthy"}}),
              "\n" + s.RedBold("ERROR DETAILS") + "\n-------------\n" + heading +
                  "x = " + s.Success("healthy") + "\n");
}

TEST(ExtractSecretNames, NamesBetweenTheAffixes) {
    // Only the key matters, not the value: "secret_b_status" with an empty value still yields "b".
    // Only the outer affixes are stripped, so "secret_db_status_status" gives "db_status" and
    // "secret___status" gives "_". Keys with another prefix or the suffix "_state" are ignored,
    // and "a" appears once despite two keys.
    EXPECT_THAT(extractSecretNames({{"secret_b_status", ""},
                                    {"secret_a_status", "healthy"},
                                    {"secret_a_last_error", "x"},
                                    {"secret_db_status_status", "healthy"},
                                    {"secret___status", "healthy"},
                                    {"secret_status", "healthy"},
                                    {"secret__status", "healthy"},
                                    {"health_secret_c_status", "healthy"},
                                    {"secret_c_state", "healthy"}}),
                ElementsAre("_", "a", "b", "db_status"));
    EXPECT_THAT(extractSecretNames({}), IsEmpty());
}

TEST(PrintExecutionDetails, ConditionalPairsAndZeroTimes) {
    types::Execution full = SampleExecution();
    // The full record sets each optional field: rollout wave, stable time (whose .5 fraction is
    // dropped when printed), evaluation ID and a desired-state message.
    full.RolloutWave = 2;
    full.EvalID = "ev-0001";
    full.Status.StableAt = At("2025-03-02T10:30:00.5Z");
    full.Status.DesiredState.Message = "stop requested";
    types::Execution observedMessage = full;
    observedMessage.Status.ObservedState.Message = "input refused";
    struct Case {
        std::string name;
        types::Execution e;
        std::string want;
    };
    // The zero record omits the ID, job, node, namespace and state lines, yet still prints version
    // and revision as 0 and both times as year-1 UTC.
    const std::vector<Case> cases = {
        {"every conditional pair, the desired message in place of an empty observed one", full,
         "EXECUTION DETAILS\n"
         "=================\n"
         "ID             = e-00000001-0000-4000-8000-000000000001\n"
         "Job ID         = j-1a2b3c4d-0000-4000-8000-000000000001\n"
         "Job Version    = 3\n"
         "Node ID        = n-a1b2c3d4-0000-4000-8000-00000000000a\n"
         "Namespace      = prod\n"
         "Desired State  = running\n"
         "Current State  = failed\n"
         "Revision       = 7\n"
         "Created        = 2025-03-01T09:00:00+02:00\n"
         "Updated        = 2025-03-03T12:00:00Z\n"
         "Rollout Wave   = 2\n"
         "Stable At      = 2025-03-02T10:30:00Z\n"
         "Evaluation ID  = ev-0001\n"
         "Status Message = stop requested\n"},
        {"the observed message wins", observedMessage, "Status Message = input refused\n"},
        {"a zero record: zeros and zero times, nothing conditional", types::Execution{},
         "EXECUTION DETAILS\n"
         "=================\n"
         "Job Version   = 0\n"
         "Revision      = 0\n"
         "Created       = 0001-01-01T00:00:00Z\n"
         "Updated       = 0001-01-01T00:00:00Z\n"},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        ExecutionPrinter p(out, "table", true, false, false, false);
        ASSERT_EQ(printExecutionDetails(out, p, c.e), nullptr) << c.name;
        // Cases whose expectation starts with the heading are compared whole; the rest are checked
        // as a substring.
        if (c.want.starts_with("EXECUTION")) {
            EXPECT_EQ(out.str(), c.want) << c.name;
        } else {
            EXPECT_THAT(out.str(), HasSubstr(c.want)) << c.name;
        }
    }
}

}  // namespace
}  // namespace zelkora::commands::execution
