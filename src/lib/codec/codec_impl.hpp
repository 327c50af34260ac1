#pragma once

// Template side of the codec (included at the end of codec.hpp): the value coders and the
// walkers over `Record<T>::fields`. Only Node crosses into the .cpp files, where the JSON and
// YAML libraries live.

#include <algorithm>
#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

#include "lib/codec/json_reader.hpp"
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

// --- Reading JSON straight into records -----------------------------------------------------
//
// Each coder that can, reads its value from a JSONReader (`static bool Read(JSONReader&, M&,
// const DecodeOptions&)`); a coder without one gets the node of just its value. Any refusal
// makes the caller decode through the tree instead, so these only need to agree with the tree
// path where they succeed: a member repeated in one object (equal keys, or keys equal but for
// case where case is ignored) and a key that two fields share are refused for that reason.

template <class C, class M>
bool ReadWith(JSONReader& r, M& out, const DecodeOptions& o) {
    if constexpr (requires { C::Read(r, out, o); }) {
        return C::Read(r, out, o);
    } else {
        Node n;
        if (!r.Value(n)) return false;
        return C::Decode(n, out, Format::JSON, o).has_value();
    }
}

// Fields of a record with its embedded records' fields inlined, counted in declared order.
template <class T>
constexpr size_t FieldCount();
template <class U, class M, class C>
constexpr size_t CountOf(const Field<U, M, C>*) {
    return 1;
}
template <class U, class M>
constexpr size_t CountOf(const Embed<U, M>*) {
    return FieldCount<M>();
}
// Calls `f` with a null pointer of each field descriptor's type of T, in declared order.
template <class T, class F>
constexpr void ForEachFieldType(F&& f) {
    using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(static_cast<const std::tuple_element_t<I, Fields>*>(nullptr)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Fields>>());
}
template <class T>
constexpr size_t FieldCount() {
    size_t count = 0;
    ForEachFieldType<T>([&](const auto* f) { count += CountOf(f); });
    return count;
}

// The JSON keys of a record's fields in declared order (embedded records inlined), worked out
// at compile time: a key is looked up without walking the fields' descriptors.
template <class T>
struct KeyTable {
    static constexpr size_t N = FieldCount<T>();
    std::array<std::string_view, N> keys{};
    std::array<bool, N> skipped{};  // OmitSkip: never read from JSON
    // No two readable keys are equal, even ignoring case: a key matches one field at most.
    bool distinct = true;
};

constexpr char KeyLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool KeysEqual(std::string_view a, std::string_view b, bool any_case) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (any_case ? KeyLower(a[i]) != KeyLower(b[i]) : a[i] != b[i]) return false;
    }
    return true;
}

template <class T, class K>
constexpr void CollectKeys(K& table, size_t& i);
template <class K, class U, class M, class C>
constexpr void CollectKey(const Field<U, M, C>& f, K& table, size_t& i) {
    table.keys[i] = f.json_key ? f.json_key : f.name;
    table.skipped[i] = f.json_omit == OmitSkip;
    ++i;
}
template <class K, class U, class M>
constexpr void CollectKey(const Embed<U, M>&, K& table, size_t& i) {
    CollectKeys<M>(table, i);
}
template <class T, class K>
constexpr void CollectKeys(K& table, size_t& i) {
    std::apply([&](const auto&... f) { (CollectKey(f, table, i), ...); }, Record<T>::fields);
}
template <class T>
constexpr KeyTable<T> MakeKeyTable() {
    KeyTable<T> table;
    size_t i = 0;
    CollectKeys<T>(table, i);
    for (size_t a = 0; a < table.N; ++a) {
        for (size_t b = a + 1; b < table.N; ++b) {
            if (!table.skipped[a] && !table.skipped[b] &&
                KeysEqual(table.keys[a], table.keys[b], true)) {
                table.distinct = false;
            }
        }
    }
    return table;
}
template <class T>
inline constexpr KeyTable<T> kKeyTable = MakeKeyTable<T>();

struct KeyMatch {
    size_t found = 0;  // the field under the key, when it is the only one
    int matches = 0;
};

// The fields under `key`. Keys mostly come in declared order, so the look-up starts at `hint`
// (the field after the last one read); where keys are distinct the first match is the only one.
template <class T>
KeyMatch MatchKey(std::string_view key, bool any_case, size_t hint) {
    const KeyTable<T>& table = kKeyTable<T>;
    KeyMatch m;
    for (size_t k = 0; k < table.N; ++k) {
        size_t i = hint + k < table.N ? hint + k : hint + k - table.N;
        if (table.skipped[i] || !KeysEqual(table.keys[i], key, any_case)) continue;
        if (m.matches++ == 0) m.found = i;
        if (table.distinct) break;
    }
    return m;  // more than one match is refused, whichever was found first
}

