// The transport against real peers: a Python HTTP/HTTPS/WS/WSS server, a test CA made with
// the openssl command and tinyproxy as the proxy.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/net/net.hpp"
#include "lib/net/testutil_test.hpp"
#include "lib/text/duration.hpp"

namespace zelkora::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kProxiedHost = "zelkora-proxied.test";
constexpr const char* kProxiedSub = "api.zelkora-proxied.test";

using testing::Child;
using testing::FreePort;
using testing::JsonInt;

// Tries to connect to the loopback port once every 50ms, at most 100 times (about five seconds),
// with a fresh socket each try. It returns true at the first connect that succeeds.
bool WaitForPort(int port) {
    for (int i = 0; i < 100; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Reads a whole file into a string. It is used for /etc/hosts, the openssl log and the proxy log.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class TransportTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, in this order: temp dir, certificates, Python server, its
    // port line, hosts entries, then the proxy. The server needs the certificate files as
    // arguments, so the certificates must exist first. The ports read here are shared by every
    // test.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zelkora-net-XXXXXX";
        // mkdtemp fills in the X's of the writable array in place. The result becomes dir_, which
        // holds every generated file and which teardown removes.
        dir_ = mkdtemp(tmpl);
        MakeCertificates();
        // The test runner names the source tree; __FILE__ may be relative to the build.
        const char* src = std::getenv("ZELKORA_SOURCE_DIR");
        fs::path here = src ? fs::path(src) / "src/lib/net" : fs::path(__FILE__).parent_path();
        fs::path script = here / "testdata" / "server.py";
        server_.Start({"/usr/bin/python3", script.string(), (dir_ / "server.pem").string(),
                       (dir_ / "server.key").string()});
        // The server's first output line is a JSON object of the ports it listens on, and each
        // JsonInt picks one out. SetUp treats http_ left at 0 as a server that never started.
        std::string ports = server_.ReadLine();
        http_ = JsonInt(ports, "http");
        https_ = JsonInt(ports, "https");
        ws_ = JsonInt(ports, "ws");
        wss_ = JsonInt(ports, "wss");
        http_other_ = JsonInt(ports, "http_other");
        https_other_ = JsonInt(ports, "https_other");
        // hosts_ok_ records whether the proxied names can be used, whether they were added now or
        // were already listed.
        hosts_ok_ = AddHosts();
        StartProxy();
    }

    // Stops both children, removes only the hosts lines this run added, and deletes the temp dir.
    // The error_code overload keeps a failing removal from throwing during teardown.
    static void TearDownTestSuite() {
        server_.Stop();
        proxy_.Stop();
        if (added_hosts_) RemoveHosts();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static void MakeCertificates() {
        std::string d = dir_.string();
        std::ofstream(dir_ / "san.cnf") << "subjectAltName=DNS:localhost,DNS:" << kProxiedHost
                                        << ",DNS:" << kProxiedSub << "\n";
        // Runs three openssl steps inside the temp dir. The first makes a self-signed test CA, the
        // second a server key and request, and the third signs that request with the CA and the
        // SAN file. -nodes leaves both keys unencrypted so the server can load them without a
        // passphrase.
        std::string cmd =
            "(cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=zelkora-test-ca"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
            "-subj /CN=localhost"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile san.cnf";
        // All openssl output goes to a log, which is printed only when the command fails.
        cmd += ") > " + d + "/openssl.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(dir_ / "openssl.log");
    }

    // The proxy tests reach the server through names that point at 127.0.0.1, since
    // loopback addresses are never proxied.
    static bool AddHosts() {
        std::string hosts = Slurp("/etc/hosts");
        // A file that already lists kProxiedHost counts as success, but added_hosts_ stays false,
        // so teardown leaves entries it did not add.
        if (hosts.find(kProxiedHost) != std::string::npos) return true;
        std::ofstream f("/etc/hosts", std::ios::app);
        if (!f) return false;
        f << "\n127.0.0.1 " << kProxiedHost << "\n127.0.0.1 " << kProxiedSub << "\n";
        f.close();
        // Checking the stream again after close catches a write that failed only when flushed.
        // Either failure makes RequireProxy skip the proxy tests.
        if (!f) return false;
        added_hosts_ = true;
        return true;
    }

    // Rewrites /etc/hosts without any line that mentions kProxiedHost. This also drops the
    // kProxiedSub line, because that name contains kProxiedHost.
    static void RemoveHosts() {
        std::istringstream in(Slurp("/etc/hosts"));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.find(kProxiedHost) == std::string::npos) out += line + "\n";
        }
        while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
        std::ofstream("/etc/hosts", std::ios::trunc) << out;
    }

    static void StartProxy() {
        // tinyproxy is optional. Without the binary, proxy_port_ stays 0 and RequireProxy skips
        // the proxy tests.
        if (access("/usr/bin/tinyproxy", X_OK) != 0) return;
        proxy_port_ = FreePort();
        // The proxy listens on and allows only loopback. It requires basic auth with the user and
        // password that ViaProxy embeds. It logs at the Connect level so tests can look for
        // CONNECT lines in its log.
        std::ofstream(dir_ / "tinyproxy.conf")
            << "Port " << proxy_port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
            << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nLogLevel Connect\n"
            << "PidFile \"" << (dir_ / "tinyproxy.pid").string() << "\"\n"
            << "Allow 127.0.0.1\nBasicAuth zuser zsecret\n";
        // -d keeps tinyproxy in the foreground, so the Child handle owns the process and can stop
        // it.
        proxy_.Start({"/usr/bin/tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
        // A proxy that never starts listening within WaitForPort's limit is treated like a missing
        // one.
        if (!WaitForPort(proxy_port_)) proxy_port_ = 0;
    }

    void SetUp() override {
        ASSERT_NE(http_, 0) << "the Python test server did not start (needs /usr/bin/python3 "
                               "with the websockets package)";
    }

    // Called at the start of each proxy test. The hosts check comes first because the proxied
    // names are needed whether or not tinyproxy runs.
    void RequireProxy() {
        if (!hosts_ok_) {
            GTEST_SKIP() << "/etc/hosts is not writable: cannot add " << kProxiedHost
                         << ", skipping the proxy tests";
        }
        if (proxy_port_ == 0) GTEST_SKIP() << "tinyproxy is not available";
    }

    // Dereferences the parse result without checking it, so every string passed here must be a
    // valid URL.
    static Url U(const std::string& s) { return *Url::Parse(s); }
    static std::string Local(int port, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Gives proxy_env an explicit, empty ProxyEnv instead of leaving it unset. The proxy tests
    // replace it with ViaProxy.
    static TransportConfig Direct() {
        TransportConfig c;
        c.proxy_env = ProxyEnv{};
        return c;
    }

    // The same proxy URL fills the first two fields, and the third, no_proxy, is left empty.
    // HttpsThroughAConnectTunnel shows that the second field is the one an https URL uses. Without
    // credentials the URL has no userinfo, and the proxy answers 407.
    static ProxyEnv ViaProxy(bool with_credentials = true) {
        std::string p = "http://" + std::string(with_credentials ? "zuser:zsecret@" : "") +
                        "127.0.0.1:" + std::to_string(proxy_port_);
        return ProxyEnv{p, p, ""};
    }

    static Request Get(const std::string& url) {
        Request r;
        r.url = U(url);
        return r;
    }

    // Each test starts from a background context and derives cancellable or timed contexts from
    // it.
    context::Context ctx_ = context::Context::Background();

    // Static inline members are shared by every test in the suite and set once by SetUpTestSuite.
    // A port left at 0 marks a peer that is not available.
    static inline fs::path dir_;
    static inline Child server_, proxy_;
    static inline int http_ = 0, https_ = 0, ws_ = 0, wss_ = 0, proxy_port_ = 0;
    static inline int http_other_ = 0, https_other_ = 0;
    static inline bool hosts_ok_ = false, added_hosts_ = false;
};

TEST_F(TransportTest, RequestGoesOutAsGivenAndTheConnectionIsReused) {
    Transport t(Direct());
    Request r;
    r.method = "POST";
    // The target holds an escaped slash, an escaped space and a plus in the query. The echo and
    // the wire dump must show them unchanged, so the path must be sent neither decoded nor
    // re-encoded.
    r.url = U(Local(http_, "/echo/a%2Fb%20c?x=1&y=a+b"));
    r.headers.Add("X-One", "1");
    r.headers.Add("Content-Type", "application/json; charset=utf-8");
    r.body = "{\"k\":1}";
    std::vector<std::string> dumped;
    RoundTripOptions opts;
    // The hooks receive the request head as sent and the response head. WireHead renders each one,
    // so the start of the wire text can be checked byte for byte.
    opts.hooks.request = [&](const SentRequest& s) { dumped.push_back(WireHead(s)); };
    opts.hooks.response = [&](const Response& h) { dumped.push_back(WireHead(h)); };

    auto first = t.RoundTrip(ctx_, r, opts);
    ASSERT_TRUE(first) << first.error()->Text();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->reason, "OK");
    EXPECT_NE(first->body.find("\"target\": \"/echo/a%2Fb%20c?x=1&y=a+b\""), std::string::npos)
        << first->body;
    EXPECT_NE(first->body.find("[\"X-One\", \"1\"]"), std::string::npos);
    // Content-Length is added by the transport: the body {"k":1} is 7 bytes.
    EXPECT_NE(first->body.find("[\"Content-Length\", \"7\"]"), std::string::npos);
    EXPECT_NE(first->body.find("\"body\": \"{\\\"k\\\":1}\""), std::string::npos);
    ASSERT_EQ(dumped.size(), 2u);
    EXPECT_TRUE(
        dumped[0].starts_with("POST /echo/a%2Fb%20c?x=1&y=a+b HTTP/1.1\r\nHost: 127.0.0.1:"));
    EXPECT_TRUE(dumped[1].starts_with("HTTP/1.1 200 OK\r\n"));

    // This call passes no options. The server reports the client's source port, so an equal port
    // shows the second request reused the pooled TCP connection.
    auto second = t.RoundTrip(ctx_, r);
    ASSERT_TRUE(second);
    EXPECT_EQ(JsonInt(first->body, "peer_port"), JsonInt(second->body, "peer_port"));
}

TEST_F(TransportTest, RedirectMethodRules) {
    // Each row gives the redirect code, the method and body sent, and the method and body the
    // final echo must show. 301 and 302 turn POST into GET and drop the body, 303 turns anything
    // into GET, and HEAD stays HEAD. 307 and 308 keep both method and body.
    struct Case {
        int code;
        std::string method, body, want_method, want_body;
    } cases[] = {
        {301, "POST", "data", "GET", ""},      {302, "POST", "data", "GET", ""},
        {303, "PUT", "data", "GET", ""},       {302, "HEAD", "", "HEAD", ""},
        {307, "POST", "data", "POST", "data"}, {308, "PUT", "data", "PUT", "data"},
    };
    Transport t(Direct());
    for (const auto& c : cases) {
        Request r;
        r.method = c.method;
        r.body = c.body;
        r.headers.Add("Content-Type", "text/plain");
        r.url = U(Local(http_, "/redirect?code=" + std::to_string(c.code) + "&to=/echo"));
        int hops = 0;
        RoundTripOptions opts;
        // The hop hook fires once per request sent, so two hops means the redirect itself plus the
        // request to /echo.
        opts.hooks.hop = [&](const SentRequest&, int, const Err&, Duration) { ++hops; };
        auto resp = t.RoundTrip(ctx_, r, opts);
        ASSERT_TRUE(resp) << resp.error()->Text();
        EXPECT_EQ(hops, 2);
        EXPECT_EQ(resp->status, 200) << c.code;
        EXPECT_EQ(resp->url.path, "/echo");
        if (c.want_method == "HEAD") continue;  // no body to look at
        EXPECT_NE(resp->body.find("\"method\": \"" + c.want_method + "\""), std::string::npos)
            << c.code << " " << resp->body;
        EXPECT_NE(resp->body.find("\"body\": \"" + c.want_body + "\""), std::string::npos)
            << c.code << " " << resp->body;
        // Content-Type must go away along with the body, so the echo shows it only in the 307 and
        // 308 rows.
        EXPECT_EQ(resp->body.find("Content-Type") != std::string::npos, !c.want_body.empty());
    }
}

TEST_F(TransportTest, RedirectLimitAndNotFollowing) {
    Transport t(Direct());
    // /loop keeps redirecting until it reaches stop, and its final body counts the redirects. Ten
    // redirects are allowed; eleven hit the limit. The error then keeps the status of the last
    // redirect, 302.
    auto ten = t.RoundTrip(ctx_, Get(Local(http_, "/loop/0?stop=10")));
    ASSERT_TRUE(ten) << ten.error()->Text();
    EXPECT_EQ(ten->body, "10");

    auto eleven = t.RoundTrip(ctx_, Get(Local(http_, "/loop/0?stop=11")));
    ASSERT_FALSE(eleven);
    auto* e = FindNetError(eleven.error());
    EXPECT_EQ(e->kind, ErrorKind::TooManyRedirects);
    EXPECT_EQ(e->message, "stopped after 10 redirects");
    EXPECT_EQ(e->status, 302);

    RoundTripOptions no_follow;
    no_follow.follow_redirects = false;
    // With follow_redirects off, the first 302 comes back as an ordinary response, not an error.
    auto found = t.RoundTrip(ctx_, Get(Local(http_, "/loop/0")), no_follow);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 302);
    EXPECT_EQ(found->reason, "Found");
}

