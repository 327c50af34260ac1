// The client layer against a real peer: a Python HTTP/HTTPS server (testdata/server.py) that
// answers each request of a key with the next status and body it was given and records what
// it received, and a test CA made with the openssl command.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/codec/codec.hpp"
#include "lib/http/http.hpp"
#include "lib/http/metrics.hpp"
#include "lib/net/testutil_test.hpp"
#include "lib/version/version.hpp"

namespace zelkora::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// --- A histogram that keeps what it is given, installed before any client is built ---------

struct Recorded {
    // The duration handed to Record, which the histogram test only checks is not negative.
    double value;
    // Built from the Attribute list by key, so a later attribute with the same key replaces an
    // earlier one.
    std::map<std::string, std::string> attrs;
};

// One object serves as provider, meter and histogram: GetMeter and NewFloat64Histogram hand back
// this same object, so every Record from any client lands in `records`. The meter name, histogram
// name and options last asked for are kept for the histogram test to check.
struct FakeMetrics : MeterProvider, Meter, Float64Histogram {
    // Guards `records` only; the meter name, histogram name and options are written without it.
    std::mutex mu;
    std::vector<Recorded> records;
    std::string meter, name;
    HistogramOptions options;

    std::shared_ptr<Meter> GetMeter(const std::string& n) override {
        meter = n;
        // Aliasing constructor with an empty owner: the pointer refers to this object but owns
        // nothing, so dropping it never deletes the fake.
        return std::shared_ptr<Meter>(std::shared_ptr<Meter>(), this);
    }
    Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(
        const std::string& n, const HistogramOptions& o) override {
        name = n;
        options = o;
        // Same non-owning alias as in GetMeter, now seen as a histogram.
        return std::shared_ptr<Float64Histogram>(std::shared_ptr<Float64Histogram>(), this);
    }
    void Record(const context::Context&, double v, const std::vector<Attribute>& attrs) override {
        // The attributes are copied before the lock is taken, so the lock covers only the push.
        Recorded r{v, {}};
        for (const auto& a : attrs) r.attrs[a.key] = a.value;
        std::lock_guard lock(mu);
        records.push_back(std::move(r));
    }
    // Hands over everything recorded since the last Take and leaves the list empty, so each
    // section of a test sees only its own round trips.
    std::vector<Recorded> Take() {
        std::lock_guard lock(mu);
        return std::exchange(records, {});
    }
};

FakeMetrics& Metrics() {
    // The first call builds the fake; later calls, including the one in `installed`, get the same
    // object.
    static FakeMetrics* m = new FakeMetrics;  // outlives every client
    return *m;
}
// A namespace-scope initializer, so the lambda runs during static initialization, before any test
// and so before any client is made.
const bool installed = [] {
    // Non-owning, like the pointers the fake returns, so the provider never frees the static fake.
    SetMeterProvider(std::shared_ptr<MeterProvider>(std::shared_ptr<MeterProvider>(), &Metrics()));
    return true;
}();

// --- The peer ---------------------------------------------------------------------------------

using net::testing::Child;
using net::testing::FreePort;

// One request as the peer received it.
struct Seen {
    // `target` is the request target as received, path plus query, which is how tests check query
    // encoding.
    std::string method, target, body;
    net::Headers headers;
    // A time stamp from the peer, in seconds: the back-off check compares a difference against 0.1
    // for 100 milliseconds.
    double t = 0;
};

