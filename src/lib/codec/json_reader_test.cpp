#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"

// Decoding straight from the bytes must give what decoding through the tree gives, or refuse
// so that the tree decides: these cases hold the documents where the two could part.

namespace zelkora::codec {
namespace test_reader {

struct Inner {
    std::string Name;
    int64_t Count = 0;
    friend bool operator==(const Inner&, const Inner&) = default;
};

struct Paging {
    int64_t Limit = 0;
    friend bool operator==(const Paging&, const Paging&) = default;
};

struct Rec {
    int8_t I8 = 0;
    int16_t I16 = 0;
    int32_t I32 = 0;
    int64_t I64 = 0;
    uint8_t U8 = 0;
    uint16_t U16 = 0;
    uint32_t U32 = 0;
    uint64_t U64 = 0;
    double F64 = 0;
    float F32 = 0;
    bool On = false;
    std::string Text;
    std::optional<Inner> Ref;
    Inner Sub;
    std::vector<Inner> List;
    std::map<std::string, std::string> Labels;
    Nullable<std::vector<std::string>> Tags;
    std::shared_ptr<Inner> Shared;
    timefmt::Time At;
    RawJSON Raw;
    Node Any;
    Paging Page;
};

// Records one level further down, the shape of a list answer.
struct Recs {
    std::vector<Rec> List;
};

// Two fields whose keys differ only in case.
struct Twin {
    std::string Lower;
    std::string Upper;
};

}  // namespace test_reader

template <>
struct Record<test_reader::Inner> {
    using T = test_reader::Inner;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name"),
        field("Count", &T::Count).json("count"),
    };
};

template <>
struct Record<test_reader::Twin> {
    static constexpr auto fields = std::tuple{
        field("Lower", &test_reader::Twin::Lower).json("key"),
        field("Upper", &test_reader::Twin::Upper).json("KEY"),
    };
};

template <>
struct Record<test_reader::Recs> {
    static constexpr auto fields = std::tuple{field("List", &test_reader::Recs::List).json("recs")};
};

template <>
struct Record<test_reader::Paging> {
    static constexpr auto fields = std::tuple{field("Limit", &test_reader::Paging::Limit)};
};

template <>
struct Record<test_reader::Rec> {
    using T = test_reader::Rec;
    static constexpr auto fields = std::tuple{
        field("I8", &T::I8).json("i8"),       field("I16", &T::I16).json("i16"),
        field("I32", &T::I32).json("i32"),    field("I64", &T::I64).json("i64"),
        field("U8", &T::U8).json("u8"),       field("U16", &T::U16).json("u16"),
        field("U32", &T::U32).json("u32"),    field("U64", &T::U64).json("u64"),
        field("F64", &T::F64).json("f64"),    field("F32", &T::F32).json("f32"),
        field("On", &T::On).json("on"),       field("Text", &T::Text).json("text"),
        field("Ref", &T::Ref).json("ref"),    field("Sub", &T::Sub).json("sub"),
        field("List", &T::List).json("list"), field("Labels", &T::Labels).json("labels"),
        field("Tags", &T::Tags).json("tags"), field("Shared", &T::Shared).json("shared"),
        field("At", &T::At).json("at"),       field("Raw", &T::Raw).json("raw"),
        field("Any", &T::Any).json("any"),    embed(&T::Page),
    };
};