// Credentials follow a redirect only while scheme, host and port all stay the first
// request's; every redirect code and every kind of change, over plain HTTP and TLS.
TEST_F(TransportTest, CredentialsFollowARedirectOnlyToTheSameOrigin) {
    // The test CA is trusted through SSL_CERT_FILE for the TLS rows. It is unset at the end so
    // later tests start without it.
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    auto at = [](const std::string& scheme, const std::string& host, int port) {
        return scheme + "://" + host + ":" + std::to_string(port);
    };
    const std::string http = at("http", "localhost", http_);
    const std::string https = at("https", "localhost", https_);
    // Each row gives a name for messages, the from and to origins, and whether Authorization and
    // Cookie must reach /echo. needs_hosts marks rows that need the proxied names. Among the
    // cross-origin-looking rows, only a change of letter case in the host keeps the credentials.
    struct Change {
        std::string name, from, to;
        bool kept;
        bool needs_hosts = false;
    } changes[] = {
        {"same origin", http, http, true},
        {"same origin over TLS", https, https, true},
        {"host in capitals", http, at("http", "LocalHost", http_), true},
        {"another port", http, at("http", "localhost", http_other_), false},
        {"another port over TLS", https, at("https", "localhost", https_other_), false},
        {"http to https", http, https, false},
        {"https to http", https, http, false},
        {"https to http, another port", https, at("http", "localhost", http_other_), false},
        {"another host", at("http", "127.0.0.1", http_), http, false},
        {"another host over TLS", https, at("https", kProxiedHost, https_), false, true},
        {"a subdomain", at("http", kProxiedHost, http_), at("http", kProxiedSub, http_), false,
         true},
        {"the parent domain", at("http", kProxiedSub, http_), at("http", kProxiedHost, http_),
         false, true},
    };
    Transport t(Direct());
    // Every code runs every change on one transport: 5 codes times 12 changes makes 60 redirect
    // chains, fewer when the hosts rows are skipped.
    for (int code : {301, 302, 303, 307, 308}) {
        for (const auto& c : changes) {
            if (c.needs_hosts && !hosts_ok_) continue;
            // The target is query-escaped because it is itself a URL, with its own colon, slashes
            // and port.
            Request r = Get(c.from + "/redirect?code=" + std::to_string(code) +
                            "&to=" + QueryEscape(c.to + "/echo"));
            r.headers.Add("Authorization", "Bearer secret");
            r.headers.Add("Cookie", "given=1");
            auto resp = t.RoundTrip(ctx_, r);
            ASSERT_TRUE(resp) << code << " " << c.name << ": " << resp.error()->Text();
            // The final URL confirms the redirect reached the intended origin, which is what gives
            // the header checks below their meaning.
            EXPECT_EQ(resp->url.String(), c.to + "/echo") << code << " " << c.name;
            EXPECT_EQ(resp->body.find("Bearer secret") != std::string::npos, c.kept)
                << code << " " << c.name;
            EXPECT_EQ(resp->body.find("given=1") != std::string::npos, c.kept)
                << code << " " << c.name;
        }
    }
    unsetenv("SSL_CERT_FILE");
}

