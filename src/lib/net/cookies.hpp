#pragma once

// The in-memory cookie store of a transport: cookies set by answers are sent back with later
// requests to matching hosts and paths, for the life of the process.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "lib/net/url.hpp"

namespace zelkora::net {

class CookieJar {
public:
    using Clock = std::chrono::system_clock;

    // Stores the cookies of the Set-Cookie values of an answer to `url`.
    void Store(const Url& url, const std::vector<std::string>& set_cookie,
               Clock::time_point now = Clock::now());
    // The Cookie header value for a request to `url` ("a=1; b=2"), empty when none.
    std::string HeaderFor(const Url& url, Clock::time_point now = Clock::now());

private:
    struct Cookie {
        std::string name, value, domain, path;
        bool host_only = true, secure = false, persistent = false;
        Clock::time_point expires{};
        uint64_t seq = 0;  // creation order
    };
    std::mutex mu_;
    std::map<std::tuple<std::string, std::string, std::string>, Cookie> cookies_;
    uint64_t seq_ = 0;
};

}  // namespace zelkora::net