namespace test_reader {
namespace {

enum class Want { Direct, Tree };  // decoded straight from the bytes, or left to the tree

struct Case {
    std::string json;
    Want want;
};

// Two records are the same when they write the same JSON, with the numbers of their dynamic
// values in their source text.
std::string Shown(const Rec& r) {
    return *ToJSON(r) + " " + *WriteJSONNumberText(r.Any);
}

// Whatever the direct path accepts, the tree path accepts with the same record; where the
// tree path refuses, so does the direct path.
void ExpectAgreement(const Case& c, const DecodeOptions& opts = {}) {
    Rec direct;
    bool taken = detail::ReadJSON(c.json, direct, opts);
    Rec viaTree;
    errors::Result<void> tree = [&]() -> errors::Result<void> {
        auto doc = ParseJSON(c.json, opts.max_depth);
        if (!doc) return errors::Fail(doc.error());
        return Decode(*doc, viaTree, Format::JSON, opts);
    }();
    EXPECT_EQ(taken, c.want == Want::Direct) << c.json;
    if (taken) {
        EXPECT_TRUE(tree) << c.json;
        EXPECT_EQ(Shown(direct), Shown(viaTree)) << c.json;
    }
    // The entry point gives the tree path's outcome either way.
    auto entry = FromJSON<Rec>(c.json, opts);
    ASSERT_EQ(entry.has_value(), tree.has_value()) << c.json;
    if (entry) {
        EXPECT_EQ(Shown(*entry), Shown(viaTree)) << c.json;
    } else {
        EXPECT_EQ(errors::Text(entry.error()), errors::Text(tree.error())) << c.json;
    }
}

TEST(ReadJSON, NumbersAtTheEdgesOfEachWidth) {
    const Case cases[] = {
        {R"({"i8":127,"i16":32767,"i32":2147483647,"i64":9223372036854775807})", Want::Direct},
        {R"({"i8":-128,"i16":-32768,"i32":-2147483648,"i64":-9223372036854775808})", Want::Direct},
        {R"({"i8":128})", Want::Tree},
        {R"({"i8":-129})", Want::Tree},
        {R"({"i16":32768})", Want::Tree},
        {R"({"i32":-2147483649})", Want::Tree},
        {R"({"i64":9223372036854775808})", Want::Tree},
        {R"({"i64":-9223372036854775809})", Want::Tree},
        {R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615})", Want::Direct},
        {R"({"u8":256})", Want::Tree},
        {R"({"u32":4294967296})", Want::Tree},
        {R"({"u64":18446744073709551616})", Want::Tree},
        {R"({"u8":-1})", Want::Tree},
        {R"({"i64":-0,"u64":0})", Want::Direct},
        {R"({"i64":1.0})", Want::Tree},
        {R"({"i64":1e2})", Want::Tree},
        {R"({"f64":-0.0,"f32":3.4028234e38})", Want::Direct},
        {R"({"f32":3.5e38})", Want::Tree},
        {R"({"f64":18446744073709551616})", Want::Direct},  // too large for 64 bits: a double
        {R"({"f64":1.7976931348623157e308})", Want::Direct},
        {R"({"f64":1e309})", Want::Tree},  // out of range: a syntax error
        {R"({"f64":4.9e-324,"any":[1.50,2E+3,12345678901234567890123]})", Want::Direct},
        {R"({"f64":01})", Want::Tree},
        {R"({"f64":1.})", Want::Tree},
        {R"({"f64":-})", Want::Tree},
        {R"({"f64":.5})", Want::Tree},
        {R"({"f64":+1})", Want::Tree},
        {R"({"f64":1e})", Want::Tree},
    };
    for (const auto& c : cases) ExpectAgreement(c);

