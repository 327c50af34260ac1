// The live streams of the client against the end-to-end suite's fake orchestrator: what the
// metric streams and the live-log handshake send, and how refusals and failures read.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/client.hpp"
#include "client/testdata/fake_orchestrator.hpp"
#include "lib/net/testutil_test.hpp"

// Scripts are written with designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelkora::client {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using testing::FakeOrchestrator;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Recorded;
using testing::WebSocketScript;
namespace fs = std::filesystem;

// One background context, built on the first call and reused by every test that does not need
// cancellation, so each stream opens under the same never-cancelled context.
const context::Context& Ctx() {
    static const context::Context ctx = context::Context::Background();
    return ctx;
}

// What the process writes to standard output while it lives (the verbose dumps go there).
class StdoutCapture {
public:
    // Works on file descriptor 1 rather than on std::cout, so writes from any code path land in
    // the file. stdout is flushed first so text buffered before the capture does not leak into it,
    // mkstemp rewrites tmpl with the unique name, and dup2 points descriptor 1 at that file.
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = dup(1);
        char tmpl[] = "/tmp/zelkora-stdout-XXXXXX";
        fd_ = mkstemp(tmpl);
        path_ = tmpl;
        dup2(fd_, 1);
    }
    ~StdoutCapture() { Restore(); }
    // Only the first call does the work: it flushes so buffered output reaches the file and not
    // the terminal, restores descriptor 1, reads and deletes the file, and sets saved_ to -1.
    // Later calls, including the destructor's, just return the cached text.
    std::string Restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            close(fd_);
            saved_ = -1;
            std::ifstream f(path_);
            std::stringstream s;
            s << f.rdbuf();
            text_ = s.str();
            fs::remove(path_);
        }
        return text_;
    }

private:
    int saved_ = -1, fd_ = -1;
    std::string path_, text_;
};

// Digs the coded error out of the chain. When there is none it records a non-fatal failure and
// returns an empty Error, so callers can still dereference the result and their field comparisons
// fail on their own.
std::shared_ptr<const errors::Error> Coded(const Err& e) {
    auto c = errors::FindCoded(e);
    EXPECT_NE(c, nullptr) << errors::Text(e);
    return c ? c : std::make_shared<errors::Error>();
}

// One fake orchestrator process serves the whole suite and is started once. Each test's SetUp
// resets its routes and recorded requests, so no case sees another's scripts or requests.
class Streams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new FakeOrchestrator();
        ASSERT_EQ(fake_->Start(), "");
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(fake_, nullptr);
        ASSERT_EQ(fake_->Reset(), nullptr);
    }

    // DisableProxy keeps requests to the loopback fake from going through a proxy taken from the
    // environment. A failed New records a test failure and yields nullptr.
    static std::unique_ptr<Client> Make(const std::string& base,
                                        std::shared_ptr<http::CredentialsProvider> creds = {},
                                        std::map<std::string, std::string> headers = {},
                                        bool debug = false) {
        http::Config cfg;
        cfg.BaseURL = base;
        cfg.Credentials = std::move(creds);
        cfg.Headers = std::move(headers);
        cfg.Debug = debug;
        cfg.DisableProxy = true;
        auto c = New(cfg);
        EXPECT_TRUE(c) << errors::Text(c.error());
        return c ? std::move(*c) : nullptr;
    }

    // Every metric stream answers one event and ends.
    static void AnswerStreams(const std::string& data = "data: ok\n\n") {
        ASSERT_EQ(fake_->SSE({.path = ".*/stream", .pieces = {{data}}, .regex = true}), nullptr);
    }

    // If the control call fails, a failure is recorded and an empty list comes back, so the
    // callers' size checks fail instead of crashing.
    static std::vector<Recorded> Received() {
        auto r = fake_->Requests();
        EXPECT_TRUE(r) << errors::Text(r.error());
        return r ? *r : std::vector<Recorded>{};
    }

    // Opens the resource stream of node "n1", the path the refusal cases script. The result is
    // nullptr exactly when the stream opened.
    static Err OpenError(const Client& c) {
        auto s = c.StreamNodeResourceMetrics(Ctx(), "n1");
        return s ? nullptr : s.error();
    }

    // Declared inline, so the static member needs no out-of-class definition; the suite hooks
    // create and delete it.
    static inline FakeOrchestrator* fake_ = nullptr;
};

// --- Metric streams -------------------------------------------------------------------------

