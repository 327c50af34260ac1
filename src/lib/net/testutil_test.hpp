#pragma once

// Helpers shared by the tests that talk to real peers: a child process (the test server, the
// proxy) with pipes to its standard input and from its standard output, and free ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelkora::net::testing {

// A child process with a pipe to its standard input and one from its standard output.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;

    void Start(const std::vector<std::string>& argv) {
        int to[2], from[2];
        ASSERT_EQ(pipe(to), 0);
        ASSERT_EQ(pipe(from), 0);
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[1]);
            close(from[0]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }
    // The next line of output, or the empty text after `wait`.
    std::string ReadLine(std::chrono::milliseconds wait = std::chrono::seconds(15)) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return {};
            pending.append(buf, n);
        }
    }
    void Stop() {
        if (pid <= 0) return;
        close(in);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(out);
        pid = -1;
    }
};

// A loopback port nobody listens on at the moment of asking.
inline int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The integer after `"key": ` in a line of JSON the test server wrote, 0 when absent.
inline int JsonInt(const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return 0;
    return std::atoi(json.c_str() + at + key.size() + 4);
}

}  // namespace zelkora::net::testing