TEST_F(TransportTest, CookiesComeBackToMatchingPaths) {
    Transport t(Direct());
    // /setcookie stores a cookie in this transport's jar, and the next request to /echo must send
    // it back.
    ASSERT_TRUE(t.RoundTrip(ctx_, Get(Local(http_, "/setcookie"))));
    auto resp = t.RoundTrip(ctx_, Get(Local(http_, "/echo")));
    ASSERT_TRUE(resp);
    EXPECT_NE(resp->body.find("[\"Cookie\", \"session=abc\"]"), std::string::npos) << resp->body;
    // Another transport has its own store.
    Transport other(Direct());
    auto fresh = other.RoundTrip(ctx_, Get(Local(http_, "/echo")));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body.find("session=abc"), std::string::npos);
}

TEST_F(TransportTest, ConnectionFailuresAreClassified) {
    Transport t(Direct());
    // A port from FreePort with nothing listening on it, so connect is refused at once.
    int closed = FreePort();
    auto refused = t.RoundTrip(ctx_, Get(Local(closed, "/")));
    ASSERT_FALSE(refused);
    auto* e = FindNetError(refused.error());
    EXPECT_EQ(e->kind, ErrorKind::Refused);
    EXPECT_EQ(e->sys_errno, ECONNREFUSED);
    EXPECT_EQ(e->op, "dial");
    EXPECT_FALSE(e->ResponseArrived());
    // The message format is exact: operation, network, address, system call and the system's error
    // text.
    EXPECT_EQ(e->message,
              "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");

    // The .invalid top-level domain is reserved and never resolves, so the lookup fails.
    auto unknown = t.RoundTrip(ctx_, Get("http://no-such-host.invalid/"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(FindNetError(unknown.error())->kind, ErrorKind::DNS);
    EXPECT_NE(unknown.error()->Text().find("no such host"), std::string::npos);

    // The server drops the connection without answering. Depending on timing the client sees a
    // reset or a plain EOF, and in both cases no response arrived.
    auto reset = t.RoundTrip(ctx_, Get(Local(http_, "/reset")));
    ASSERT_FALSE(reset);
    e = FindNetError(reset.error());
    EXPECT_TRUE(e->kind == ErrorKind::Reset || e->kind == ErrorKind::Eof) << e->message;
    EXPECT_FALSE(e->ResponseArrived());

    // With force_ipv4, localhost is dialled over IPv4 only, and the message names tcp4 instead of
    // tcp.
    TransportConfig v4 = Direct();
    v4.force_ipv4 = true;
    Transport t4(v4);
    auto refused4 = t4.RoundTrip(ctx_, Get("http://localhost:" + std::to_string(closed) + "/"));
    ASSERT_FALSE(refused4);
    EXPECT_EQ(refused4.error()->Text(),
              "dial tcp4 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");

    TransportConfig over = Direct();
    over.host_override = "127.0.0.1";
    Transport to(over);
    auto overridden =
        to.RoundTrip(ctx_, Get("http://no-such-host.invalid:" + std::to_string(http_) + "/echo"));
    ASSERT_TRUE(overridden) << overridden.error()->Text();
    EXPECT_NE(overridden->body.find("no-such-host.invalid"), std::string::npos);
}

TEST_F(TransportTest, CancelDeadlineAndTimeoutStopARequestMidway) {
    Transport t(Direct());
    // Asks the server for a delay longer than every limit below, so each call must be stopped by
    // its own mechanism.
    auto slow = Get(Local(http_, "/slow?s=10"));

    // A second thread cancels the context 100ms into the request, and the request ends as
    // Canceled.
    auto cancelled = ctx_.WithCancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancelled.Cancel();
    });
    auto r1 = t.RoundTrip(cancelled, slow);
    canceller.join();
    ASSERT_FALSE(r1);
    EXPECT_EQ(FindNetError(r1.error())->kind, ErrorKind::Canceled);
    EXPECT_EQ(r1.error()->Text(), "context canceled");

    // A context deadline gives the Deadline kind and sets the timeout flag, which plain
    // cancellation does not.
    auto r2 = t.RoundTrip(ctx_.WithTimeout(100ms), slow);
    ASSERT_FALSE(r2);
    EXPECT_EQ(FindNetError(r2.error())->kind, ErrorKind::Deadline);
    EXPECT_TRUE(FindNetError(r2.error())->timeout);

    // The request's own timeout is a separate kind, Timeout, and its message names the stage it
    // was in.
    RoundTripOptions opts;
    opts.timeout = 100ms;
    auto r3 = t.RoundTrip(ctx_, slow, opts);
    ASSERT_FALSE(r3);
    EXPECT_EQ(FindNetError(r3.error())->kind, ErrorKind::Timeout);
    EXPECT_EQ(r3.error()->Text(), "request timeout: exceeded 100ms while awaiting headers");

    // A context that is already cancelled before the call makes the request fail without an
    // answer.
    auto done = ctx_.WithCancel();
    done.Cancel();
    auto r4 = t.RoundTrip(done, Get(Local(http_, "/echo")));
    ASSERT_FALSE(r4);
    EXPECT_EQ(FindNetError(r4.error())->kind, ErrorKind::Canceled);

    // The transport is still usable afterwards.
    EXPECT_TRUE(t.RoundTrip(ctx_, Get(Local(http_, "/echo"))));
}

// The largest spans that duration text can give (and those just below) are limits in the
// future: the request, a stream and the stage timers all go on.
TEST_F(TransportTest, TheLargestTimeoutsNeverLieInThePast) {
    // Each text is parsed as duration text. The result is used at once as the dial, TLS and
    // request limits and as a context timeout. Every call must still succeed, which means none of
    // these limits came out in the past.
    for (const char* text : {"9223372036s", "9223372035s", "2562047h", "2562046h",
                             "9223372036854775807ns", "9223372036854775806ns"}) {
        auto ns = text::ParseDuration(text);
        ASSERT_TRUE(ns) << text;
        Duration d(*ns);
        TransportConfig c = Direct();
        c.dial_timeout = d;
        c.tls_handshake_timeout = d;
        c.insecure_skip_verify = true;
        Transport t(c);
        RoundTripOptions opts;
        opts.timeout = d;
        auto resp = t.RoundTrip(ctx_, Get(Local(http_, "/echo")), opts);
        EXPECT_TRUE(resp) << text << ": " << resp.error()->Text();
        auto secure =
            t.RoundTrip(ctx_, Get("https://127.0.0.1:" + std::to_string(https_) + "/echo"), opts);
        EXPECT_TRUE(secure) << text << ": " << secure.error()->Text();
        // Open covers the stream path, which keeps timers of its own.
        auto stream = t.Open(ctx_, Get(Local(http_, "/echo")), opts);
        EXPECT_TRUE(stream) << text << ": " << stream.error()->Text();
        auto within = t.RoundTrip(ctx_.WithTimeout(d), Get(Local(http_, "/echo")));
        EXPECT_TRUE(within) << text << ": " << within.error()->Text();
    }
}