TEST_F(Streams, EveryIDStaysOneSegmentOfTheStreamPath) {
    AnswerStreams();
    // base is appended to the fake's URL, and path is the raw path the fake must record. For
    // example, "n/1" becomes "n%2F1" so it stays one segment, "." and ".." become %2E escapes so
    // no normalisation collapses them, an empty ID leaves "//", and the base "/prefix/./x/../"
    // reduces to "/prefix".
    struct Case {
        std::string base, node, pipeline;  // pipeline "-": the resource stream
        std::string path;
    } cases[] = {
        {"", "n1", "p1", "/api/v1/nodes/n1/pipelines/p1/metrics/stream"},
        {"", "n/1", "p?x#y", "/api/v1/nodes/n%2F1/pipelines/p%3Fx%23y/metrics/stream"},
        {"", "50%", "a b", "/api/v1/nodes/50%25/pipelines/a%20b/metrics/stream"},
        {"", "..", ".", "/api/v1/nodes/%2E%2E/pipelines/%2E/metrics/stream"},
        {"", "", "p1", "/api/v1/nodes//pipelines/p1/metrics/stream"},
        {"", "n 1", "-", "/api/v1/nodes/n%201/resource/metrics/stream"},
        {"", "", "-", "/api/v1/nodes//resource/metrics/stream"},
        {"/prefix/./x/../", "n1", "-", "/prefix/api/v1/nodes/n1/resource/metrics/stream"},
    };
    for (const auto& c : cases) {
        // Each case resets so the fake holds only this case's request, which makes the check that
        // exactly one request arrived meaningful.
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerStreams();
        auto client = Make(fake_->URL() + c.base);
        auto s = c.pipeline == "-" ? client->StreamNodeResourceMetrics(Ctx(), c.node)
                                   : client->StreamPipelineMetrics(Ctx(), c.node, c.pipeline);
        ASSERT_TRUE(s) << c.path << ": " << errors::Text(s.error());
        // Reading one event proves the request hit the scripted route and that the SSE framing was
        // parsed.
        auto ev = (*s)->Next();
        ASSERT_TRUE(ev) << c.path << ": " << errors::Text(ev.error());
        EXPECT_EQ(ev->Data, "ok");
        auto seen = Received();
        ASSERT_EQ(seen.size(), 1u) << c.path;
        EXPECT_EQ(seen[0].path, c.path);
    }
}

// The configured Accept of "text/plain" must be replaced by text/event-stream, while X-Team passes
// through unchanged. Header() returns "" both for a missing header and for an empty one, so the
// expected "" accepts either for the empty token and the missing provider.
TEST_F(Streams, HeadersAreCommonOnesAcceptAndBearer) {
    struct Case {
        std::string name;
        std::shared_ptr<http::CredentialsProvider> creds;
        std::string authorization;
    } cases[] = {
        {"token", http::StaticCredentials("tok"), "Bearer tok"},
        {"empty token", http::StaticCredentials(""), ""},
        {"no provider", nullptr, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        AnswerStreams();
        auto client = Make(fake_->URL(), c.creds, {{"X-Team", "edge"}, {"Accept", "text/plain"}});
        auto s = client->StreamPipelineMetrics(Ctx(), "n1", "p1");
        ASSERT_TRUE(s) << c.name << ": " << errors::Text(s.error());
        auto seen = Received();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Header("Accept"), "text/event-stream") << c.name;
        EXPECT_EQ(seen[0].Header("X-Team"), "edge") << c.name;
        EXPECT_EQ(seen[0].Header("Authorization"), c.authorization) << c.name;
        EXPECT_FALSE(seen[0].headers.contains("X-Request-Id")) << c.name;
        EXPECT_FALSE(seen[0].headers.contains("User-Agent")) << c.name;
    }
}

