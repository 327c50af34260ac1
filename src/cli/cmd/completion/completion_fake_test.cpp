// Argument completion through a real client against the end-to-end suite's fake orchestrator
// serving its sample world: the entries built from real answers, the exact query sent, and
// the silent give-up when the orchestrator does not answer in time.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cmd/completion/completion.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "client/client.hpp"
#include "client/testdata/fake_orchestrator.hpp"
#include "lib/codec/codec.hpp"
#include "lib/net/net.hpp"

namespace zelkora::completion {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using CompleteFn = command::Completions (*)(command::Command&, const std::vector<std::string>&,
                                            std::string_view);

constexpr const char* kJob1 = "j-1a2b3c4d-0000-4000-8000-000000000001";
constexpr const char* kJob2 = "j-5e6f7a8b-0000-4000-8000-000000000002";
constexpr const char* kJob3 = "j-9c0d1e2f-0000-4000-8000-000000000003";
constexpr const char* kLyon = "n-e5f6a7b8-0000-4000-8000-00000000000b";
constexpr const char* kOslo = "n-c9d0e1f2-0000-4000-8000-00000000000c";
constexpr const char* kExec4 = "e-00000004-0000-4000-8000-000000000004";
constexpr const char* kExec5 = "e-00000005-0000-4000-8000-000000000005";

std::string S(const char* a, const char* rest) {
    return std::string(a) + rest;
}

class CompletionAgainstFake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new client::testing::FakeOrchestrator();
        ASSERT_EQ(fake_->Start(/*sample=*/true), "");
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(fake_, nullptr);
        http::Config cfg;
        cfg.BaseURL = fake_->URL();
        cfg.DisableClientMetrics = true;
        auto c = client::New(cfg);
        ASSERT_TRUE(c.has_value()) << errors::Text(c.error());
        std::shared_ptr<client::Client> shared = std::move(*c);
        cmd.Flags().StringVar(nullptr, "namespace", "n", "", "Job namespace");
        cmd.SetContext(utils::WithClient(context::Context::Background(), shared));
    }

    // The requests the fake recorded so far (the sample world is never reset, so cases look
    // at what was added since they started).
    static std::vector<client::testing::Recorded> Received() {
        auto r = fake_->Requests();
        EXPECT_TRUE(r.has_value()) << errors::Text(r.error());
        return r ? *r : std::vector<client::testing::Recorded>{};
    }

    // A route for GET `path` that answers once, after `seconds`, with one item: entries would
    // show that the call waited for it. The driver's scripted answers carry no delay, so the
    // route goes straight to the control API.
    static Err ScriptSlow(const std::string& path, double seconds) {
        codec::Node spec = codec::Node::Object();
        spec.add("method", codec::Node::String("GET"));
        spec.add("path", codec::Node::String(path));
        spec.add("status", codec::Node::Int(200));
        spec.add("raw",
                 codec::Node::String(R"({"items":[{"id":"x-slow","spec":{"name":"slow"}}]})"));
        spec.add("delay", codec::Node::Float(seconds));
        spec.add("times", codec::Node::Int(1));
        spec.add("first", codec::Node::Bool(true));
        auto text = codec::WriteJSON(spec);
        if (!text) return text.error();
        auto url = net::Url::Parse(fake_->URL() + "/__fake/routes");
        if (!url) return url.error();
        net::Request req;
        req.method = "POST";
        req.url = *url;
        req.body = *text;
        req.headers.Set("Content-Type", "application/json");
        net::Transport transport;
        auto resp = transport.RoundTrip(context::Context::Background(), req);
        if (!resp) return resp.error();
        if (resp->status != 201) return errors::Plainf("scripting a route: {}", resp->status);
        return nullptr;
    }

    static client::testing::FakeOrchestrator* fake_;
    command::Command cmd{"describe"};
};

client::testing::FakeOrchestrator* CompletionAgainstFake::fake_ = nullptr;