TEST_F(TransportTest, OversizedHeaderFieldsAreMalformedAnswers) {
    // where names the part of the answer the server inflates, and size is its length in bytes.
    // Every row must be refused. 65534 is one byte past the largest value accepted at the end of
    // this test.
    struct Case {
        std::string where;
        int size;
    } cases[] = {
        {"value", 70000},   {"name", 70000},  {"cookie", 70000},  {"location", 70000},
        {"trailer", 70000}, {"value", 65534}, {"value", 2 << 20},  // beyond the limit on the whole
                                                                   // head
    };
    Transport t(Direct());
    for (const auto& c : cases) {
        std::string url = Local(http_, "/big?where=" + c.where + "&n=" + std::to_string(c.size));
        // Both the whole-response call and the stream must report the Protocol kind for the same
        // answer.
        auto whole = t.RoundTrip(ctx_, Get(url));
        ASSERT_FALSE(whole) << c.where << " " << c.size;
        auto* e = FindNetError(whole.error());
        EXPECT_EQ(e->kind, ErrorKind::Protocol) << c.where << " " << c.size;
        EXPECT_EQ(e->message, "malformed HTTP response: header limit exceeded") << c.where;

        // Open may fail at the head. For a part read later, such as a trailer, it may succeed and
        // fail on a Read instead. The loop drains the stream until its first error.
        auto stream = t.Open(ctx_, Get(url));
        Err failure = stream ? nullptr : stream.error();
        if (stream) {
            Result<std::string> r;
            while ((r = (*stream)->Read())) {
            }
            failure = r.error();
        }
        EXPECT_EQ(FindNetError(failure)->kind, ErrorKind::Protocol) << c.where << " " << c.size;
    }
    // The largest field the head can hold is read, and the transport goes on working.
    auto edge = t.RoundTrip(ctx_, Get(Local(http_, "/big?where=value&n=65533")));
    ASSERT_TRUE(edge) << edge.error()->Text();
    // 65533 bytes of value fit, and the 65534 row shows that one more byte does not.
    EXPECT_EQ(edge->headers.Get("X-Big").size(), 65533u);
    EXPECT_EQ(edge->body, "body");
}

TEST_F(TransportTest, EndlessTrailerOrChunkLineFailsWithinBoundedMemory) {
    Transport t(Direct());
    // The server sends a trailer, or a chunk extension line, that never ends. The reader must give
    // up once its buffer is full instead of growing without bound.
    for (std::string what : {"trailer", "chunkext"}) {
        auto r = t.RoundTrip(ctx_, Get(Local(http_, "/endless?what=" + what)));
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Protocol) << what;
        EXPECT_EQ(r.error()->Text(), "malformed HTTP response: buffer overflow") << what;
    }
}

TEST_F(TransportTest, BodiesPastTheirLimitStopTheReading) {
    // Each row gives a status, a body size, a framing (Content-Length, chunked or connection
    // close), and whether the body fits. 2xx bodies are held to max_body (1000) and all others to
    // max_error_body (100). So the 500 row with 1000 bytes fails even though it would fit
    // max_body.
    struct Case {
        int status;
        int size;
        std::string framing;
        bool fits;
    } cases[] = {
        {200, 1000, "length", true},   {200, 1001, "length", false},  {200, 1000, "chunked", true},
        {200, 1001, "chunked", false}, {200, 1000, "close", true},    {200, 1001, "close", false},
        {500, 100, "length", true},    {500, 101, "length", false},   {404, 101, "chunked", false},
        {302, 101, "close", false},    {500, 1000, "chunked", false},
    };
    Transport t(Direct());
    RoundTripOptions opts;
    opts.max_body = 1000;
    opts.max_error_body = 100;
    // With redirects not followed, a 302 is an answer whose body counts against the error limit.
    opts.follow_redirects = false;
    for (const auto& c : cases) {
        std::string what =
            std::to_string(c.status) + " " + std::to_string(c.size) + " " + c.framing;
        auto r = t.RoundTrip(
            ctx_,
            Get(Local(http_, "/sized?status=" + std::to_string(c.status) +
                                 "&n=" + std::to_string(c.size) + "&framing=" + c.framing)),
            opts);
        if (c.fits) {
            ASSERT_TRUE(r) << what << ": " << r.error()->Text();
            // A body that fits arrives whole, as the server's run of the letter a.
            EXPECT_EQ(r->body, std::string(c.size, 'a')) << what;
            continue;
        }
        ASSERT_FALSE(r) << what;
        const NetError* e = FindNetError(r.error());
        EXPECT_EQ(e->kind, ErrorKind::TooLarge) << what;
        // The error keeps the status of the answer whose body was too large.
        EXPECT_EQ(e->status, c.status) << what;
        EXPECT_EQ(e->message, c.status == 200 ? "response body larger than 1000 bytes"
                                              : "response body larger than 100 bytes")
            << what;
    }
    // The closed connections are not handed out again.
    EXPECT_TRUE(t.RoundTrip(ctx_, Get(Local(http_, "/echo")), opts));
}

// A socket listening on a free loopback port, and that port.
int ListenOnLoopback(int& port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0, from the zeroed sockaddr, lets the kernel pick a free port. getsockname then
    // reads that port back into the out parameter.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback peer that answers every request head with a short keep-alive answer and notes the
// request line of each, until all its connections are closed.
class CountingPeer {
public:
    // The listener exists before the thread starts, so Url is valid as soon as the constructor
    // returns.
    CountingPeer() {
        listener_ = ListenOnLoopback(port, 16);
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve sees stop_ within one 20ms poll. The thread is joined before the listener is closed,
    // so Serve never polls a closed descriptor.
    ~CountingPeer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    // The request lines received, once every connection made so far was closed by the client.
    std::vector<std::string> Requests() {
        // Waits up to 500 times 10ms, five seconds, for the client to close every connection. Only
        // then is the list read, so no request can arrive after it is taken.
        for (int i = 0; i < 500 && open_ > 0; ++i) std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    int port = 0;

private:
    // Each connection is a descriptor plus the bytes received that do not yet end a head. fds[0]
    // is the listener and fds[i] matches conns[i-1], because fds is rebuilt from conns in the same
    // order every round.
    void Serve() {
        std::vector<std::pair<int, std::string>> conns;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto& [fd, pending] : conns) fds.push_back({fd, POLLIN, 0});
            // The 20ms timeout makes the loop recheck stop_. A round with no event, or a failed
            // poll, simply starts over.
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // The new connection is appended after fds was built. It is therefore polled only
                // from the next round, and the index mapping stays valid.
                conns.emplace_back(accept(listener_, nullptr, nullptr), "");
                ++open_;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                // Hang-up and error events are left to the read, which then returns 0 or an error.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto& [fd, pending] = conns[i - 1];
                char buf[4096];
                ssize_t n = read(fd, buf, sizeof buf);
                // At EOF or error the descriptor is marked -1 instead of erased, because erasing
                // here would shift the indices of the entries still to be scanned.
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                    --open_;
                    continue;
                }
                pending.append(buf, n);
                // One read may hold several pipelined heads, or only part of one. Each complete
                // head is answered and removed, and the rest waits for more bytes. Only the
                // request line is kept and request bodies are never skipped, so the peer only
                // suits requests without a body.
                for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                    {
                        std::lock_guard lock(mu_);
                        requests_.push_back(pending.substr(0, pending.find("\r\n")));
                    }
                    pending.erase(0, end + 4);
                    // Content-Length 2 matches the body ok. sizeof minus one leaves out the
                    // array's terminating NUL.
                    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    (void)!write(fd, answer, sizeof answer - 1);
                }
            }
            // Removes the connections marked closed, once the scan that uses the indices is over.
            std::erase_if(conns, [](const auto& c) { return c.first < 0; });
        }
        for (auto& [fd, pending] : conns) close(fd);
    }

    // open_ counts accepted connections not yet seen closed. requests_ is guarded by mu_ because
    // Requests reads it from the test thread.
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::mutex mu_;
    std::vector<std::string> requests_;
};

