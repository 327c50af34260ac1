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

class FakeOrchestrator {
public:
    FakeOrchestrator() = default;
    FakeOrchestrator(const FakeOrchestrator&) = delete;
    FakeOrchestrator& operator=(const FakeOrchestrator&) = delete;
    ~FakeOrchestrator() { Stop(); }

    // Starts the fake (with its sample world when `sample`); the empty text on success,
    // otherwise what went wrong.
    std::string Start(bool sample = false) {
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
        if (sample) argv.push_back("--sample");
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
        spec.add("regex", codec::Node::Bool(a.regex));
        spec.add("first", codec::Node::Bool(true));
        auto text = codec::WriteJSON(spec);
        if (!text) return text.error();
        auto r = Control("POST", "routes", *text);
        if (!r) return r.error();
        return nullptr;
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
    net::Transport transport_;
};

}  // namespace zelkora::client::testing
