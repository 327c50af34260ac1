#pragma once

// Template side of the codec (included at the end of codec.hpp): the value coders and the
// walkers over `Record<T>::fields`. Only Node crosses into the .cpp files, where the JSON and
// YAML libraries live.

#include <concepts>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

#include "lib/timefmt/time.hpp"

namespace zelkora::codec {
namespace detail {

// --- Decoding failures (codec.cpp) ----------------------------------------------------------

// "cannot unmarshal <what the node is> into ... of type <want>".
errors::Err Mismatch(const Node& node, std::string_view want, Format format);
// A coder's own failure, placed at the node's position.
errors::Err Custom(const Node& node, Format format, errors::Err cause);
// The failure `e` of the value under `key` (or list index) of a record, map or list.
errors::Err AtKey(errors::Err e, std::string_view key, const Node& value, Format format);
errors::Err AtIndex(errors::Err e, size_t index, const Node& value, Format format);

errors::Result<void> DecodeInt(const Node& n, int64_t min, int64_t max, std::string_view name,
                               Format f, int64_t& out);
errors::Result<void> DecodeUint(const Node& n, uint64_t max, std::string_view name, Format f,
                                uint64_t& out);
errors::Result<void> DecodeFloat(const Node& n, bool is32, Format f, double& out);
double RoundFloat32(float v);  // the double that the shortest text of `v` reads back as

// The member of an object under `key`; `lower` compares against the key lower-cased; `any_case`
// ignores letter case altogether.
const Node* FindMember(const Node& obj, std::string_view key, bool lower, bool any_case);
std::string Lower(std::string_view s);
// Query text of one encoded value, appended under `key`.
errors::Result<void> AddQuery(const std::string& key, const Node& value, QueryParams& out);

template <class M, class C>
struct SelectCoder {
    using type = C;
};
template <class M>
struct SelectCoder<M, DefaultCoder> {
    using type = Codec<M>;
};

template <class C, class M>
bool EmptyWith(const M& v) {
    if constexpr (requires { C::IsEmpty(v); }) {
        return C::IsEmpty(v);
    } else {
        return Codec<M>::IsEmpty(v);
    }
}

template <class C, class M>
bool ZeroWith(const M& v) {
    if constexpr (requires { C::IsZero(v); }) {
        return C::IsZero(v);
    } else if constexpr (requires { Codec<M>::IsZero(v); }) {
        return Codec<M>::IsZero(v);
    } else {
        return EmptyWith<C>(v);
    }
}

// Records and times are never dropped by OmitEmpty in JSON.
template <class C, class M>
constexpr bool KeptInJSON() {
    if constexpr (requires { C::kKeptWhenEmptyInJSON; }) {
        return C::kKeptWhenEmptyInJSON;
    } else if constexpr (requires { Codec<M>::kKeptWhenEmptyInJSON; }) {
        return Codec<M>::kKeptWhenEmptyInJSON;
    } else {
        return false;
    }
}

template <class F>
bool Omitted(Omit rule, Format format, const auto& v) {
    using M = std::remove_cvref_t<decltype(v)>;
    using C = F;
    switch (rule) {
        case OmitNever:
            return false;
        case OmitEmpty:
            if (format == Format::JSON && KeptInJSON<C, M>()) return false;
            return EmptyWith<C>(v);
        case OmitZero:
            return ZeroWith<C>(v);
        case OmitSkip:
            return true;
    }
    return false;
}

template <class T>
struct IsNullable : std::false_type {};
template <class C>
struct IsNullable<Nullable<C>> : std::true_type {};

// A record type, coded by the record walkers (a Nullable has its own coder).
template <class T>
concept HasRecord = !IsNullable<T>::value && requires {
    Record<T>::fields;
};

// --- Record walkers -------------------------------------------------------------------------

template <class T>
void EncodeFields(const T& v, Format format, Node& out);
template <class T>
errors::Result<void> DecodeFields(const Node& obj, T& v, Format format, const DecodeOptions& o);
template <class T>
bool AllFields(const T& v, bool zero);
template <class T>
errors::Result<void> QueryFields(const T& v, QueryParams& out);

template <class T, class U, class M, class C>
void EncodeItem(const T& v, const Field<U, M, C>& f, Format format, Node& out) {
    using Coder = typename SelectCoder<M, C>::type;
    const M& m = static_cast<const U&>(v).*(f.member);
    Omit rule = format == Format::JSON ? f.json_omit : f.yaml_omit;
    if (Omitted<Coder>(rule, format, m)) return;
    std::string key = format == Format::JSON
                          ? std::string(f.json_key ? f.json_key : f.name)
                          : (f.yaml_key ? std::string(f.yaml_key) : Lower(f.name));
    out.add(std::move(key), Coder::Encode(m, format));
}

template <class T, class U, class M>
void EncodeItem(const T& v, const Embed<U, M>& e, Format format, Node& out) {
    EncodeFields(static_cast<const U&>(v).*(e.member), format, out);
}

template <class T, class U, class M, class C>
errors::Result<void> DecodeItem(const Node& obj, T& v, const Field<U, M, C>& f, Format format,
                                const DecodeOptions& o) {
    using Coder = typename SelectCoder<M, C>::type;
    Omit rule = format == Format::JSON ? f.json_omit : f.yaml_omit;
    if (rule == OmitSkip) return {};
    const char* key = nullptr;
    bool lower = false;
    if (format == Format::JSON) {
        key = f.json_key ? f.json_key : f.name;
    } else {
        key = f.yaml_key ? f.yaml_key : f.name;
        lower = f.yaml_key == nullptr;
    }
    const Node* n = FindMember(obj, key, lower, o.case_insensitive_keys);
    if (n == nullptr) return {};
    auto r = Coder::Decode(*n, static_cast<U&>(v).*(f.member), format, o);
    if (!r)
        return errors::Fail(AtKey(r.error(), lower ? Lower(key) : std::string(key), *n, format));
    return {};
}

template <class T, class U, class M>
errors::Result<void> DecodeItem(const Node& obj, T& v, const Embed<U, M>& e, Format format,
                                const DecodeOptions& o) {
    return DecodeFields(obj, static_cast<U&>(v).*(e.member), format, o);
}

template <class T, class U, class M, class C>
bool AllItem(const T& v, const Field<U, M, C>& f, bool zero) {
    using Coder = typename SelectCoder<M, C>::type;
    const M& m = static_cast<const U&>(v).*(f.member);
    return zero ? ZeroWith<Coder>(m) : EmptyWith<Coder>(m);
}

template <class T, class U, class M>
bool AllItem(const T& v, const Embed<U, M>& e, bool zero) {
    return AllFields(static_cast<const U&>(v).*(e.member), zero);
}

template <class T, class U, class M, class C>
errors::Result<void> QueryItem(const T& v, const Field<U, M, C>& f, QueryParams& out) {
    using Coder = typename SelectCoder<M, C>::type;
    if (f.query_key == nullptr) return {};
    std::string_view spec = f.query_key;
    std::string_view key = spec.substr(0, spec.find(','));
    if (key.empty() || key == "-") return {};
    const M& m = static_cast<const U&>(v).*(f.member);
    if (spec.size() > key.size()) {
        std::string_view opts = spec.substr(key.size());
        if (opts.find(",omitempty") != std::string_view::npos && ZeroWith<Coder>(m)) return {};
    }
    auto r = AddQuery(std::string(key), Coder::Encode(m, Format::JSON), out);
    if (!r) return errors::Fail(errors::Plain(std::string("field ") + f.name, r.error()));
    return {};
}

template <class T, class U, class M>
errors::Result<void> QueryItem(const T& v, const Embed<U, M>& e, QueryParams& out) {
    return QueryFields(static_cast<const U&>(v).*(e.member), out);
}

template <class T>
void EncodeFields(const T& v, Format format, Node& out) {
    std::apply([&](const auto&... f) { (EncodeItem(v, f, format, out), ...); }, Record<T>::fields);
}

template <class T>
errors::Result<void> DecodeFields(const Node& obj, T& v, Format format, const DecodeOptions& o) {
    errors::Result<void> r;
    std::apply([&](const auto&... f) { (void)((r = DecodeItem(obj, v, f, format, o)) && ...); },
               Record<T>::fields);
    return r;
}

template <class T>
bool AllFields(const T& v, bool zero) {
    return std::apply([&](const auto&... f) { return (AllItem(v, f, zero) && ...); },
                      Record<T>::fields);
}

template <class T>
errors::Result<void> QueryFields(const T& v, QueryParams& out) {
    errors::Result<void> r;
    std::apply([&](const auto&... f) { (void)((r = QueryItem(v, f, out)) && ...); },
               Record<T>::fields);
    return r;
}

}  // namespace detail

// --- Value coders ---------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static Node Encode(bool v, Format) { return Node::Bool(v); }
    static errors::Result<void> Decode(const Node& n, bool& out, Format f, const DecodeOptions&);
    static bool IsEmpty(bool v) { return !v; }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_integral_v<M> && !std::is_same_v<M, bool>>> {
    static Node Encode(M v, Format) {
        if constexpr (std::is_signed_v<M>) {
            return Node::Int(static_cast<int64_t>(v));
        } else {
            return Node::Uint(static_cast<uint64_t>(v));
        }
    }
    static errors::Result<void> Decode(const Node& n, M& out, Format f, const DecodeOptions&) {
        if constexpr (std::is_signed_v<M>) {
            auto v = static_cast<int64_t>(out);
            auto r = detail::DecodeInt(n, std::numeric_limits<M>::min(),
                                       std::numeric_limits<M>::max(), Name(), f, v);
            if (r) out = static_cast<M>(v);
            return r;
        } else {
            auto v = static_cast<uint64_t>(out);
            auto r = detail::DecodeUint(n, std::numeric_limits<M>::max(), Name(), f, v);
            if (r) out = static_cast<M>(v);
            return r;
        }
    }
    static bool IsEmpty(M v) { return v == 0; }
    static constexpr std::string_view Name() {
        constexpr int bits = sizeof(M) * 8;
        if constexpr (std::is_signed_v<M>) {
            return bits == 8 ? "int8" : bits == 16 ? "int16" : bits == 32 ? "int32" : "int64";
        } else {
            return bits == 8 ? "uint8" : bits == 16 ? "uint16" : bits == 32 ? "uint32" : "uint64";
        }
    }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_floating_point_v<M>>> {
    static Node Encode(M v, Format) {
        if constexpr (std::is_same_v<M, float>) {
            return Node::Float(detail::RoundFloat32(v));
        } else {
            return Node::Float(static_cast<double>(v));
        }
    }
    static errors::Result<void> Decode(const Node& n, M& out, Format f, const DecodeOptions&) {
        auto v = static_cast<double>(out);
        auto r = detail::DecodeFloat(n, std::is_same_v<M, float>, f, v);
        if (r) out = static_cast<M>(v);
        return r;
    }
    static bool IsEmpty(M v) { return v == 0; }
};

template <>
struct Codec<std::string> {
    static Node Encode(const std::string& v, Format) { return Node::String(v); }
    // JSON: a string only. YAML: the text of any scalar.
    static errors::Result<void> Decode(const Node& n, std::string& out, Format f,
                                       const DecodeOptions&);
    static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <class M, auto Member>
struct StringCodec {
    static Node Encode(const M& v, Format) { return Node::String(v.*Member); }
    static errors::Result<void> Decode(const Node& n, M& out, Format f, const DecodeOptions& o) {
        return Codec<std::string>::Decode(n, out.*Member, f, o);
    }
    static bool IsEmpty(const M& v) { return (v.*Member).empty(); }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_base_of_v<StringValue, M>>>
    : StringCodec<M, &StringValue::value> {};

template <class U>
struct Codec<std::optional<U>> {
    static Node Encode(const std::optional<U>& v, Format f) {
        return v ? Codec<U>::Encode(*v, f) : Node::Null();
    }
    static errors::Result<void> Decode(const Node& n, std::optional<U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return Codec<U>::Decode(n, *out, f, o);
    }
    static bool IsEmpty(const std::optional<U>& v) { return !v.has_value(); }
    static bool IsZero(const std::optional<U>& v) { return !v.has_value(); }
};

template <class C>
struct OptionalOf {
    template <class U>
    static Node Encode(const std::optional<U>& v, Format f) {
        return v ? C::Encode(*v, f) : Node::Null();
    }
    template <class U>
    static errors::Result<void> Decode(const Node& n, std::optional<U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return C::Decode(n, *out, f, o);
    }
    template <class U>
    static bool IsEmpty(const std::optional<U>& v) {
        return !v.has_value();
    }
    template <class U>
    static bool IsZero(const std::optional<U>& v) {
        return !v.has_value();
    }
};

template <class U>
struct Codec<std::shared_ptr<U>> {
    static Node Encode(const std::shared_ptr<U>& v, Format f) {
        return v ? Codec<std::remove_const_t<U>>::Encode(*v, f) : Node::Null();
    }
    static errors::Result<void> Decode(const Node& n, std::shared_ptr<U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        auto fresh = std::make_shared<std::remove_const_t<U>>();
        if (out) *fresh = *out;
        auto r = Codec<std::remove_const_t<U>>::Decode(n, *fresh, f, o);
        if (r) out = std::move(fresh);
        return r;
    }
    static bool IsEmpty(const std::shared_ptr<U>& v) { return v == nullptr; }
    static bool IsZero(const std::shared_ptr<U>& v) { return v == nullptr; }
};

template <class U>
struct Codec<std::unique_ptr<U>> {
    static Node Encode(const std::unique_ptr<U>& v, Format f) {
        return v ? Codec<U>::Encode(*v, f) : Node::Null();
    }
    static errors::Result<void> Decode(const Node& n, std::unique_ptr<U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out = std::make_unique<U>();
        return Codec<U>::Decode(n, *out, f, o);
    }
    static bool IsEmpty(const std::unique_ptr<U>& v) { return v == nullptr; }
    static bool IsZero(const std::unique_ptr<U>& v) { return v == nullptr; }
};

template <class U>
struct Codec<std::vector<U>> {
    static Node Encode(const std::vector<U>& v, Format f) {
        Node n = Node::Array();
        n.items.reserve(v.size());
        for (const U& e : v) n.items.push_back(Codec<U>::Encode(e, f));
        return n;
    }
    static errors::Result<void> Decode(const Node& n, std::vector<U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.clear();
            return {};
        }
        if (n.kind != Node::Kind::Array) return errors::Fail(detail::Mismatch(n, "list", f));
        out.clear();
        out.resize(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
            auto r = Codec<U>::Decode(n.items[i], out[i], f, o);
            if (!r) return errors::Fail(detail::AtIndex(r.error(), i, n.items[i], f));
        }
        return {};
    }
    static bool IsEmpty(const std::vector<U>& v) { return v.empty(); }
};

template <class U>
struct Codec<std::map<std::string, U>> {
    static Node Encode(const std::map<std::string, U>& v, Format f) {
        Node n = Node::Object(true);
        n.members.reserve(v.size());
        for (const auto& [k, e] : v) n.add(k, Codec<U>::Encode(e, f));
        return n;
    }
    static errors::Result<void> Decode(const Node& n, std::map<std::string, U>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out.clear();
            return {};
        }
        if (n.kind != Node::Kind::Object) return errors::Fail(detail::Mismatch(n, "map", f));
        out.clear();
        for (const auto& [k, e] : n.members) {
            U value{};
            auto r = Codec<U>::Decode(e, value, f, o);
            if (!r) return errors::Fail(detail::AtKey(r.error(), k, e, f));
            out.insert_or_assign(k, std::move(value));
        }
        return {};
    }
    static bool IsEmpty(const std::map<std::string, U>& v) { return v.empty(); }
};

template <class C>
struct Record<Nullable<C>> {
    static constexpr auto fields = std::tuple{field("value", &Nullable<C>::value)};
};

template <class C>
struct Codec<Nullable<C>> {
    static Node Encode(const Nullable<C>& v, Format f) {
        return v.absent() && f == Format::JSON ? Node::Null() : Codec<C>::Encode(v.value, f);
    }
    static errors::Result<void> Decode(const Node& n, Nullable<C>& out, Format f,
                                       const DecodeOptions& o) {
        if (n.is_null()) {
            out = Nullable<C>();
            return {};
        }
        auto r = Codec<C>::Decode(n, out.value, f, o);
        if (r) out.present = true;
        return r;
    }
    static bool IsEmpty(const Nullable<C>& v) { return v.empty(); }
};

template <class T>
struct Codec<T, std::enable_if_t<detail::HasRecord<T>>> {
    static constexpr bool kKeptWhenEmptyInJSON = true;
    static Node Encode(const T& v, Format f) {
        Node n = Node::Object(false);
        n.members.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>);
        detail::EncodeFields(v, f, n);
        return n;
    }
    static errors::Result<void> Decode(const Node& n, T& out, Format f, const DecodeOptions& o) {
        if (n.is_null()) return {};
        if (n.kind != Node::Kind::Object) return errors::Fail(detail::Mismatch(n, "object", f));
        return detail::DecodeFields(n, out, f, o);
    }
    static bool IsEmpty(const T& v) { return detail::AllFields(v, false); }
    static bool IsZero(const T& v) { return detail::AllFields(v, true); }
};

// Any value. Decoding from JSON gives what a dynamic decoder gives: numbers as Float, objects
// as maps.
template <>
struct Codec<Node> {
    static Node Encode(const Node& v, Format) { return v; }
    static errors::Result<void> Decode(const Node& n, Node& out, Format f, const DecodeOptions&);
    static bool IsEmpty(const Node& v) { return v.is_null(); }
};

template <>
struct Codec<RawJSON> {
    static Node Encode(const RawJSON& v, Format) {
        return v.empty() ? Node::Null() : Node::Raw(v.bytes);
    }
    static errors::Result<void> Decode(const Node& n, RawJSON& out, Format f, const DecodeOptions&);
    static bool IsEmpty(const RawJSON& v) { return v.empty(); }
};

template <>
struct Codec<Bytes> {
    static Node Encode(const Bytes& v, Format f);
    static errors::Result<void> Decode(const Node& n, Bytes& out, Format f, const DecodeOptions&);
    static bool IsEmpty(const Bytes& v) { return !v.data || v.data->empty(); }
};

template <>
struct Codec<timefmt::Time> {
    static constexpr bool kKeptWhenEmptyInJSON = true;
    static Node Encode(const timefmt::Time& v, Format f);
    static errors::Result<void> Decode(const Node& n, timefmt::Time& out, Format f,
                                       const DecodeOptions&);
    static bool IsEmpty(const timefmt::Time& v) { return v.IsZero(); }
    static bool IsZero(const timefmt::Time& v) { return v.IsZero(); }
};

// --- Entry points ---------------------------------------------------------------------------

template <class M>
bool IsEmpty(const M& value) {
    return Codec<M>::IsEmpty(value);
}

template <class T>
Node Encode(const T& value, Format format) {
    return Codec<T>::Encode(value, format);
}

template <class T>
errors::Result<void> Decode(const Node& node, T& out, Format format, const DecodeOptions& opts) {
    return Codec<T>::Decode(node, out, format, opts);
}

template <class T>
errors::Result<std::string> ToJSON(const T& value, int indent) {
    return WriteJSON(Codec<T>::Encode(value, Format::JSON), indent);
}

template <class T>
errors::Result<std::string> ToYAML(const T& value) {
    return WriteYAML(Codec<T>::Encode(value, Format::YAML));
}

template <class T>
errors::Result<T> FromJSON(std::string_view text, const DecodeOptions& opts) {
    auto node = ParseJSON(text, opts.max_depth);
    if (!node) return errors::Fail(node.error());
    T out{};
    auto r = Codec<T>::Decode(*node, out, Format::JSON, opts);
    if (!r) return errors::Fail(r.error());
    return out;
}

template <class T>
errors::Result<T> FromYAML(std::string_view text, const DecodeOptions& opts) {
    auto node = ParseYAML(text, opts.max_depth);
    if (!node) return errors::Fail(node.error());
    T out{};
    auto r = Codec<T>::Decode(*node, out, Format::YAML, opts);
    if (!r) return errors::Fail(r.error());
    return out;
}

namespace detail {
template <class T>
struct QueryTarget {
    static const T* Get(const T& v) { return &v; }
};
template <class T>
struct QueryTarget<std::optional<T>> {
    static const T* Get(const std::optional<T>& v) { return v ? &*v : nullptr; }
};
template <class T>
struct QueryTarget<std::shared_ptr<T>> {
    static const T* Get(const std::shared_ptr<T>& v) { return v.get(); }
};
template <class T>
struct QueryTarget<T*> {
    static const T* Get(T* v) { return v; }
};
}  // namespace detail

template <class T>
errors::Result<QueryParams> EncodeQuery(const T& value) {
    const auto* target = detail::QueryTarget<T>::Get(value);
    using R = std::remove_cvref_t<decltype(*target)>;
    static_assert(detail::HasRecord<R>, "EncodeQuery expects a record");
    QueryParams out;
    if (target == nullptr) return out;  // an absent reference gives no keys
    auto r = detail::QueryFields(*target, out);
    if (!r) return errors::Fail(r.error());
    return out;
}

}  // namespace zelkora::codec