// All tests share one peer, one CA directory and one control transport, made once per suite; each
// test tells its exchanges apart by the keys from Key.
class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char tmpl[] = "/tmp/zelkora-http-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string d = dir_.string();
        std::ofstream(dir_ / "san.cnf") << "subjectAltName=DNS:localhost\n";
        // Makes a self-signed CA, then a key and request for localhost, then signs that request
        // with the CA. -nodes leaves the keys without a passphrase so the peer can load them
        // unattended. All output goes to openssl.log in the same directory.
        std::string cmd =
            "(cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=zelkora-http-test-ca"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
            "-subj /CN=localhost"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile san.cnf) > " +
            d + "/openssl.log 2>&1";
        // A non-zero exit stops setup here, before the peer is started or SSL_CERT_FILE is set.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // Read when a transport makes its TLS context.
        setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
        // The test runner names the source tree; __FILE__ may be relative to the build.
        const char* src = std::getenv("ZELKORA_SOURCE_DIR");
        // Falls back to the directory of __FILE__ when ZELKORA_SOURCE_DIR is not set.
        fs::path here = src ? fs::path(src) / "src/lib/http" : fs::path(__FILE__).parent_path();
        fs::path script = here / "testdata" / "server.py";
        // The peer gets the server certificate and key, for its HTTPS port, as arguments.
        server_.Start({"/usr/bin/python3", script.string(), (dir_ / "server.pem").string(),
                       (dir_ / "server.key").string()});
        // The peer's first line names its two ports as JSON fields "http" and "https"; ReadLine
        // waits for it.
        std::string ports = server_.ReadLine();
        http_ = net::testing::JsonInt(ports, "http");
        https_ = net::testing::JsonInt(ports, "https");
        // The line is printed on failure to show what the peer said instead.
        ASSERT_NE(http_, 0) << ports;
    }

    // Stops the peer before deleting the directory that holds its certificate and key.
    static void TearDownTestSuite() {
        server_.Stop();
        unsetenv("SSL_CERT_FILE");
        std::error_code ec;
        // The error_code overload, so a failed removal is ignored rather than thrown.
        fs::remove_all(dir_, ec);
    }

    // Base is the plain HTTP peer by address; Host is the host:port form that error messages and
    // metrics are checked against.
    static std::string Base() { return "http://127.0.0.1:" + std::to_string(http_); }
    static std::string Host() { return "127.0.0.1:" + std::to_string(http_); }

    // A key of its own for every exchange of a test.
    std::string Key(const std::string& what = "") {
        // Test name, `what` and a counter, so "SuccessBodyDecoding" calling Key("ok") first gets
        // "SuccessBodyDecoding-ok-1". The counter belongs to the fixture, but the test name keeps
        // keys apart across tests.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->name()) + "-" + what + "-" + std::to_string(++counter_);
    }

    // RetryCount 1 allows one retry, two attempts in all, as the "503 twice" case shows.
    static Config Cfg() {
        Config c;
        c.BaseURL = Base();
        c.RetryCount = 1;
        return c;
    }

    // Fixes the random draw at 0.0 so back-offs do not depend on a random source; tests that need
    // the real draw and sleep pass Env{} instead.
    static Env Fast() {
        Env e;
        e.random = [] { return 0.0; };
        return e;
    }

    static std::unique_ptr<Client> Make(Config c, Env e = Fast()) {
        // Each call builds a fresh client, so configuration changes never leak between cases.
        auto client = NewClient(std::move(c), std::move(e));
        EXPECT_TRUE(client);
        return std::move(*client);
    }

    // A client whose dumps go to `out`.
    static std::unique_ptr<Client> Dumping(outstream::StringWriter& out) {
        // The client writes its debug dumps to `out` only when Debug is set.
        Env env = Fast();
        env.out = &out;
        Config cfg = Cfg();
        cfg.Debug = true;
        return Make(cfg, env);
    }

    // Lets the stream of `key` send what it holds back.
    void Release(const std::string& key) {
        // Goes through control_, not a client, so the release appears in no dump and no histogram
        // record.
        net::Request release;
        release.url = *net::Url::Parse(Base() + "/release/" + key);
        ASSERT_TRUE(control_.RoundTrip(ctx_, release));
    }

    // The query tells the peer how to answer. Each "s" is the status for the next request of the
    // key, in order. "b" is the body, "ct" the content type, "loc" a redirect target, "sleep" a
    // delay and "big" an oversized header. The "zero count" case relies on a lone 503 being
    // answered to every later attempt.
    static RequestSpec Spec(const std::string& key, net::QueryParams q = {}) {
        RequestSpec s;
        s.path = "/k/" + key;
        s.query = std::move(q);
        return s;
    }

    // What the peer received for `key`, through a transport of its own.
    static std::vector<Seen> Log(const std::string& key) {
        // Uses control_ and a background context, so a cancelled or expired test context still
        // lets the log be read.
        net::Request r;
        r.url = *net::Url::Parse(Base() + "/log/" + key);
        auto resp = control_.RoundTrip(context::Context::Background(), r);
        EXPECT_TRUE(resp);
        if (!resp) return {};
        auto doc = codec::ParseJSON(resp->body);
        EXPECT_TRUE(doc);
        std::vector<Seen> out;
        // One item per request the peer received for the key, in arrival order.
        for (const auto& item : doc->items) {
            Seen s;
            s.method = item.find("method")->s;
            s.target = item.find("target")->s;
            s.body = item.find("body")->s;
            s.t = item.find("t")->f;
            // Headers arrive as [name, value] pairs and are added in that order.
            for (const auto& h : item.find("headers")->items)
                s.headers.Add(h.items[0].s, h.items[1].s);
            out.push_back(std::move(s));
        }
        return out;
    }

    // Gives back a blank error when the call succeeded or carried no coded error. The EXPECTs
    // above have already failed in that case, and the caller's field checks then fail too without
    // touching a null pointer.
    static std::shared_ptr<const errors::Error> Coded(const Result<Response>& r) {
        EXPECT_FALSE(r);
        if (r) return std::make_shared<errors::Error>();
        auto e = errors::FindCoded(r.error());
        EXPECT_NE(e, nullptr) << r.error()->Text();
        return e ? e : std::make_shared<errors::Error>();
    }

    context::Context ctx_ = context::Context::Background();
    int counter_ = 0;

    static inline fs::path dir_;
    static inline Child server_;
    static inline int http_ = 0, https_ = 0;
    // Built with its own empty ProxyEnv, so Log and Release still reach the peer in the proxy test
    // while HTTP_PROXY points at a refusing port.
    static inline net::Transport control_{[] {
        net::TransportConfig c;
        c.proxy_env = net::ProxyEnv{};
        return c;
    }()};
};

