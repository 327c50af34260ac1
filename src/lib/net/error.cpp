#include "lib/net/error.hpp"

#include <cstdio>

#include "lib/net/net.hpp"

namespace zelkora::net {

Err MakeError(ErrorKind kind, std::string message, std::string op, int sys_errno) {
    auto e = std::make_shared<NetError>();
    e->kind = kind;
    e->message = std::move(message);
    e->op = std::move(op);
    e->sys_errno = sys_errno;
    e->timeout = kind == ErrorKind::Timeout || kind == ErrorKind::Deadline;
    return e;
}

const NetError* FindNetError(const Err& e) {
    if (!e) return nullptr;
    if (auto n = dynamic_cast<const NetError*>(e.get())) return n;
    if (const auto* members = e->Members()) {
        for (const auto& m : *members) {
            if (auto n = FindNetError(m)) return n;
        }
    }
    return FindNetError(e->Unwrap());
}

Err ContextError(context::Reason why) {
    if (why == context::Reason::DeadlineExceeded) {
        return MakeError(ErrorKind::Deadline, "context deadline exceeded");
    }
    return MakeError(ErrorKind::Canceled, "context canceled");
}

Err ContextError(const context::Context& ctx) {
    return ContextError(ctx.Err());
}

std::string DurationText(Duration d) {
    using namespace std::chrono;
    auto ns = d.count();
    char buf[64];
    auto trim = [](std::string s) {
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    };
    if (ns % 1000000000 == 0 || ns >= 1000000000) {
        std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(ns) / 1e9);
        return trim(buf) + "s";
    }
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(ns) / 1e6);
    return trim(buf) + "ms";
}

}  // namespace zelkora::net