    auto r = FromJSON<Rec>(R"({"i64":-9223372036854775808,"u64":18446744073709551615,)"
                           R"("f64":18446744073709551616,"any":[1.50]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->I64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(r->U64, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(r->F64, 18446744073709551616.0);
    EXPECT_EQ(*WriteJSONNumberText(r->Any), "[1.50]");  // the number keeps its source text
}

TEST(ReadJSON, StringsEscapesAndInvalidUTF8) {
    const Case cases[] = {
        {R"({"text":"a\"b\\c\/d\b\f\n\r\t"})", Want::Direct},
        {R"({"text":"\u00e9\u20AC\ud83d\ude00 é € 😀"})", Want::Direct},
        {R"({"text":"\u0000"})", Want::Direct},
        {R"({"labels":{"k\u00e9":"v\n","plain":"x"}})", Want::Direct},
        {R"({"text":"\ud83d"})", Want::Direct},        // a lone high surrogate
        {R"({"text":"\ud83d\u0041"})", Want::Direct},  // not followed by a low one
        {R"({"text":"\ude00"})", Want::Direct},        // a lone low surrogate
        {R"({"text":"\x"})", Want::Tree},
        {R"({"text":"\u12"})", Want::Tree},
        {R"({"text":"\ud83d\u12"})", Want::Tree},
        {"{\"text\":\"\xff\"}", Want::Direct},
        {"{\"text\":\"\xc0\xaf\"}", Want::Direct},          // overlong
        {"{\"text\":\"\xed\xa0\x80\"}", Want::Direct},      // an encoded surrogate
        {"{\"text\":\"\xf4\x90\x80\x80\"}", Want::Direct},  // past U+10FFFF
        {"{\"text\":\"\xe2\x82\"}", Want::Direct},          // cut short
        {"{\"text\":\"a\tb\"}", Want::Tree},                // a raw control character
        {"{\"text\":\"\xff\tb\"}", Want::Tree},             // after a bad byte too
        {"{\"unknown\":\"\xff\"}", Want::Direct},           // also where the value is skipped
        {"{\"labels\":{\"k\xff\":\"v\xff\"},\"any\":{\"\\udc00\":[\"\xe2\"]}}", Want::Direct},
        {"{\"any\":[\"\xf0\x9f\x98\x80\",\"\\u00e9\"]}", Want::Direct},
        {"{\"text\":\"unterminated}", Want::Tree},
    };
    for (const auto& c : cases) ExpectAgreement(c);
}

// A byte sequence that is not UTF-8 reads as U+FFFD, one for each maximal ill-formed subpart
// (a lead byte with the continuation bytes that may follow it, up to the first that may not);
// so does a surrogate escape that no other completes. Texts, map keys and values, and dynamic
// values alike, on the direct path and through the tree.
TEST(ReadJSON, IllFormedTextReadsAsReplacement) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", R},
        {"a\xff\xfe"
         "b",
         "a" + R + R + "b"},
        {"\x80\xbf", R + R},  // continuation bytes alone
        {"\xe2\x82", R},      // cut short: one for the whole prefix
        {"\xe2\x82z", R + "z"},
        {"\xf0\x9f\x98", R},
        {"\xf0\x9f\x98\xe2\x82\xac", R + "\xe2\x82\xac"},  // the next sequence is whole
        {"\xc0\xaf", R + R},                               // overlong: C0 never leads
        {"\xe0\x80\x80", R + R + R},                       // overlong: E0 takes A0..BF next
        {"\xed\xa0\x80", R + R + R},                       // an encoded surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},               // past U+10FFFF
        {"\xf1\x80\x80\xe1\x80\xc0", R + R + R},
        {"\xef\xbf\xbd", R},              // a real U+FFFD
        {"\\n\xff\\t", "\n" + R + "\t"},  // among escapes
        {"\\ud800", R},
        {"\\udc00", R},
        {"ok\\udc00", "ok" + R},
        {"\\ud800\\u0041", R + "A"},
        {"\\ud800\\ud800\\udc00", R + "\xf0\x90\x80\x80"},
        {"\\udc00\\ud800", R + R},
        {"\\ud800\\n", R + "\n"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [json, want] : cases) {
        const std::string quoted = "\"" + json + "\"";
        const std::string doc = R"({"text":)" + quoted + R"(,"labels":{)" + quoted + ":" + quoted +
                                R"(},"any":[)" + quoted + R"(],"unknown":)" + quoted + "}";
        ExpectAgreement({doc, Want::Direct});
        auto r = FromJSON<Rec>(doc);
        ASSERT_TRUE(r) << json << ": " << errors::Text(r.error());
        EXPECT_EQ(r->Text, want) << json;
        EXPECT_EQ(r->Labels, (std::map<std::string, std::string>{{want, want}})) << json;
        ASSERT_EQ(r->Any.items.size(), 1u) << json;
        EXPECT_EQ(r->Any.items[0].s, want) << json;
        auto tree = ParseJSON("{" + quoted + ":" + quoted + "}");
        ASSERT_TRUE(tree) << json;
        ASSERT_EQ(tree->members.size(), 1u) << json;
        EXPECT_EQ(tree->members[0].first, want) << json;
        EXPECT_EQ(tree->members[0].second.s, want) << json;
    }
}

// A quote, an escape, a control or a multi-byte character ends or breaks a run of plain
// bytes wherever it falls in the text.
TEST(ReadJSON, StringsWithTheirSpecialByteAtEveryPlace) {
    struct Special {
        std::string json;  // inside the quotes
        std::string text;  // decoded; empty: refused by both readers
    };
    const Special specials[] = {
        {R"(\n)", "\n"},
        {R"(\")", "\""},
        {R"(\\)", "\\"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\x01", ""},
        // Two in a row; plain bytes next to the special ones.
        {R"(\"\n)", "\"\n"},
        {"\xe2\x80\xa8\"", ""},
        {"!#[]\x7f", "!#[]\x7f"},
        {"\xff", "\xEF\xBF\xBD"},
        {"\xe2\x82", "\xEF\xBF\xBD"},
        {"\xc3\xa9\xc3", "\xc3\xa9\xEF\xBF\xBD"},
        {R"(\udc00)", "\xEF\xBF\xBD"},
    };
    for (const auto& c : specials) {
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string pad(at, 'a');
            Case whole{R"({"text":")" + pad + c.json + "tail\"}",
                       c.text.empty() ? Want::Tree : Want::Direct};
            ExpectAgreement(whole);
            auto r = FromJSON<Rec>(whole.json);
            ASSERT_EQ(r.has_value(), !c.text.empty()) << whole.json;
            if (r) {
                EXPECT_EQ(r->Text, pad + c.text + "tail") << whole.json;
            }
        }
    }
}