TEST_F(Streams, RefusalsReadAsTheirStatusOrTheOrchestratorsError) {
    // A FORBIDDEN body whose message is 70000 bytes long. Its case expects the code to be kept but
    // the message to fall back to the status text.
    std::string big = R"({"code":"FORBIDDEN","message":")" + std::string(70000, 'x') + R"("})";
    struct Case {
        int status;
        std::string body;
        std::map<std::string, std::string> headers;
        std::string message, code;
        int http_status;
    } cases[] = {
        {302,
         "",
         {{"Location", "/api/v1/nodes/n2/resource/metrics/stream"}},
         "metrics stream failed with status 302: Found",
         "UNKNOWN_ERROR",
         302},
        {404,
         "<html>gone</html>",
         {{"Content-Type", "text/html"}},
         "metrics stream failed with status 404: Not Found",
         "NOT_FOUND",
         404},
        {403,
         R"({"code":"FORBIDDEN","message":"no access","hint":"ask"})",
         {},
         "no access",
         "FORBIDDEN",
         403},
        {400,
         R"({"code":"NODE_NOT_FOUND","message":"gone","httpStatus":410})",
         {},
         "gone",
         "NODE_NOT_FOUND",
         410},
        {204, "", {}, "metrics stream failed with status 204: No Content", "UNKNOWN_ERROR", 204},
        {201, "", {}, "metrics stream failed with status 201: Created", "UNKNOWN_ERROR", 201},
        {502,
         R"({"message":"no code"})",
         {},
         "metrics stream failed with status 502: Bad Gateway",
         "UNKNOWN_ERROR",
         502},
        {403, big, {}, "metrics stream failed with status 403: Forbidden", "FORBIDDEN", 403},
    };
    // Each case expects that the 302 is not followed, that any 2xx other than 200 is a refusal,
    // that a JSON body's code and message are used only when a code is present, and that the
    // body's httpStatus (410) overrides the real status (400).
    auto client = Make(fake_->URL());
    for (const auto& c : cases) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        // Script adds its route with "first", so the refusal wins over this catch-all for the n1
        // path. The catch-all still serves the redirect target n2, so a followed redirect would
        // show up as a second request.
        AnswerStreams();  // where the redirect would lead
        ASSERT_EQ(fake_->Script({.path = "/api/v1/nodes/n1/resource/metrics/stream",
                                 .status = c.status,
                                 .body = c.body,
                                 .headers = c.headers}),
                  nullptr);
        Err err = OpenError(*client);
        ASSERT_NE(err, nullptr) << c.status;
        auto e = Coded(err);
        EXPECT_EQ(e->Message, c.message) << c.status;
        EXPECT_EQ(e->Code.String(), c.code) << c.status;
        EXPECT_EQ(e->HTTPStatus, c.http_status) << c.status;
        EXPECT_EQ(Received().size(), 1u) << c.status;  // nothing followed, nothing retried
    }
}

TEST_F(Streams, FailuresBeforeAnAnswer) {
    // The case expects nothing to listen on this loopback port, so the dial is refused. That
    // transport failure carries UNKNOWN_ERROR with HTTPStatus 500.
    std::string refused_host = "127.0.0.1:" + std::to_string(net::testing::FreePort());
    auto refused = OpenError(*Make("http://" + refused_host));
    EXPECT_EQ(errors::Text(refused), "failed to open metrics stream: dial tcp " + refused_host +
                                         ": connect: connection refused");
    EXPECT_EQ(Coded(refused)->Code.String(), "UNKNOWN_ERROR");
    EXPECT_EQ(Coded(refused)->HTTPStatus, 500);

    auto bad = OpenError(*Make("http://h:x"));
    EXPECT_EQ(errors::Text(bad),
              "invalid client base URL: parse \"http://h:x\": invalid port \":x\" after host");
    EXPECT_EQ(Coded(bad)->Code.String(), "UNKNOWN_ERROR");

    // This provider fails with its own code and hint. The test expects both to survive wrapping,
    // and expects the text to read "log stream" as written even though a metric stream is being
    // opened.
    auto sealed = std::make_shared<http::CredentialsProviderFunc>(
        [](const context::Context&) -> Result<http::Credentials> {
            return Fail(errors::New("vault sealed")
                            ->WithCode(errors::code::Unauthorized)
                            ->WithHint("unseal it"));
        });
    auto failed = OpenError(*Make(fake_->URL(), sealed));
    EXPECT_EQ(errors::Text(failed), "failed to retrieve credentials for log stream: vault sealed");
    EXPECT_EQ(Coded(failed)->Code.String(), "UNAUTHORIZED");
    EXPECT_EQ(Coded(failed)->Hint, "unseal it");
    // A credentials failure ends the call before any request reaches the fake.
    EXPECT_TRUE(Received().empty());

    auto cancelled = Ctx().WithCancel();
    cancelled.Cancel();
    // A context cancelled before the call fails the opening without sending anything.
    auto s = Make(fake_->URL())->StreamNodeResourceMetrics(cancelled, "n1");
    ASSERT_FALSE(s);
    EXPECT_EQ(errors::Text(s.error()), "failed to open metrics stream: context canceled");
    EXPECT_TRUE(Received().empty());
}

