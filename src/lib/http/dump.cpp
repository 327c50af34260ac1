#include "lib/http/dump.hpp"

#include <strings.h>

#include "lib/text/controls.hpp"

namespace zelkora::http {

namespace {
bool IsCredential(std::string_view name) {
    for (std::string_view secret : {"Authorization", "Proxy-Authorization"}) {
        if (name.size() == secret.size() &&
            strncasecmp(name.data(), secret.data(), name.size()) == 0)
            return true;
    }
    return false;
}

std::string Masked(std::string_view value) {
    // Keep the scheme word ("Bearer", "Basic"): it tells the reader what was sent without
    // revealing anything.
    auto blank = value.find(' ');
    if (blank == std::string_view::npos) return kMask;
    return std::string(value.substr(0, blank)) + " " + kMask;
}
}  // namespace

net::Headers MaskCredentials(const net::Headers& h) {
    net::Headers out;
    for (const auto& [name, value] : h.entries()) {
        out.Add(name, IsCredential(name) ? Masked(value) : value);
    }
    return out;
}

std::string DumpText(const net::SentRequest& r) {
    net::SentRequest masked = r;
    masked.headers = MaskCredentials(r.headers);
    return net::WireHead(masked) + r.body;
}

std::string DumpText(const net::Response& head) {
    net::Response masked;
    masked.status = head.status;
    masked.reason = head.reason;
    masked.headers = MaskCredentials(head.headers);
    return net::WireHead(masked);
}

void Dumper::Write(std::string_view text) {
    // Header values and bodies come from the peer: their controls are shown, not obeyed. The
    // wire's CRLF line ends stay.
    std::string shown = text::EscapeControls(text);
    std::lock_guard lock(mu_);
    // A failed write (a closed pipe) must not fail the request being dumped.
    (void)out_->write(shown);
}

}  // namespace zelkora::http
