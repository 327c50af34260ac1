#pragma once

// The dump of requests and answers in their wire text, with credentials masked.

#include <memory>
#include <mutex>
#include <string>

#include "lib/net/net.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::http {

// What a masked credential header shows: its scheme word, if any, and this mask.
inline constexpr const char* kMask = "***";

// A copy of `h` with the values of Authorization and Proxy-Authorization masked.
net::Headers MaskCredentials(const net::Headers& h);

// Wire text of a request (head and body), credentials masked.
std::string DumpText(const net::SentRequest& r);
// Wire text of an answer's head, credentials masked.
std::string DumpText(const net::Response& head);

// Writes dumps to one writer, controls escaped; requests on several threads (REST calls and
// streams) write whole pieces under one lock.
class Dumper {
public:
    explicit Dumper(outstream::Writer* out) : out_(out) {}
    void Write(std::string_view text);

private:
    outstream::Writer* out_;
    std::mutex mu_;
};

}  // namespace zelkora::http