// Reads the value of field number `target` of `v`; true once that field was reached.
template <class T>
bool ReadField(JSONReader& r, T& v, size_t target, size_t& index, const DecodeOptions& o, bool& ok);
template <class T, class U, class M, class C>
bool ReadItem(JSONReader& r, T& v, const Field<U, M, C>& f, size_t target, size_t& index,
              const DecodeOptions& o, bool& ok) {
    if (index++ != target) return false;
    ok = ReadWith<typename SelectCoder<M, C>::type>(r, static_cast<U&>(v).*(f.member), o);
    return true;
}
template <class T, class U, class M>
bool ReadItem(JSONReader& r, T& v, const Embed<U, M>& e, size_t target, size_t& index,
              const DecodeOptions& o, bool& ok) {
    return ReadField(r, static_cast<U&>(v).*(e.member), target, index, o, ok);
}
template <class T>
bool ReadField(JSONReader& r, T& v, size_t target, size_t& index, const DecodeOptions& o,
               bool& ok) {
    return std::apply(
        [&](const auto&... f) { return (ReadItem(r, v, f, target, index, o, ok) || ...); },
        Record<T>::fields);
}

template <class T>
bool ReadFields(JSONReader& r, T& v, const DecodeOptions& o) {
    constexpr size_t kFields = FieldCount<T>();
    std::bitset<kFields> seen;
    size_t hint = 0;
    return r.Object([&](std::string_view key) {
        KeyMatch m = MatchKey<T>(key, o.case_insensitive_keys, hint);
        if (m.matches == 0) return r.Skip();
        if (m.matches > 1 || seen[m.found]) return false;
        seen[m.found] = true;
        hint = m.found + 1 < kFields ? m.found + 1 : 0;
        size_t index = 0;
        bool ok = false;
        ReadField(r, v, m.found, index, o, ok);
        return ok;
    });
}

// Scalars: a JSON null leaves the value as it is.
bool ReadInt(JSONReader& r, int64_t min, int64_t max, int64_t& out);
bool ReadUint(JSONReader& r, uint64_t max, uint64_t& out);
bool ReadFloat(JSONReader& r, bool is32, double& out);

// --- Writing JSON straight from records ------------------------------------------------------
//
// Each coder that can, appends its value's JSON text (`static errors::Result<void> Write(
// JSONOut&, const M&, int depth)`), byte for byte what the writer makes of its node; a coder
// without one has its node written.

struct JSONOut {
    std::string& out;
    int indent = 0;  // blanks per level; 0: compact
};

void JSONBreak(std::string& out, int indent, int depth);
void AppendJSONString(std::string& out, std::string_view s);
errors::Result<void> AppendJSONFloat(std::string& out, double f);
errors::Result<void> AppendJSONNode(JSONOut& w, const Node& n, int depth);
errors::Result<void> AppendJSONRaw(JSONOut& w, std::string_view bytes, int depth);

template <class C, class M>
errors::Result<void> WriteWith(JSONOut& w, const M& v, int depth) {
    if constexpr (requires { C::Write(w, v, depth); }) {
        return C::Write(w, v, depth);
    } else {
        return AppendJSONNode(w, C::Encode(v, Format::JSON), depth);
    }
}

// Opens the next member or item of a container at `depth`: "," after the first, then the
// line break of the level below.
inline void NextEntry(JSONOut& w, bool& any, int depth) {
    if (any) w.out += ',';
    any = true;
    JSONBreak(w.out, w.indent, depth + 1);
}
// Closes a container at `depth`: "{}" or "[]" when nothing was written into it.
inline void CloseEntries(JSONOut& w, bool any, int depth, char close) {
    if (any) JSONBreak(w.out, w.indent, depth);
    w.out += close;
}

