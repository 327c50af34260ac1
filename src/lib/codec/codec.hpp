#pragma once

// Records describe their fields once; generic walkers turn them into JSON, YAML and query
// parameters and back. A record type T opts in by specialising `codec::Record<T>`:
//
//   template <> struct codec::Record<types::Job> {
//       static constexpr auto fields = std::tuple{
//           codec::field("ID", &types::Job::ID).json("id", codec::OmitEmpty),
//           codec::field("Spec", &types::Job::Spec).json("spec").yaml("spec"),
//           codec::embed(&types::ListJobsRequest::Paging),   // fields inlined
//       };
//   };
//
// The YAML key defaults to the field name lower-cased as a whole ("ExecutionTimeout" ->
// "executiontimeout"). JSON and YAML each have their own omit rule. A value type M is
// encoded by `codec::Codec<M>`, which a module may specialise for its own types (a span as
// duration text, a string enumeration); `.with<Coder>()` overrides the coder of one field
// (a span as nanoseconds in JSON, say).
//
// `Node` is a dynamic document that also serves as the "any JSON value" type of records. JSON
// is read straight from the bytes into records and written straight from them (each coder
// that offers Read/Write; see codec_impl.hpp); everything else goes through Node, and so does a
// JSON text the direct reader refuses, so that the outcome and its failure text are the tree's.
//
// Value types coded out of the box: bool, every integer width (JSON integers exact, a float or
// an out-of-range number into an integer fails), double/float, std::string, std::optional<U>
// (an absent reference: null, or dropped under OmitEmpty), std::shared_ptr<U> and
// std::unique_ptr<U> and Box<U> (the same), std::vector<U> (empty: [] — use
// std::optional<std::vector<U>> where an unset list must be null, or Nullable below where
// readers should see a plain list), std::map<std::string, U> (keys sorted), records, Node (any
// value), RawJSON, Bytes and timefmt::Time.
//
// String enumerations, the cheap way: derive from `codec::StringValue` and the type is coded
// as its text (in JSON, YAML and query parameters):
//
//   struct ExecutionStateType : codec::StringValue {
//       using StringValue::StringValue;
//       bool IsTerminal() const;
//   };
//
// or, for a type of your own that holds its text in a member `value`, specialise with the
// `StringCodec` base:
//
//   template <>
//   struct codec::Codec<types::JobStateType> : codec::StringCodec<types::JobStateType> {};
//
// A coder of your own for one field: a struct with the static Encode/Decode of `Codec` below
// (IsEmpty/IsZero optional; the value type's own are used otherwise). `OptionalOf<C>` lifts a
// coder to std::optional of its value type:
//
//   struct NanosCoder {  // a span as nanoseconds in JSON, duration text in YAML
//       static Node Encode(const types::Duration& d, Format f);
//       static errors::Result<void> Decode(const Node&, types::Duration&, Format,
//                                          const DecodeOptions&);
//   };
//   codec::field("Interval", &T::Interval).json("interval", codec::OmitEmpty)
//       .with<codec::OptionalOf<NanosCoder>>(),
//
// Decoding: unknown keys are ignored; a JSON null leaves the value as it is (an absent
// reference, an unset list), a YAML null gives the zero value; a value of the wrong kind fails
// with its path ("json: cannot unmarshal string into field spec.priority of type int64", YAML
// failures with line and column). In YAML a scalar read into a text keeps its text, and quoted
// scalars are always texts. JSON number nodes from ParseJSON keep their source text in `s`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::codec {

enum class Format { JSON, YAML };