TEST_F(TransportTest, NothingIsWrittenOnceTheLimitOrTheContextHasEnded) {
    // There are four rows: a new or a pooled connection, each limited either by the request's own
    // timeout or by a context deadline. The 1ns and 1us limits run out before anything can be
    // written.
    struct Case {
        std::string name;
        bool pooled;       // a connection from an earlier request waits in the pool
        bool own_timeout;  // the request's own limit, else a context deadline
    } cases[] = {
        {"new connection, request limit", false, true},
        {"new connection, context deadline", false, false},
        {"pooled connection, request limit", true, true},
        {"pooled connection, context deadline", true, false},
    };
    for (const auto& c : cases) {
        CountingPeer peer;
        std::vector<std::string> want;
        {
            // The transport lives in this block, so destroying it closes its connections and lets
            // peer.Requests finish waiting.
            Transport t(Direct());
            if (c.pooled) {
                ASSERT_TRUE(t.RoundTrip(ctx_, Get(peer.Url("/first")))) << c.name;
                want.push_back("GET /first HTTP/1.1");
            }
            RoundTripOptions opts;
            // A copy of the background context, used unchanged in the rows where the request's own
            // limit applies.
            auto ctx = ctx_;
            if (c.own_timeout) {
                opts.timeout = 1ns;
            } else {
                ctx = ctx_.WithTimeout(1us);
            }
            auto r = t.RoundTrip(ctx, Get(peer.Url("/late")), opts);
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(FindNetError(r.error())->kind,
                      c.own_timeout ? ErrorKind::Timeout : ErrorKind::Deadline)
                << c.name << ": " << r.error()->Text();
            // The connection is still fine for the next request.
            ASSERT_TRUE(t.RoundTrip(ctx_, Get(peer.Url("/after")))) << c.name;
            want.push_back("GET /after HTTP/1.1");
        }
        // want never holds /late, because the peer must not receive any head of the request that
        // ran out of time.
        EXPECT_EQ(peer.Requests(), want) << c.name;
    }
}

TEST_F(TransportTest, TlsVerification) {
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    std::string port = std::to_string(https_);
    {
        Transport t(Direct());
        // With the test CA trusted, localhost verifies, since the certificate names it.
        auto ok = t.RoundTrip(ctx_, Get("https://localhost:" + port + "/echo"));
        ASSERT_TRUE(ok) << ok.error()->Text();
        EXPECT_EQ(ok->status, 200);

        // The certificate names localhost, not the address.
        auto wrong = t.RoundTrip(ctx_, Get("https://127.0.0.1:" + port + "/echo"));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(FindNetError(wrong.error())->kind, ErrorKind::Certificate);
        EXPECT_NE(wrong.error()->Text().find("certificate"), std::string::npos);

        // An https URL aimed at the plain HTTP port gets no TLS answer. That is a TLS error, not a
        // certificate one.
        auto plain = t.RoundTrip(ctx_, Get("https://127.0.0.1:" + std::to_string(http_) + "/"));
        ASSERT_FALSE(plain);
        EXPECT_EQ(FindNetError(plain.error())->kind, ErrorKind::TLS) << plain.error()->Text();
    }
    {
        TransportConfig insecure = Direct();
        insecure.insecure_skip_verify = true;
        Transport t(insecure);
        // insecure_skip_verify accepts the name mismatch that failed above.
        auto ok = t.RoundTrip(ctx_, Get("https://127.0.0.1:" + port + "/echo"));
        EXPECT_TRUE(ok) << ok.error()->Text();
    }
    unsetenv("SSL_CERT_FILE");
    {
        // Without the test CA the server is not trusted.
        Transport t(Direct());
        auto unknown = t.RoundTrip(ctx_, Get("https://localhost:" + port + "/echo"));
        ASSERT_FALSE(unknown);
        EXPECT_EQ(FindNetError(unknown.error())->kind, ErrorKind::Certificate);
    }
}

TEST_F(TransportTest, StreamedBodyArrivesPieceByPiece) {
    Transport t(Direct());
    std::string seen;
    RoundTripOptions opts;
    opts.follow_redirects = false;
    // The body hook receives every byte that Read returns, so seen must equal all at the end.
    opts.hooks.body = [&](std::string_view b) { seen += b; };
    auto s = t.Open(ctx_, Get(Local(http_, "/stream")), opts);
    ASSERT_TRUE(s) << s.error()->Text();
    EXPECT_EQ((*s)->Head().status, 200);
    EXPECT_EQ((*s)->Head().headers.Get("content-type"), "text/event-stream");
    std::string all;
    int pieces = 0;
    for (;;) {
        auto chunk = (*s)->Read();
        if (!chunk) {
            // The end of a complete body is reported as an Eof error after the last piece. No
            // piece before it is empty.
            EXPECT_EQ(FindNetError(chunk.error())->kind, ErrorKind::Eof);
            break;
        }
        EXPECT_FALSE(chunk->empty());
        all += *chunk;
        ++pieces;
    }
    EXPECT_EQ(all, "data: one\n\ndata: two\n\n");
    // The server sends the two events separately, so at least two pieces arrive.
    EXPECT_GE(pieces, 2);
    EXPECT_EQ(seen, all);
    (*s)->Close();
    (*s)->Close();

    // Only a complete body ends with Eof; one that breaks off has a kind of its own.
    auto cut = t.Open(ctx_, Get(Local(http_, "/cut")));
    ASSERT_TRUE(cut) << cut.error()->Text();
    auto piece = (*cut)->Read();
    ASSERT_TRUE(piece);
    EXPECT_EQ(*piece, "whole\n");
    Result<std::string> rest;
    while ((rest = (*cut)->Read())) EXPECT_EQ(*rest, "half");
    EXPECT_EQ(FindNetError(rest.error())->kind, ErrorKind::UnexpectedEof);
    EXPECT_EQ(rest.error()->Text(), "unexpected EOF");
    // RoundTrip on the same truncated answer fails with the same kind instead of returning the
    // partial body.
    auto whole = t.RoundTrip(ctx_, Get(Local(http_, "/cut")));
    ASSERT_FALSE(whole);
    EXPECT_EQ(FindNetError(whole.error())->kind, ErrorKind::UnexpectedEof);

    // Redirects are handed back as the answer when not followed.
    auto moved = t.Open(ctx_, Get(Local(http_, "/loop/0")), opts);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)->Head().status, 302);
}