template <class T>
errors::Result<void> WriteFields(JSONOut& w, const T& v, int depth, bool& any);
template <class T, class U, class M, class C>
errors::Result<void> WriteItem(JSONOut& w, const T& v, const Field<U, M, C>& f, int depth,
                               bool& any) {
    using Coder = typename SelectCoder<M, C>::type;
    const M& m = static_cast<const U&>(v).*(f.member);
    if (Omitted<Coder>(f.json_omit, Format::JSON, m)) return {};
    NextEntry(w, any, depth);
    AppendJSONString(w.out, f.json_key ? f.json_key : f.name);
    w.out += w.indent > 0 ? ": " : ":";
    return WriteWith<Coder>(w, m, depth + 1);
}
template <class T, class U, class M>
errors::Result<void> WriteItem(JSONOut& w, const T& v, const Embed<U, M>& e, int depth, bool& any) {
    return WriteFields(w, static_cast<const U&>(v).*(e.member), depth, any);
}
template <class T>
errors::Result<void> WriteFields(JSONOut& w, const T& v, int depth, bool& any) {
    errors::Result<void> r;
    std::apply([&](const auto&... f) { (void)((r = WriteItem(w, v, f, depth, any)) && ...); },
               Record<T>::fields);
    return r;
}

void AppendJSONInt(std::string& out, int64_t v);
void AppendJSONUint(std::string& out, uint64_t v);

}  // namespace detail

// --- Value coders ---------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static Node Encode(bool v, Format) { return Node::Bool(v); }
    static errors::Result<void> Decode(const Node& n, bool& out, Format f, const DecodeOptions&);
    static bool Read(detail::JSONReader& r, bool& out, const DecodeOptions&);
    static errors::Result<void> Write(detail::JSONOut& w, bool v, int) {
        w.out += v ? "true" : "false";
        return {};
    }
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
    static bool Read(detail::JSONReader& r, M& out, const DecodeOptions&) {
        if constexpr (std::is_signed_v<M>) {
            auto v = static_cast<int64_t>(out);
            if (!detail::ReadInt(r, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(),
                                 v))
                return false;
            out = static_cast<M>(v);
        } else {
            auto v = static_cast<uint64_t>(out);
            if (!detail::ReadUint(r, std::numeric_limits<M>::max(), v)) return false;
            out = static_cast<M>(v);
        }
        return true;
    }
    static errors::Result<void> Write(detail::JSONOut& w, M v, int) {
        if constexpr (std::is_signed_v<M>) {
            detail::AppendJSONInt(w.out, static_cast<int64_t>(v));
        } else {
            detail::AppendJSONUint(w.out, static_cast<uint64_t>(v));
        }
        return {};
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
    static bool Read(detail::JSONReader& r, M& out, const DecodeOptions&) {
        auto v = static_cast<double>(out);
        if (!detail::ReadFloat(r, std::is_same_v<M, float>, v)) return false;
        out = static_cast<M>(v);
        return true;
    }
    static errors::Result<void> Write(detail::JSONOut& w, M v, int) {
        if constexpr (std::is_same_v<M, float>) {
            return detail::AppendJSONFloat(w.out, detail::RoundFloat32(v));
        } else {
            return detail::AppendJSONFloat(w.out, static_cast<double>(v));
        }
    }
    static bool IsEmpty(M v) { return v == 0; }
};