TEST(ReadJSON, DuplicateAndCaseFoldedKeys) {
    const Case cases[] = {
        // The later of two equal keys wins, and only it is decoded: not merged, and a bad
        // earlier value is no failure.
        {R"({"text":"a","text":"b"})", Want::Tree},
        {R"({"sub":{"name":"a"},"sub":{"count":2}})", Want::Tree},
        {R"({"sub":{"name":5},"sub":{"count":2}})", Want::Tree},
        {R"({"labels":{"k":"a","k":"b"}})", Want::Direct},
        {R"({"labels":{"k":1,"k":"b"}})", Want::Tree},
        {R"({"any":{"k":1,"j":2,"k":3}})", Want::Direct},
        {R"({"unknown":1,"unknown":2,"text":"t"})", Want::Direct},
        {R"({"TEXT":"a","text":"b"})", Want::Direct},  // keys keep their case here
    };
    for (const auto& c : cases) ExpectAgreement(c);

    DecodeOptions anyCase;
    anyCase.case_insensitive_keys = true;
    const Case folded[] = {
        {R"({"TEXT":"a","Limit":3,"SUB":{"NAME":"n"}})", Want::Direct},
        {R"({"text":"a","TEXT":"b"})", Want::Tree},
        {R"({"Text":"a","text":"b","Text":"c"})", Want::Tree},
    };
    for (const auto& c : folded) ExpectAgreement(c, anyCase);

    auto r =
        FromJSON<Rec>(R"({"sub":{"name":"a"},"sub":{"count":2},"Text":"a","tExt":"b"})", anyCase);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Sub, (Inner{"", 2}));
    EXPECT_EQ(r->Text, "b");
}

// A key that two fields share once case is ignored is left to the tree; with case kept each
// field takes its own, in any order.
TEST(ReadJSON, FieldsSharingAKey) {
    Twin exact;
    ASSERT_TRUE(detail::ReadJSON(R"({"KEY":"b","key":"a"})", exact, {}));
    EXPECT_EQ(exact.Lower, "a");
    EXPECT_EQ(exact.Upper, "b");

    DecodeOptions anyCase;
    anyCase.case_insensitive_keys = true;
    Twin folded;
    EXPECT_FALSE(detail::ReadJSON(R"({"key":"a"})", folded, anyCase));
    EXPECT_TRUE(FromJSON<Twin>(R"({"key":"a"})", anyCase));
}

TEST(ReadJSON, NestingRefusedAtTheSameDepth) {
    auto nested = [](int depth) {
        std::string inner = std::string(depth - 1, '[') + std::string(depth - 1, ']');
        return Case{R"({"unknown":)" + inner + "}", Want::Direct};
    };
    for (int limit : {2, 8, 256}) {
        DecodeOptions opts;
        opts.max_depth = limit;
        Case at = nested(limit);
        ExpectAgreement(at, opts);
        Case over = nested(limit + 1);
        over.want = Want::Tree;
        ExpectAgreement(over, opts);
        auto r = FromJSON<Rec>(over.json, opts);
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::Text(r.error()),
                  "json: exceeds the maximum nesting depth of " + std::to_string(limit));
        // The same inside a value kept as a tree, whose levels count from itself.
        std::string any =
            R"({"any":)" + std::string(limit + 1, '[') + std::string(limit + 1, ']') + "}";
        ExpectAgreement({any, Want::Tree}, opts);
    }
}