// The first caller runs the I/O loop itself; callers on other threads meanwhile (a request
// that outlasts it, a stream read after it is done, a quick request) must all be served.
TEST_F(TransportTest, CallersOnOtherThreadsAreServedWhileOneRunsTheLoop) {
    Transport t(Direct());
    Result<Response> first, outlasting, quick;
    std::string streamed;
    // The runner starts first, and the 100ms sleep gives it time to become the caller running the
    // loop.
    std::thread runner([&] { first = t.RoundTrip(ctx_, Get(Local(http_, "/slow?s=0.5"))); });
    std::this_thread::sleep_for(100ms);
    // This request lasts longer than the runner's, so it must keep being served after the runner's
    // call has returned.
    std::thread waiter([&] { outlasting = t.RoundTrip(ctx_, Get(Local(http_, "/slow?s=1"))); });
    std::thread reader([&] {
        auto s = t.Open(ctx_, Get(Local(http_, "/stream?pause=0.8")));
        if (!s) return;
        while (auto chunk = (*s)->Read()) streamed += *chunk;
    });
    // The quick request on the main thread must be answered while the runner's request is still
    // pending.
    quick = t.RoundTrip(ctx_, Get(Local(http_, "/echo")));
    runner.join();
    waiter.join();
    reader.join();
    for (auto* r : {&first, &outlasting, &quick}) {
        ASSERT_TRUE(*r) << r->error()->Text();
        EXPECT_EQ((*r)->status, 200);
    }
    EXPECT_EQ(first->body, "late");
    EXPECT_EQ(outlasting->body, "late");
    EXPECT_EQ(streamed, "data: one\n\ndata: two\n\n");
    // Once every caller is done, a new call still works, whichever thread ran the loop last.
    auto after = t.RoundTrip(ctx_, Get(Local(http_, "/echo")));
    ASSERT_TRUE(after) << after.error()->Text();
}

TEST_F(TransportTest, StreamIdleCloseAndCancel) {
    Transport t(Direct());
    auto quiet = Get(Local(http_, "/stream?pause=10"));
    {
        auto s = t.Open(ctx_, quiet);
        ASSERT_TRUE(s);
        (*s)->SetIdleTimeout(300ms);
        Result<std::string> r;
        std::string got;
        while ((r = (*s)->Read())) got += *r;
        EXPECT_EQ(got, "data: one\n\ndata: two\n\n");
        auto* e = FindNetError(r.error());
        EXPECT_EQ(e->kind, ErrorKind::Timeout);
        EXPECT_EQ(e->message, "idle timeout: no data received for 300ms");
        // The idle error keeps the stream's status, 200.
        EXPECT_EQ(e->status, 200);
    }
    {
        auto s = t.Open(ctx_, quiet);
        ASSERT_TRUE(s);
        // Closing from another thread wakes the blocked Read, which then fails with Closed.
        std::thread closer([&] {
            std::this_thread::sleep_for(300ms);
            (*s)->Close();
        });
        Result<std::string> r;
        while ((r = (*s)->Read())) {
        }
        closer.join();
        EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Closed);
    }
    {
        // Cancelling the context the stream was opened with ends a blocked Read with Canceled.
        auto run = ctx_.WithCancel();
        auto s = t.Open(run, quiet);
        ASSERT_TRUE(s);
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            run.Cancel();
        });
        Result<std::string> r;
        while ((r = (*s)->Read())) {
        }
        canceller.join();
        EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Canceled);
    }
}

TEST_F(TransportTest, HttpThroughTheProxyInAbsoluteForm) {
    RequireProxy();
    TransportConfig c = Direct();
    c.proxy_env = ViaProxy();
    Transport t(c);
    std::string url = "http://" + std::string(kProxiedHost) + ":" + std::to_string(http_) + "/echo";
    auto resp = t.RoundTrip(ctx_, Get(url));
    ASSERT_TRUE(resp) << resp.error()->Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_NE(resp->body.find("tinyproxy"), std::string::npos) << resp->body;  // its Via header

    // Loopback stays direct even with a proxy configured.
    auto direct = t.RoundTrip(ctx_, Get(Local(http_, "/echo")));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->body.find("tinyproxy"), std::string::npos);

    // NO_PROXY and the switch turn it off.
    TransportConfig np = c;
    // The no_proxy list has two entries, the second being the exact host of the URL.
    np.proxy_env->no_proxy = std::string(".") + "proxied.test," + kProxiedHost;
    auto excluded = Transport(np).RoundTrip(ctx_, Get(url));
    ASSERT_TRUE(excluded);
    EXPECT_EQ(excluded->body.find("tinyproxy"), std::string::npos);
    TransportConfig off = c;
    off.disable_proxy = true;
    // disable_proxy keeps the configured proxy from being used at all.
    auto disabled = Transport(off).RoundTrip(ctx_, Get(url));
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->body.find("tinyproxy"), std::string::npos);

    // Without credentials the proxy answers itself.
    TransportConfig anon = Direct();
    anon.proxy_env = ViaProxy(false);
    // Over plain HTTP the proxy's 407 is an ordinary answer, unlike the CONNECT case in the next
    // test.
    auto denied = Transport(anon).RoundTrip(ctx_, Get(url));
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 407);
}

TEST_F(TransportTest, HttpsThroughAConnectTunnel) {
    RequireProxy();
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    TransportConfig c = Direct();
    c.proxy_env = ViaProxy();
    std::string url =
        "https://" + std::string(kProxiedHost) + ":" + std::to_string(https_) + "/echo";
    {
        Transport t(c);
        auto resp = t.RoundTrip(ctx_, Get(url));
        ASSERT_TRUE(resp) << resp.error()->Text();
        EXPECT_EQ(resp->status, 200);
        // Proxy-Authorization goes only to the proxy, so the origin's echo must not contain it.
        EXPECT_EQ(resp->body.find("Proxy-Authorization"), std::string::npos);
        // At LogLevel Connect, tinyproxy logs the CONNECT line, which shows the request went
        // through a tunnel.
        EXPECT_NE(Slurp(dir_ / "tinyproxy.log").find("CONNECT " + std::string(kProxiedHost)),
                  std::string::npos);
    }
    {
        TransportConfig anon = Direct();
        anon.proxy_env = ViaProxy(false);
        // A 407 answer to CONNECT becomes a Proxy error, and its message carries that status.
        auto refused = Transport(anon).RoundTrip(ctx_, Get(url));
        ASSERT_FALSE(refused);
        auto* e = FindNetError(refused.error());
        EXPECT_EQ(e->kind, ErrorKind::Proxy);
        EXPECT_TRUE(e->message.starts_with("proxyconnect tcp: ")) << e->message;
        EXPECT_NE(e->message.find("407"), std::string::npos);
    }
    {
        TransportConfig gone = Direct();
        int closed = FreePort();
        // Only the second field is set, the one an https URL uses, and it points at a closed port.
        gone.proxy_env = ProxyEnv{"", "http://127.0.0.1:" + std::to_string(closed), ""};
        auto down = Transport(gone).RoundTrip(ctx_, Get(url));
        ASSERT_FALSE(down);
        // The dial failure to the proxy is prefixed with proxyconnect tcp and keeps its errno.
        EXPECT_EQ(down.error()->Text(),
                  "proxyconnect tcp: dial tcp 127.0.0.1:" + std::to_string(closed) +
                      ": connect: connection refused");
        EXPECT_EQ(FindNetError(down.error())->sys_errno, ECONNREFUSED);
    }
    unsetenv("SSL_CERT_FILE");
}

