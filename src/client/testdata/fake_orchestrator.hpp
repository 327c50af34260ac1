#pragma once

// Drives the end-to-end suite's fake orchestrator (tests/e2e/fake_orchestrator.py) from a C++
// test: starts it on an ephemeral loopback port, scripts routes and reads back what it
// received through its control API below /__fake/.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/net/net.hpp"

namespace zelkora::client::testing {

// One request as the fake recorded it.
struct Recorded {
    std::string method;
    std::string target;  // raw request target
    std::string path;    // raw path, without the query
    std::string query;   // raw query text
    std::map<std::string, std::string> headers;
    std::string body;
    // A WebSocket handshake's: the code of the client's close frame, once one arrived.
    std::optional<int> close_code;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A scripted answer. `body` is JSON text sent as it is ("" for none).
struct Answer {
    std::string method = "GET";
    std::string path;
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    bool regex = false;
};

// A scripted event stream: 200, text/event-stream, chunked. Each piece is flushed as one chunk
// after its pause (pieces may split lines); then `end`: "close" (a clean end), "cut" (the
// connection drops inside a chunk), "silence" (nothing for `silence` seconds, then a clean
// end) or "comments" (a comment line every `every` seconds for `duration` seconds).
struct EventStream {
    struct Piece {
        std::string data;
        double pause = 0;
    };
    std::string method = "GET";
    std::string path;
    std::vector<Piece> pieces;
    std::string end = "close";
    double silence = 0;
    double every = 1;
    double duration = 30;
    int times = 0;  // 0: every time
    bool regex = false;
};

// A scripted WebSocket at `path`. `refuse` (a status) answers the handshake plainly with
// `body` (JSON text). Otherwise the frames follow the 101, each after its pause, then `end`:
// "close" (a close frame with `code` and `reason`), "drop" (no close frame), "await" (waits
// for the client's close and answers it) or "ignore" (never answers the client's close).
struct WebSocketScript {
    struct Frame {
        std::string text;
        bool binary = false;
        size_t large = 0;  // a text frame of this many bytes instead
        double pause = 0;
    };
    std::string path;
    std::vector<Frame> frames;
    std::string end = "close";
    int code = 1000;
    std::string reason;
    int refuse = 0;
    std::string body;
    bool regex = false;
};

class FakeOrchestrator {
public:
    FakeOrchestrator() = default;
    FakeOrchestrator(const FakeOrchestrator&) = delete;
    FakeOrchestrator& operator=(const FakeOrchestrator&) = delete;
    ~FakeOrchestrator() { Stop(); }

    // Starts the fake (with its sample world when `sample`); the empty text on success,
    // otherwise what went wrong.
    std::string Start(bool sample = false) {
        return Launch(sample ? std::vector<std::string>{"--sample"} : std::vector<std::string>{});
    }

