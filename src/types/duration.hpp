#pragma once

// A span of time that job specifications write as duration text ("90s", "1h30m").

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

#include "lib/codec/codec.hpp"

namespace zelkora::types {

struct Duration {
    int64_t ns = 0;  // signed count of nanoseconds

    constexpr Duration() = default;
    constexpr explicit Duration(int64_t nanoseconds) : ns(nanoseconds) {}
    template <class Rep, class Period>
    constexpr Duration(std::chrono::duration<Rep, Period> span)  // NOLINT: a span is a Duration
        : ns(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count()) {}

    // Canonical duration text: largest unit first ("1m30s", "1h0m0s", "500ms", "0s").
    std::string String() const;
    // The span as the standard span type.
    constexpr std::chrono::nanoseconds Span() const { return std::chrono::nanoseconds(ns); }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace zelkora::types

namespace zelkora::codec {

// Duration text in both formats. JSON accepts only a string; YAML accepts any scalar and reads
// its text.
template <>
struct Codec<types::Duration> {
    static Node Encode(const types::Duration& d, Format format);
    static errors::Result<void> Decode(const Node& node, types::Duration& out, Format format,
                                       const DecodeOptions& opts);
    static bool IsEmpty(const types::Duration& d) { return d.ns == 0; }
    static bool IsZero(const types::Duration& d) { return d.ns == 0; }
};

}  // namespace zelkora::codec
