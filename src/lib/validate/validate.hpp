#pragma once

// Small value checks from which records build their validation, and the joining of their
// failures into one error.
//
// Every check takes the value, a message and optional format arguments. It returns null when
// the value is valid, otherwise a coded error with the code "VALIDATION_ERROR" (status 400):
// without arguments the message is used as it stands ("validation failed" when it is empty);
// with arguments it is formatted first ({}-style).

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::codec {
template <class T>
class Box;
}  // namespace zelkora::codec

namespace zelkora::validate {

using errors::Err;

namespace detail {

// The failure of a check whose message needs no formatting.
Err Failure(std::string_view message);
// The failure of a check whose message was formatted from arguments.
Err FormattedFailure(std::string message);

bool IsBlank(std::string_view value);
bool HasSpace(std::string_view value);
bool HasNull(std::string_view value);
bool IsURL(std::string_view value);
bool IsHTTPURL(std::string_view value);
bool IsDuration(std::string_view value);
bool IsOneOf(std::string_view value, const std::vector<std::string>& allowed);

template <class T>
struct NilCheck {
    static bool IsNil(const T&) { return false; }
};
template <class T>
struct NilCheck<T*> {
    static bool IsNil(T* p) { return p == nullptr; }
};
template <class T>
struct NilCheck<std::shared_ptr<T>> {
    static bool IsNil(const std::shared_ptr<T>& p) { return p == nullptr; }
};
template <class T, class D>
struct NilCheck<std::unique_ptr<T, D>> {
    static bool IsNil(const std::unique_ptr<T, D>& p) { return p == nullptr; }
};
template <class F>
struct NilCheck<std::function<F>> {
    static bool IsNil(const std::function<F>& f) { return !f; }
};
template <class T>
struct NilCheck<std::optional<T>> {
    static bool IsNil(const std::optional<T>& o) { return !o.has_value(); }
};
template <class T>
struct NilCheck<codec::Box<T>> {
    static bool IsNil(const codec::Box<T>& o) { return !o.has_value(); }
};
template <>
struct NilCheck<std::nullptr_t> {
    static bool IsNil(std::nullptr_t) { return true; }
};

}  // namespace detail

// Declares check(value, message) and check(value, format, args...).
#define ZELKORA_VALIDATE_CHECK(Name, Pred)                                                   \
    inline Err Name(std::string_view value, std::string_view message) {                      \
        return Pred(value) ? nullptr : detail::Failure(message);                             \
    }                                                                                        \
    template <class A0, class... A>                                                          \
    Err Name(std::string_view value, fmt::format_string<A0, A...> f, A0&& a0, A&&... args) { \
        if (Pred(value)) return nullptr;                                                     \
        return detail::FormattedFailure(                                                     \
            fmt::format(f, std::forward<A0>(a0), std::forward<A>(args)...));                 \
    }

// Fails when the value is empty after trimming Unicode white space at both ends.
ZELKORA_VALIDATE_CHECK(NotBlank, !detail::IsBlank)
// Fails when the value holds a Unicode white-space rune (invalid UTF-8 counts as none).
ZELKORA_VALIDATE_CHECK(NoSpaces, !detail::HasSpace)
// Fails when the value holds a zero byte.
ZELKORA_VALIDATE_CHECK(NoNullChars, !detail::HasNull)
// Fails when the value is blank, does not parse as a URL, or has no scheme or no host.
ZELKORA_VALIDATE_CHECK(IsValidURL, detail::IsURL)
// Fails like IsValidURL, and when the scheme (any letter case) is neither http nor https.
ZELKORA_VALIDATE_CHECK(IsValidHTTPURL, detail::IsHTTPURL)
// Passes duration text of a span above zero ("30s", "1m") or a count of days above zero
// written with one trailing d ("7d"); blank text fails.
ZELKORA_VALIDATE_CHECK(IsValidDurationString, detail::IsDuration)

#undef ZELKORA_VALIDATE_CHECK

// Fails when the value equals none of `allowed` (exact comparison).
inline Err StringIsOneOf(std::string_view value, const std::vector<std::string>& allowed,
                         std::string_view message) {
    return detail::IsOneOf(value, allowed) ? nullptr : detail::Failure(message);
}
template <class A0, class... A>
Err StringIsOneOf(std::string_view value, const std::vector<std::string>& allowed,
                  fmt::format_string<A0, A...> f, A0&& a0, A&&... args) {
    if (detail::IsOneOf(value, allowed)) return nullptr;
    return detail::FormattedFailure(fmt::format(f, std::forward<A0>(a0), std::forward<A>(args)...));
}

// Fails for an absent reference: a null pointer (raw or smart), an empty function, an empty
// optional or box, nullptr itself. Values of every other type pass.
template <class T>
Err NotNil(const T& value, std::string_view message) {
    return detail::NilCheck<std::decay_t<T>>::IsNil(value) ? detail::Failure(message) : nullptr;
}
template <class T, class A0, class... A>
Err NotNil(const T& value, fmt::format_string<A0, A...> f, A0&& a0, A&&... args) {
    if (!detail::NilCheck<std::decay_t<T>>::IsNil(value)) return nullptr;
    return detail::FormattedFailure(fmt::format(f, std::forward<A0>(a0), std::forward<A>(args)...));
}

// Null members are dropped; null when none is left; otherwise one joined (not coded) error
// whose text is the members' texts, one per line.
Err Join(std::vector<Err> errs);

// Null members are dropped; null when none is left; otherwise a new coded "VALIDATION_ERROR"
// error: the message, ": " (one member) or ":\n" (several), then the text of Join of the
// members. The members are not kept as causes.
Err JoinWithMessage(std::string_view message, std::vector<Err> errs);

// Patterns shared with the orchestrator's model; compiled on first use.
const re2::RE2& EmailPattern();
const re2::RE2& UUIDPattern();  // hexadecimal 8-4-4-4-12

}  // namespace zelkora::validate