TEST_F(TransportTest, WebSocketMessagesAndCloseCodes) {
    Transport t(Direct());
    std::string base = "ws://127.0.0.1:" + std::to_string(ws_);
    Headers h;
    h.Add("Authorization", "Bearer tok");
    {
        // /headers sends as its first message the handshake headers it received, so the
        // Authorization given here must show up in it.
        auto ws = t.DialWebSocket(ctx_, U(base + "/headers"), h);
        ASSERT_TRUE(ws) << ws.error()->Text();
        auto hello = (*ws)->Read();
        ASSERT_TRUE(hello) << hello.error()->Text();
        EXPECT_FALSE(hello->binary);
        EXPECT_NE(hello->data.find("\"Authorization\": \"Bearer tok\""), std::string::npos);
        // A message is a binary flag plus data, and the server echoes a text message back.
        ASSERT_TRUE((*ws)->Write({false, "ping me"}));
        auto echo = (*ws)->Read();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->data, "ping me");

        // The reader waits on its own thread while this one sends the close frame.
        Result<WebSocketMessage> last;
        std::thread reader([&] { last = (*ws)->Read(); });
        std::this_thread::sleep_for(100ms);
        // WriteClose sends a close frame with code 1000. The reader blocked on the other thread
        // ends with an error carrying the code of the server's reply.
        EXPECT_TRUE((*ws)->WriteClose(1000));
        reader.join();
        ASSERT_FALSE(last);
        EXPECT_EQ(FindNetError(last.error())->close_code, 1000) << last.error()->Text();
        (*ws)->Close();
        // The server prints a line for each closed connection with the code it received. Reading
        // that line keeps later ReadLine calls in step with the server.
        EXPECT_EQ(server_.ReadLine(), "{\"closed\": 1000}");
    }
    {
        auto ws = t.DialWebSocket(ctx_, U(base + "/binary"));
        ASSERT_TRUE(ws);
        auto m = (*ws)->Read();
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->binary);
        // The expected data contains a NUL byte, so its length is given explicitly.
        EXPECT_EQ(m->data, std::string("\x00\x01\x02", 3));
        std::thread closer([&] {
            std::this_thread::sleep_for(100ms);
            (*ws)->Close();
        });
        // Close from the other thread ends this blocked Read with Closed. The server's line for
        // the connection is then consumed without being checked.
        auto r = (*ws)->Read();
        closer.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Closed);
        server_.ReadLine();
    }
    for (int code : {1001, 1011}) {
        // The server closes with the given code and the reason bye, and the message spells out the
        // code's meaning.
        auto ws = t.DialWebSocket(ctx_, U(base + "/close/" + std::to_string(code)));
        ASSERT_TRUE(ws);
        auto r = (*ws)->Read();
        ASSERT_FALSE(r);
        auto* e = FindNetError(r.error());
        EXPECT_EQ(e->kind, ErrorKind::WebSocketClosed);
        EXPECT_EQ(e->close_code, code);
        EXPECT_EQ(e->message, code == 1011 ? "websocket: close 1011 (internal server error): bye"
                                           : "websocket: close 1001 (going away): bye");
    }
    auto rejected = t.DialWebSocket(ctx_, U(base + "/reject"));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error()->Text(), "websocket: bad handshake");
    // A refused handshake keeps the HTTP status the server answered with.
    EXPECT_EQ(FindNetError(rejected.error())->status, 401);

    // A fresh free port with nothing listening, as in the plain dial test.
    auto refused = t.DialWebSocket(ctx_, U("ws://127.0.0.1:" + std::to_string(FreePort()) + "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(FindNetError(refused.error())->kind, ErrorKind::Refused);
}

TEST_F(TransportTest, SecureWebSocketIsAlwaysVerified) {
    std::string url = "wss://localhost:" + std::to_string(wss_) + "/headers";
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    {
        Transport t(Direct());
        auto ws = t.DialWebSocket(ctx_, U(url));
        ASSERT_TRUE(ws) << ws.error()->Text();
        // A successful first read shows the handshake completed over a verified connection.
        EXPECT_TRUE((*ws)->Read());
        (*ws)->WriteClose(1000);
        (*ws)->Close();
        server_.ReadLine();
    }
    unsetenv("SSL_CERT_FILE");
    // Without the test CA, and even with insecure_skip_verify set, the wss dial fails
    // verification. That setting does not apply to WebSocket dials.
    TransportConfig insecure = Direct();
    insecure.insecure_skip_verify = true;
    Transport t(insecure);
    auto ws = t.DialWebSocket(ctx_, U(url));
    ASSERT_FALSE(ws);
    EXPECT_EQ(FindNetError(ws.error())->kind, ErrorKind::Certificate);
}

TEST_F(TransportTest, WebSocketThroughTheProxy) {
    RequireProxy();
    TransportConfig c = Direct();
    c.proxy_env = ViaProxy();
    Transport t(c);
    auto ws = t.DialWebSocket(
        ctx_, U("ws://" + std::string(kProxiedHost) + ":" + std::to_string(ws_) + "/headers"));
    ASSERT_TRUE(ws) << ws.error()->Text();
    auto hello = (*ws)->Read();
    ASSERT_TRUE(hello);
    // The proxy credentials must not reach the WebSocket origin.
    EXPECT_EQ(hello->data.find("Proxy-Authorization"), std::string::npos);
    (*ws)->WriteClose(1000);
    (*ws)->Close();
    server_.ReadLine();
    // The log shows the ws dial went through a CONNECT tunnel to the ws port.
    EXPECT_NE(Slurp(dir_ / "tinyproxy.log")
                  .find("CONNECT " + std::string(kProxiedHost) + ":" + std::to_string(ws_)),
              std::string::npos);
}

// A peer that takes connections (the kernel completes them) and never sends a byte: as a
// proxy it never answers CONNECT, as a TLS server it never starts the handshake, as an HTTP
// or WebSocket server it never answers the request or the upgrade.
struct SilentPeer {
    // A backlog of 64 lets every concurrent connect of the dial test complete in the kernel
    // without any accept.
    SilentPeer() { fd = ListenOnLoopback(port, 64); }
    ~SilentPeer() { close(fd); }
    int fd = -1, port = 0;
};

// A name server that never answers: the lookup sleeps far beyond any limit of the tests.
int StalledLookup(const char*, const char*, const ::addrinfo*, ::addrinfo**) {
    std::this_thread::sleep_for(120s);
    // Reached only after the sleep. The dial test expects the transport to have given up, and to
    // have been destroyed, long before then.
    return EAI_AGAIN;
}

// Every stage of every dial ends at its own limit against a peer that stalls there: the
// stage limits of an exchange (for a request without a time-out of its own and for a stream),
// and the one limit on a whole WebSocket dial, which replaces them.
TEST_F(TransportTest, EveryStageOfADialEndsAtItsLimit) {
    SilentPeer silent;
    const std::string at = "127.0.0.1:" + std::to_string(silent.port);
    TransportConfig c = Direct();
    // The stage limits are all distinct, so the message and the elapsed time identify the stage
    // that ended. The WebSocket limit of 1200ms is longer than every stage limit, so a WebSocket
    // dial ending with its own text shows the stage limits did not apply.
    c.proxy_connect_timeout = 400ms;
    c.tls_handshake_timeout = 500ms;
    c.response_header_timeout = 600ms;
    c.websocket_handshake_timeout = 1200ms;
    TransportConfig proxied = c;
    // The silent peer as proxy, in both proxy fields, accepts the connection and never answers
    // CONNECT.
    proxied.proxy_env = ProxyEnv{"http://" + at, "http://" + at, ""};
    TransportConfig no_dns = c;
    no_dns.dial_timeout = 300ms;
    // lookup replaces the system resolver, so with a 300ms dial limit the name lookup is the stage
    // that stalls.
    no_dns.lookup = &StalledLookup;
    // Port 9 is never dialled, because the proxy never answers the CONNECT for it.
    const std::string origin = std::string(kProxiedHost) + ":9";  // never reached

    enum class Call { RoundTrip, Stream, WebSocket };
    struct Case {
        Call call;
        const TransportConfig* cfg;
        std::string url;
        std::chrono::milliseconds limit;
        std::string text;
    } cases[] = {
        {Call::RoundTrip, &no_dns, "http://stalled.test/", 300ms,
         "dial tcp stalled.test:80: i/o timeout"},
        {Call::RoundTrip, &proxied, "https://" + origin + "/", 400ms,
         "proxyconnect tcp: no answer to CONNECT " + origin + " within 400ms"},
        {Call::RoundTrip, &c, "https://" + at + "/", 500ms, "TLS handshake timeout"},
        {Call::RoundTrip, &c, "http://" + at + "/", 600ms, "timeout awaiting response headers"},
        {Call::Stream, &no_dns, "https://stalled.test/", 300ms,
         "dial tcp stalled.test:443: i/o timeout"},
        {Call::Stream, &proxied, "https://" + origin + "/", 400ms,
         "proxyconnect tcp: no answer to CONNECT " + origin + " within 400ms"},
        {Call::Stream, &c, "https://" + at + "/", 500ms, "TLS handshake timeout"},
        {Call::Stream, &c, "http://" + at + "/", 600ms, "timeout awaiting response headers"},
        {Call::WebSocket, &no_dns, "wss://stalled.test/", 1200ms, "websocket: handshake timeout"},
        {Call::WebSocket, &proxied, "ws://" + origin + "/", 1200ms, "websocket: handshake timeout"},
        {Call::WebSocket, &proxied, "wss://" + origin + "/", 1200ms,
         "websocket: handshake timeout"},
        {Call::WebSocket, &c, "wss://" + at + "/", 1200ms, "websocket: handshake timeout"},
        {Call::WebSocket, &c, "ws://" + at + "/", 1200ms, "websocket: handshake timeout"},
    };
    // Each call is bounded by its context too, so that a stage without a limit fails the case
    // instead of hanging the test.
    auto bounded = ctx_.WithTimeout(30s);
    // Each case runs on its own thread, so the whole table takes about the longest limit instead
    // of the sum of them.
    std::vector<std::thread> calls;
    std::mutex mu;
    for (const auto& k : cases) {
        // k is copied into each thread. Everything captured by reference outlives the threads,
        // which are joined below.
        calls.emplace_back([&, k] {
            auto started = std::chrono::steady_clock::now();
            Err failure;
            {
                Transport t(*k.cfg);
                if (k.call == Call::RoundTrip) {
                    auto r = t.RoundTrip(bounded, Get(k.url));
                    failure = r ? nullptr : r.error();
                } else if (k.call == Call::Stream) {
                    auto r = t.Open(bounded, Get(k.url));
                    failure = r ? nullptr : r.error();
                } else {
                    auto r = t.DialWebSocket(bounded, U(k.url));
                    failure = r ? nullptr : r.error();
                }
            }  // nothing the transport leaves behind (a stalled lookup) delays its end
            auto took = std::chrono::steady_clock::now() - started;
            // The lock serialises gtest assertions made from many threads. A failed ASSERT returns
            // only from this lambda.
            std::lock_guard lock(mu);
            ASSERT_TRUE(failure) << k.url;
            EXPECT_EQ(failure->Text(), k.text) << k.url;
            EXPECT_TRUE(FindNetError(failure)->timeout) << k.url;
            // Allows 50ms of slack before the limit and 3s after it.
            EXPECT_GE(took, k.limit - 50ms) << k.url;
            EXPECT_LT(took, k.limit + 3s) << k.url;
        });
    }
    for (auto& th : calls) th.join();

    // The command's end stops a stalled lookup at once.
    {
        // The context's 300ms ends long before the 60s dial limit, so the failure is a Deadline.
        // The transport must also be destroyed well before the 120s lookup returns.
        TransportConfig patient = no_dns;
        patient.dial_timeout = 60s;
        auto ctx = ctx_.WithTimeout(300ms);
        auto started = std::chrono::steady_clock::now();
        {
            Transport t(patient);
            auto r = t.RoundTrip(ctx, Get("http://stalled.test/"));
            ASSERT_FALSE(r);
            EXPECT_EQ(FindNetError(r.error())->kind, ErrorKind::Deadline) << r.error()->Text();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }

    // A request with a time-out of its own waits for the head until that time-out.
    Transport t(c);
    RoundTripOptions opts;
    // 1500ms is longer than the 600ms header limit, and the message names the request timeout. So
    // the request's own limit replaces the header-stage limit.
    opts.timeout = 1500ms;
    auto started = std::chrono::steady_clock::now();
    auto slow = t.RoundTrip(ctx_, Get("http://" + at + "/"), opts);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error()->Text(), "request timeout: exceeded 1.5s while awaiting headers");
    // Allows the request to end up to 100ms before its 1.5s limit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
}

// The services the system lookup was asked for, answered as if the name were unknown.
std::mutex lookup_mu;
// Guarded by lookup_mu, because RecordingLookup may run on threads of the transport.
std::vector<std::string> looked_up;
// Returns EAI_NONAME, so any lookup that is made fails as an unknown name.
int RecordingLookup(const char*, const char* service, const ::addrinfo*, ::addrinfo**) {
    std::lock_guard lock(lookup_mu);
    looked_up.emplace_back(service);
    return EAI_NONAME;
}

// A port past 65535 that reaches the dial in a URL built by hand (no parse refused it) is
// refused there: neither handed to the system lookup, which would take it modulo 2^16, nor
// dialled. The listener on the port it would wrap to sees no connection.
TEST_F(TransportTest, TheDialRefusesAPortOutOfRange) {
    SilentPeer wrapped;
    // Adding 65536 wraps modulo 2^16 to the listener's own port: for example, 40000 becomes
    // 105536. huge adds 2^32 and also lands on the listener's port once cut to 16 bits.
    const std::string port = std::to_string(wrapped.port + 65536);
    const std::string huge = std::to_string(wrapped.port + (uint64_t{1} << 32));
    TransportConfig c = Direct();
    c.lookup = &RecordingLookup;
    enum class Call { RoundTrip, Stream, WebSocket };
    struct Case {
        Call call;
        // The rows cover an IPv4 literal, a name that would need a lookup and a bracketed IPv6
        // literal, across all three calls.
        std::string scheme, host;
    } cases[] = {
        {Call::RoundTrip, "http", "127.0.0.1:" + port},
        {Call::RoundTrip, "http", "127.0.0.1:" + huge},
        {Call::RoundTrip, "https", "localhost:" + port},
        {Call::RoundTrip, "http", "[::1]:" + port},
        {Call::Stream, "http", "127.0.0.1:" + port},
        {Call::WebSocket, "ws", "127.0.0.1:" + huge},
        {Call::WebSocket, "ws", "localhost:" + port},
    };
    auto bounded = ctx_.WithTimeout(30s);
    for (const auto& k : cases) {
        // The URL is built field by field, so Url::Parse never gets the chance to refuse the port.
        Url url;
        url.scheme = k.scheme;
        url.host = k.host;
        url.path = "/";
        Transport t(c);
        Err failure;
        if (k.call == Call::RoundTrip) {
            Request r;
            r.url = url;
            auto got = t.RoundTrip(bounded, r);
            failure = got ? nullptr : got.error();
        } else if (k.call == Call::Stream) {
            Request r;
            r.url = url;
            auto got = t.Open(bounded, r);
            failure = got ? nullptr : got.error();
        } else {
            auto got = t.DialWebSocket(bounded, url);
            failure = got ? nullptr : got.error();
        }
        ASSERT_TRUE(failure) << k.host;
        // Every call must fail in the dial with the exact invalid port text and the BadURL kind.
        EXPECT_EQ(failure->Text(), "dial tcp " + k.host + ": invalid port") << k.host;
        EXPECT_EQ(FindNetError(failure)->kind, ErrorKind::BadURL) << k.host;
        pollfd p{wrapped.fd, POLLIN, 0};
        // A zero-timeout poll on the listener: POLLIN would mean a connection is waiting to be
        // accepted.
        EXPECT_EQ(poll(&p, 1, 0), 0) << k.host << ": a connection reached the wrapped port";
    }
    std::lock_guard lock(lookup_mu);
    // The message operand is evaluated only when the check fails, that is, when looked_up is not
    // empty, so front always has an element.
    EXPECT_TRUE(looked_up.empty()) << "looked up service " << looked_up.front();
}

}  // namespace
}  // namespace zelkora::net