// A raw or dynamic value counts its levels from itself, wherever it sits, on either way of
// reading: it may nest as deep as a whole text may, and one level more is refused with the
// limit's text. What is neither (a member no field takes) still counts from the top.
TEST(ReadJSON, RawAndDynamicValuesCountTheirLevelsFromThemselves) {
    auto levels = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    auto tooDeep = [](int limit) {
        return "json: exceeds the maximum nesting depth of " + std::to_string(limit);
    };
    // The value's text as read, by the field's key.
    auto held = [](const std::string& key, const Rec& rec) -> std::string {
        if (key == "raw") return rec.Raw.bytes;
        auto text = WriteJSON(rec.Any);
        return text ? *text : errors::Text(text.error());
    };
    for (const std::string key : {"raw", "any"}) {
        // A repeated member sends the text through the tree.
        for (const std::string repeated : {"", R"("text":"a","text":"b",)"}) {
            for (int limit : {8, 256}) {
                SCOPED_TRACE(key + " " + repeated + " limit " + std::to_string(limit));
                DecodeOptions opts;
                opts.max_depth = limit;
                auto top = [&](const std::string& value) {
                    return "{" + repeated + "\"" + key + "\":" + value + "}";
                };
                auto listed = [&](const std::string& value) {
                    return R"({"recs":[{},{)" + repeated + "\"" + key + "\":" + value + "}]}";
                };
                auto one = FromJSON<Rec>(top(levels(limit)), opts);
                ASSERT_TRUE(one) << errors::Text(one.error());
                EXPECT_EQ(held(key, *one), levels(limit));
                auto many = FromJSON<Recs>(listed(levels(limit)), opts);
                ASSERT_TRUE(many) << errors::Text(many.error());
                ASSERT_EQ(many->List.size(), 2u);
                EXPECT_EQ(held(key, many->List[1]), levels(limit));
                if (repeated.empty()) {
                    Recs straight;
                    EXPECT_TRUE(detail::ReadJSON(listed(levels(limit)), straight, opts));
                    DecodeOptions check = opts;
                    check.check_only = true;
                    EXPECT_TRUE(detail::ReadJSON(listed(levels(limit)), straight, check));
                }
                const std::string refused[] = {
                    top(levels(limit + 1)),
                    listed(levels(limit + 1)),
                    // A member no field takes: three levels around it count.
                    R"({"recs":[{)" + repeated + R"("other":)" + levels(limit - 2) + "}]}",
                    R"({"recs":[{")" + key + "\":" + levels(limit) + "}]," + repeated + R"("x":)" +
                        levels(limit) + "}",
                };
                for (const std::string& text : refused) {
                    auto r = FromJSON<Recs>(text, opts);
                    ASSERT_FALSE(r) << text;
                    EXPECT_EQ(errors::Text(r.error()), tooDeep(limit)) << text;
                }
                // A syntax error after a value deeper than the limit from the top is worded as
                // the tree reader words it where depth is no matter.
                const std::string broken = listed(levels(limit)) + ",";
                auto r = FromJSON<Recs>(broken, opts);
                ASSERT_FALSE(r);
                EXPECT_EQ(errors::Text(r.error()), errors::Text(ParseJSON(broken, 1000).error()));
            }
        }
    }
}

TEST(ReadJSON, ShapesAndSyntax) {
    const Case cases[] = {
        {R"({"ref":{"name":"r","count":1},"list":[{"name":"a"},{},{"count":2}],)"
         R"("tags":["x"],"shared":{"name":"s"},"at":"2024-03-01T10:20:30.5+02:00",)"
         R"("raw":{"b":1.50,"a":"\u003c"},"Limit":4,"on":true})",
         Want::Direct},
        {R"({"ref":null,"list":null,"tags":null,"shared":null,"at":null,"raw":null,"on":null})",
         Want::Direct},
        {" \t\r\n{ \"list\" : [ ] , \"tags\" : [ ] } \n", Want::Direct},
        {"\xEF\xBB\xBF{}", Want::Direct},
        {"null", Want::Direct},
        {R"({"at":"yesterday"})", Want::Tree},
        {R"({"ref":[]})", Want::Tree},
        {R"({"list":[{"name":"a"},]})", Want::Tree},
        {R"({"list":[,]})", Want::Tree},
        {R"({"text":"a",})", Want::Tree},
        {R"({"text" "a"})", Want::Tree},
        {R"({"text":"a"} x)", Want::Tree},
        {R"({"on":tru})", Want::Tree},
        {R"({"on":truex})", Want::Tree},
        {R"({"unknown":[1,{"a":[true,false,null]},"s",-2.5e-3]})", Want::Direct},
        {R"({"unknown":[1 2]})", Want::Tree},
        {"", Want::Tree},
        {"{", Want::Tree},
        {"[]", Want::Tree},
    };
    for (const auto& c : cases) ExpectAgreement(c);
}