TEST_F(CompletionAgainstFake, EntriesAndQueryOfTheFirstArgument) {
    struct Case {
        std::string name;
        CompleteFn fn;
        std::string ns;  // --namespace; empty: not given
        std::string typed;
        std::vector<std::string> entries;
        std::string path;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"job by name",
         &CompleteJobIDsOrNames,
         "",
         "log",
         {S(kJob1, "\tlog-processor (running)"), S("log-processor\t", kJob1) + " (running)"},
         "/api/v1/jobs",
         "limit=50&prefix=log"},
        {"job by ID",
         &CompleteJobIDsOrNames,
         "",
         "j-5e",
         {S(kJob2, "\tsensor-ingest (degraded)"), S("sensor-ingest\t", kJob2) + " (degraded)"},
         "/api/v1/jobs",
         "limit=50&prefix=j-5e"},
        {"job in the namespace of the flag",
         &CompleteJobIDsOrNames,
         "ops",
         "j-",
         {S(kJob3, "\tdisk-report (completed)"), S("disk-report\t", kJob3) + " (completed)"},
         "/api/v1/jobs",
         "limit=50&namespace=ops&prefix=j-"},
        {"job of another namespace is not offered",
         &CompleteJobIDsOrNames,
         "ops",
         "log",
         {},
         "/api/v1/jobs",
         "limit=50&namespace=ops&prefix=log"},
        {"node by name",
         &CompleteNodeIDsOrNames,
         "",
         "edge-o",
         {S(kOslo, "\tedge-oslo-1 (disconnected)"), S("edge-oslo-1\t", kOslo) + " (disconnected)"},
         "/api/v1/nodes",
         "limit=50&prefix=edge-o"},
        {"node by ID",
         &CompleteNodeIDsOrNames,
         "",
         "n-e5",
         {S(kLyon, "\tedge-lyon-1 (connected)"), S("edge-lyon-1\t", kLyon) + " (connected)"},
         "/api/v1/nodes",
         "limit=50&prefix=n-e5"},
        // The execution list always sends its job version, 0 included.
        {"execution by ID",
         &CompleteExecutionIDs,
         "",
         "e-00000004",
         {S(kExec4, "\t(failed)")},
         "/api/v1/executions",
         "job_version=0&limit=50&prefix=e-00000004"},
        {"execution in the namespace of the flag",
         &CompleteExecutionIDs,
         "ops",
         "e-",
         {S(kExec5, "\t(completed)")},
         "/api/v1/executions",
         "job_version=0&limit=50&namespace=ops&prefix=e-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command::Command run("describe");
        run.Flags().StringVar(nullptr, "namespace", "n", "", "Job namespace");
        run.SetContext(cmd.Context());
        if (!c.ns.empty()) {
            ASSERT_TRUE(run.ParseFlags({"--namespace", c.ns}, false).has_value());
        }
        const size_t before = Received().size();

        auto got = c.fn(run, {}, c.typed);
        EXPECT_THAT(got.entries, ElementsAreArray(c.entries));
        EXPECT_EQ(got.directive, command::Directive::NoFileComp);

        auto received = Received();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().method, "GET");
        EXPECT_EQ(received.back().path, c.path);
        EXPECT_EQ(received.back().query, c.query);
    }
}

TEST_F(CompletionAgainstFake, NothingForASecondArgumentAndNoRequest) {
    const size_t before = Received().size();
    for (CompleteFn fn : {&CompleteJobIDsOrNames, &CompleteNodeIDsOrNames, &CompleteExecutionIDs}) {
        auto got = fn(cmd, {"log-processor"}, "e");
        EXPECT_THAT(got.entries, IsEmpty());
        EXPECT_EQ(got.directive, command::Directive::NoFileComp);
    }
    EXPECT_EQ(Received().size(), before);
}

// The orchestrator takes longer than the 3-second query bound: the call gives up with no
// entries instead of waiting for the answer. The bound on the wait is loose on purpose.
TEST_F(CompletionAgainstFake, NothingWhenTheOrchestratorDoesNotAnswer) {
    struct Case {
        CompleteFn fn;
        std::string path;
    };
    const std::vector<Case> cases = {
        {&CompleteJobIDsOrNames, "/api/v1/jobs"},
        {&CompleteNodeIDsOrNames, "/api/v1/nodes"},
        {&CompleteExecutionIDs, "/api/v1/executions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(ScriptSlow(c.path, 20.0), nullptr);
        const size_t before = Received().size();

        auto start = std::chrono::steady_clock::now();
        auto got = c.fn(cmd, {}, "");
        auto waited = std::chrono::steady_clock::now() - start;

        EXPECT_THAT(got.entries, IsEmpty());
        EXPECT_EQ(got.directive, command::Directive::NoFileComp);
        EXPECT_LT(waited, std::chrono::seconds(10));
        // It did ask: the empty answer is the give-up, not a request never sent.
        auto received = Received();
        ASSERT_GE(received.size(), before + 1);
        EXPECT_EQ(received[before].path, c.path);
    }
}

}  // namespace
}  // namespace zelkora::completion