// A dynamic document node.
struct Node {
    enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object, Raw };
    Kind kind = Kind::Null;
    // `sorted` marks a map among objects: writers then order its keys (JSON ascending by
    // bytes, YAML in natural order); records keep their declared order.
    bool sorted = false;
    // A String node holding a point in time: written unquoted in YAML, where it reads back as a
    // timestamp (other strings of that form are quoted).
    bool timestamp = false;
    // A number node written as its JSON source text `s` when it has one (a value passed
    // through unchanged keeps every digit, and the sign of -0).
    bool keep_text = false;
    // Position in a YAML source (1-based; 0 when unknown), for error messages.
    int line = 0;
    int column = 0;
    // The bytes of a value read from a JSON text: [span_begin, span_end) of that text, so that
    // a raw JSON value is taken as it was sent (both 0 when unknown).
    uint32_t span_begin = 0;
    uint32_t span_end = 0;
    // The scalar of its kind: only the member the kind names holds a value. Nodes are kept by
    // the thousand in configuration maps, so they share their storage.
    union {
        bool b;
        int64_t i = 0;
        uint64_t u;
        double f;
    };
    std::string s;  // String text, or the JSON bytes of a Raw node
    std::vector<Node> items;
    // Object members in order.
    std::vector<std::pair<std::string, Node>> members;

    static Node Null() { return {}; }
    static Node Bool(bool v);
    static Node Int(int64_t v);
    static Node Uint(uint64_t v);
    static Node Float(double v);
    static Node String(std::string v);
    static Node Array(std::vector<Node> v = {});
    static Node Object(bool sorted = false);
    static Node Raw(std::string json);  // embedded unchanged in JSON output
    static Node Timestamp(std::string rfc3339);

    bool is_null() const { return kind == Kind::Null; }
    // The member under `key` (exact match), or null.
    const Node* find(std::string_view key) const;
    void add(std::string key, Node value) {
        members.emplace_back(std::move(key), std::move(value));
    }

    friend bool operator==(const Node&, const Node&);
};

// Raw JSON bytes held by a record (configuration, claims): embedded unchanged in JSON output,
// written as the YAML form of the value in YAML output. Empty means absent (the key was not
// there); a null sent is the value null, held as its bytes like any other.
struct RawJSON {
    std::string bytes;
    bool empty() const { return bytes.empty(); }
    friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// A byte field: base64 text in JSON, a list of byte values in YAML. `null` when absent.
struct Bytes {
    std::optional<std::vector<uint8_t>> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A list or map that keeps "absent" apart from empty, and reads as the plain container
// (absent reads as empty): decoded from null or a missing key it is absent, and an absent one
// is written as null (in JSON and YAML alike, as every absent value is; an empty one as [] or
// {}). A non-empty one is never absent.
// It is a record of one field, `value`, so that walkers over records reach the container.
template <class C>
struct Nullable {
    C value;
    bool present = false;

    Nullable() = default;
    Nullable(C v) : value(std::move(v)), present(true) {}  // NOLINT: a container given is present
    Nullable(std::initializer_list<typename C::value_type> items) : value(items), present(true) {}

    bool absent() const { return !present && value.empty(); }

    operator const C&() const { return value; }  // NOLINT: reads as the container
    bool empty() const { return value.empty(); }
    size_t size() const { return value.size(); }
    auto begin() const { return value.begin(); }
    auto end() const { return value.end(); }
    template <class K>
    decltype(auto) operator[](K&& k) {
        return value[std::forward<K>(k)];
    }
    template <class K>
    decltype(auto) at(const K& k) const {
        return value.at(k);
    }

    friend bool operator==(const Nullable& a, const Nullable& b) {
        return a.absent() == b.absent() && a.value == b.value;
    }
};

// An optional value held out of line: it costs one pointer while absent, for the rarely
// present parts of records that are kept by the thousand. It copies and compares by value and
// reads like std::optional; it is coded as std::optional is (absent: null).
template <class T>
class Box {
public:
    Box() = default;
    Box(std::nullopt_t) {}                               // NOLINT: as std::optional
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: as std::optional
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    template <class U = T>
    requires std::is_constructible_v<T, U&&> Box& operator=(U&& v) {
        if (p_) {
            *p_ = std::forward<U>(v);
        } else {
            p_ = std::make_unique<T>(std::forward<U>(v));
        }
        return *this;
    }