// `attempts` is how many requests the peer logged for the key. The table shows the rules:
// RetryCount 1 gives two attempts, 0 gives four, -1 gives one, and DisableRetry wins over
// RetryCount 3. RetryableStatuses replaces the default set, so 418 is retried and 503 is not. By
// default 502, 503 and 408 are retried, and 429 and 404 are not.
TEST_F(ClientTest, RetryDecisionByStatus) {
    struct Case {
        std::string name;
        std::vector<std::string> statuses;
        std::function<void(Config&)> tweak;
        size_t attempts;
        std::string code;  // empty: success
    } cases[] = {
        {"503 twice", {"503", "503"}, nullptr, 2, "SERVICE_UNAVAILABLE"},
        {"502 then 200", {"502", "200"}, nullptr, 2, ""},
        {"408", {"408", "200"}, nullptr, 2, ""},
        {"429 is not retried", {"429", "200"}, nullptr, 1, "RATE_LIMIT_EXCEEDED"},
        {"404 is not retried", {"404", "200"}, nullptr, 1, "NOT_FOUND"},
        {"zero count allows three",
         {"503"},
         [](Config& c) { c.RetryCount = 0; },
         4,
         "SERVICE_UNAVAILABLE"},
        {"negative count", {"503"}, [](Config& c) { c.RetryCount = -1; }, 1, "SERVICE_UNAVAILABLE"},
        {"disabled",
         {"503"},
         [](Config& c) {
             // Both are set so the case shows DisableRetry overriding a positive count.
             c.DisableRetry = true;
             c.RetryCount = 3;
         },
         1,
         "SERVICE_UNAVAILABLE"},
        {"own set retries 418",
         {"418", "200"},
         [](Config& c) { c.RetryableStatuses = std::vector<int>{418}; },
         2,
         ""},
        {"own set leaves 503",
         {"503", "200"},
         [](Config& c) { c.RetryableStatuses = std::vector<int>{418}; },
         1,
         "SERVICE_UNAVAILABLE"},
    };
    // Each case gets its own client and key, so peer state and logs never mix between cases.
    for (const auto& c : cases) {
        Config cfg = Cfg();
        if (c.tweak) c.tweak(cfg);
        auto client = Make(cfg);
        std::string key = Key();
        net::QueryParams q;
        // One "s" parameter per status, in order, so the peer answers the attempts in that
        // sequence.
        for (const auto& s : c.statuses) q.emplace_back("s", s);
        auto r = client->Do(ctx_, Spec(key, q));
        // The log is counted first, so a wrong attempt count shows even when the result check
        // stops the case.
        EXPECT_EQ(Log(key).size(), c.attempts) << c.name;
        if (c.code.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error()->Text();
            EXPECT_EQ(r->status, 200);
        } else {
            EXPECT_EQ(Coded(r)->Code.String(), c.code) << c.name;
        }
    }
}

// Env{} brings the real random draw and sleep, so the peer's time stamps measure an actual
// back-off.
TEST_F(ClientTest, EachAttemptCarriesItsOwnRequestIDAfterTheBackOff) {
    Config cfg = Cfg();
    cfg.Credentials = StaticCredentials("tok");
    auto client = Make(cfg, Env{});  // the real random source and sleep
    std::string key = Key();
    auto r = client->Do(ctx_, Spec(key, {{"s", "503"}}));

    auto e = Coded(r);
    EXPECT_EQ(e->Message, "HTTP request failed with status 503: Service Unavailable");
    EXPECT_EQ(e->HTTPStatus, 503);
    EXPECT_EQ(e->Hint, "The service is temporarily unavailable. Please try again later");
    EXPECT_EQ(e->Component, "HTTPClient");
    // The detail URL carries the query as sent.
    EXPECT_EQ(e->details.at("url"), Base() + "/k/" + key + "?s=503");
    EXPECT_EQ(e->details.at("method"), "GET");

    auto seen = Log(key);
    ASSERT_EQ(seen.size(), 2u);
    // Only the pattern is fixed, not the number, since generated IDs are not predictable here.
    std::regex id("req-[0-9]+");
    std::string first = seen[0].headers.Get("X-Request-Id");
    std::string second = seen[1].headers.Get("X-Request-Id");
    EXPECT_TRUE(std::regex_match(first, id)) << first;
    EXPECT_TRUE(std::regex_match(second, id)) << second;
    // A retry gets a new ID rather than reusing the first attempt's.
    EXPECT_NE(first, second);
    // Credentials are applied on both attempts.
    for (const auto& s : seen) EXPECT_EQ(s.headers.Get("Authorization"), "Bearer tok");
    // The first back-off is at least 100 milliseconds.
    EXPECT_GE(seen[1].t - seen[0].t, 0.1);
}

TEST_F(ClientTest, RequestCarriesHeadersQueryAndBody) {
    Config cfg = Cfg();
    // Trailing slashes of the base path are dropped before the spec path "/key" is joined, giving
    // "/k/key".
    cfg.BaseURL = Base() + "/k//";  // a path of its own, trailing slashes dropped
    // The User-Agent given here loses to the client's own, as the check below shows; X-Team passes
    // through.
    cfg.Headers = {{"X-Team", "edge"}, {"User-Agent", "overridden"}};
    cfg.Credentials = StaticCredentials("tok");
    auto client = Make(cfg);
    std::string key = Key();
    RequestSpec spec;
    spec.method = "POST";
    spec.path = "/" + key;
    // Sent sorted by name as a, m, z, with the two m values kept in their given order 2 then 1.
    // The space becomes "+" and "&" becomes "%26", giving "a=x+y%26&m=2&m=1&z=1".
    spec.query = {{"z", "1"}, {"a", "x y&"}, {"m", "2"}, {"m", "1"}};
    spec.body = R"({"a":1})";
    ASSERT_TRUE(client->Do(ctx_, spec));

    auto seen = Log(key);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/k/" + key + "?a=x+y%26&m=2&m=1&z=1");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    // The client adds a JSON content type when the request has a body.
    EXPECT_EQ(seen[0].headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen[0].headers.Get("X-Team"), "edge");
    EXPECT_EQ(seen[0].headers.Get("User-Agent"), std::string("zelkora-cli/") + version::Version);
    EXPECT_EQ(seen[0].headers.Get("Authorization"), "Bearer tok");

    // No credentials, no Authorization; a caller's request ID and user agent are used.
    Config plain = Cfg();
    // A configured UserAgent is sent as given.
    plain.UserAgent = "custom/1";
    std::string other = Key();
    // WithRequestID puts the caller's ID on the context, and it is sent in place of a generated
    // one.
    ASSERT_TRUE(Make(plain)->Do(WithRequestID(ctx_, "caller-7"), Spec(other)));
    seen = Log(other);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].headers.Has("Authorization"));
    EXPECT_EQ(seen[0].headers.Get("X-Request-Id"), "caller-7");
    EXPECT_EQ(seen[0].headers.Get("User-Agent"), "custom/1");
    // With no query, the target has no "?".
    EXPECT_EQ(seen[0].target, "/k/" + other);
}

