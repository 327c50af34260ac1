/*
 * Tests the JSON side of the codec: string escaping and number formatting in the writer, record
 * encoding and decoding through the Record<T> field tables, raw JSON embedding, re-indenting, and
 * the wording of every failure. Each Record specialization lists a type's members with their JSON
 * keys and omission options, and ToJSON and FromJSON walk that list in order, so the key order in
 * expected output follows the table. Parsed documents come back as Node trees, which WriteJSON,
 * WriteJSONNumberText, IndentJSON and DefaultText turn into text. Several tests run the same input
 * through every reading entry point to check that they accept and refuse alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/text/strings.hpp"

namespace zelkora::codec {
namespace test_json {

// Small nested record; both fields are OmitEmpty, so a default Part writes as {}, and the
// defaulted equality lets tests compare whole values.
struct Part {
    std::string Name;
    int64_t Count = 0;
    friend bool operator==(const Part&, const Part&) = default;
};

// Holds one member of each kind the codec maps: integers of two widths and signs, both float
// widths, optional and inline records, lists, maps, times, raw JSON, bytes and a dynamic Node.
struct Doc {
    std::string ID;
    int8_t Small = 0;
    int64_t Signed = 0;
    uint64_t Unsigned = 0;
    double Ratio = 0;
    float Single = 0;
    bool On = false;
    std::optional<Part> Ref;
    Part Inline;
    Part Dropped;
    std::vector<std::string> Tags;
    std::optional<std::vector<std::string>> MaybeTags;
    std::map<std::string, int64_t> Counts;
    timefmt::Time At;
    timefmt::Time Maybe;
    RawJSON Raw;
    Bytes Key;
    Node Any;
    std::string Note;
    std::string Hidden;
};

}  // namespace test_json

template <>
struct Record<test_json::Part> {
    using T = test_json::Part;
    // Tuple order is the order of keys on output; an empty Name and a zero Count are both left
    // out.
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name", OmitEmpty),
        field("Count", &T::Count).json("count", OmitEmpty),
    };
};

template <>
struct Record<test_json::Doc> {
    using T = test_json::Doc;
    // The options differ by kind. Under OmitEmpty a record (Inline) and a time (At) are still
    // written when zero, while OmitZero drops Dropped and Maybe when they are zero. OmitSkip keeps
    // Hidden out of both writing and reading, and Note, with no JSON name, uses "Note" as its key.
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("Small", &T::Small).json("small", OmitEmpty),
        field("Signed", &T::Signed).json("signed", OmitEmpty),
        field("Unsigned", &T::Unsigned).json("unsigned", OmitEmpty),
        field("Ratio", &T::Ratio).json("ratio", OmitEmpty),
        field("Single", &T::Single).json("single", OmitEmpty),
        field("On", &T::On).json("on", OmitEmpty),
        field("Ref", &T::Ref).json("ref"),
        field("Inline", &T::Inline).json("inline", OmitEmpty),  // records stay under OmitEmpty
        field("Dropped", &T::Dropped).json("dropped", OmitZero),
        field("Tags", &T::Tags).json("tags"),
        field("MaybeTags", &T::MaybeTags).json("maybe_tags"),
        field("Counts", &T::Counts).json("counts", OmitEmpty),
        field("At", &T::At).json("at", OmitEmpty),  // times stay under OmitEmpty
        field("Maybe", &T::Maybe).json("maybe", OmitZero),
        field("Raw", &T::Raw).json("raw", OmitEmpty),
        field("Key", &T::Key).json("key", OmitEmpty),
        field("Any", &T::Any).json("any", OmitEmpty),
        field("Note", &T::Note),  // no JSON key: the field name
        field("Hidden", &T::Hidden).json("hidden", OmitSkip),
    };
};

namespace test_json {
namespace {

// Turns a failed write into readable text, so a failure shows up in the EXPECT_EQ diff instead of
// dereferencing an empty result.
std::string J(const Node& n, int indent = 0) {
    auto r = WriteJSON(n, indent);
    return r ? *r : "ERROR: " + errors::Text(r.error());
}

TEST(WriteJSON, StringEscapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
        {"back\\slash /", R"("back\\slash /")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9 \xe2\x98\xba \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x98\xba \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        // Invalid UTF-8 (a stray byte, a truncated sequence, an encoded surrogate, an
        // overlong form) becomes U+FFFD per maximal ill-formed subpart, as the reader reads
        // it; a real U+FFFD stays.
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xe2\x82", R"("\ufffd")"},
        {"\xf0\x9f\x98\xe2\x82\xac", "\"\\ufffd\xe2\x82\xac\""},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(J(Node::String(c.in)), c.want) << c.in;
    // The same at every place in a longer text: plain bytes are passed over eight at a time.
    const std::string plain = "abcdefghijklmnopqrst";
    // Offsets 0 through 17 place each case at every alignment against the eight-byte stride and
    // always leave at least three plain bytes after it.
    for (const auto& c : cases) {
        for (size_t at = 0; at <= 17; ++at) {
            const std::string in = plain.substr(0, at) + c.in + plain.substr(at);
            // Strips the quotes from the single-case expectation: for "plain" the want is
            // "\"plain\"", and substr(1, size - 2) gives plain.
            const std::string want = "\"" + plain.substr(0, at) +
                                     c.want.substr(1, c.want.size() - 2) + plain.substr(at) + "\"";
            EXPECT_EQ(J(Node::String(in)), want) << c.in << " at " << at;
        }
    }
    // Keys are escaped the same way.
    Node obj = Node::Object();
    obj.add("<k>", Node::Int(1));
    EXPECT_EQ(J(obj), R"({"\u003ck\u003e":1})");
}

TEST(WriteJSON, Numbers) {
    struct Case {
        Node n;
        const char* want;
    };
    // 1e20 is written in full but 1e21 switches to an exponent, and 1e-6 is written as 0.000001
    // while 1e-7 switches. Integral floats such as 50 get no decimal point, -0.0 keeps its sign,
    // and the 64-bit integer extremes are exact.
    const Case cases[] = {
        {Node::Float(50), "50"},
        {Node::Float(0.1), "0.1"},
        {Node::Float(-2.5), "-2.5"},
        {Node::Float(1e20), "100000000000000000000"},
        {Node::Float(1e21), "1e+21"},
        {Node::Float(1.5e300), "1.5e+300"},
        {Node::Float(1e-6), "0.000001"},
        {Node::Float(1e-7), "1e-7"},
        {Node::Float(2.5e-10), "2.5e-10"},
        {Node::Float(0), "0"},
        {Node::Float(-0.0), "-0"},
        {Node::Int(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Node::Uint(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(J(c.n), c.want);
    // NaN and infinity have no JSON form, so the writer must fail, with "unsupported value" in the
    // message, instead of writing text.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto r = WriteJSON(Node::Float(bad));
        ASSERT_FALSE(r);
        EXPECT_NE(errors::Text(r.error()).find("unsupported value"), std::string::npos);
    }
}

TEST(ToJSON, NullEmptyAndOmission) {
    // Only members that are never omitted appear: an empty nullopt Ref and MaybeTags are written
    // as null, while an empty Tags vector is written as [] rather than null. Counts, Raw, Key and
    // Any, all empty and OmitEmpty, are left out.
    Doc d;
    EXPECT_EQ(*ToJSON(d), R"({"id":"","ref":null,"inline":{},"tags":[],"maybe_tags":null,)"
                          R"("at":"0001-01-01T00:00:00Z","Note":""})");

    d.ID = "j-1";
    d.Small = -3;
    d.Unsigned = 18446744073709551615u;
    d.Ratio = 50;
    d.Single = 0.1f;
    d.On = true;
    // A present but empty optional is written as {}, unlike the null of an absent one.
    d.Ref = Part{};
    // A non-zero Count makes Dropped non-zero, so OmitZero writes it, and only "count" appears
    // because Name stays empty under OmitEmpty.
    d.Dropped.Count = 2;
    d.MaybeTags.emplace();
    // Map keys are written in byte order, so "B" comes before "a" and "b".
    d.Counts = {{"b", 2}, {"a", 1}, {"B", 3}};
    // The written time keeps the +02:00 offset and trims .250 to .25.
    d.At = *timefmt::ParseRFC3339("2024-03-01T10:20:30.250+02:00");
    d.Raw.bytes = R"({ "z": 1.50, "a": [true, null] })";
    d.Key.data = std::vector<uint8_t>{0, 1, 254, 255};
    d.Any = Node::Float(1e6);
    d.Hidden = "never written";
    // 0.1f comes out as 0.1, the shortest text for the float32 value. The raw value is compacted
    // but keeps 1.50, the bytes 0, 1, 254 and 255 become "AAH+/w==", and 1e6 in Any is written as
    // 1000000.
    EXPECT_EQ(*ToJSON(d),
              R"({"id":"j-1","small":-3,"unsigned":18446744073709551615,"ratio":50,)"
              R"("single":0.1,"on":true,"ref":{},"inline":{},"dropped":{"count":2},"tags":[],)"
              R"("maybe_tags":[],"counts":{"B":3,"a":1,"b":2},)"
              R"("at":"2024-03-01T10:20:30.25+02:00","raw":{"z":1.50,"a":[true,null]},)"
              R"("key":"AAH+/w==","any":1000000,"Note":""})");
}

TEST(ToJSON, Indented) {
    Doc d;
    d.ID = "x";
    d.Tags = {"a"};
    d.Raw.bytes = R"({"k":[1,{}]})";
    // An empty object stays {} on one line, and the raw value is laid out at the document's own
    // indentation.
    EXPECT_EQ(*ToJSON(d, 2), R"({
  "id": "x",
  "ref": null,
  "inline": {},
  "tags": [
    "a"
  ],
  "maybe_tags": null,
  "at": "0001-01-01T00:00:00Z",
  "raw": {
    "k": [
      1,
      {}
    ]
  },
  "Note": ""
})");
}

TEST(ToJSON, InvalidRawJSONIsAnError) {
    // Raw bytes are validated when written. The last text shows that a raw control character is
    // refused even after an ill-formed byte, which on its own would only be replaced.
    for (const char* bad : {"{", "{\"a\":}", "nul", "[1,]", "\"\x01\"", "\"\xff\x01\""}) {
        Doc d;
        d.Raw.bytes = bad;
        auto r = ToJSON(d);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(errors::Text(r.error()).find("invalid raw JSON"), std::string::npos);
    }
}

// A raw value is embedded from its bytes: only the white space between tokens changes, and
// <, > and & inside strings take the writer's escapes. Indented, it follows the document.
TEST(ToJSON, RawValuesAsSent) {
    struct Case {
        std::string raw;
        std::string compact;
    };
    const Case cases[] = {
        {R"({"e":"\u00e9","s":"a\/b","n":-0})", R"({"e":"\u00e9","s":"a\/b","n":-0})"},
        {R"({ "u" : "a&b<c>\u0026" , "k":1, "k":2.50 })",
         R"({"u":"a\u0026b\u003cc\u003e\u0026","k":1,"k":2.50})"},
        {"[ 1e400 , -1E-400, 12345678901234567890123 ]", "[1e400,-1E-400,12345678901234567890123]"},
        {"\xEF\xBB\xBF null ", "null"},
        {"\"\xc2\x9b\x7f\u2028\"", "\"\xc2\x9b\x7f\u2028\""},
        // Ill-formed UTF-8 and lone surrogate escapes as the reader reads them, so that the
        // output is valid UTF-8; a surrogate pair stays as sent.
        {"{\"k\xff\":\"a\xe2\x82\xc3\xa9\"}", R"({"k\ufffd":"a\ufffd)"
                                              "\xc3\xa9\"}"},
        {R"(["\ud800x\udc00","\ud83d\ude00","\ud800\ud83d\ude00"])",
         R"(["\ufffdx\ufffd","\ud83d\ude00","\ufffd\ud83d\ude00"])"},
    };
    // Both ways of embedding raw bytes, a RawJSON record and a Raw node, must give the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(*ToJSON(RawJSON{c.raw}), c.compact) << c.raw;
        EXPECT_EQ(*WriteJSON(Node::Raw(c.raw)), c.compact) << c.raw;
    }
    const std::map<std::string, RawJSON> doc{{"r", RawJSON{R"({"a" : [1 ,{ }],"b":"<"})"}}};
    const std::string pretty =
        "{\n  \"r\": {\n    \"a\": [\n      1,\n      {}\n    ],\n    \"b\": \"\\u003c\"\n  }\n}";
    EXPECT_EQ(*ToJSON(doc, 2), pretty);
    // Builds the same one-member document as a node tree, which must indent identically.
    Node tree = Node::Object(true);
    tree.add("r", Node::Raw(doc.at("r").bytes));
    EXPECT_EQ(*WriteJSON(tree, 2), pretty);
}

TEST(FromJSON, ReadsRecords) {
    // The unknown key and its nested value are skipped, and each integer width accepts its exact
    // extreme. 1e3 is accepted for a double field, and Note is read under its field name while the
    // skipped Hidden is not read.
    auto d = FromJSON<Doc>(R"({
        "id": "j-1", "unknown": {"deep": [1, 2]}, "small": -128, "signed": -9223372036854775808,
        "unsigned": 18446744073709551615, "ratio": 1e3, "single": 0.5, "on": true,
        "ref": {"name": "r"}, "tags": ["a", "b"], "maybe_tags": [], "counts": {"x": 1},
        "at": "2024-03-01T10:20:30+02:00", "raw": {"b": 1.50, "a": "\u00e9"},
        "key": "AAH+/w==", "any": {"n": 8080, "l": [1, "x"]}, "Note": "n", "hidden": "h"
    })");
    ASSERT_TRUE(d) << errors::Text(d.error());
    EXPECT_EQ(d->ID, "j-1");
    EXPECT_EQ(d->Small, -128);
    EXPECT_EQ(d->Signed, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(d->Unsigned, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d->Ratio, 1000);
    EXPECT_TRUE(d->On);
    ASSERT_TRUE(d->Ref);
    EXPECT_EQ(d->Ref->Name, "r");
    EXPECT_EQ(d->Tags, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(d->MaybeTags);
    EXPECT_TRUE(d->MaybeTags->empty());
    EXPECT_EQ(d->Counts.at("x"), 1);
    // Formatting the decoded time gives back the +02:00 offset, so the offset survives decoding.
    EXPECT_EQ(timefmt::FormatRFC3339(d->At), "2024-03-01T10:20:30+02:00");
    EXPECT_EQ(d->Raw.bytes, R"({"b": 1.50, "a": "\u00e9"})");  // the bytes as sent
    EXPECT_EQ(*d->Key.data, (std::vector<uint8_t>{0, 1, 254, 255}));
    // Any value decodes as a dynamic decoder would: numbers as floats, objects as maps.
    EXPECT_EQ(d->Any.find("n")->kind, Node::Kind::Float);
    // DefaultText prints map keys ascending ("l" before "n"), and 8080 prints without a fraction
    // although it is a float.
    EXPECT_EQ(DefaultText(d->Any), "map[l:[1 x] n:8080]");
    EXPECT_EQ(d->Note, "n");
    EXPECT_EQ(d->Hidden, "");
}

TEST(FromJSON, NullLeavesTheZeroValue) {
    Doc d;
    d.ID = "keep";
    d.Signed = 7;
    d.Ref = Part{"x", 1};
    d.Tags = {"t"};
    d.MaybeTags.emplace();
    // Decode fills an existing value, so members absent from the input keep what they held.
    ASSERT_TRUE(Decode(*ParseJSON(R"({"id":null,"signed":null,"ref":null,"tags":null,)"
                                  R"("maybe_tags":null,"at":null,"key":null})"),
                       d, Format::JSON));
    // null leaves a plain string or integer untouched.
    EXPECT_EQ(d.ID, "keep");
    EXPECT_EQ(d.Signed, 7);
    EXPECT_FALSE(d.Ref);  // an absent reference
    // null clears a list, resets an optional to nullopt and empties Bytes, unlike the plain
    // members above.
    EXPECT_TRUE(d.Tags.empty());
    EXPECT_FALSE(d.MaybeTags);
    EXPECT_FALSE(d.Key.data);
}

TEST(FromJSON, WrongKindsFail) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Messages name the field by its JSON key, with dots for nesting and [i] for list elements. A
    // number is quoted as written, while other kinds are named only by kind. 1e3 fails for int64
    // although its value is integral, 128 is out of range for int8, and 1e39 overflows float32.
    // Time and base64 failures use the form "field X:".
    const Case cases[] = {
        {R"({"unsigned": -1})",
         "json: cannot unmarshal number -1 into field unsigned of type uint64"},
        {R"({"signed": 1.5})", "json: cannot unmarshal number 1.5 into field signed of type int64"},
        {R"({"signed": 1e3})", "json: cannot unmarshal number 1e3 into field signed of type int64"},
        {R"({"signed": 9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into field signed of type int64"},
        {R"({"small": 128})", "json: cannot unmarshal number 128 into field small of type int8"},
        {R"({"signed": "5"})", "json: cannot unmarshal string into field signed of type int64"},
        {R"({"id": 5})", "json: cannot unmarshal number 5 into field id of type string"},
        {R"({"on": "true"})", "json: cannot unmarshal string into field on of type bool"},
        {R"({"single": 1e39})",
         "json: cannot unmarshal number 1e39 into field single of type float32"},
        {R"({"tags": ["a", 3]})",
         "json: cannot unmarshal number 3 into field tags[1] of type string"},
        {R"({"ref": {"count": "x"}})",
         "json: cannot unmarshal string into field ref.count of type int64"},
        {R"({"counts": {"a": true}})",
         "json: cannot unmarshal bool into field counts.a of type int64"},
        {R"({"ref": []})", "json: cannot unmarshal array into field ref of type object"},
        {R"({"at": 5})", "json: cannot unmarshal number 5 into field at of type time"},
        {R"({"at": "yesterday"})",
         R"(json: field at: parsing time "yesterday": expected the form 2006-01-02T15:04:05Z07:00)"},
        {R"({"key": "!!"})", "json: field key: illegal base64 data at input byte 0"},
        {R"([1])", "json: cannot unmarshal array into value of type object"},
    };
    for (const auto& c : cases) {
        auto d = FromJSON<Doc>(c.json);
        ASSERT_FALSE(d) << c.json;
        EXPECT_EQ(errors::Text(d.error()), c.message);
    }
}

TEST(FromJSON, SyntaxAndDepth) {
    // Empty input, an unclosed object, trailing text, a trailing comma, a missing comma and a raw
    // control character must all fail, and every message starts with "json: ".
    for (const char* bad : {"", "{", R"({"a":1}x)", R"({"a":1,})", "[1 2]", "\"\x01\""}) {
        auto n = ParseJSON(bad);
        ASSERT_FALSE(n) << bad;
        EXPECT_TRUE(errors::Text(n.error()).starts_with("json: ")) << errors::Text(n.error());
    }
    // Three hundred nested arrays exceed the default limit of 256.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    auto n = ParseJSON(deep);
    ASSERT_FALSE(n);
    EXPECT_EQ(errors::Text(n.error()), "json: exceeds the maximum nesting depth of 256");
    // With the limit raised to 300 the same text parses, so a depth equal to the limit is allowed.
    EXPECT_TRUE(ParseJSON(deep, 300));
}

// A JSON text is one value with white space around it and nothing else: a NUL byte anywhere
// fails every reader and every writer that reads raw bytes, as any other stray byte does.
TEST(JSONReaders, NulByteAnywhereIsNoJSON) {
    using namespace std::string_literals;
    // Each text puts the NUL in a different place: after the value, after trailing white space,
    // before the value, between tokens, inside a string and inside a raw member.
    const std::string texts[] = {
        "{\"id\":\"x\"}\0<html>junk</html>"s,
        "{\"id\":\"x\"}\0"s,
        "{\"id\":\"x\"}\n\0\n"s,
        "\0{\"id\":\"x\"}"s,
        "{\"id\":\0\"x\"}"s,
        "{\"id\":\"x\0y\"}"s,
        "{\"raw\":[1,2]\0}"s,
        "[1,2]\0"s,
        "\"s\"\0"s,
        "12\0"s,
        "null\0"s,
    };
    using Entry = std::function<bool(const std::string&)>;
    // One entry per path that reads JSON text, including the writers that validate raw bytes for
    // JSON and for YAML output.
    const std::pair<const char*, Entry> entries[] = {
        {"ParseJSON", [](const std::string& t) { return ParseJSON(t).has_value(); }},
        {"FromJSON record", [](const std::string& t) { return FromJSON<Doc>(t).has_value(); }},
        {"FromJSON any value", [](const std::string& t) { return FromJSON<Node>(t).has_value(); }},
        {"FromJSON raw value",
         [](const std::string& t) { return FromJSON<RawJSON>(t).has_value(); }},
        {"FromJSON list",
         [](const std::string& t) { return FromJSON<std::vector<Node>>(t).has_value(); }},
        {"pull reader",
         [](const std::string& t) {
             // Skip consumes one value, and End then succeeds only if nothing but white space is
             // left.
             detail::JSONReader r(t, 256);
             return r.Skip() && r.End();
         }},
        {"ReindentJSON", [](const std::string& t) { return ReindentJSON(t, 2).has_value(); }},
        {"JSON of raw bytes",
         [](const std::string& t) {
             Doc d;
             d.Raw.bytes = t;
             return ToJSON(d).has_value();
         }},
        {"YAML of raw bytes",
         [](const std::string& t) { return WriteYAML(Node::Raw(t)).has_value(); }},
    };
    for (const auto& text : texts) {
        for (const auto& [name, accepts] : entries) {
            EXPECT_FALSE(accepts(text)) << name << " accepted " << testing::PrintToString(text);
        }
    }
    auto r = ParseJSON("{\"a\":1}\n \0junk"s);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::Text(r.error()),
              "json: parse error at line 2, column 2: a NUL byte (0x00) is not JSON");
    // Escaped, a NUL is a character like any other.
    auto escaped = FromJSON<Doc>(R"({"id":"a\u0000b"})");
    ASSERT_TRUE(escaped);
    // The s suffix keeps the embedded NUL, so the comparison checks all three bytes.
    EXPECT_EQ(escaped->ID, "a\0b"s);
}

// Every reader words a refusal at the first byte that makes the text invalid, not at an
// earlier one that it reads (a number beyond the double range, ill-formed UTF-8 or a lone
// surrogate in a string); the failure text carries no byte that is not UTF-8.
TEST(JSONReaders, FailureNamesTheFirstInvalidByte) {
    struct Case {
        std::string text;
        std::string want;  // a part of the failure text
    };
    // In "[1e400,x]" the overflowing 1e400 at columns 2 to 6 is read without complaint, and the
    // error names x at column 8. In "[\"\xff\",x]" the ill-formed byte is at column 3, yet the
    // error is at x, column 6, and quotes the byte as \xff.
    const Case cases[] = {
        {"[1e400,x]",
         "at line 1, column 8: syntax error while parsing value - invalid literal; last read: "
         "'1e400,x'"},
        {"[-1E+999,1e-999,123456789e999999,x]", "at line 1, column 34:"},
        {"[\"\xff\",x]",
         "at line 1, column 6: syntax error while parsing value - invalid literal; last read: "
         "'\"\\xff\",x'"},
        {R"(["\ud800",x])", "at line 1, column 11:"},
        {R"({"\udc00\ud800":1e400} x)",
         "at line 1, column 24: syntax error while parsing value - invalid literal; last read: "
         "'1e400} x'; expected end of input"},
        {"[\n\"\xe2\x82\xf0\",\n1e400,\n x]", "at line 4, column 2:"},
        // What the library quotes of the text is the text as given, with the bytes that are
        // not UTF-8 escaped.
        {"[\"a\xff\x01\"]",
         "at line 1, column 5: syntax error while parsing value - invalid string: control "
         "character U+0001 (SOH) must be escaped to \\u0001; last read: '\"a\\xff<U+0001>'"},
        {"[1e400,\xff]",
         "at line 1, column 8: syntax error while parsing value - invalid literal; last read: "
         "'1e400,\\xff'"},
        {"[1e400,\"a\xe2\x82",
         "at line 1, column 12: syntax error while parsing value - invalid string: missing "
         "closing quote; last read: '\"a\\xe2\\x82'"},
        {"[\"\\ud800\\u12\"]", "at line 1, column 13:"},
        // What follows the refused byte plays no part.
        {"[x,1e400,\"\xff\"]", "at line 1, column 2:"},
    };
    using Entry = std::function<std::string(const std::string&)>;
    // Reduces any result to "accepted" or its error text, so every entry returns a comparable
    // string.
    auto text = [](const auto& r) { return r ? std::string("accepted") : errors::Text(r.error()); };
    const std::pair<const char*, Entry> entries[] = {
        {"ParseJSON", [&](const std::string& t) { return text(ParseJSON(t)); }},
        {"FromJSON record", [&](const std::string& t) { return text(FromJSON<Doc>(t)); }},
        {"FromJSON any value", [&](const std::string& t) { return text(FromJSON<Node>(t)); }},
        {"FromJSON list",
         [&](const std::string& t) { return text(FromJSON<std::vector<Doc>>(t)); }},
        {"ReindentJSON", [&](const std::string& t) { return text(ReindentJSON(t, 2)); }},
        {"JSON of raw bytes", [&](const std::string& t) { return text(ToJSON(RawJSON{t})); }},
        {"YAML of raw bytes", [&](const std::string& t) { return text(WriteYAML(Node::Raw(t))); }},
    };
    for (const auto& c : cases) {
        for (const auto& [name, failure] : entries) {
            const std::string got = failure(c.text);
            // Checks only a part of the message: the prefix shared by all readers, the position
            // and, where given, the library's wording.
            EXPECT_NE(got.find("json: parse error " + c.want), std::string::npos)
                << name << ": " << testing::PrintToString(c.text) << ": " << got;
            // Escaping ill-formed UTF-8 must change nothing, which shows the failure text is
            // already valid UTF-8.
            EXPECT_EQ(text::EscapeInvalidUTF8(got), got) << name << ": " << got;
        }
    }
}

TEST(FromJSON, DuplicateKeysKeepTheLast) {
    auto n = ParseJSON(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(n);
    // A repeated key yields one member, not two, and its value comes from the last occurrence.
    ASSERT_EQ(n->members.size(), 2u);
    EXPECT_EQ(n->find("a")->i, 3);
}

// The modes that pass a parsed document on: numbers as written, and a re-indented layout.
TEST(WriteJSON, ParsedDocumentsKeepTheirNumbers) {
    // The parser keeps each number's text, so 1.50, 1e2 and -0.0 can be written back exactly.
    auto doc = ParseJSON(R"({"b":1.50,"a":[12345678901234567890123,1e2,-0.0,7,{"z":0,"y":1}]})");
    ASSERT_TRUE(doc);
    doc->sorted = true;  // a map: written with its keys ascending, except when re-indented
    doc->add("c", Node::Float(0.25));  // made in code: no source text

    // With sorted set, the top-level keys come out as a, b, c. The nested {"z","y"} object keeps
    // its order, since only the outer node is sorted, and "c", which has no source text, is
    // written from its value.
    auto compact = WriteJSONNumberText(*doc);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact,
              R"({"a":[12345678901234567890123,1e2,-0.0,7,{"z":0,"y":1}],"b":1.50,"c":0.25})");
    // The plain writer rewrites what it read.
    EXPECT_EQ(*WriteJSON(*doc), R"({"a":[1.2345678901234568e+22,100,-0,7,{"z":0,"y":1}],)"
                                R"("b":1.5,"c":0.25})");

    auto indented = IndentJSON(*doc, 2);
    ASSERT_TRUE(indented);
    // IndentJSON ignores sorted and keeps insertion order b, a, c, with every number as written.
    EXPECT_EQ(*indented, R"({
  "b": 1.50,
  "a": [
    12345678901234567890123,
    1e2,
    -0.0,
    7,
    {
      "z": 0,
      "y": 1
    }
  ],
  "c": 0.25
})");
    EXPECT_EQ(*IndentJSON(Node::Array(), 2), "[]");
    // A Raw node is validated here too, so an unclosed raw value fails.
    EXPECT_FALSE(IndentJSON(Node::Raw("{"), 2));
}

// Laid out from the bytes: only the white space between tokens changes.
TEST(ReindentJSON, KeepsEveryTokenAsWritten) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Only white space between tokens changes; empty containers collapse to [] and {}.
    const Case cases[] = {
        {" null ", "null"},
        {"[ ]", "[]"},
        {"{ \n}", "{}"},
        {R"({"a" : [ 1.50 , {}, [ ] ,-1e-7,true ]})",
         "{\n  \"a\": [\n    1.50,\n    {},\n    [],\n    -1e-7,\n    true\n  ]\n}"},
        // Escapes and characters as sent: none is decoded or re-escaped.
        {R"({"u":"a&b<c>\u0026\u00e9\"\\\/é"})",
         "{\n  \"u\": \"a&b<c>\\u0026\\u00e9\\\"\\\\\\/é\"\n}"},
        // Repeated keys are members as sent. Blanks and brackets inside strings are text.
        {R"({"k":1,"k":2," { , ":"[ : ]"})",
         "{\n  \"k\": 1,\n  \"k\": 2,\n  \" { , \": \"[ : ]\"\n}"},
        // DEL and C1 controls, raw in valid JSON, as escapes; U+00A0 and U+0100 stay.
        {"[\"\x7f\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0\xc4\x80\"]",
         "[\n  \"\\u007f\\u0080\\u009b\\u009f\xc2\xa0\xc4\x80\"\n]"},
        // Ill-formed UTF-8 and lone surrogate escapes are shown as the reader reads them.
        {"[\"\xc2\", \"\\udc00\xff\xc2\x9b\"]",
         "[\n  \"\\ufffd\",\n  \"\\ufffd\\ufffd\\u009b\"\n]"},
    };
    for (const auto& c : cases) {
        auto got = ReindentJSON(c.in, 2);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
    // An indent of 0 gives compact output.
    EXPECT_EQ(*ReindentJSON(R"({ "a" : [ 1 , 2 ] })", 0), R"({"a":[1,2]})");
    for (std::string_view bad :
         {"", "{", "[1] [2]", "{\"a\":1,}", "\"\x1b\"", "\"\xc2\x1b\"", "01"}) {
        EXPECT_FALSE(ReindentJSON(bad, 2)) << bad;
    }
}

// Key matching in any case, through nested records, lists and embedded parts.
struct Paging {
    int64_t Limit = 0;
};
struct Inner {
    std::string JobID;
};
// Outer embeds Paging, nests Inner records in a list, and has one plain string member.
struct Outer {
    Paging Page;
    std::vector<Inner> Items;
    std::string Exact;
};

}  // namespace
}  // namespace test_json

template <>
struct Record<test_json::Paging> {
    static constexpr auto fields =
        std::tuple{field("Limit", &test_json::Paging::Limit).json("limit")};
};
template <>
struct Record<test_json::Inner> {
    static constexpr auto fields =
        std::tuple{field("JobID", &test_json::Inner::JobID).json("job_id")};
};
template <>
struct Record<test_json::Outer> {
    using T = test_json::Outer;
    // embed lifts Paging's fields to Outer's own level, so "limit" is a top-level key on both
    // reading and writing.
    static constexpr auto fields = std::tuple{
        embed(&T::Page),
        field("Items", &T::Items).json("items"),
        field("Exact", &T::Exact).json("exact"),
    };
};

namespace test_json {
namespace {

TEST(FromJSON, CaseInsensitiveKeys) {
    const char* json = R"({"LIMIT": 5, "Items": [{"Job_ID": "a"}], "EXACT": "fold", "exact": "x"})";
    // By default keys must match exactly, so "LIMIT" and "Job_ID" are ignored and those members
    // stay at zero.
    auto strict = FromJSON<Outer>(json);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->Page.Limit, 0);
    EXPECT_TRUE(strict->Items.empty());

    DecodeOptions any;
    any.case_insensitive_keys = true;
    // Case folding applies at every level: "Job_ID" inside a list element matches "job_id", and
    // "LIMIT" reaches the embedded field.
    auto loose = FromJSON<Outer>(json, any);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->Page.Limit, 5);
    ASSERT_EQ(loose->Items.size(), 1u);
    EXPECT_EQ(loose->Items[0].JobID, "a");
    // "EXACT" and "exact" both match, and the later one, "x", wins.
    EXPECT_EQ(loose->Exact, "x");

    // Of keys that differ only in case, the later one wins, also over an exact match and
    // among repeated keys.
    struct Case {
        const char* json;
        const char* exact;
    };
    const Case cases[] = {
        {R"({"exact": "x", "EXACT": "fold"})", "fold"},
        {R"({"Exact": "a", "exact": "b", "Exact": "c"})", "c"},
        {R"({"exact": "a", "Exact": "b", "exact": "c"})", "c"},
        {R"({"EXACT": "a", "exact": "b", "EXACT": "c", "eXact": "d"})", "d"},
    };
    for (const auto& c : cases) {
        auto r = FromJSON<Outer>(c.json, any);
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(r->Exact, c.exact) << c.json;
    }

    Outer o;
    o.Page.Limit = 3;
    // The embedded Limit is written at the top level, and the empty Items list is written as [].
    EXPECT_EQ(*ToJSON(o), R"({"limit":3,"items":[],"exact":""})");
}

TEST(DefaultText, DecodedValues) {
    struct Case {
        const char* json;
        const char* want;
    };
    // Decoded numbers are floats. 123456 and 0.0001 print plainly, while 1000000 (exponent 6) and
    // 0.000015 (exponent -5) switch to an exponent with at least two digits. null prints as <nil>,
    // and map keys print ascending by byte, so "A" precedes "a".
    const Case cases[] = {
        {"8080", "8080"},
        {"0.25", "0.25"},
        {"1000000", "1e+06"},
        {"123456", "123456"},
        {"0.000015", "1.5e-05"},
        {"0.0001", "0.0001"},
        {"-1e100", "-1e+100"},
        {"null", "<nil>"},
        {"true", "true"},
        {R"("text as is")", "text as is"},
        {R"([1, "a", null, [2]])", "[1 a <nil> [2]]"},
        {R"({"b": {"y": 1, "x": [true]}, "a": "s", "A": null})",
         "map[A:<nil> a:s b:map[x:[true] y:1]]"},
        {"[]", "[]"},
        {"{}", "map[]"},
    };
    for (const auto& c : cases) {
        auto n = ParseJSON(c.json);
        ASSERT_TRUE(n) << c.json;
        Node v;
        // Decoding into a dynamic Node turns the parsed tree into the value DefaultText prints.
        ASSERT_TRUE(Decode(*n, v, Format::JSON));
        EXPECT_EQ(DefaultText(v), c.want) << c.json;
    }
}

}  // namespace
}  // namespace test_json
}  // namespace zelkora::codec
