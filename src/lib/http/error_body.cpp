/*
 * Decodes an orchestrator error body into a coded error and trims each of its texts, detail values
 * included, to kMaxErrorText bytes plus the cut marker.
 */
#include "lib/http/error_body.hpp"

namespace zelkora::http {

namespace {

std::string Cut(std::string s) {
    if (s.size() <= kMaxErrorText) return s;
    size_t n = kMaxErrorText;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    s += kCutMarker;
    return s;
}

}  // namespace

errors::ErrorPtr DecodeErrorBody(std::string_view body) {
    auto decoded = codec::FromJSON<errors::Error>(body);
    if (!decoded || decoded->Code.empty()) return nullptr;
    auto e = std::make_shared<errors::Error>(std::move(*decoded));
    e->Code = errors::ErrorCode(Cut(e->Code.String()));
    e->Message = Cut(std::move(e->Message));
    e->Component = Cut(std::move(e->Component));
    e->Hint = Cut(std::move(e->Hint));
    e->RequestID = Cut(std::move(e->RequestID));
    for (auto& [key, value] : e->details) value = Cut(std::move(value));
    return e;
}

}  // namespace zelkora::http
