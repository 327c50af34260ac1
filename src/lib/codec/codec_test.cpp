/*
 * Tests the codec's record encoding, in which each `Record<T>` specialization lists fields with
 * their JSON, YAML and query keys, omit rules and optional per-format coders. The cases cover
 * query building and escaping, a coder that writes one field differently in JSON and in YAML,
 * emptiness, shared pointers, `Box`, integer range checks in each width, and absent versus empty
 * containers. Each test builds values, encodes or decodes them, and compares against exact texts.
 * Records and their `Record` specializations are declared just before the tests that use them,
 * because the specializations must sit in `zelkora::codec`.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/text/duration.hpp"

namespace zelkora::codec {
namespace test_codec {

// Inherits `StringValue`'s constructors only, so a `State` is built from and compared with plain
// text; the tests show it encoding as a JSON string and `State{}` counting as empty.
struct State : StringValue {
    using StringValue::StringValue;
};

// A duration in nanoseconds; it has no `Record`, so `NanosInJSON` is the only way it is encoded.
struct Span {
    int64_t ns = 0;
};

// A span as duration text by default, and as nanoseconds in JSON through `NanosInJSON`.
struct NanosInJSON {
    // For example, 90'000'000'000 ns encodes as the integer 90000000000 in JSON and as the text
    // "1m30s" in YAML.
    static Node Encode(const Span& s, Format f) {
        return f == Format::JSON ? Node::Int(s.ns) : Node::String(text::FormatDuration(s.ns));
    }
    // Outside JSON, the text is read first and then parsed. A parse error is returned as it
    // stands, and the caller adds the position and field, as the "interval: 5" case shows.
    static errors::Result<void> Decode(const Node& n, Span& out, Format f, const DecodeOptions& o) {
        if (f == Format::JSON) return Codec<int64_t>::Decode(n, out.ns, f, o);
        std::string t;
        auto r = Codec<std::string>::Decode(n, t, f, o);
        if (!r) return r;
        auto d = text::ParseDuration(t);
        if (!d) return errors::Fail(d.error());
        out.ns = *d;
        return {};
    }
    // A zero span counts as empty.
    static bool IsEmpty(const Span& s) { return s.ns == 0; }
};

// Embedded in `Request`, so its query keys `limit` and `next_token` appear at the request's top
// level.
struct ListPart {
    int64_t Limit = 0;
    std::string NextToken;
};

struct Request {
    ListPart Paging;
    std::string Namespace;
    uint64_t JobVersion = 0;
    std::vector<State> States;
    std::vector<std::string> NodeIDs;
    bool Force = false;
    double Ratio = 0;
    std::optional<int64_t> Wave;
    std::string Path;
    std::optional<Span> Interval;
    std::map<std::string, std::string> Labels;
};

}  // namespace test_codec

template <>
struct Record<test_codec::ListPart> {
    using T = test_codec::ListPart;
    // Both fields omit their zero value in JSON, but the query keys carry no omit flag.
    static constexpr auto fields = std::tuple{
        field("Limit", &T::Limit).json("limit", OmitEmpty).query("limit"),
        field("NextToken", &T::NextToken).json("next_token", OmitEmpty).query("next_token"),
    };
};

template <>
struct Record<test_codec::Request> {
    using T = test_codec::Request;
    // `embed` flattens `Paging` into this record. `Path` is keyed "-" and is sent neither in JSON
    // nor in the query. `Labels` has no query key, so it never reaches a query. `Interval` alone
    // names a YAML key and goes through `OptionalOf<NanosInJSON>`.
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty).query("namespace"),
        field("JobVersion", &T::JobVersion).json("job_version", OmitEmpty).query("job_version"),
        field("States", &T::States).json("states", OmitEmpty).query("states"),
        field("NodeIDs", &T::NodeIDs).json("node_ids", OmitEmpty).query("node_ids"),
        field("Force", &T::Force).json("force", OmitEmpty).query("force"),
        field("Ratio", &T::Ratio).json("ratio", OmitEmpty).query("ratio"),
        field("Wave", &T::Wave).json("wave", OmitEmpty).query("wave,omitempty"),
        field("Path", &T::Path).json("-", OmitSkip).query("-"),
        field("Interval", &T::Interval)
            .json("interval", OmitEmpty)
            .yaml("interval", OmitEmpty)
            .with<OptionalOf<test_codec::NanosInJSON>>(),
        field("Labels", &T::Labels).json("labels", OmitEmpty),
    };
};

namespace test_codec {
namespace {

// A default request still sends `force`, `job_version`, `limit` and `ratio`. Empty texts, empty
// lists and an unset `Wave` are left out.
TEST(EncodeQuery, KeysValuesAndRepetition) {
    Request r;
    auto q = EncodeQuery(r);
    ASSERT_TRUE(q);
    // Integers always, texts and lists only when not empty.
    EXPECT_EQ(FormEncode(*q), "force=false&job_version=0&limit=0&ratio=0");

    // In the second encoding, keys come out sorted, and each list element becomes a repeated key
    // in list order. "a b&c" becomes "a+b%26c" and "prod/eu" becomes "prod%2Feu". The ratio
    // 0.0000015 is written in plain decimal, not in exponent form.
    r.Paging.Limit = 50;
    r.Paging.NextToken = "a b&c";
    r.Namespace = "prod/eu";
    r.States = {"running", "pending"};
    r.NodeIDs = {"n-1"};
    r.Ratio = 0.0000015;
    r.Wave = 2;
    r.Path = "never sent";
    q = EncodeQuery(r);
    ASSERT_TRUE(q);
    EXPECT_EQ(FormEncode(*q),
              "force=false&job_version=0&limit=50&namespace=prod%2Feu&next_token=a+b%26c&"
              "node_ids=n-1&ratio=0.0000015&states=running&states=pending&wave=2");

    // An unset optional record encodes to an empty parameter list, not a failure.
    std::optional<Request> absent;
    auto none = EncodeQuery(absent);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A map has no query form; this record exists only to reach that refusal.
struct BadQuery {
    std::map<std::string, std::string> Labels;
};
}  // namespace
}  // namespace test_codec

template <>
struct Record<test_codec::BadQuery> {
    static constexpr auto fields =
        std::tuple{field("Labels", &test_codec::BadQuery::Labels).query("labels")};
};

namespace test_codec {
namespace {

// The failure names the field by its record name, `Labels`.
TEST(EncodeQuery, UnsupportedValue) {
    auto q = EncodeQuery(BadQuery{});
    ASSERT_FALSE(q);
    EXPECT_EQ(errors::Text(q.error()), "field Labels: unsupported type map for query parameter");
}

// In query escaping a space becomes "+", while path escaping gives "%20". Path escaping leaves
// "$&+:=@" as they are but still escapes "," and ";". Unreserved characters pass through both
// unchanged.
TEST(Escapes, QueryAndPath) {
    struct Case {
        const char* in;
        const char* query;
        const char* path;
    };
    const Case cases[] = {
        {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
        {"a b", "a+b", "a%20b"},
        {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e", "a%2Fb%3Fc%23d%25e"},
        {"$&+,:;=@", "%24%26%2B%2C%3A%3B%3D%40", "$&+%2C:%3B=@"},
        {"\xc3\xa9", "%C3%A9", "%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
        EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    }
    // Keys ascending; repeated keys keep their order.
    EXPECT_EQ(FormEncode({{"b", "2"}, {"a", "z"}, {"b", "1"}, {"a", "y"}}), "a=z&a=y&b=2&b=1");
}

// JSON leaves out every empty field, so only `states` and `interval` remain. `interval` appears as
// integer nanoseconds in JSON and as duration text in YAML.
TEST(Coders, PerFormatCoderAndStringEnumerations) {
    Request r;
    r.Interval = Span{90'000'000'000};
    r.States = {"running"};
    EXPECT_EQ(*ToJSON(r), R"({"states":["running"],"interval":90000000000})");
    std::string yaml = *ToYAML(r);
    EXPECT_NE(yaml.find("interval: 1m30s\n"), std::string::npos) << yaml;

    auto back = FromYAML<Request>(yaml);
    ASSERT_TRUE(back) << errors::Text(back.error());
    ASSERT_TRUE(back->Interval);
    EXPECT_EQ(back->Interval->ns, 90'000'000'000);
    ASSERT_EQ(back->States.size(), 1u);
    EXPECT_EQ(back->States[0], "running");

    // The YAML text "5" has no unit and is refused, while the same 5 in JSON is read as 5 ns.
    auto bad = FromYAML<Request>("interval: 5\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(errors::Text(bad.error()),
              "yaml: line 1, column 11: field interval: invalid duration \"5\": missing unit (one "
              "of ns, us, \xc2\xb5s, ms, s, m, h)");
    auto json = FromJSON<Request>(R"({"interval": 5, "states": ["a", "b"]})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->Interval->ns, 5);
}

// A set optional holding 0 is not empty. A request whose only entry is a label with an empty value
// is not empty either, because the map has one entry.
TEST(Coders, IsEmpty) {
    EXPECT_TRUE(IsEmpty(std::string()));
    EXPECT_FALSE(IsEmpty(std::string("x")));
    EXPECT_TRUE(IsEmpty(int64_t{0}));
    EXPECT_TRUE(IsEmpty(std::optional<int>{}));
    EXPECT_FALSE(IsEmpty(std::optional<int>{0}));
    EXPECT_TRUE(IsEmpty(timefmt::Time()));
    EXPECT_TRUE(IsEmpty(Request{}));
    Request r;
    r.Labels["k"] = "";
    EXPECT_FALSE(IsEmpty(r));
    EXPECT_TRUE(IsEmpty(State{}));
}

// A null pointer encodes as JSON null and decodes back to nullptr. A missing `next_token` decodes
// to its default.
TEST(Coders, References) {
    std::vector<std::shared_ptr<ListPart>> list = {std::make_shared<ListPart>(ListPart{5, "t"}),
                                                   nullptr};
    EXPECT_EQ(*ToJSON(list), R"([{"limit":5,"next_token":"t"},null])");
    auto back = FromJSON<std::vector<std::shared_ptr<ListPart>>>(R"([{"limit":7},null])");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0]->Limit, 7);
    EXPECT_EQ((*back)[1], nullptr);
}

}  // namespace

// A boxed part reads, writes, copies and compares like std::optional.
struct Boxed {
    // Has no omit flag, so an empty ID is still written as "id":"".
    std::string ID;
    // With `OmitEmpty`, an unset note is left out, but a set empty note "" is written.
    Box<std::string> Note;
    // Has no omit flag, so an unset list is written as null and a set empty list as [].
    Box<std::vector<int64_t>> Counts;
};

}  // namespace test_codec

template <>
struct Record<test_codec::Boxed> {
    using T = test_codec::Boxed;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("Note", &T::Note).json("note", OmitEmpty),
        field("Counts", &T::Counts).json("counts"),
    };
};

namespace test_codec {
namespace {

// Each case decodes JSON, encodes it again, and checks a YAML round trip. Explicit null reads as
// unset, and present empty values stay present.
TEST(Coders, Box) {
    struct Case {
        const char* json;
        const char* back;
    };
    const Case cases[] = {
        {R"({"id":"a"})", R"({"id":"a","counts":null})"},
        {R"({"id":"a","note":null,"counts":null})", R"({"id":"a","counts":null})"},
        {R"({"note":"","counts":[]})", R"({"id":"","note":"","counts":[]})"},
        {R"({"note":"n","counts":[1,2]})", R"({"id":"","note":"n","counts":[1,2]})"},
    };
    for (const auto& c : cases) {
        auto b = FromJSON<Boxed>(c.json);
        ASSERT_TRUE(b) << c.json;
        EXPECT_EQ(*ToJSON(*b), c.back) << c.json;
        auto y = FromYAML<Boxed>(*ToYAML(*b));
        ASSERT_TRUE(y) << c.json;
        EXPECT_EQ(y->Note, b->Note) << c.json;
        EXPECT_EQ(y->Counts, b->Counts) << c.json;
    }

    // Copying a box copies its value, and equality compares values, not identity.
    Box<std::string> a = std::string("x");
    Box<std::string> copy = a;
    *copy = "y";
    EXPECT_EQ(*a, "x");  // a copy owns its value
    EXPECT_NE(a, copy);
    *copy = "x";
    EXPECT_EQ(a, copy);  // equal values, not the same box
    EXPECT_NE(a, Box<std::string>());
    EXPECT_EQ(Box<std::string>(), Box<std::string>(std::nullopt));
    copy = Box<std::string>();
    EXPECT_FALSE(copy.has_value());
    EXPECT_TRUE(a.has_value());
}

}  // namespace

// Has no per-format keys, so YAML reads the lowercased names (i8) and JSON reads the field names
// (I64), as the tests below use them.
struct Widths {
    int8_t I8 = 0;
    int16_t I16 = 0;
    int32_t I32 = 0;
    int64_t I64 = 0;
    uint8_t U8 = 0;
    uint16_t U16 = 0;
    uint32_t U32 = 0;
    uint64_t U64 = 0;
};

// Three ways to hold a container that may be absent, all expected to behave alike.
struct Absences {
    Nullable<std::map<std::string, int64_t>> Counts;
    Nullable<std::vector<std::string>> Tags;
    std::optional<std::map<std::string, std::string>> Labels;
};

}  // namespace test_codec

template <>
struct Record<test_codec::Widths> {
    using T = test_codec::Widths;
    static constexpr auto fields = std::tuple{
        field("I8", &T::I8), field("I16", &T::I16), field("I32", &T::I32), field("I64", &T::I64),
        field("U8", &T::U8), field("U16", &T::U16), field("U32", &T::U32), field("U64", &T::U64),
    };
};

template <>
struct Record<test_codec::Absences> {
    using T = test_codec::Absences;
    static constexpr auto fields = std::tuple{
        field("Counts", &T::Counts).json("counts"),
        field("Tags", &T::Tags).json("tags"),
        field("Labels", &T::Labels).json("labels"),
    };
};

namespace test_codec {
namespace {

// An integer that does not fit its field fails, in YAML as in JSON; a float with no fraction
// fills an integer field with the whole number its text names exactly.
TEST(Coders, IntegersAtTheLimitsOfEachWidth) {
    struct Case {
        std::string key;
        std::string text;
        std::optional<int64_t> want;  // the value read, or none: refused
    };
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    const int64_t max64 = std::numeric_limits<int64_t>::max();
    // For example, "1.27e2" is 127 and fits i8, while "2.147483648e9" is one past the i32 maximum.
    // "1_000.0" reads as 1000 and "12.50e1" as 125. "-0.0" gives 0 even for unsigned fields.
    // Fractions such as "5e-1", infinity and out-of-range exponents are refused.
    const Case cases[] = {
        {"i8", "127", 127},
        {"i8", "128", {}},
        {"i8", "-128", -128},
        {"i8", "-129", {}},
        {"i8", "1.27e2", 127},
        {"i8", "-1.29e2", {}},
        {"i16", "32767", 32767},
        {"i16", "32768", {}},
        {"i16", "-32769", {}},
        {"i32", "2147483647", 2147483647},
        {"i32", "-2147483649", {}},
        {"i32", "2.147483648e9", {}},
        {"i64", "9223372036854775807", max64},
        {"i64", "9223372036854775808", {}},
        {"i64", "-9223372036854775808", min64},
        {"i64", "-9223372036854775809", {}},
        {"i64", "-9223372036854775809.0", {}},
        {"i64", "-99999999999999999999999", {}},
        {"i64", "-9.223372036854775808e18", min64},
        {"i64", "9.223372036854775807e18", max64},
        {"i64", "9.223372036854775808e18", {}},
        {"i64", "1e3", 1000},
        {"i64", "1.0", 1},
        {"i64", "-0.0", 0},
        {"i64", "12.50e1", 125},
        {"i64", "1_000.0", 1000},
        {"i64", "1.5", {}},
        {"i64", "5e-1", {}},
        {"i64", ".inf", {}},
        {"i64", "1e400", {}},
        {"u8", "255", 255},
        {"u8", "256", {}},
        {"u8", "-1", {}},
        {"u16", "65536", {}},
        {"u32", "4294967295", 4294967295},
        {"u32", "4294967296", {}},
        {"u64", "18446744073709551616", {}},
        {"u64", "-1e0", {}},
        {"u64", "-0.0", 0},
        {"u64", "2e3", 2000},
    };
    // Every refusal, whatever the width, must carry the "cannot unmarshal" wording.
    for (const auto& c : cases) {
        auto yaml = FromYAML<Widths>(c.key + ": " + c.text + "\n");
        const std::string where = c.key + ": " + c.text;
        ASSERT_EQ(yaml.has_value(), c.want.has_value())
            << where << (yaml ? "" : " " + errors::Text(yaml.error()));
        if (!yaml) {
            EXPECT_NE(errors::Text(yaml.error()).find("cannot unmarshal"), std::string::npos);
            continue;
        }
        const Widths& w = *yaml;
        // Widens the chosen field to int64. The u64 cases compared here stay within the int64
        // range, and the u64 maximum is checked apart below.
        const int64_t got = c.key == "i8"    ? w.I8
                            : c.key == "i16" ? w.I16
                            : c.key == "i32" ? w.I32
                            : c.key == "i64" ? w.I64
                            : c.key == "u8"  ? w.U8
                            : c.key == "u16" ? w.U16
                            : c.key == "u32" ? static_cast<int64_t>(w.U32)
                                             : static_cast<int64_t>(w.U64);
        EXPECT_EQ(got, *c.want) << where;
    }
    auto top = FromYAML<Widths>("u64: 18446744073709551615\n");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->U64, std::numeric_limits<uint64_t>::max());
    // The exponent text names exactly 18446744073709551615, so it must be accepted as the u64
    // maximum, not rounded and refused.
    auto exact = FromYAML<Widths>("u64: 1.8446744073709551615e19\n");
    ASSERT_TRUE(exact) << errors::Text(exact.error());
    EXPECT_EQ(exact->U64, std::numeric_limits<uint64_t>::max());
    // Said as in JSON: the literal that does not fit, named for what it is.
    auto low = FromYAML<Widths>("i64: -9223372036854775809\n");
    ASSERT_FALSE(low);
    EXPECT_EQ(errors::Text(low.error()),
              "yaml: line 1, column 6: cannot unmarshal !!int `-9223372036854775809` into field "
              "i64 of type int64");
    // JSON names the same out-of-range literal in the same form as YAML.
    auto json = FromJSON<Widths>(R"({"I64":-9223372036854775809})");
    ASSERT_FALSE(json);
    EXPECT_EQ(errors::Text(json.error()),
              "json: cannot unmarshal number -9223372036854775809 into field I64 of type int64");
}

// Absent stays apart from empty in YAML as in JSON: null, and [] or {}; the same for every
// kind of optional container.
TEST(Coders, AbsentContainersAreNullInEveryFormat) {
    // An unset container is written as null and a set empty one as {} or [], in both formats. The
    // loop checks that a YAML round trip keeps that difference.
    Absences absent;
    EXPECT_EQ(*ToJSON(absent), R"({"counts":null,"tags":null,"labels":null})");
    EXPECT_EQ(*ToYAML(absent), "counts: null\ntags: null\nlabels: null\n");
    Absences empty;
    empty.Counts = std::map<std::string, int64_t>{};
    empty.Tags = std::vector<std::string>{};
    empty.Labels = std::map<std::string, std::string>{};
    EXPECT_EQ(*ToJSON(empty), R"({"counts":{},"tags":[],"labels":{}})");
    EXPECT_EQ(*ToYAML(empty), "counts: {}\ntags: []\nlabels: {}\n");
    for (const Absences& a : {absent, empty}) {
        auto back = FromYAML<Absences>(*ToYAML(a));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Counts, a.Counts);
        EXPECT_EQ(back->Tags, a.Tags);
        EXPECT_EQ(back->Labels, a.Labels);
    }
}

}  // namespace
}  // namespace test_codec
}  // namespace zelkora::codec