TEST_F(Streams, VerboseDumpMasksTheTokenAndShowsBodyBytesAsTheyArrive) {
    // A silence of 10 seconds keeps the stream open after the first event, so the dump cannot come
    // from the end of the stream.
    ASSERT_EQ(fake_->SSE({.path = "/api/v1/nodes/n1/resource/metrics/stream",
                          .pieces = {{"event: sample\ndata: {\"cpu\":1}\n\n"}},
                          .end = "silence",
                          .silence = 10}),
              nullptr);
    StdoutCapture capture;
    auto client = Make(fake_->URL(), http::StaticCredentials("s3cr3t"), {}, true);
    auto s = client->StreamNodeResourceMetrics(Ctx(), "n1");
    ASSERT_TRUE(s) << errors::Text(s.error());
    auto ev = (*s)->Next();
    ASSERT_TRUE(ev);
    // The stream is still open: what was dumped arrived with the first event.
    std::string dump = capture.Restore();
    (*s)->Close();
    EXPECT_THAT(dump, HasSubstr("GET /api/v1/nodes/n1/resource/metrics/stream HTTP/1.1\r\n"));
    EXPECT_THAT(dump, HasSubstr("\r\nAuthorization: Bearer ***\r\n"));
    EXPECT_THAT(dump, HasSubstr("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(dump, HasSubstr("event: sample\ndata: {\"cpu\":1}\n\n"));
    EXPECT_THAT(dump, Not(HasSubstr("s3cr3t")));
}

// The one slow test: the client's own idle time-out of 20 seconds.
TEST_F(Streams, SilenceEndsTheStreamAfterTheIdleTimeout) {
    // 40 seconds of silence outlasts the client's 20-second idle limit, so the client, not the
    // fake, ends the stream.
    ASSERT_EQ(fake_->SSE({.path = "/api/v1/nodes/n1/resource/metrics/stream",
                          .pieces = {{"data: a\n\n"}},
                          .end = "silence",
                          .silence = 40}),
              nullptr);
    auto s = Make(fake_->URL())->StreamNodeResourceMetrics(Ctx(), "n1");
    ASSERT_TRUE(s) << errors::Text(s.error());
    ASSERT_TRUE((*s)->Next());
    // Only the second Next is timed. The 19s lower bound leaves a second of slack for clock and
    // scheduling differences.
    auto started = std::chrono::steady_clock::now();
    auto quiet = (*s)->Next();
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(quiet);
    EXPECT_EQ(errors::Text(quiet.error()), "idle timeout: no data received for 20s");
    EXPECT_GE(waited, 19s);
}

// --- Live logs ------------------------------------------------------------------------------

TEST_F(Streams, LogsURL) {
    // The cases expect http and https to become ws and wss and the base path (/base, /prefix) to
    // be dropped. The base query is kept and merged with node_id and query, and the keys come out
    // sorted (a, node_id, query, z). The base's node_id and query are replaced when new values are
    // given and kept when they are empty. Query values encode a space as '+', while the path
    // segment encodes it as %20.
    struct Case {
        std::string base, job, node, query;
        std::string url;  // empty: fails with `error`
        std::string error, code;
    } cases[] = {
        {"http://localhost:9010", "j1", "", "", "ws://localhost:9010/api/v1/jobs/j1/logs"},
        {"https://127.0.0.1:9010/base?x=1", "j1", "n1", "",
         "wss://127.0.0.1:9010/api/v1/jobs/j1/logs?node_id=n1&x=1"},
        {"https://127.0.0.1:9010/prefix", "log-processor", "node-1", "",
         "wss://127.0.0.1:9010/api/v1/jobs/log-processor/logs?node_id=node-1"},
        {"ws://h:1/p", "j", "", "", "ws://h:1/api/v1/jobs/j/logs"},
        {"wss://h:1", "j", "", "", "wss://h:1/api/v1/jobs/j/logs"},
        {"http://h:1?z=1&node_id=old&query=q0&a=2", "a/b c?#%", "n 2", "level = error",
         "ws://h:1/api/v1/jobs/a%2Fb%20c%3F%23%25/logs?a=2&node_id=n+2&query=level+%3D+error&z=1"},
        {"http://h:1?node_id=kept", "j", "", "", "ws://h:1/api/v1/jobs/j/logs?node_id=kept"},
        {"ftp://h:1", "j", "", "", "", "unsupported scheme for live logs: ftp", "INTERNAL_ERROR"},
        {"http://h:x", "j", "", "", "",
         "invalid client base URL: parse \"http://h:x\": invalid port \":x\" after host",
         "UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        auto url = Make(c.base)->logsURL(c.job, c.node, c.query);
        if (c.url.empty()) {
            ASSERT_FALSE(url) << c.base;
            EXPECT_EQ(errors::Text(url.error()), c.error);
            EXPECT_EQ(Coded(url.error())->Code.String(), c.code);
            continue;
        }
        ASSERT_TRUE(url) << c.base << ": " << errors::Text(url.error());
        EXPECT_EQ(*url, c.url) << c.base;
    }
    // An unsupported scheme is blamed on the Internal component, and its code is INTERNAL_ERROR,
    // unlike a bad URL's UNKNOWN_ERROR.
    EXPECT_EQ(Coded(Make("ftp://h")->logsURL("j", "", "").error())->Component, "Internal");
}

TEST_F(Streams, EmptyJobIDAsksForNoCredentials) {
    // The counter is atomic because the provider could be called from another thread.
    std::atomic<int> asked = 0;
    auto counting = std::make_shared<http::CredentialsProviderFunc>(
        [&](const context::Context&) -> Result<http::Credentials> {
            ++asked;
            return http::Credentials{"tok", {}};
        });
    // The ftp base would fail on its own, so getting the job-ID error proves the empty ID is
    // checked first. The counter staying 0 shows the provider was never asked.
    auto ws = Make("ftp://not-even-valid", counting)->Logs(Ctx(), "", {});
    ASSERT_FALSE(ws);
    EXPECT_EQ(errors::Text(ws.error()), "job ID is required to stream logs");
    EXPECT_EQ(Coded(ws.error())->Code.String(), "BAD_REQUEST");
    EXPECT_EQ(asked, 0);
}

TEST_F(Streams, LogsHandshakeAndFrames) {
    for (bool with_token : {true, false}) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        // The job "j/1" must arrive as "j%2F1". The script sends a text frame, a two-byte binary
        // frame (built with an explicit length so the NUL is kept) and a 3<<20 = 3145728-byte text
        // frame after 0.05s. With "await", the fake waits for the client's close frame and answers
        // it.
        ASSERT_EQ(fake_->WebSocket({.path = "/api/v1/jobs/j%2F1/logs",
                                    .frames = {{.text = "first"},
                                               {.text = std::string("\0\1", 2), .binary = true},
                                               {.large = 3 << 20, .pause = 0.05}},
                                    .end = "await"}),
                  nullptr);
        StdoutCapture capture;
        auto client = Make(fake_->URL() + "/prefix?x=1",
                           with_token ? http::StaticCredentials("tok") : nullptr, {}, true);
        // Debug is on, so the empty capture checked below shows that the handshake is not dumped
        // even in verbose mode.
        auto ws = client->Logs(Ctx(), "j/1", {.NodeID = "n1"});
        ASSERT_TRUE(ws) << errors::Text(ws.error());
        auto first = (*ws)->Read();
        ASSERT_TRUE(first) << errors::Text(first.error());
        EXPECT_EQ(first->data, "first");
        EXPECT_FALSE(first->binary);
        auto binary = (*ws)->Read();
        ASSERT_TRUE(binary);
        EXPECT_TRUE(binary->binary);
        EXPECT_EQ(binary->data, std::string("\0\1", 2));
        auto large = (*ws)->Read();
        ASSERT_TRUE(large);
        EXPECT_EQ(large->data.size(), 3u << 20);
        // The close frame sent here with code 1000 is what CloseCode later polls for, for up to
        // its default five seconds.
        EXPECT_TRUE((*ws)->WriteClose(1000));
        (*ws)->Close();
        EXPECT_EQ(capture.Restore(), "");  // the handshake is never dumped

        EXPECT_EQ(fake_->CloseCode("/api/v1/jobs/j%2F1/logs"), 1000);
        auto seen = Received();
        ASSERT_EQ(seen.size(), 1u);
        // The base path "/prefix" is dropped while its query x=1 is merged after node_id.
        EXPECT_EQ(seen[0].target, "/api/v1/jobs/j%2F1/logs?node_id=n1&x=1");
        EXPECT_EQ(seen[0].Header("Authorization"), with_token ? "Bearer tok" : "");
        EXPECT_EQ(seen[0].Header("Upgrade"), "websocket");
        EXPECT_FALSE(seen[0].headers.contains("Sec-WebSocket-Protocol"));
        EXPECT_FALSE(seen[0].headers.contains("Sec-WebSocket-Extensions"));
        EXPECT_FALSE(seen[0].headers.contains("User-Agent"));
    }
}

TEST_F(Streams, RefusedOrFailedHandshakes) {
    auto client = Make(fake_->URL(), http::StaticCredentials("tok"));
    // A 401 and a 404 both read as a generic bad handshake with UNKNOWN_ERROR. The JSON body's
    // UNAUTHORIZED code is not used.
    for (int status : {401, 404}) {
        ASSERT_EQ(fake_->Reset(), nullptr);
        ASSERT_EQ(fake_->WebSocket({.path = "/api/v1/jobs/j1/logs",
                                    .refuse = status,
                                    .body = R"({"code":"UNAUTHORIZED","message":"who"})"}),
                  nullptr);
        auto ws = client->Logs(Ctx(), "j1", {});
        ASSERT_FALSE(ws) << status;
        EXPECT_EQ(errors::Text(ws.error()),
                  "failed to open live log stream: websocket: bad handshake");
        EXPECT_EQ(Coded(ws.error())->Code.String(), "UNKNOWN_ERROR");
    }
    auto cancelled = Ctx().WithCancel();
    cancelled.Cancel();
    // A cancelled context fails the handshake with UNKNOWN_ERROR rather than a refusal.
    auto ws = client->Logs(cancelled, "j1", {});
    ASSERT_FALSE(ws);
    EXPECT_EQ(errors::Text(ws.error()), "failed to open live log stream: context canceled");
    EXPECT_EQ(Coded(ws.error())->Code.String(), "UNKNOWN_ERROR");
}

// A self-signed certificate: REST calls with InsecureSkipVerify reach the fake, the live logs
// never skip verification; trusting the certificate through SSL_CERT_FILE makes them work.
TEST(StreamsTLS, LogsAlwaysVerifyTheCertificate) {
    char tmpl[] = "/tmp/zelkora-tls-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // This test runs its own fake, started with TLS, separately from the suite's shared one.
    FakeOrchestrator fake;
    ASSERT_EQ(fake.StartTLS((dir / "cert.pem").string(), (dir / "key.pem").string()), "");
    ASSERT_TRUE(fake.URL().starts_with("https://"));
    ASSERT_EQ(fake.Script({.path = "/api/v1/health",
                           .body = R"({"status":"healthy","timestamp":"2025-03-03T12:00:00Z"})"}),
              nullptr);
    ASSERT_EQ(fake.WebSocket({.path = "/api/v1/jobs/j1/logs", .frames = {{.text = "hi"}}}),
              nullptr);

    // Builds a client with or without InsecureSkipVerify. It dereferences New's result without
    // checking it.
    auto make = [&](bool insecure) {
        http::Config cfg;
        cfg.BaseURL = fake.URL();
        cfg.InsecureSkipVerify = insecure;
        cfg.DisableProxy = true;
        return std::move(*New(cfg));
    };
    auto insecure = make(true);
    // A REST call with InsecureSkipVerify reaches the fake, so the TLS refusal below comes from
    // the live-log handshake alone.
    auto health = insecure->GetHealth(Ctx());
    ASSERT_TRUE(health) << errors::Text(health.error());
    EXPECT_EQ(health->Status, "healthy");
    auto refused = insecure->Logs(Ctx(), "j1", {});
    ASSERT_FALSE(refused);
    EXPECT_THAT(errors::Text(refused.error()),
                ::testing::StartsWith("failed to open live log stream: tls: failed to verify "
                                      "certificate: x509: "));

    // The variable is set only around this one Logs call and removed right after, so later tests
    // do not inherit the trust.
    setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
    auto trusted = make(false)->Logs(Ctx(), "j1", {});
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(trusted) << errors::Text(trusted.error());
    auto hi = (*trusted)->Read();
    ASSERT_TRUE(hi) << errors::Text(hi.error());
    EXPECT_EQ(hi->data, "hi");
    (*trusted)->Close();
    // The fake is stopped before its certificate directory is removed.
    fake.Stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelkora::client
