#pragma once

// Texts of an answer as the human-readable renderings show them. A text that came from the
// orchestrator may hold terminal control sequences (a new window title, a cleared screen, a
// colour that bleeds into the next cells); shown raw, the terminal would obey them. Escaping
// is the default wherever a human-readable text is put together:
// - the table path of the printer renders a displayed copy of each element (ForDisplay);
// - key/value pairs escape their key and value when they are made;
// - lines are formatted with Line, which escapes every argument;
// - the styler escapes the text it styles.
// Only a Styled text (made by the styler, or a piece already shown) is taken as it is.
// JSON, YAML and CSV keep the texts exact.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "lib/codec/codec.hpp"
#include "lib/text/controls.hpp"
#include "shared/printer/styled.hpp"

namespace zelkora::printer {

using text::EscapeControls;

namespace detail {

// The form in which an argument of Line takes part in the format: numbers as they are (their
// format specifications keep working), a Styled text as it is, any other value as the escaped
// form of its text.
template <class T>
auto lineArg(const T& value) {
    if constexpr (std::is_same_v<T, Styled>) {
        return std::string_view(value.text);
    } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) {
        return value;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return EscapeControls(std::string_view(value));
    } else {
        return EscapeControls(fmt::to_string(value));
    }
}

template <class T>
using LineArg = decltype(lineArg(std::declval<const std::remove_cvref_t<T>&>()));

void EscapeNode(codec::Node& node);

template <class M>
concept DisplayRecord = requires {
    codec::Record<M>::fields;
};

template <class U, class A>
std::true_type isVector(const std::vector<U, A>*);
std::false_type isVector(...);

template <class M>
void EscapeTexts(M& value);

template <class U, class A>
void EscapeElements(std::vector<U, A>& list) {
    if constexpr (!std::is_arithmetic_v<U>) {
        for (auto& item : list) EscapeTexts(item);
    }
}

template <class M>
struct MapTraits : std::false_type {};
template <class K, class V, class C, class A>
struct MapTraits<std::map<K, V, C, A>> : std::true_type {};

template <class M>
struct PointerTraits : std::false_type {};
template <class U>
struct PointerTraits<std::shared_ptr<U>> : std::true_type {
    using element = std::remove_const_t<U>;
};

template <class M>
struct OptionalTraits : std::false_type {};
template <class U>
struct OptionalTraits<std::optional<U>> : std::true_type {};
template <class U>
struct OptionalTraits<codec::Box<U>> : std::true_type {};

// Every text reachable from `value`, in place. Numbers, times, raw JSON, bytes and value
// types with their own coder (durations) hold no free text and stay as they are.
template <class M>
void EscapeTexts(M& value) {
    if constexpr (std::is_same_v<M, std::string>) {
        value = EscapeControls(value);
    } else if constexpr (std::is_base_of_v<codec::StringValue, M>) {
        value.value = EscapeControls(value.value);
    } else if constexpr (std::is_same_v<M, codec::Node>) {
        EscapeNode(value);
    } else if constexpr (OptionalTraits<M>::value) {
        if (value) EscapeTexts(*value);
    } else if constexpr (PointerTraits<M>::value) {
        // The referenced value may be shared with the record being shown exactly elsewhere.
        if (value) {
            auto copy = std::make_shared<typename PointerTraits<M>::element>(*value);
            EscapeTexts(*copy);
            value = std::move(copy);
        }
    } else if constexpr (MapTraits<M>::value) {
        M escaped;
        for (auto& [key, item] : value) {
            auto k = key;
            EscapeTexts(k);
            EscapeTexts(item);
            escaped.emplace(std::move(k), std::move(item));
        }
        value = std::move(escaped);
    } else if constexpr (DisplayRecord<M>) {
        std::apply([&value](const auto&... field) { (EscapeTexts(value.*(field.member)), ...); },
                   codec::Record<M>::fields);
    } else if constexpr (decltype(isVector(static_cast<M*>(nullptr)))::value) {
        EscapeElements(value);
    }
}

using text::PlainText;
bool PlainNode(const codec::Node& node);

// Whether no text reachable from `value` (as EscapeTexts reaches them) needs an escape, so that
// the value can be shown as it is, without a displayed copy.
template <class M>
bool PlainTexts(const M& value) {
    if constexpr (std::is_same_v<M, std::string>) {
        return PlainText(value);
    } else if constexpr (std::is_base_of_v<codec::StringValue, M>) {
        return PlainText(value.value);
    } else if constexpr (std::is_same_v<M, codec::Node>) {
        return PlainNode(value);
    } else if constexpr (OptionalTraits<M>::value || PointerTraits<M>::value) {
        return !value || PlainTexts(*value);
    } else if constexpr (MapTraits<M>::value) {
        for (const auto& [key, item] : value) {
            if (!PlainTexts(key) || !PlainTexts(item)) return false;
        }
        return true;
    } else if constexpr (DisplayRecord<M>) {
        return std::apply(
            [&value](const auto&... field) { return (PlainTexts(value.*(field.member)) && ...); },
            codec::Record<M>::fields);
    } else if constexpr (decltype(isVector(static_cast<M*>(nullptr)))::value) {
        for (const auto& item : value) {
            if (!PlainTexts(item)) return false;
        }
        return true;
    } else {
        return true;
    }
}

}  // namespace detail

// A copy of `value` whose every text (texts, string enumerations, map keys, the texts of
// dynamic values, through records, optionals, shared references, lists and maps) has gone
// through EscapeControls: what the human-readable renderings of `value` are built from.
template <class T>
T ForDisplay(const T& value) {
    T shown = value;
    detail::EscapeTexts(shown);
    return shown;
}

// fmt::format for a human-readable line: every argument that is not a number or a Styled text
// shows its controls escaped, so that a text from an answer can be put into any line.
template <class... A>
std::string Line(fmt::format_string<detail::LineArg<A>...> format, A&&... args) {
    return fmt::format(format, detail::lineArg(args)...);
}

}  // namespace zelkora::printer
