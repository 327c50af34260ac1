#include "lib/http/error_body.hpp"

namespace zelkora::http {

errors::ErrorPtr DecodeErrorBody(std::string_view body) {
    auto decoded = codec::FromJSON<errors::Error>(body);
    if (!decoded || decoded->Code.empty()) return nullptr;
    return std::make_shared<errors::Error>(std::move(*decoded));
}

}  // namespace zelkora::http