// A body that arrives in many reads, split inside every key, string, escape, multi-byte
// character and number, decodes as the whole text does.
TEST_F(ClientTest, BodySplitAcrossReadsDecodesWhole) {
    const std::string body =
        "{\"items\":[{\"name\":\"\xc3\xa9\xf0\x9f\x98\x80\\u00e9\\n\",\"n\":-9223372036854775808},"
        "{\"name\":\"b\",\"n\":1.50e2,\"ok\":true,\"none\":null}],\"next\":\"t\"}";
    std::string decoded;
    RequestSpec spec;
    spec.path = "/pieces/" + Key();
    spec.query = {{"b", body}};
    // WriteJSONNumberText turns the parsed tree back into text, so the test can compare that text
    // exactly.
    spec.decode = [&](std::string_view b) -> Err {
        auto r = codec::FromJSON<codec::Node>(b);
        if (!r) return r.error();
        decoded = *codec::WriteJSONNumberText(*r);
        return nullptr;
    };
    auto r = Make(Cfg())->Do(ctx_, spec);
    ASSERT_TRUE(r) << r.error()->Text();
    EXPECT_EQ(decoded, *codec::WriteJSONNumberText(*codec::FromJSON<codec::Node>(body)));
    EXPECT_EQ(
        decoded,
        "{\"items\":[{\"n\":-9223372036854775808,\"name\":\"\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9\\n\"},"
        "{\"n\":1.50e2,\"name\":\"b\",\"none\":null,\"ok\":true}],\"next\":\"t\"}");
}

// Decoding runs only on success answers with a JSON content type. A decoder failure is treated as
// a network error and retried once.
TEST_F(ClientTest, SuccessBodyDecoding) {
    auto client = Make(Cfg());
    int calls = 0;
    std::string got;
    // Records how often it was called and what it saw; it fails exactly when the body is not JSON.
    auto decode_json = [&](std::string_view body) -> Err {
        ++calls;
        got = std::string(body);
        auto r = codec::FromJSON<codec::Node>(body);
        return r ? nullptr : r.error();
    };

    std::string key = Key("ok");
    RequestSpec ok = Spec(key, {{"b", R"({"n":1})"}});
    ok.decode = decode_json;
    auto r = client->Do(ctx_, ok);
    ASSERT_TRUE(r) << r.error()->Text();
    EXPECT_EQ(calls, 1);
    // The decoder receives the body exactly as sent.
    EXPECT_EQ(got, R"({"n":1})");

    // Not JSON: retried once, then the decoder's text under the host.
    calls = 0;
    key = Key("bad");
    RequestSpec bad = Spec(key, {{"b", "not json"}});
    bad.decode = decode_json;
    auto e = Coded(client->Do(ctx_, bad));
    // Two calls match the two logged attempts: each attempt decodes its own answer.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Log(key).size(), 2u);
    EXPECT_EQ(e->Code.String(), "NETWORK_ERROR");
    std::string decoder = errors::Text(codec::FromJSON<codec::Node>("not json").error());
    // The message names the host and then the decoder's text unchanged; root_error holds the same
    // text.
    EXPECT_EQ(e->Message, "network error occurred while connecting to " + Host() + ": " + decoder);
    EXPECT_EQ(e->details.at("root_error"), decoder);

    // The words of a decoder's text choose no code: a field path may say "timeout".
    key = Key("path");
    RequestSpec path = Spec(key, {{"b", R"({"n":1})"}});
    const std::string timeout = "json: cannot unmarshal number 1e400 into field timeout";
    // The text contains "timeout", yet the expected code below stays NETWORK_ERROR rather than
    // TIMEOUT.
    path.decode = [&](std::string_view) -> Err { return errors::Plain(timeout); };
    e = Coded(client->Do(ctx_, path));
    EXPECT_EQ(Log(key).size(), 2u);
    EXPECT_EQ(e->Code.String(), "NETWORK_ERROR");
    EXPECT_EQ(e->Message, "network error occurred while connecting to " + Host() + ": " + timeout);

    // An XML answer fails without reaching the decoder.
    calls = 0;
    key = Key("xml");
    // The "ct" parameter makes the peer answer with an XML content type.
    RequestSpec xml = Spec(key, {{"b", "<a/>"}, {"ct", "application/xml"}});
    xml.decode = decode_json;
    e = Coded(client->Do(ctx_, xml));
    // The content type is rejected before the decoder runs, yet the failure is still retried, as
    // the two logged attempts show.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Log(key).size(), 2u);
    EXPECT_EQ(e->Code.String(), "NETWORK_ERROR");
    EXPECT_THAT(e->Message, HasSubstr("application/xml"));

    // 204 and error answers are never decoded.
    for (std::string status : {"204", "404"}) {
        calls = 0;
        RequestSpec s = Spec(Key(status), {{"s", status}, {"b", "{}"}});
        s.decode = decode_json;
        auto res = client->Do(ctx_, s);
        EXPECT_EQ(calls, 0) << status;
        // 204 is a success with nothing decoded; 404 is an error whose body is not decoded either.
        EXPECT_EQ(res.has_value(), status == "204");
    }
}

