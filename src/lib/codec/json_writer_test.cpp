/*
 * Checks that ToJSON, which writes records straight to JSON, gives byte for byte the text that
 * WriteJSON makes from the Node built by Encode, and fails with the same message when it fails.
 * Leaf, Base, Upper and All are fixture types. Their Record specialisations exercise omit rules, a
 * custom coder, an embedded struct and many value kinds. Text turns each result into a string, so
 * successes and failures compare alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"

// JSON written straight from records must be, byte for byte, what the writer makes of the
// records' nodes.

namespace zelkora::codec {
namespace test_writer {

struct Leaf {
    std::string Name;
    int32_t Count = 0;
};

struct Base {
    uint16_t Port = 0;
};

// A coder of its own, without a direct writer: its node is written.
struct Upper {
    // Appends "!" so that a direct path that skipped this coder and wrote the plain string would
    // not match the node path; Decode does nothing because only writing is tested.
    static Node Encode(const std::string& v, Format) { return Node::String(v + "!"); }
    static errors::Result<void> Decode(const Node&, std::string&, Format, const DecodeOptions&) {
        return {};
    }
};

// One member per value kind the writer handles; most get an omit rule below, so both default and
// filled values are compared.
struct All {
    bool On = false;
    int8_t Small = 0;
    uint64_t Big = 0;
    double Ratio = 0;
    float Single = 0;
    std::string Text;
    std::string Skipped;
    std::string Custom;
    std::optional<Leaf> Ref;
    Leaf Inline;
    Leaf Zeroed;
    std::vector<Leaf> List;
    std::vector<int64_t> Empty;
    std::map<std::string, Leaf> Map;
    Nullable<std::vector<std::string>> Tags;
    std::shared_ptr<Leaf> Shared;
    std::unique_ptr<Leaf> Owned;
    timefmt::Time At;
    RawJSON Raw;
    Bytes Key;
    Node Any;
    Base Embedded;
};

}  // namespace test_writer

template <>
struct Record<test_writer::Leaf> {
    using T = test_writer::Leaf;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name", OmitEmpty),
        field("Count", &T::Count).json("count"),
    };
};

template <>
struct Record<test_writer::Base> {
    static constexpr auto fields =
        std::tuple{field("Port", &test_writer::Base::Port).json("port", OmitEmpty)};
};

template <>
struct Record<test_writer::All> {
    using T = test_writer::All;
    // The key "te<x>t" and the embedded Base check that key escaping and embedded members come out
    // the same on both paths.
    static constexpr auto fields = std::tuple{
        field("On", &T::On).json("on", OmitEmpty),
        field("Small", &T::Small).json("small"),
        field("Big", &T::Big).json("big", OmitZero),
        field("Ratio", &T::Ratio).json("ratio"),
        field("Single", &T::Single).json("single", OmitEmpty),
        field("Text", &T::Text).json("te<x>t"),
        field("Skipped", &T::Skipped).json("skipped", OmitSkip),
        field("Custom", &T::Custom).json("custom", OmitEmpty).with<test_writer::Upper>(),
        field("Ref", &T::Ref).json("ref"),
        field("Inline", &T::Inline).json("inline", OmitEmpty),
        field("Zeroed", &T::Zeroed).json("zeroed", OmitZero),
        field("List", &T::List).json("list"),
        field("Empty", &T::Empty).json("empty", OmitEmpty),
        field("Map", &T::Map).json("map"),
        field("Tags", &T::Tags).json("tags"),
        field("Shared", &T::Shared).json("shared", OmitEmpty),
        field("Owned", &T::Owned).json("owned"),
        field("At", &T::At).json("at"),
        field("Raw", &T::Raw).json("raw", OmitEmpty),
        field("Key", &T::Key).json("key"),
        field("Any", &T::Any).json("any", OmitEmpty),
        embed(&T::Embedded),
    };
};

namespace test_writer {
namespace {

// An error becomes "ERROR: " plus its message, so EXPECT_EQ compares failures by text and prints
// them readably.
std::string Text(const errors::Result<std::string>& r) {
    return r ? *r : "ERROR: " + errors::Text(r.error());
}

// Sets each field at an edge: int8 minimum, uint64 maximum, a string with a tab, markup
// characters, the invalid byte \xff, U+2028 and escapes, raw JSON with unsorted keys and "1.50",
// and bytes 0 and 255.
All Full() {
    All a;
    a.On = true;
    a.Small = -128;
    a.Big = std::numeric_limits<uint64_t>::max();
    a.Ratio = 1e21;
    a.Single = 0.1f;
    a.Text = "tab\t<b> & \xff \u2028 \"q\" \\";
    a.Skipped = "never";
    a.Custom = "c";
    a.Ref = Leaf{"r", 1};
    a.Inline = Leaf{"", 0};
    a.Zeroed = Leaf{"z", 0};
    a.List = {Leaf{"a", 1}, Leaf{}, Leaf{"line\nbreak", -2}};
    a.Map = {{"b", Leaf{"x", 2}}, {"a", Leaf{}}, {"\xc3\xa9", Leaf{}}};
    a.Tags = std::vector<std::string>{};
    a.Shared = std::make_shared<Leaf>(Leaf{"s", 3});
    a.Owned = std::make_unique<Leaf>();
    a.At = *timefmt::ParseRFC3339("2024-03-01T10:20:30.123456789+02:00");
    a.Raw.bytes = R"({"z":[1.50,{"y":null}],"a":"\u003c"})";
    a.Key.data = std::vector<uint8_t>{0, 1, 254, 255};
    a.Any = *ParseJSON(R"({"k":[1,2.5,"s",{"b":true,"a":null}],"e":{},"l":[]})");
    // The parsed keys are out of order, so both paths must sort this node the same way.
    a.Any.sorted = true;
    a.Embedded.Port = 8080;
    return a;
}

TEST(WriteJSONDirect, SameBytesAsTheNodeWriter) {
    // values[0] stays default so omit rules drop fields; values[2] adds a tiny ratio, the float
    // maximum, a list holding an empty string and a bare float in Any.
    std::vector<All> values(3);
    values[1] = Full();
    values[2].Ratio = 1e-7;
    values[2].Single = 3.4028235e38f;
    values[2].Tags = Nullable<std::vector<std::string>>(std::vector<std::string>{"x", ""});
    values[2].Any = Node::Float(0.25);
    for (int indent : {0, 2, 4}) {
        for (const All& v : values) {
            EXPECT_EQ(Text(ToJSON(v, indent)), Text(WriteJSON(Encode(v, Format::JSON), indent)))
                << "indent " << indent;
        }
        std::vector<All> list;
        list.push_back(Full());
        list.emplace_back();
        // Lists of records take the same comparison, and an empty list must write as "[]" at every
        // indent.
        EXPECT_EQ(Text(ToJSON(list, indent)), Text(WriteJSON(Encode(list, Format::JSON), indent)));
        EXPECT_EQ(Text(ToJSON(std::vector<All>{}, indent)), "[]");
    }
}

TEST(WriteJSONDirect, FailuresAsTheNodeWriter) {
    All nan;
    nan.Ratio = std::nan("");
    All inf;
    inf.List = {Leaf{}};
    inf.Single = std::numeric_limits<float>::infinity();
    All raw;
    raw.Raw.bytes = "{bad";
    // Each record holds one value that cannot be written: NaN, an infinite float beside a
    // non-empty List, or raw bytes that do not parse.
    for (const All* v : {&nan, &inf, &raw}) {
        auto direct = ToJSON(*v);
        ASSERT_FALSE(direct);
        EXPECT_EQ(Text(direct), Text(WriteJSON(Encode(*v, Format::JSON))));
    }
}

}  // namespace
}  // namespace test_writer
}  // namespace zelkora::codec
