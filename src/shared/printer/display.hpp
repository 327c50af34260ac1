#pragma once

// Texts of an answer as the human-readable renderings show them. A text that came from the
// orchestrator may hold terminal control sequences (a new window title, a cleared screen, a
// colour that bleeds into the next cells); shown raw, the terminal would obey them. Every
// such text is escaped once, when it leaves its record, before our own styling is applied:
// the table path of the printer renders a displayed copy of each element, titled sections
// are built from a displayed copy of their record, and a single answer text written on its
// own (a token in a notice or in the paging line) goes through EscapeControls. JSON, YAML
// and CSV keep the texts exact.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/codec/codec.hpp"

namespace zelkora::printer {

// `text` with its terminal controls in a visible form: C0 controls other than the tab, the
// line feed and the carriage return (which the renderings handle themselves), and DEL, as
// "\xNN"; C1 controls (U+0080 to U+009F) as "\u00NN"; a lone byte 0x80 to 0x9F that is not
// part of a UTF-8 sequence as "\xNN". Everything else is kept, so a text without controls
// comes back unchanged.
std::string EscapeControls(std::string_view text);

namespace detail {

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

// Whether EscapeControls leaves `text` as it is for certain: printable ASCII and the kept
// controls only.
bool PlainText(std::string_view text);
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

}  // namespace zelkora::printer