TEST_F(ClientTest, CredentialsFailureSendsNothing) {
    Config cfg = Cfg();
    // Atomic because the provider is called from inside the client.
    std::atomic<int> calls = 0;
    cfg.Credentials = std::make_shared<CredentialsProviderFunc>(
        [&](const context::Context&) -> Result<Credentials> {
            ++calls;
            return Fail(errors::Plain("vault sealed"));
        });
    std::string key = Key();
    auto r = Make(cfg)->Do(ctx_, Spec(key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->Text(), "failed to retrieve credentials: vault sealed");
    // Two calls with an empty log: each attempt failed before any request was sent.
    EXPECT_EQ(calls, 2);  // the failure counts as one without an answer
    EXPECT_TRUE(Log(key).empty());
}

TEST_F(ClientTest, TimeoutDeadlineAndCancellation) {
    Config cfg = Cfg();
    // The client's own time-out; the peer sleeps 5 seconds in each case below.
    cfg.Timeout = 300ms;
    auto client = Make(cfg);

    // The client's own time-out: retried once.
    std::string key = Key("timeout");
    // Code TIMEOUT, retried once, and no root_error detail.
    auto e = Coded(client->Do(ctx_, Spec(key, {{"sleep", "5"}})));
    EXPECT_EQ(e->Code.String(), "TIMEOUT");
    EXPECT_EQ(e->Message, "connection to " + Host() + " timed out");
    EXPECT_EQ(e->Hint,
              "Try increasing the timeout, check your network connection, or verify the server "
              "is responding");
    EXPECT_EQ(e->details.count("root_error"), 0u);
    EXPECT_EQ(Log(key).size(), 2u);

    // The context's deadline: not retried.
    Config longer = Cfg();
    longer.Timeout = 10s;
    client = Make(longer);
    key = Key("deadline");
    // With a 10-second client time-out, the 300 ms context deadline fires first; the expected
    // message differs and nothing is retried.
    e = Coded(client->Do(ctx_.WithTimeout(300ms), Spec(key, {{"sleep", "5"}})));
    EXPECT_EQ(e->Code.String(), "TIMEOUT");
    EXPECT_EQ(e->Message, "HTTP request exceeded the deadline");
    EXPECT_EQ(e->Hint, "Consider increasing the request timeout or checking network latency");
    EXPECT_EQ(Log(key).size(), 1u);

    // Cancelled while the request is outstanding: stops at once.
    key = Key("cancel");
    auto run = ctx_.WithCancel();
    // Polls the peer's log every 20 ms until the request has arrived, so the cancel falls while it
    // is outstanding.
    std::thread canceller([&] {
        while (Log(key).empty()) std::this_thread::sleep_for(20ms);
        run.Cancel();
    });
    e = Coded(client->Do(run, Spec(key, {{"sleep", "5"}})));
    // Joined before the checks so the thread never outlives `key` and `run`, which it holds by
    // reference.
    canceller.join();
    EXPECT_EQ(e->Code.String(), "REQUEST_CANCELED");
    EXPECT_EQ(e->Message, "HTTP request was canceled before completion");
    EXPECT_EQ(e->Hint, "The request was canceled, possibly due to user action or timeout");
    // A cancel is reported with status 499.
    EXPECT_EQ(e->HTTPStatus, 499);
    EXPECT_EQ(Log(key).size(), 1u);

    // Cancelled before: nothing is sent.
    key = Key("before");
    // Cancelled before Do is called.
    auto done = ctx_.WithCancel();
    done.Cancel();
    EXPECT_EQ(Coded(client->Do(done, Spec(key)))->Code.String(), "REQUEST_CANCELED");
    EXPECT_TRUE(Log(key).empty());
}

// The back-off's random draw comes right after the first answer, so cancelling there is a
// Ctrl-C during the back-off. The retry would go out on the kept-alive connection at once.
TEST_F(ClientTest, CancelledDuringTheBackOffSendsNoRetry) {
    // PUT also carries a body, so the case covers a retry that would resend one.
    for (std::string method : {"GET", "PUT"}) {
        auto run = ctx_.WithCancel();
        Env env;
        // `run` is captured by copy. The test expects cancelling that copy to cancel the context
        // passed to Do, as the REQUEST_CANCELED check shows.
        env.random = [run] {
            run.Cancel();
            return 0.0;
        };
        auto client = Make(Cfg(), env);
        std::string key = Key(method);
        // A 503 then a 200, so a retry that did go out would succeed and end the call without an
        // error.
        RequestSpec spec = Spec(key, {{"s", "503"}, {"s", "200"}});
        spec.method = method;
        if (method == "PUT") spec.body = "{\"name\":\"web\"}";
        auto e = Coded(client->Do(run, spec));
        EXPECT_EQ(e->Code.String(), "REQUEST_CANCELED") << method;
        EXPECT_EQ(Log(key).size(), 1u) << method;
    }
}

TEST_F(ClientTest, OversizedHeaderIsAMalformedAnswer) {
    std::string key = Key();
    // "big" makes the peer send a header larger than the client accepts.
    auto e = Coded(Make(Cfg())->Do(ctx_, Spec(key, {{"big", "70000"}})));
    std::string url = Base() + "/k/" + key + "?big=70000";
    EXPECT_EQ(e->Code.String(), "NETWORK_ERROR");
    // The message nests the transport's text, with method, quoted URL and cause, after the host.
    EXPECT_EQ(e->Message, "network error occurred while connecting to " + Host() + ": Get \"" +
                              url + "\": malformed HTTP response: header limit exceeded");
    EXPECT_EQ(Log(key).size(), 2u);  // no answer arrived, so it is retried once
}

TEST_F(ClientTest, RefusedConnectionIsRetriedOnceAndReadsConnectionRefused) {
    Config cfg = Cfg();
    // FreePort gives a port with nothing listening, so the connect is refused.
    std::string host = "127.0.0.1:" + std::to_string(FreePort());
    cfg.BaseURL = "http://" + host;
    std::atomic<int> attempts = 0;
    // Counts attempts, since the provider is asked once before each one.
    cfg.Credentials = std::make_shared<CredentialsProviderFunc>(
        [&](const context::Context&) -> Result<Credentials> {
            ++attempts;
            return Credentials{"tok", {}};
        });
    auto e = Coded(Make(cfg)->Do(ctx_, Spec("x")));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(e->Message, "could not connect to " + host + ": connection refused");
    EXPECT_EQ(e->Code.String(), "SERVICE_UNAVAILABLE");
    EXPECT_EQ(e->HTTPStatus, 503);
    EXPECT_EQ(e->Component, "HTTPClient");
    EXPECT_EQ(e->details.at("network_error"), "connection_refused");
    EXPECT_EQ(e->details.at("host"), host);
    EXPECT_EQ(e->details.at("url"), "http://" + host + "/k/x");
    EXPECT_EQ(e->details.at("method"), "GET");
    // root_error keeps the transport's full text, while Message and Text give the short form.
    EXPECT_EQ(e->details.at("root_error"), "Get \"http://" + host + "/k/x\": dial tcp " + host +
                                               ": connect: connection refused");
    EXPECT_EQ(e->Text(), "could not connect to " + host + ": connection refused");
}

TEST_F(ClientTest, CodedErrorBodyIsTakenAsSent) {
    std::string key = Key();
    // The peer's JSON carries its own code, message, request ID and details, plus a field the
    // client does not read.
    std::string body =
        R"({"code":"NODE_NOT_FOUND","message":"node n1 not found","requestId":"r-42",)"
        R"("details":{"url":"elsewhere","node":"n1"},"extra":true})";
    auto e = Coded(Make(Cfg())->Do(ctx_, Spec(key, {{"s", "404"}, {"b", body}})));
    EXPECT_EQ(e->Code.String(), "NODE_NOT_FOUND");
    EXPECT_EQ(e->Message, "node n1 not found");
    EXPECT_EQ(e->HTTPStatus, 404);
    EXPECT_EQ(e->RequestID, "r-42");
    EXPECT_EQ(e->Hint, "");
    EXPECT_EQ(e->Component, "HTTPClient");
    // Details from the body are kept, but "url" is replaced by the client's own URL for the
    // request.
    EXPECT_EQ(e->details.at("node"), "n1");
    EXPECT_THAT(e->details.at("url"), HasSubstr("/k/" + key));
    // A 404 is not retried even with a coded body.
    EXPECT_EQ(Log(key).size(), 1u);
}

TEST_F(ClientTest, Redirects) {
    Config cfg = Cfg();
    cfg.Credentials = StaticCredentials("tok");
    auto client = Make(cfg);

    std::string target = Key("target");
    std::string key = Key("moved");
    // The 302 points at another key, so the follow-up shows in that key's log.
    auto r = client->Do(ctx_, Spec(key, {{"s", "302"}, {"loc", "/k/" + target}}));
    ASSERT_TRUE(r) << r.error()->Text();
    EXPECT_EQ(r->status, 200);
    auto seen = Log(target);
    ASSERT_EQ(seen.size(), 1u);
    // Credentials are still sent after the redirect.
    EXPECT_EQ(seen[0].headers.Get("Authorization"), "Bearer tok");

    // A 3xx that cannot be followed is a status error.
    auto e = Coded(client->Do(ctx_, Spec(Key("nowhere"), {{"s", "302"}})));
    EXPECT_EQ(e->Message, "HTTP request failed with status 302: Found");
    EXPECT_EQ(e->HTTPStatus, 302);
    EXPECT_EQ(e->Code.String(), "UNKNOWN_ERROR");

    // At most 10 redirects are followed; the failure is not retried.
    key = Key("loop");
    // "self" makes each answer redirect to the same URL again.
    e = Coded(client->Do(ctx_, Spec(key, {{"s", "302"}, {"loc", "self"}})));
    // Eleven requests: the first plus 10 redirects. The failure is not retried, or 22 would be
    // logged.
    EXPECT_EQ(Log(key).size(), 11u);
    EXPECT_EQ(e->Code.String(), "NETWORK_ERROR");
    EXPECT_THAT(e->Message, HasSubstr("stopped after 10 redirects"));
}

TEST_F(ClientTest, TlsVerification) {
    std::string port = std::to_string(https_);
    Config cfg = Cfg();
    // Checked against the CA through SSL_CERT_FILE, set in SetUpTestSuite.
    cfg.BaseURL = "https://localhost:" + port;
    auto ok = Make(cfg)->Do(ctx_, Spec(Key()));
    ASSERT_TRUE(ok) << ok.error()->Text();

    // The certificate names localhost, not the address.
    cfg.BaseURL = "https://127.0.0.1:" + port;
    auto e = Coded(Make(cfg)->Do(ctx_, Spec(Key())));
    // A name mismatch is reported as BAD_REQUEST.
    EXPECT_EQ(e->Code.String(), "BAD_REQUEST");
    EXPECT_EQ(e->Message, "TLS certificate validation failed for 127.0.0.1:" + port);

    cfg.InsecureSkipVerify = true;
    auto insecure = Make(cfg)->Do(ctx_, Spec(Key()));
    EXPECT_TRUE(insecure) << insecure.error()->Text();
}

// Proxies are exercised end to end by the transport's tests; here only that the client's
// switches reach the transport, with a proxy that refuses connections.
TEST_F(ClientTest, ProxyAndDialerSettingsReachTheTransport) {
    // Both spellings are saved and cleared, so only the HTTP_PROXY set below is in force, and
    // restored at the end.
    const char* names[] = {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    std::map<std::string, std::string> saved;
    for (const char* n : names) {
        if (const char* v = getenv(n)) saved[n] = v;
        unsetenv(n);
    }
    std::string proxy = "http://127.0.0.1:" + std::to_string(FreePort());
    setenv("HTTP_PROXY", proxy.c_str(), 1);

    Config cfg = Cfg();
    // -1 means one attempt and no retry, as in the status table.
    cfg.RetryCount = -1;
    // The .invalid name never resolves, so only a proxy or the host override can get anywhere.
    cfg.BaseURL = "http://zelkora-http-test.invalid:8080";
    auto e = Coded(Make(cfg)->Do(ctx_, Spec("x")));
    EXPECT_EQ(e->Code.String(), "SERVICE_UNAVAILABLE");
    EXPECT_EQ(e->Message, "proxy connection failed while reaching zelkora-http-test.invalid:8080");
    EXPECT_THAT(e->details.at("proxy_error"), ::testing::StartsWith("proxyconnect tcp: "));

    // With the proxy off, the client tries to resolve the name itself and fails.
    cfg.DisableProxy = true;
    e = Coded(Make(cfg)->Do(ctx_, Spec("x")));
    EXPECT_EQ(e->Code.String(), "BAD_REQUEST");
    EXPECT_EQ(e->Message, "unable to resolve host 'zelkora-http-test.invalid'");

    // The override dials another host and keeps the name in the request.
    cfg.BaseURL = "http://zelkora-http-test.invalid:" + std::to_string(http_);
    cfg.HostOverride = "127.0.0.1";
    cfg.ForceIPv4 = true;
    std::string key = Key();
    auto r = Make(cfg)->Do(ctx_, Spec(key));
    EXPECT_TRUE(r) << r.error()->Text();
    auto seen = Log(key);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.Get("Host"), "zelkora-http-test.invalid:" + std::to_string(http_));

    // Restores the saved values; variables that were unset before stay unset.
    unsetenv("HTTP_PROXY");
    for (const auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
}

TEST_F(ClientTest, DumpsShowTheWireTextWithoutSecrets) {
    outstream::StringWriter out;
    Env env = Fast();
    env.out = &out;
    Config cfg = Cfg();
    cfg.Debug = true;
    cfg.Credentials = StaticCredentials("s3cr3t-token");
    // User info in the base URL gives a password that must be masked wherever the URL is shown.
    cfg.BaseURL = "http://user:pa55word@" + Host();
    std::string key = Key();
    // A 503 forces a retry, so both attempts appear in the dump.
    RequestSpec spec = Spec(key, {{"s", "503"}, {"b", R"({"answer":1})"}});
    spec.method = "PUT";
    spec.body = R"({"question":1})";
    auto e = Coded(Make(cfg, env)->Do(ctx_, spec));

    const std::string& dump = out.str();
    EXPECT_THAT(dump, HasSubstr("PUT /k/" + key + "?b="));
    // The token is replaced by *** in the dumped header.
    EXPECT_THAT(dump, HasSubstr("\r\nAuthorization: Bearer ***\r\n"));
    // The dump puts a newline after the body, which the request line does not have.
    EXPECT_THAT(dump, HasSubstr("\r\n\r\n{\"question\":1}\n"));
    EXPECT_THAT(dump, HasSubstr("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_THAT(dump, HasSubstr("\r\n\r\n{\"answer\":1}\n"));
    EXPECT_THAT(dump, Not(HasSubstr("s3cr3t-token")));
    EXPECT_THAT(dump, Not(HasSubstr("pa55word")));
    // Both attempts are dumped.
    EXPECT_NE(dump.find("PUT /k/"), dump.rfind("PUT /k/"));
    // Wherever the URL is shown, its password is masked.
    EXPECT_EQ(e->details.at("url"),
              "http://user:xxxxx@" + Host() + "/k/" + key + "?b=%7B%22answer%22%3A1%7D&s=503");

    // Without Debug nothing is written.
    out.clear();
    // Same writer and config, with only Debug switched off.
    cfg.Debug = false;
    EXPECT_TRUE(Make(cfg, env)->Do(ctx_, Spec(Key())));
    EXPECT_EQ(out.str(), "");
}

// A character that the end of a read cuts short shows whole in the dump, with the next piece.
TEST_F(ClientTest, StreamDumpsKeepACharacterThatAReadCutsWhole) {
    outstream::StringWriter out;
    auto client = Dumping(out);
    std::string key = Key();
    net::Request req;
    // "data: \xc3" first, the rest of the U+00C9 and the event's end once released.
    req.url = *net::Url::Parse(Base() + "/stream/" + key + "?b=data%3A+%C3&b=%89%0A%0A");
    auto s = client->OpenStream(ctx_, req);
    ASSERT_TRUE(s) << s.error()->Text();
    auto first = (*s)->Read();
    ASSERT_TRUE(first);
    // The read returns the cut byte as it came, not held back.
    EXPECT_EQ(*first, "data: \xc3");
    Release(key);
    // Reads until Read yields no value.
    while ((*s)->Read()) {
    }
    (*s)->Close();
    // The dump holds the cut byte back and writes it whole together with the next piece.
    EXPECT_TRUE(out.str().ends_with("\r\n\r\ndata: \xc3\x89\n\n")) << out.str();
}

// OpenStream shares the client's transport and dumps but skips its request steps: no generated ID
// or user agent, no retry, no redirect, no error translation.
TEST_F(ClientTest, StreamsShareTheTransportWithoutTheRequestSteps) {
    outstream::StringWriter out;
    auto client = Dumping(out);
    std::string key = Key();
    net::Request req;
    req.url = *net::Url::Parse(Base() + "/stream/" + key);
    // The caller sets Authorization itself; the dump must still mask it.
    req.headers.Add("Authorization", "Bearer stream-token");
    auto s = client->OpenStream(ctx_, req);
    ASSERT_TRUE(s) << s.error()->Text();
    auto first = (*s)->Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "data: one\n\n");

    // The dump shows the head and the first bytes while the server still holds the rest.
    std::string so_far = out.str();
    EXPECT_THAT(so_far, HasSubstr("GET /stream/" + key + " HTTP/1.1\r\n"));
    EXPECT_THAT(so_far, HasSubstr("Authorization: Bearer ***\r\n"));
    EXPECT_THAT(so_far, Not(HasSubstr("stream-token")));
    // These two missing headers show that the Do steps were not applied to the stream.
    EXPECT_THAT(so_far, Not(HasSubstr("X-Request-Id")));
    EXPECT_THAT(so_far, Not(HasSubstr("User-Agent")));
    EXPECT_THAT(so_far, HasSubstr("HTTP/1.1 200 OK\r\n"));
    // The dump is written as bytes arrive, not when the stream closes.
    EXPECT_TRUE(so_far.ends_with("data: one\n\n")) << so_far;

    Release(key);
    std::string rest;
    Result<std::string> chunk;
    while ((chunk = (*s)->Read())) rest += *chunk;
    EXPECT_EQ(rest, "data: two\n\n");
    EXPECT_TRUE(out.str().ends_with("data: one\n\ndata: two\n\n"));
    (*s)->Close();

    // No retry, no translation, no redirect followed: the answer's head comes back.
    for (std::string status : {"503", "302"}) {
        std::string k = Key(status);
        net::Request r;
        // The 302 carries a location, yet the check below still sees the 302 head.
        r.url = *net::Url::Parse(Base() + "/k/" + k + "?s=" + status + "&loc=/k/elsewhere");
        auto st = client->OpenStream(ctx_, r);
        ASSERT_TRUE(st) << st.error()->Text();
        // The status comes back in the head, untranslated.
        EXPECT_EQ((*st)->Head().status, std::stoi(status));
        (*st)->Close();
        // One logged request: neither retried nor redirected.
        EXPECT_EQ(Log(k).size(), 1u);
    }
}

TEST_F(ClientTest, HistogramRecordsEveryRoundTrip) {
    // The histogram is set up by the time a client exists, so the fake already holds its names and
    // options here.
    auto client = Make(Cfg());  // makes sure the histogram exists
    EXPECT_EQ(Metrics().meter, "http.client");
    EXPECT_EQ(Metrics().name, "http.client.request.duration.by_status_class");
    EXPECT_EQ(Metrics().options.description,
              "Duration of HTTP client requests grouped by status class");
    EXPECT_EQ(Metrics().options.unit, "s");
    EXPECT_EQ(Metrics().options.bounds,
              (std::vector<double>{0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 1, 2.5, 10}));

    using Attrs = std::map<std::string, std::string>;
    // server.address is the host without the port.
    auto status_attrs = [](std::string method, std::string cls) {
        return Attrs{{"http.request.method", method},
                     {"server.address", "127.0.0.1"},
                     {"http.response.status_class", cls}};
    };
    // Discards records left by earlier tests, since the fake is process-wide.
    Metrics().Take();
    std::string target = Key("target");
    ASSERT_TRUE(client->Do(ctx_, Spec(Key(), {{"s", "302"}, {"loc", "/k/" + target}})));
    RequestSpec retried = Spec(Key(), {{"s", "503"}});
    retried.method = "DELETE";
    (void)client->Do(ctx_, retried);
    (void)client->Do(ctx_, Spec(Key(), {{"s", "404"}}));
    auto got = Metrics().Take();
    std::vector<Attrs> attrs;
    for (const auto& r : got) {
        EXPECT_GE(r.value, 0.0);
        attrs.push_back(r.attrs);
    }
    // One record per round trip, in order: the redirect gives a 3xx and then a 2xx, the retried
    // DELETE two 5xx, and the 404 one 4xx.
    EXPECT_EQ(attrs,
              (std::vector<Attrs>{status_attrs("GET", "3xx"), status_attrs("GET", "2xx"),
                                  status_attrs("DELETE", "5xx"), status_attrs("DELETE", "5xx"),
                                  status_attrs("GET", "4xx")}));

    // A failure in the transport has no status class.
    Config refused = Cfg();
    // One attempt, so exactly one record is expected.
    refused.RetryCount = -1;
    refused.BaseURL = "http://127.0.0.1:" + std::to_string(FreePort());
    (void)Make(refused)->Do(ctx_, Spec("x"));
    got = Metrics().Take();
    ASSERT_EQ(got.size(), 1u);
    // error.type takes the place of the status class.
    EXPECT_EQ(got[0].attrs, (Attrs{{"http.request.method", "GET"},
                                   {"server.address", "127.0.0.1"},
                                   {"error.type", "network_error"}}));

    // Streams count too; a client with metrics off records nothing.
    net::Request req;
    req.url = *net::Url::Parse(Base() + "/k/" + Key());
    auto s = client->OpenStream(ctx_, req);
    ASSERT_TRUE(s);
    (*s)->Close();
    // An opened and closed stream counts as one record.
    EXPECT_EQ(Metrics().Take().size(), 1u);
    Config off = Cfg();
    // This client records nothing, while the shared fake stays installed.
    off.DisableClientMetrics = true;
    ASSERT_TRUE(Make(off)->Do(ctx_, Spec(Key())));
    EXPECT_TRUE(Metrics().Take().empty());
}

TEST_F(ClientTest, WithoutTheInterceptorFailuresStayRaw) {
    Config cfg = Cfg();
    // With the interceptor off, error statuses come back as responses and transport failures stay
    // uncoded.
    cfg.DisableErrorInterceptor = true;
    cfg.RetryCount = -1;
    auto client = Make(cfg);
    auto r = client->Do(ctx_, Spec(Key(), {{"s", "404"}}));
    ASSERT_TRUE(r);
    // The 404 is a success result carrying its status.
    EXPECT_EQ(r->status, 404);

    cfg.BaseURL = "http://127.0.0.1:" + std::to_string(FreePort());
    auto refused = Make(cfg)->Do(ctx_, Spec("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(errors::FindCoded(refused.error()), nullptr);
    // The raw network error still carries its kind.
    EXPECT_EQ(net::FindNetError(refused.error())->kind, net::ErrorKind::Refused);
}

}  // namespace
}  // namespace zelkora::http