    T& emplace() {
        p_ = std::make_unique<T>();
        return *p_;
    }
    void reset() { p_.reset(); }
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) {
        return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

// Omit rules, per format.
enum Omit : uint8_t {
    OmitNever = 0,  // always written (an absent reference as null)
    OmitEmpty = 1,  // dropped when empty: "", 0, false, absent, empty list/map (and, in YAML,
                    // zero times and records whose fields are all empty)
    OmitZero = 2,   // dropped when the value is its zero value (records and times in JSON too)
    OmitSkip = 3,   // never written nor read in this format
};

struct DecodeOptions {
    bool case_insensitive_keys = false;  // JSON keys match their field's key in any case
    int max_depth = 256;                 // nesting limit of the readers
    // Looked at between the items of a read: once it holds, the read gives up with the error
    // "read stopped" (an interrupt need not wait for a long document to be read).
    const std::atomic<bool>* stop = nullptr;
    // The JSON text that the decoded nodes were read from (FromJSON sets it): a raw JSON value
    // takes its bytes from it.
    std::string_view source;
    // YAML: a raw or dynamic value counts its levels from itself, as it does in JSON; without
    // it every level counts from the document.
    bool yaml_own_levels = false;
    // Values are read and checked but nobody looks at them (a listing's check of its page
    // before it is shown): a coder may pass over what it would build, failing as it would.
    bool check_only = false;
};

// Coder of one value type. Specialise for your own types:
//   static Node Encode(const M&, Format);
//   static errors::Result<void> Decode(const Node&, M&, Format, const DecodeOptions&);
//   static bool IsEmpty(const M&);   // for OmitEmpty
//   static bool IsZero(const M&);    // for OmitZero (defaults to IsEmpty where sensible)
template <class M, class Enable = void>
struct Codec;

template <class T>
struct Record;  // specialised per record type with `static constexpr auto fields`

// Base of string enumeration types (see the top of this file).
struct StringValue {
    std::string value;

    StringValue() = default;
    StringValue(std::string v) : value(std::move(v)) {}  // NOLINT: an enumeration is its text
    StringValue(const char* v) : value(v) {}             // NOLINT
    const std::string& String() const { return value; }
    bool empty() const { return value.empty(); }

    friend bool operator==(const StringValue&, const StringValue&) = default;
    friend auto operator<=>(const StringValue&, const StringValue&) = default;
};

// Coder base for a type M whose text is the std::string member `Member` (by default `value`).
template <class M, auto Member = &M::value>
struct StringCodec;

// The coder C of a value type V, lifted to std::optional<V>: absent is null.
template <class C>
struct OptionalOf;

// True when `value` counts as empty for OmitEmpty (in YAML's sense for records and times: all
// fields empty, the zero time).
template <class M>
bool IsEmpty(const M& value);

// The natural order of YAML map keys: byte by byte, with a run of digits compared by its
// numeric value ("k9" before "k10"; equal values with fewer leading zeros first).
bool NaturalLess(std::string_view a, std::string_view b);

// --- Field descriptors ----------------------------------------------------------------------

struct DefaultCoder {};

template <class T, class M, class Coder = DefaultCoder>
struct Field {
    const char* name;  // the field's own name
    M T::*member;
    const char* json_key = nullptr;  // null: the field name
    Omit json_omit = OmitNever;
    const char* yaml_key = nullptr;  // null: the field name lower-cased
    Omit yaml_omit = OmitNever;
    const char* query_key = nullptr;  // null: not a query parameter

    constexpr Field json(const char* key, Omit omit = OmitNever) const {
        Field f = *this;
        f.json_key = key;
        f.json_omit = omit;
        return f;
    }
    constexpr Field yaml(const char* key, Omit omit = OmitNever) const {
        Field f = *this;
        f.yaml_key = key;
        f.yaml_omit = omit;
        return f;
    }
    // YAML key stays the default, only its omit rule is set.
    constexpr Field yaml_omit_rule(Omit omit) const {
        Field f = *this;
        f.yaml_omit = omit;
        return f;
    }
    constexpr Field query(const char* key) const {
        Field f = *this;
        f.query_key = key;
        return f;
    }
    template <class C>
    constexpr Field<T, M, C> with() const {
        return Field<T, M, C>{name, member, json_key, json_omit, yaml_key, yaml_omit, query_key};
    }
};

template <class T, class M>
constexpr Field<T, M> field(const char* name, M T::*member) {
    return Field<T, M>{name, member};
}

// An embedded record whose fields are written and read as if they were the outer record's.
template <class T, class M>
struct Embed {
    M T::*member;
};
template <class T, class M>
constexpr Embed<T, M> embed(M T::*member) {
    return Embed<T, M>{member};
}

// --- Entry points (implemented in codec_impl.hpp, included below) ---------------------------

template <class T>
Node Encode(const T& value, Format format);
template <class T>
errors::Result<void> Decode(const Node& node, T& out, Format format,
                            const DecodeOptions& opts = {});

// JSON text of a value: compact, or indented by `indent` blanks. Fails only on invalid raw
// JSON bytes.
template <class T>
errors::Result<std::string> ToJSON(const T& value, int indent = 0);
// YAML text of a value: block style, 4-space indent, no document markers.
template <class T>
errors::Result<std::string> ToYAML(const T& value);
template <class T>
errors::Result<T> FromJSON(std::string_view text, const DecodeOptions& opts = {});
// Reads the first document only.
template <class T>
errors::Result<T> FromYAML(std::string_view text, const DecodeOptions& opts = {});

// Query parameters of a record: the fields with a query key. Integers always sent, texts only
// when not empty, lists as repeated keys. Fails for a field that cannot be encoded.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
template <class T>
errors::Result<QueryParams> EncodeQuery(const T& value);

// Node-level readers and writers.
// A JSON text as one value with white space around it. Numbers keep their source text in `s`;
// one beyond the double range is read (its value then the infinity or zero it rounds to), so
// that it reaches a raw JSON value or a number-text writer unchanged. Every node carries its
// byte span in `text`.
errors::Result<Node> ParseJSON(std::string_view text, int max_depth = 256,
                               const std::atomic<bool>* stop = nullptr);
errors::Result<Node> ParseYAML(std::string_view text, int max_depth = 256,
                               const std::atomic<bool>* stop = nullptr);
errors::Result<std::string> WriteJSON(const Node& node, int indent = 0);
// Compact JSON as WriteJSON writes it (maps in ascending key order), but every number read
// from a document keeps its source text, so 1.50 and a 23-digit integer pass as written.
errors::Result<std::string> WriteJSONNumberText(const Node& node);
// JSON indented by `indent` blanks per level, members in their own order (maps too) and
// numbers in their source text: a parsed document laid out anew.
errors::Result<std::string> IndentJSON(const Node& node, int indent);
// JSON text laid out anew with `indent` blanks per level: only the white space between tokens
// changes. Members (repeated keys too), string contents, escapes and number texts stay as
// written, except that DEL and the C1 controls, which JSON allows raw inside a string, are
// written as their \u00NN escapes: the same value, in a form a terminal shows. Fails on text
// that is not one valid JSON value.
errors::Result<std::string> ReindentJSON(std::string_view text, int indent);
errors::Result<std::string> WriteYAML(const Node& node);

// Form encoding: keys ascending (stable for repeated keys), "k=v" joined by "&", blanks as
// "+", other bytes outside the unreserved set as upper-case %XX.
std::string FormEncode(QueryParams params);
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view segment);

// The default value text of a decoded JSON value ("%v"): numbers as the shortest float that
// reads back, in exponent form ("1e+06", "1.5e-05") when the decimal exponent is below -4 or
// at least 6, else plain ("8080", "0.25"); maps as "map[k:v ...]" sorted, lists as "[a b]",
// null as "<nil>".
std::string DefaultText(const Node& node);

}  // namespace zelkora::codec

#include "lib/codec/codec_impl.hpp"