template <>
struct Codec<std::string> {
    static Node Encode(const std::string& v, Format) { return Node::String(v); }
    // JSON: a string only. YAML: the text of any scalar.
    static errors::Result<void> Decode(const Node& n, std::string& out, Format f,
                                       const DecodeOptions&);
    static bool Read(detail::JSONReader& r, std::string& out, const DecodeOptions&);
    static errors::Result<void> Write(detail::JSONOut& w, const std::string& v, int) {
        detail::AppendJSONString(w.out, v);
        return {};
    }
    static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <class M, auto Member>
struct StringCodec {
    static Node Encode(const M& v, Format) { return Node::String(v.*Member); }
    static errors::Result<void> Decode(const Node& n, M& out, Format f, const DecodeOptions& o) {
        return Codec<std::string>::Decode(n, out.*Member, f, o);
    }
    static bool Read(detail::JSONReader& r, M& out, const DecodeOptions& o) {
        return Codec<std::string>::Read(r, out.*Member, o);
    }
    static errors::Result<void> Write(detail::JSONOut& w, const M& v, int) {
        detail::AppendJSONString(w.out, v.*Member);
        return {};
    }
    static bool IsEmpty(const M& v) { return (v.*Member).empty(); }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_base_of_v<StringValue, M>>>
    : StringCodec<M, &StringValue::value> {};

namespace detail {
// The coder of an optional value type O holding a U (std::optional, Box): absent is null.
template <class O, class U>
struct MaybeCodec {
    static Node Encode(const O& v, Format f) { return v ? Codec<U>::Encode(*v, f) : Node::Null(); }
    static errors::Result<void> Decode(const Node& n, O& out, Format f, const DecodeOptions& o) {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return Codec<U>::Decode(n, *out, f, o);
    }
    static bool Read(JSONReader& r, O& out, const DecodeOptions& o) {
        if (r.Peek() == JSONReader::Next::Null) {
            out.reset();
            return r.Null();
        }
        if (!out) out.emplace();
        return ReadWith<Codec<U>>(r, *out, o);
    }
    static errors::Result<void> Write(JSONOut& w, const O& v, int depth) {
        if (!v) {
            w.out += "null";
            return {};
        }
        return WriteWith<Codec<U>>(w, *v, depth);
    }
    static bool IsEmpty(const O& v) { return !v.has_value(); }
    static bool IsZero(const O& v) { return !v.has_value(); }
};
}  // namespace detail

template <class U>
struct Codec<std::optional<U>> : detail::MaybeCodec<std::optional<U>, U> {};

template <class U>
struct Codec<Box<U>> : detail::MaybeCodec<Box<U>, U> {};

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
    static bool Read(detail::JSONReader& r, std::optional<U>& out, const DecodeOptions& o) {
        if (r.Peek() == detail::JSONReader::Next::Null) {
            out.reset();
            return r.Null();
        }
        if (!out) out.emplace();
        return detail::ReadWith<C>(r, *out, o);
    }
    template <class U>
    static errors::Result<void> Write(detail::JSONOut& w, const std::optional<U>& v, int depth) {
        if (!v) {
            w.out += "null";
            return {};
        }
        return detail::WriteWith<C>(w, *v, depth);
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
    static bool Read(detail::JSONReader& r, std::shared_ptr<U>& out, const DecodeOptions& o) {
        if (r.Peek() == detail::JSONReader::Next::Null) {
            out.reset();
            return r.Null();
        }
        auto fresh = std::make_shared<std::remove_const_t<U>>();
        if (out) *fresh = *out;
        if (!detail::ReadWith<Codec<std::remove_const_t<U>>>(r, *fresh, o)) return false;
        out = std::move(fresh);
        return true;
    }
    static errors::Result<void> Write(detail::JSONOut& w, const std::shared_ptr<U>& v, int depth) {
        if (!v) {
            w.out += "null";
            return {};
        }
        return detail::WriteWith<Codec<std::remove_const_t<U>>>(w, *v, depth);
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
    static bool Read(detail::JSONReader& r, std::unique_ptr<U>& out, const DecodeOptions& o) {
        if (r.Peek() == detail::JSONReader::Next::Null) {
            out.reset();
            return r.Null();
        }
        if (!out) out = std::make_unique<U>();
        return detail::ReadWith<Codec<U>>(r, *out, o);
    }
    static errors::Result<void> Write(detail::JSONOut& w, const std::unique_ptr<U>& v, int depth) {
        if (!v) {
            w.out += "null";
            return {};
        }
        return detail::WriteWith<Codec<U>>(w, *v, depth);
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
    static bool Read(detail::JSONReader& r, std::vector<U>& out, const DecodeOptions& o) {
        switch (r.Peek()) {
            case detail::JSONReader::Next::Null:
                out.clear();
                return r.Null();
            case detail::JSONReader::Next::Array:
                out.clear();
                // Large items: room for all of them at once, not a doubling that leaves twice
                // what the list needs.
                if constexpr (sizeof(U) >= 128) out.reserve(r.CountItems());
                return r.Array(
                    [&] { return detail::ReadWith<Codec<U>>(r, out.emplace_back(), o); });
            default:
                return false;
        }
    }
    static errors::Result<void> Write(detail::JSONOut& w, const std::vector<U>& v, int depth) {
        return WriteItems(w, v, depth, [] { return errors::Result<void>(); });
    }
    // The same, calling `after()` after each item (to hand a long text on in blocks).
    template <class F>
    static errors::Result<void> WriteItems(detail::JSONOut& w, const std::vector<U>& v, int depth,
                                           F&& after) {
        w.out += '[';
        bool any = false;
        for (const U& e : v) {
            detail::NextEntry(w, any, depth);
            auto r = detail::WriteWith<Codec<U>>(w, e, depth + 1);
            if (!r) return r;
            if (r = after(); !r) return r;
        }
        detail::CloseEntries(w, any, depth, ']');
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
    static bool Read(detail::JSONReader& r, std::map<std::string, U>& out, const DecodeOptions& o) {
        switch (r.Peek()) {
            case detail::JSONReader::Next::Null:
                out.clear();
                return r.Null();
            case detail::JSONReader::Next::Object:
                out.clear();
                return r.Object([&](std::string_view k) {
                    U value{};
                    if (o.check_only) return detail::ReadWith<Codec<U>>(r, value, o);
                    std::string key(k);  // before the value: `k` may be the reader's scratch
                    if (!detail::ReadWith<Codec<U>>(r, value, o)) return false;
                    out.insert_or_assign(std::move(key), std::move(value));
                    return true;
                });
            default:
                return false;
        }
    }
    // The map's own order is the writer's: keys ascending by bytes.
    static errors::Result<void> Write(detail::JSONOut& w, const std::map<std::string, U>& v,
                                      int depth) {
        w.out += '{';
        bool any = false;
        for (const auto& [k, e] : v) {
            detail::NextEntry(w, any, depth);
            detail::AppendJSONString(w.out, k);
            w.out += w.indent > 0 ? ": " : ":";
            auto r = detail::WriteWith<Codec<U>>(w, e, depth + 1);
            if (!r) return r;
        }
        detail::CloseEntries(w, any, depth, '}');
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
        return v.absent() ? Node::Null() : Codec<C>::Encode(v.value, f);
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
    static bool Read(detail::JSONReader& r, Nullable<C>& out, const DecodeOptions& o) {
        if (r.Peek() == detail::JSONReader::Next::Null) {
            out = Nullable<C>();
            return r.Null();
        }
        if (!detail::ReadWith<Codec<C>>(r, out.value, o)) return false;
        out.present = true;
        return true;
    }
    static errors::Result<void> Write(detail::JSONOut& w, const Nullable<C>& v, int depth) {
        if (v.absent()) {
            w.out += "null";
            return {};
        }
        return detail::WriteWith<Codec<C>>(w, v.value, depth);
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
    static bool Read(detail::JSONReader& r, T& out, const DecodeOptions& o) {
        switch (r.Peek()) {
            case detail::JSONReader::Next::Null:
                return r.Null();
            case detail::JSONReader::Next::Object:
                return detail::ReadFields(r, out, o);
            default:
                return false;
        }
    }
    static errors::Result<void> Write(detail::JSONOut& w, const T& v, int depth) {
        w.out += '{';
        bool any = false;
        auto r = detail::WriteFields(w, v, depth, any);
        if (!r) return r;
        detail::CloseEntries(w, any, depth, '}');
        return {};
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
    // The tree the reader builds, made dynamic in place: no copy of it.
    static bool Read(detail::JSONReader& r, Node& out, const DecodeOptions&);
    static errors::Result<void> Write(detail::JSONOut& w, const Node& v, int depth) {
        return detail::AppendJSONNode(w, v, depth);
    }
    static bool IsEmpty(const Node& v) { return v.is_null(); }
};

template <>
struct Codec<RawJSON> {
    static Node Encode(const RawJSON& v, Format) {
        return v.empty() ? Node::Null() : Node::Raw(v.bytes);
    }
    // The value's bytes as they were sent, null included: from a reader, and from a tree read
    // from `DecodeOptions::source`; from any other tree, its compact text.
    static bool Read(detail::JSONReader& r, RawJSON& out, const DecodeOptions&);
    static errors::Result<void> Decode(const Node& n, RawJSON& out, Format f, const DecodeOptions&);
    static errors::Result<void> Write(detail::JSONOut& w, const RawJSON& v, int depth) {
        if (v.empty()) {
            w.out += "null";
            return {};
        }
        return detail::AppendJSONRaw(w, v.bytes, depth);
    }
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
    static bool Read(detail::JSONReader& r, timefmt::Time& out, const DecodeOptions&);
    static errors::Result<void> Write(detail::JSONOut& w, const timefmt::Time& v, int);
    static bool IsEmpty(const timefmt::Time& v) { return v.IsZero(); }
    static bool IsZero(const timefmt::Time& v) { return v.IsZero(); }
};

// --- The nesting of raw values --------------------------------------------------------------
//
// A raw JSON value or a dynamic one (Node) counts its levels from itself, wherever it sits: it
// may nest as deep in a document as it may when it is checked alone. The straight reader counts
// so (JSONReader::OnItsOwn); the tree reader knows no fields, so the tree path checks a text
// first by the shape of its record (`RawShape<M>::Walk`), then builds its tree with room for
// the levels around the deepest raw or dynamic value. A YAML document read so
// (`DecodeOptions::yaml_own_levels`) is built with that room too, then checked by the shape of
// its record (`RawShape<M>::Deep`).

namespace detail {
constexpr int Around(int inner) {
    return inner < 0 ? -1 : inner + 1;
}

// The first array or object of `n` (itself included, in document order) that lies deeper than
// `limit`, `n` being under `around` of them; null when there is none.
const Node* Deeper(const Node& n, int around, int limit);
// Whether the member key `k` names the field under `key` (see FindMember).
bool MemberKeyIs(std::string_view k, std::string_view key, bool lower, bool any_case);

// `depth`: the levels of arrays and objects around the deepest raw or dynamic value in the JSON
// of M, or -1 when M holds none. `Walk` passes over the value at hand as the tree reader checks it,
// counting a raw value's levels from the value; what has not M's shape is passed over whole.
// `Deep` is Deeper for the YAML tree of M, counting so.
template <class M, class = void>
struct RawShape {
    static constexpr int depth = -1;
    static bool Walk(JSONReader& r, const DecodeOptions&) { return r.Skip(); }
    static const Node* Deep(const Node& n, int around, int limit, const DecodeOptions&) {
        return Deeper(n, around, limit);
    }
};
template <>
struct RawShape<RawJSON> {
    static constexpr int depth = 0;
    static bool Walk(JSONReader& r, const DecodeOptions&) {
        std::string_view bytes;
        return r.Raw(bytes);
    }
    static const Node* Deep(const Node& n, int, int limit, const DecodeOptions&) {
        return Deeper(n, 0, limit);
    }
};
// A dynamic value counts its levels from itself too.
template <>
struct RawShape<Node> : RawShape<RawJSON> {};
// A list or a map of U.
template <class U, bool kArray>
struct ContainerShape {
    static constexpr int depth = Around(RawShape<U>::depth);
    static bool Walk(JSONReader& r, const DecodeOptions& o) {
        if constexpr (depth < 0) {
            return r.Skip();
        } else if constexpr (kArray) {
            if (r.Peek() != JSONReader::Next::Array) return r.Skip();
            return r.Array([&] { return RawShape<U>::Walk(r, o); });
        } else {
            if (r.Peek() != JSONReader::Next::Object) return r.Skip();
            return r.Object([&](std::string_view) { return RawShape<U>::Walk(r, o); });
        }
    }
    static const Node* Deep(const Node& n, int around, int limit, const DecodeOptions& o) {
        const Node::Kind kind = kArray ? Node::Kind::Array : Node::Kind::Object;
        if (depth < 0 || n.kind != kind) return Deeper(n, around, limit);
        if (around >= limit) return &n;
        for (const Node& item : n.items) {
            if (const Node* d = RawShape<U>::Deep(item, around + 1, limit, o)) return d;
        }
        for (const auto& member : n.members) {
            if (const Node* d = RawShape<U>::Deep(member.second, around + 1, limit, o)) return d;
        }
        return nullptr;
    }
};
template <class U>
struct RawShape<std::vector<U>> : ContainerShape<U, true> {};
template <class U>
struct RawShape<std::map<std::string, U>> : ContainerShape<U, false> {};
template <class C>
struct RawShape<Nullable<C>> : RawShape<C> {};
template <class U>
struct RawShape<std::optional<U>> : RawShape<U> {};
template <class U>
struct RawShape<Box<U>> : RawShape<U> {};
template <class U>
struct RawShape<std::shared_ptr<U>> : RawShape<U> {};
template <class U>
struct RawShape<std::unique_ptr<U>> : RawShape<U> {};

template <class T>
constexpr int FieldsRawDepth();
template <class U, class M, class C>
constexpr int FieldRawDepth(const Field<U, M, C>*) {
    return RawShape<M>::depth;
}
template <class U, class M>
constexpr int FieldRawDepth(const Embed<U, M>*) {
    return FieldsRawDepth<M>();
}
template <class T>
constexpr int FieldsRawDepth() {
    int deepest = -1;
    ForEachFieldType<T>([&](const auto* f) { deepest = std::max(deepest, FieldRawDepth(f)); });
    return deepest;
}

// Walks the value of field number `target` of T; true once that field was reached.
template <class T>
bool WalkField(JSONReader& r, size_t target, size_t& index, const DecodeOptions& o, bool& ok);
template <class U, class M, class C>
bool WalkItem(JSONReader& r, const Field<U, M, C>&, size_t target, size_t& index,
              const DecodeOptions& o, bool& ok) {
    if (index++ != target) return false;
    ok = RawShape<M>::Walk(r, o);
    return true;
}
template <class U, class M>
bool WalkItem(JSONReader& r, const Embed<U, M>&, size_t target, size_t& index,
              const DecodeOptions& o, bool& ok) {
    return WalkField<M>(r, target, index, o, ok);
}
template <class T>
bool WalkField(JSONReader& r, size_t target, size_t& index, const DecodeOptions& o, bool& ok) {
    return std::apply(
        [&](const auto&... f) { return (WalkItem(r, f, target, index, o, ok) || ...); },
        Record<T>::fields);
}

// Of the member `key` of a YAML object of T: whether a field of T reads it, and then in `deep`
// what RawShape::Deep of that field's type gives for its value.
template <class T>
bool DeepField(std::string_view key, const Node& value, int around, int limit,
               const DecodeOptions& o, const Node*& deep);
template <class U, class M, class C>
bool DeepItem(const Field<U, M, C>& f, std::string_view key, const Node& value, int around,
              int limit, const DecodeOptions& o, const Node*& deep) {
    if (f.yaml_omit == OmitSkip || !MemberKeyIs(key, f.yaml_key ? f.yaml_key : f.name,
                                                f.yaml_key == nullptr, o.case_insensitive_keys)) {
        return false;
    }
    deep = RawShape<M>::Deep(value, around, limit, o);
    return true;
}
template <class U, class M>
bool DeepItem(const Embed<U, M>&, std::string_view key, const Node& value, int around, int limit,
              const DecodeOptions& o, const Node*& deep) {
    return DeepField<M>(key, value, around, limit, o, deep);
}
template <class T>
bool DeepField(std::string_view key, const Node& value, int around, int limit,
               const DecodeOptions& o, const Node*& deep) {
    return std::apply(
        [&](const auto&... f) { return (DeepItem(f, key, value, around, limit, o, deep) || ...); },
        Record<T>::fields);
}

template <class T>
struct RawShape<T, std::enable_if_t<HasRecord<T>>> {
    static constexpr int depth = Around(FieldsRawDepth<T>());
    static const Node* Deep(const Node& n, int around, int limit, const DecodeOptions& o) {
        if (depth < 0 || n.kind != Node::Kind::Object) return Deeper(n, around, limit);
        if (around >= limit) return &n;
        for (const auto& [key, value] : n.members) {
            const Node* deep = nullptr;
            if (!DeepField<T>(key, value, around + 1, limit, o, deep)) {
                deep = Deeper(value, around + 1, limit);
            }
            if (deep != nullptr) return deep;
        }
        return nullptr;
    }
    static bool Walk(JSONReader& r, const DecodeOptions& o) {
        if constexpr (depth < 0) {
            return r.Skip();
        } else {
            if (r.Peek() != JSONReader::Next::Object) return r.Skip();
            return r.Object([&](std::string_view key) {
                KeyMatch m = MatchKey<T>(key, o.case_insensitive_keys, 0);
                if (m.matches != 1) return r.Skip();
                size_t index = 0;
                bool ok = false;
                WalkField<T>(r, m.found, index, o, ok);
                return ok;
            });
        }
    }
};

// The failure that the tree reader of `max_depth` gives for `text`, which it refuses, found
// without building a tree ("json: invalid JSON" should it accept it).
errors::Err JSONFailure(std::string_view text, int max_depth, const std::atomic<bool>* stop);

// The nesting limit with which the tree of T may be built from `text`, once `text` is checked
// with raw values counted from themselves; a refusal worded as the tree reader words it. A
// text is checked before any tree is built, so that one refused costs no tree.
template <class T>
errors::Result<int> TreeDepth(std::string_view text, const DecodeOptions& opts) {
    constexpr int room = RawShape<T>::depth;
    JSONReader r(text, opts.max_depth);
    if constexpr (room <= 0) {
        if (r.Skip() && r.End()) return opts.max_depth;
        return errors::Fail(JSONFailure(text, opts.max_depth, opts.stop));
    } else {
        if (RawShape<T>::Walk(r, opts) && r.End()) return opts.max_depth + room;
        // Up to the refusal, the text is as the tree reader of that limit reads it.
        return errors::Fail(
            JSONFailure(text, r.TooDeep() ? opts.max_depth : opts.max_depth + room, opts.stop));
    }
}
}  // namespace detail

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
    std::string out;
    detail::JSONOut w{out, indent};
    auto r = detail::WriteWith<Codec<T>>(w, value, 0);
    if (!r) return errors::Fail(r.error());
    return out;
}

namespace detail {
// Appends `item` as one item of a non-empty sequence that is the whole document.
errors::Result<void> AppendYAMLItem(std::string& out, const Node& item);
template <class T>
struct IsVector : std::false_type {};
template <class U>
struct IsVector<std::vector<U>> : std::true_type {
    using item = U;
};
}  // namespace detail

namespace detail {
// The YAML text of a list, item by item so that only one item's tree is alive at a time,
// calling `after()` after each item.
template <class U, class F>
errors::Result<void> YAMLItems(std::string& out, const std::vector<U>& items, F&& after) {
    if (items.empty()) {
        out += "[]\n";
        return {};
    }
    for (const U& item : items) {
        auto r = AppendYAMLItem(out, Codec<U>::Encode(item, Format::YAML));
        if (!r) return r;
        if (r = after(); !r) return r;
    }
    return {};
}
}  // namespace detail

template <class T>
errors::Result<std::string> ToYAML(const T& value) {
    if constexpr (detail::IsVector<T>::value) {
        std::string out;
        auto r = detail::YAMLItems(out, value, [] { return errors::Result<void>(); });
        if (!r) return errors::Fail(r.error());
        return out;
    } else {
        return WriteYAML(Codec<T>::Encode(value, Format::YAML));
    }
}

namespace detail {
// Decodes `text` straight into `out`; false when the tree path must decide instead.
template <class T>
bool ReadJSON(std::string_view text, T& out, const DecodeOptions& opts) {
    JSONReader r(text, opts.max_depth);
    return ReadWith<Codec<T>>(r, out, opts) && r.End();
}
}  // namespace detail

namespace detail {
inline bool Stopped(const DecodeOptions& opts) {
    return opts.stop != nullptr && opts.stop->load(std::memory_order_relaxed);
}
inline errors::Err StoppedError() {
    return errors::Plain("read stopped");
}

// Decodes the JSON text `text` into `out` through the tree: the way that gives the outcome and
// the exact failure where the straight reader refuses a text. Raw JSON values take their bytes
// from `text`.
template <class T>
errors::Result<void> DecodeJSONTree(std::string_view text, T& out, const DecodeOptions& opts) {
    auto depth = TreeDepth<T>(text, opts);
    if (!depth) return errors::Fail(depth.error());
    auto node = ParseJSON(text, *depth, opts.stop);
    if (!node) return errors::Fail(node.error());
    if (Stopped(opts)) return errors::Fail(StoppedError());
    DecodeOptions fromText = opts;
    fromText.source = text;
    return Codec<T>::Decode(*node, out, Format::JSON, fromText);
}
}  // namespace detail

template <class T>
errors::Result<T> FromJSON(std::string_view text, const DecodeOptions& opts) {
    if (detail::Stopped(opts)) return errors::Fail(detail::StoppedError());
    {
        T out{};
        if (detail::ReadJSON(text, out, opts)) return out;
    }
    // Refused: the tree gives the outcome, and the failure with its exact text.
    if (detail::Stopped(opts)) return errors::Fail(detail::StoppedError());
    T out{};
    auto r = detail::DecodeJSONTree(text, out, opts);
    if (!r) return errors::Fail(r.error());
    return out;
}

namespace detail {
// The tree of a YAML text that may nest `room` levels past `max_depth`; a refusal names
// `max_depth` (yaml.cpp).
errors::Result<Node> ParseYAMLWithRoom(std::string_view text, int max_depth, int room,
                                       const std::atomic<bool>* stop);
// The failure for `node`, past the nesting limit, placed where it begins.
errors::Err YAMLTooDeep(const Node& node, int max_depth);
}  // namespace detail

template <class T>
errors::Result<T> FromYAML(std::string_view text, const DecodeOptions& opts) {
    const int room = opts.yaml_own_levels ? std::max(0, detail::RawShape<T>::depth) : 0;
    auto node = detail::ParseYAMLWithRoom(text, opts.max_depth, room, opts.stop);
    if (!node) return errors::Fail(node.error());
    if (detail::Stopped(opts)) return errors::Fail(detail::StoppedError());
    if (room > 0) {
        if (const Node* deep = detail::RawShape<T>::Deep(*node, 0, opts.max_depth, opts)) {
            return errors::Fail(detail::YAMLTooDeep(*deep, opts.max_depth));
        }
    }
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