// A list of large records is reserved at its item count, counted over the text before it is
// read: commas, brackets and quotes inside strings must not count.
TEST(ReadJSON, ListsReserveTheirItemCount) {
    struct Count {
        std::string json;
        size_t items;
    } cases[] = {
        {R"([])", 0},
        {R"([ ])", 0},
        {R"([{}])", 1},
        {R"([{"text":"a,b"},{"text":"[,{"}])", 2},
        {R"([{"text":"q\",\\"},{"text":"\\\\"},{"text":"\\\","}])", 3},
        {R"([{"list":[{},{}],"labels":{"a":"]","b":","}}, {}, {"any":[1,2,3]}])", 3},
    };
    for (const auto& c : cases) {
        std::vector<Rec> out;
        ASSERT_TRUE(detail::ReadJSON(c.json, out, {})) << c.json;
        EXPECT_EQ(out.size(), c.items) << c.json;
        EXPECT_EQ(out.capacity(), c.items) << c.json;
    }
}

// A raw value is the bytes as sent: escapes, characters, repeated keys, number texts and the
// blanks inside it, so that it can be shown as the orchestrator wrote it.
TEST(ReadJSON, RawValueKeepsItsBytes) {
    for (std::string raw : {R"({ "a":"x&y<\u00e9\/é" ,"a":1.50 })", R"([ 1e2 ])", R"("\u0026")",
                            "12345678901234567890123"}) {
        auto got = FromJSON<Rec>(R"({"raw": )" + raw + " }");
        ASSERT_TRUE(got) << raw;
        EXPECT_EQ(got->Raw.bytes, raw);
    }
}

// The same bytes whichever path decodes the record: the tree path (taken for a repeated key or
// a number the pull reader refuses anywhere in the text) takes them from the text too. A null
// sent is the value null; a number beyond the double range is valid JSON and stays as written.
TEST(ReadJSON, RawValueKeepsItsBytesOnEveryPath) {
    const std::string raws[] = {
        R"({"u":"a&b","e":"\u00e9"})",
        R"({ "e" : "\u00e9", "s":"a\/b", "n":-0 })",
        R"({"big":1e400,"small":-1e-400,"k":1,"k":2})",
        "1e400",
        "-0",
        "null",
        R"([ "<\"]\\" , {} ])",
    };
    const std::pair<const char*, std::string> paths[] = {
        {"direct", R"({"raw": RAW })"},
        {"a repeated key", R"({"text":"a","raw": RAW ,"text":"b"})"},
        {"a number the pull reader refuses", R"({"f64":1e-400,"raw": RAW })"},
        {"an unknown member beyond the double range", R"({"unknown":[1e999],"raw": RAW })"},
    };
    for (const auto& raw : raws) {
        for (const auto& [path, shape] : paths) {
            std::string doc = shape;
            doc.replace(doc.find("RAW"), 3, raw);
            auto got = FromJSON<Rec>(doc);
            ASSERT_TRUE(got) << path << ": " << doc << ": " << errors::Text(got.error());
            EXPECT_EQ(got->Raw.bytes, raw) << path << ": " << doc;
        }
    }
    // Absent stays apart from null.
    auto absent = FromJSON<Rec>(R"({"text":"a"})");
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->Raw.empty());
}

// A number beyond the double range is valid JSON: it reaches raw values and number texts, and
// fails only the values that must hold it as a double.
TEST(ReadJSON, NumbersBeyondTheDoubleRange) {
    auto doc = ParseJSON(R"([1e400,-1E+999,1e-400,-0.0e-99999,123456789e99999999999999999999])");
    ASSERT_TRUE(doc) << errors::Text(doc.error());
    EXPECT_EQ(*WriteJSONNumberText(*doc),
              "[1e400,-1E+999,1e-400,-0.0e-99999,123456789e99999999999999999999]");
    const double inf = std::numeric_limits<double>::infinity();
    const double want[] = {inf, -inf, 0, -0.0, inf};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(doc->items[i].f, want[i]) << i;
        EXPECT_EQ(std::signbit(doc->items[i].f), std::signbit(want[i])) << i;
    }
    const std::pair<std::string, std::string> refused[] = {
        {R"({"f64":1e400})", "json: cannot unmarshal number 1e400 into field f64 of type float64"},
        {R"({"f32":-1e999})",
         "json: cannot unmarshal number -1e999 into field f32 of type float32"},
        {R"({"i64":1e400})", "json: cannot unmarshal number 1e400 into field i64 of type int64"},
        {R"({"any":{"a":[1,1e400]}})",
         "json: cannot unmarshal number 1e400 into field any.a[1] of type float64"},
    };
    for (const auto& [text, message] : refused) {
        auto r = FromJSON<Rec>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(errors::Text(r.error()), message);
    }
}

}  // namespace
}  // namespace test_reader
}  // namespace zelkora::codec
