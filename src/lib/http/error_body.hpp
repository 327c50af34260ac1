#pragma once

// The JSON form of the coded error, which is also the body in which the orchestrator reports a
// failed request (every key left out when empty): keys "code", "message", "component", "hint",
// "details", "httpStatus" and "requestId".

#include <cstddef>
#include <string_view>
#include <tuple>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"

namespace zelkora::http {

// An error code as its text.
struct ErrorCodeCoder {
    static codec::Node Encode(const errors::ErrorCode& c, codec::Format) {
        return codec::Node::String(c.String());
    }
    static errors::Result<void> Decode(const codec::Node& n, errors::ErrorCode& out,
                                       codec::Format f, const codec::DecodeOptions& o) {
        std::string text;
        auto r = codec::Codec<std::string>::Decode(n, text, f, o);
        if (r) out = errors::ErrorCode(std::move(text));
        return r;
    }
    static bool IsEmpty(const errors::ErrorCode& c) { return c.empty(); }
};

// The most bytes kept of each text of an error body (code, message, component, hint, request
// ID, detail values): they are shown to the user, and a few KiB say all there is to say. A
// longer text is cut at a character boundary and ends with `kCutMarker`.
inline constexpr size_t kMaxErrorText = 4 << 10;
inline constexpr std::string_view kCutMarker = "… [cut]";

// The coded error of an error body, or null when the body is not one: not JSON, JSON of
// another shape, or an empty "code". The error has no cause and no call stack; its texts are
// at most kMaxErrorText bytes (and the marker) each.
errors::ErrorPtr DecodeErrorBody(std::string_view body);

}  // namespace zelkora::http

template <>
struct zelkora::codec::Record<zelkora::errors::Error> {
    using E = zelkora::errors::Error;
    static constexpr auto fields = std::tuple{
        codec::field("Code", &E::Code)
            .json("code", codec::OmitEmpty)
            .with<zelkora::http::ErrorCodeCoder>(),
        codec::field("Message", &E::Message).json("message", codec::OmitEmpty),
        codec::field("Component", &E::Component).json("component", codec::OmitEmpty),
        codec::field("Hint", &E::Hint).json("hint", codec::OmitEmpty),
        codec::field("Details", &E::details).json("details", codec::OmitEmpty),
        codec::field("HTTPStatus", &E::HTTPStatus).json("httpStatus", codec::OmitEmpty),
        codec::field("RequestID", &E::RequestID).json("requestId", codec::OmitEmpty),
    };
};