    // Starts the fake serving https and wss with this certificate and key.
    std::string StartTLS(const std::string& cert, const std::string& key) {
        return Launch({"--tls", cert, key});
    }

private:
    std::string Launch(const std::vector<std::string>& extra) {
        namespace fs = std::filesystem;
        const char* src = std::getenv("ZELKORA_SOURCE_DIR");
        fs::path root = src ? fs::path(src) : fs::path(__FILE__).parent_path() / "../../..";
        fs::path script = root / "tests" / "e2e" / "fake_orchestrator.py";
        char tmpl[] = "/tmp/zelkora-fake-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
        dir_ = tmpl;
        fs::path port_file = dir_ / "url";
        std::vector<std::string> argv = {"/usr/bin/python3", script.string(), "--port-file",
                                         port_file.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Only async-signal-safe calls between fork and exec: everything is prepared here.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies takes its fake with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Keep the test's output clean: the fake prints its URL.
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 1);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pid_ < 0) return "fork failed";
        for (int i = 0; i < 300; ++i) {
            std::ifstream f(port_file);
            std::stringstream s;
            s << f.rdbuf();
            if (!s.str().empty()) {
                url_ = s.str();
                return {};
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "the fake orchestrator exited at start";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the fake orchestrator did not start";
    }

public:
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    // http://127.0.0.1:PORT
    const std::string& URL() const { return url_; }

    // Adds a route that wins over the routes already there.
    Err Script(const Answer& a) {
        codec::Node spec = codec::Node::Object();
        spec.add("method", codec::Node::String(a.method));
        spec.add("path", codec::Node::String(a.path));
        spec.add("status", codec::Node::Int(a.status));
        if (!a.body.empty()) spec.add("raw", codec::Node::String(a.body));
        codec::Node headers = codec::Node::Object();
        for (const auto& [k, v] : a.headers) headers.add(k, codec::Node::String(v));
        spec.add("headers", std::move(headers));
        return Post("routes", std::move(spec), a.regex);
    }

    // Checks the admin token of every request below /api/v1/admin from now on (until Reset):
    // a request whose token does not verify is answered 401; the claims of one that does are
    // recorded ("claims" in RawGet("/__fake/requests")).
    Err AdminAuth(const std::string& publicPEM, const std::string& issuer,
                  const std::string& audience, const std::string& actorClaim = "email") {
        codec::Node spec = codec::Node::Object();
        spec.add("public_pem", codec::Node::String(publicPEM));
        spec.add("issuer", codec::Node::String(issuer));
        spec.add("audience", codec::Node::String(audience));
        spec.add("actor_claim", codec::Node::String(actorClaim));
        auto text = codec::WriteJSON(spec);
        if (!text) return text.error();
        auto r = Control("POST", "admin-auth", *text);
        return r ? nullptr : r.error();
    }

    Err SSE(const EventStream& e) {
        codec::Node spec = codec::Node::Object();
        spec.add("method", codec::Node::String(e.method));
        spec.add("path", codec::Node::String(e.path));
        codec::Node pieces = codec::Node::Array();
        for (const auto& p : e.pieces) {
            codec::Node piece = codec::Node::Object();
            piece.add("data", codec::Node::String(p.data));
            piece.add("pause", codec::Node::Float(p.pause));
            pieces.items.push_back(std::move(piece));
        }
        spec.add("pieces", std::move(pieces));
        spec.add("end", codec::Node::String(e.end));
        spec.add("silence", codec::Node::Float(e.silence));
        spec.add("every", codec::Node::Float(e.every));
        spec.add("duration", codec::Node::Float(e.duration));
        if (e.times > 0) spec.add("times", codec::Node::Int(e.times));
        return Post("sse", std::move(spec), e.regex);
    }

    Err WebSocket(const WebSocketScript& w) {
        codec::Node spec = codec::Node::Object();
        spec.add("path", codec::Node::String(w.path));
        codec::Node frames = codec::Node::Array();
        for (const auto& f : w.frames) {
            codec::Node frame = codec::Node::Object();
            if (f.large > 0) {
                frame.add("large", codec::Node::Int(static_cast<int64_t>(f.large)));
            } else if (f.binary) {
                frame.add("binary", codec::Node::String(Base64(f.text)));
            } else {
                frame.add("text", codec::Node::String(f.text));
            }
            frame.add("pause", codec::Node::Float(f.pause));
            frames.items.push_back(std::move(frame));
        }
        spec.add("frames", std::move(frames));
        spec.add("end", codec::Node::String(w.end));
        spec.add("code", codec::Node::Int(w.code));
        spec.add("reason", codec::Node::String(w.reason));
        if (w.refuse != 0) spec.add("refuse", codec::Node::Int(w.refuse));
        if (!w.body.empty()) spec.add("body", codec::Node::Raw(w.body));
        return Post("websocket", std::move(spec), w.regex);
    }

    // The close code of the first WebSocket handshake recorded for `path`, once its client
    // sent a close frame; nothing when none arrived within `wait`.
    std::optional<int> CloseCode(const std::string& path,
                                 std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto until = std::chrono::steady_clock::now() + wait;
        do {
            if (auto all = Requests()) {
                for (const auto& r : *all) {
                    if (r.path == path && r.close_code) return r.close_code;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    // Forgets every route and recorded request.
    Err Reset() {
        auto r = Control("POST", "reset", "{}");
        return r ? nullptr : r.error();
    }

    // Every request received so far, in order.
    Result<std::vector<Recorded>> Requests() {
        auto text = Control("GET", "requests", "");
        if (!text) return Fail(text.error());
        auto doc = codec::ParseJSON(*text);
        if (!doc) return Fail(doc.error());
        std::vector<Recorded> out;
        for (const codec::Node& n : doc->items) {
            Recorded r;
            auto text_of = [&](const char* key) {
                const codec::Node* v = n.find(key);
                return v ? v->s : std::string();
            };
            r.method = text_of("method");
            r.target = text_of("target");
            r.path = text_of("path");
            r.query = text_of("query");
            r.body = text_of("body");
            if (const codec::Node* h = n.find("headers")) {
                for (const auto& [k, v] : h->members) r.headers[k] = v.s;
            }
            if (const codec::Node* c = n.find("close_code"); c && !c->is_null()) {
                r.close_code = static_cast<int>(c->i);
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // The body of a plain GET of `target` (below the fake's URL), whatever the status.
    Result<std::string> RawGet(const std::string& target) {
        auto url = net::Url::Parse(url_ + target);
        if (!url) return Fail(url.error());
        net::Request req;
        req.url = *url;
        auto resp = transport_.RoundTrip(context::Context::Background(), req);
        if (!resp) return Fail(resp.error());
        return resp->body;
    }

private:
    // Adds a route of kind `name` that wins over the routes already there.
    Err Post(const std::string& name, codec::Node spec, bool regex) {
        spec.add("regex", codec::Node::Bool(regex));
        spec.add("first", codec::Node::Bool(true));
        auto text = codec::WriteJSON(spec);
        if (!text) return text.error();
        auto r = Control("POST", name, *text);
        return r ? nullptr : r.error();
    }

    static std::string Base64(const std::string& in) {
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < in.size(); i += 3) {
            uint32_t n = static_cast<unsigned char>(in[i]) << 16;
            if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
            if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
            out += kAlphabet[(n >> 18) & 63];
            out += kAlphabet[(n >> 12) & 63];
            out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
            out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
        }
        return out;
    }

    // The control channel trusts whatever certificate the fake was started with.
    static net::TransportConfig ControlConfig() {
        net::TransportConfig c;
        c.proxy_env = net::ProxyEnv{};
        c.insecure_skip_verify = true;
        return c;
    }

    Result<std::string> Control(const std::string& method, const std::string& name,
                                std::string body) {
        auto url = net::Url::Parse(url_ + "/__fake/" + name);
        if (!url) return Fail(url.error());
        net::Request req;
        req.method = method;
        req.url = *url;
        req.body = std::move(body);
        if (!req.body.empty()) req.headers.Set("Content-Type", "application/json");
        auto resp = transport_.RoundTrip(context::Context::Background(), req);
        if (!resp) return Fail(resp.error());
        if (resp->status / 100 != 2) {
            return Fail(errors::Plainf("fake control {} {}: {} {}", method, name, resp->status,
                                       resp->body));
        }
        return resp->body;
    }

    pid_t pid_ = -1;
    std::filesystem::path dir_;
    std::string url_;
    net::Transport transport_{ControlConfig()};
};

}  // namespace zelkora::client::testing
