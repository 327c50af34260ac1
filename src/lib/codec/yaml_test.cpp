/*
 * Tests the YAML side of the codec: writing Node trees and records as YAML, reading YAML back into
 * Node trees and typed records, and the errors and limits of the reader. Records take their field
 * names and omit rules from the Record specializations of the two test structs, and ToYAML,
 * FromYAML, WriteYAML and ParseYAML are checked against exact texts. Round trips pass strings
 * through our writer and reader. When /usr/bin/python3 with PyYAML or ruamel.yaml is installed,
 * they also pass through those readers, whose output comes back as JSON text through temporary
 * files. Tests that need a missing Python reader check what they can and then skip.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include "lib/codec/codec.hpp"

namespace zelkora::codec {
namespace test_yaml {

// A nested record used as an optional member, a plain member and list items; both members are left
// out of YAML when empty, so a Health with both empty writes as {}.
struct Health {
    std::string Path;
    int64_t Port = 0;
};

// A record with one member of each kind the YAML codec handles: text, integer, list, map, optional
// and plain nested record, time, raw JSON, bytes, list of records and bool.
struct Spec {
    std::string Name;
    std::string Description;
    int64_t ExecutionTimeout = 0;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Labels;
    // An empty optional writes as null, while a present one writes as a mapping even when every
    // member is omitted, as Layout expects with check: {}.
    std::optional<Health> Check;
    Health Probe;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;
    // Written as the YAML tree of its JSON text and read back as compact JSON text; text that is
    // not valid JSON makes writing fail.
    RawJSON Config;
    // Written as a YAML list of integers, one per byte; reading fails on an item above 255.
    Bytes Key;
    std::vector<Health> Ports;
    // Marked OmitSkip below, so YAML neither writes nor reads it: Layout sets it to true and gets
    // no line, and TypedDecoding reads enabled: true yet leaves it false.
    bool Enabled = false;
};

}  // namespace test_yaml

// Field table for Health. In YAML its members appear as path and port, the names given to json(),
// and each is left out when empty, so Health{"/c", 0} writes only its path.
template <>
struct Record<test_yaml::Health> {
    using T = test_yaml::Health;
    static constexpr auto fields = std::tuple{
        field("Path", &T::Path).json("path").yaml_omit_rule(OmitEmpty),
        field("Port", &T::Port).json("port").yaml_omit_rule(OmitEmpty),
    };
};

// Field table for Spec; YAML writes members in this declared order. ExecutionTimeout, which has no
// yaml() name, appears as executiontimeout rather than under its JSON name. The JSON omit rule of
// Description does not carry over to YAML, where an empty description is still written as "".
template <>
struct Record<test_yaml::Spec> {
    using T = test_yaml::Spec;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name").yaml("name"),
        field("Description", &T::Description).json("description", OmitEmpty).yaml("description"),
        field("ExecutionTimeout", &T::ExecutionTimeout).json("execution_timeout", OmitEmpty),
        field("Args", &T::Args).yaml("args", OmitEmpty),
        field("Labels", &T::Labels).yaml("labels"),
        field("Check", &T::Check).yaml("check"),
        field("Probe", &T::Probe).yaml("probe", OmitEmpty),
        field("CreatedAt", &T::CreatedAt).yaml("created_at", OmitEmpty),
        field("UpdatedAt", &T::UpdatedAt).yaml("updated_at"),
        field("Config", &T::Config).yaml("config", OmitEmpty),
        field("Key", &T::Key).yaml("key", OmitEmpty),
        field("Ports", &T::Ports).yaml("ports", OmitEmpty),
        field("Enabled", &T::Enabled).yaml("enabled", OmitSkip),
    };
};

namespace test_yaml {
namespace {

// Gives the YAML text of a node, or "ERROR: " and the error's text, so a failure shows up inside
// the compared string instead of ending the test.
std::string Y(const Node& n) {
    auto r = WriteYAML(n);
    return r ? *r : "ERROR: " + errors::Text(r.error());
}

TEST(WriteYAML, Layout) {
    Spec s;
    s.Name = "web";
    s.ExecutionTimeout = 30;
    s.Args = {"run", "--port=80"};
    // Map keys come out in natural order, so app is written before zone whatever the insertion
    // order.
    s.Labels = {{"zone", "a"}, {"app", "web"}};
    s.Check = Health{};  // present but empty: {}
    s.UpdatedAt = *timefmt::ParseRFC3339("2024-03-01T10:20:30.5-05:00");
    // The raw JSON is written as a tree with its keys sorted: a, s, z at the top and a before b
    // inside the list item. "yes" stays quoted so it reads back as text.
    s.Config.bytes = R"({"z": [1, {"b": 2.5, "a": null}], "a": {}, "s": "yes"})";
    // Bytes are written as a list of integers, one item per byte.
    s.Key.data = std::vector<uint8_t>{1, 255};
    // The second port has both members empty and writes as {}; the third keeps only its path,
    // because port 0 counts as empty.
    s.Ports = {Health{"/a", 80}, Health{"", 0}, Health{"/c", 0}};
    s.Enabled = true;
    EXPECT_EQ(*ToYAML(s), R"(name: web
description: ""
executiontimeout: 30
args:
    - run
    - --port=80
labels:
    app: web
    zone: a
check: {}
updated_at: 2024-03-01T10:20:30.5-05:00
config:
    a: {}
    s: "yes"
    z:
        - 1
        -   a: null
            b: 2.5
key:
    - 1
    - 255
ports:
    -   path: /a
        port: 80
    - {}
    -   path: /c
)");
    // All absent or empty: omitted parts go, unmarked ones stay (absent as null).
    EXPECT_EQ(*ToYAML(Spec{}), R"(name: ""
description: ""
executiontimeout: 0
labels: {}
check: null
updated_at: 0001-01-01T00:00:00Z
)");
}

// A list is written item by item; the bytes are those of the whole list's tree.
TEST(ToYAML, ListItemByItemAsTheWholeTree) {
    Spec full;
    full.Name = "two\nlines";
    full.Args = {"a", "", "multi\nline\n"};
    full.Labels = {{"k10", "x"}, {"k9", "true"}};
    full.Check = Health{"/h", 80};
    full.Ports = {Health{}, Health{"/p", 0}};
    full.Config.bytes = R"({"b":[1,{}],"a":null})";
    Spec badRaw;
    badRaw.Config.bytes = "{bad";
    // whole encodes the list into one Node and writes that, while each hands the list to ToYAML;
    // the two must agree, failures included.
    auto whole = [](const auto& v) { return Y(Encode(v, Format::YAML)); };
    auto each = [](const auto& v) {
        auto r = ToYAML(v);
        return r ? *r : "ERROR: " + errors::Text(r.error());
    };
    // Covers the empty list, one empty record, repeated records and a record whose invalid raw
    // JSON must give the same error text both ways.
    const std::vector<std::vector<Spec>> lists = {{}, {Spec{}}, {full, Spec{}, full}, {badRaw}};
    for (const auto& list : lists) EXPECT_EQ(each(list), whole(list)) << whole(list);
    const std::vector<std::vector<std::string>> texts = {{}, {"", "x"}, {" lead\n", "a\nb"}};
    for (const auto& list : texts) EXPECT_EQ(each(list), whole(list)) << whole(list);
    const std::vector<std::vector<std::vector<int>>> nested = {{{}, {1, 2}}};
    EXPECT_EQ(each(nested[0]), whole(nested[0]));
}

TEST(WriteYAML, TopLevelValues) {
    EXPECT_EQ(Y(Node::Array()), "[]\n");
    EXPECT_EQ(Y(Node::Object()), "{}\n");
    EXPECT_EQ(Y(Node()), "null\n");
    // A numeric-looking text is quoted so it does not read back as an integer.
    EXPECT_EQ(Y(Node::String("123")), "\"123\"\n");
    // A multi-line text becomes a literal block indented four spaces, with strip chomping because
    // the text has no trailing newline.
    EXPECT_EQ(Y(Node::String("a\nb")), "|-\n    a\n    b\n");
    Node list = Node::Array({Node::Array({Node::Int(1), Node::Int(2)}), Node::String("x")});
    // An inner list starts on the outer dash's line, padded out to the four-space indent.
    EXPECT_EQ(Y(list), "-   - 1\n    - 2\n- x\n");
    EXPECT_EQ(Y(Node::Float(1e6)), "1.0e+06\n");  // a float to YAML 1.1 readers too
    EXPECT_EQ(Y(Node::Float(50)), "50\n");
    EXPECT_EQ(Y(Node::Float(-std::numeric_limits<double>::infinity())), "-.inf\n");
    // A raw value that is not valid JSON makes writing fail.
    EXPECT_TRUE(WriteYAML(Node::Raw("{bad")).error() != nullptr);
    // A raw value's texts as the JSON reader reads them: valid UTF-8 out.
    EXPECT_EQ(Y(Node::Raw("{\"k\xff\":[\"\\ud800\xe2\x82\"]}")),
              "k\xEF\xBF\xBD:\n    - \xEF\xBF\xBD\xEF\xBF\xBD\n");
}

TEST(WriteYAML, NaturalKeyOrder) {
    // Object(true) sorts keys on output by natural order. Bytes compare as usual, so K comes
    // before a, but runs of digits compare by value, so a2b comes before a10b. Equal values with
    // more leading zeros come later: k9, k09, then k10, k010.
    Node m = Node::Object(true);
    for (const char* k : {"k10", "k9", "k1", "b", "a2b", "a10b", "a", "k09", "k010", "K"}) {
        m.add(k, Node::Int(0));
    }
    std::string out = Y(m);
    EXPECT_EQ(out, "K: 0\na: 0\na2b: 0\na10b: 0\nb: 0\nk1: 0\nk9: 0\nk09: 0\nk10: 0\nk010: 0\n");
    // A record keeps its declared order.
    Node r = Node::Object(false);
    r.add("z", Node::Int(1));
    r.add("a", Node::Int(2));
    EXPECT_EQ(Y(r), "z: 1\na: 2\n");
    // NaturalLess is a strict order: it is false for equal keys.
    EXPECT_TRUE(NaturalLess("x9", "x10"));
    EXPECT_FALSE(NaturalLess("x10", "x9"));
    EXPECT_FALSE(NaturalLess("x10", "x10"));
}

// Strings that must come back as the same strings from any YAML reader.
const std::vector<std::string>& TrickyStrings() {
    // Built once and shared. Covers texts that a YAML 1.1 or 1.2 reader could take for numbers,
    // bools, nulls, times or syntax, plus blanks, line breaks, control bytes and non-ASCII bytes.
    // Adjacent literals join, so the byte-order mark and "bom" form a single entry; the split
    // stops the 'b' from being read as one more hex digit of the escape.
    static const std::vector<std::string> v = {
        "plain",
        "123",
        "-1",
        "+1",
        "0",
        "1.5",
        ".5",
        "1.",
        "1e3",
        "1E+3",
        "0x1F",
        "0o17",
        "017",
        "0b101",
        "1_000",
        "12:30",
        "1:2:3",
        "true",
        "True",
        "FALSE",
        "yes",
        "No",
        "on",
        "OFF",
        "y",
        "n",
        "null",
        "Null",
        "~",
        "",
        ".inf",
        "-.Inf",
        ".nan",
        "2024-01-01",
        "2024-1-1",
        "2024-01-01T10:00:00Z",
        "2024-01-01 10:00:00",
        "=",
        "<<",
        "-",
        "- a",
        "-a",
        "?",
        "? a",
        ":",
        ":a",
        "a:",
        "a: b",
        "a:b",
        "#x",
        "a #b",
        "a#b",
        "  lead",
        "trail ",
        "@x",
        "`x",
        "!x",
        "&x",
        "*x",
        "|x",
        ">x",
        "%x",
        "'q'",
        "\"q\"",
        "[a]",
        "{a: 1}",
        ",a",
        "a,b",
        "---",
        "--- x",
        "...",
        "tab\there",
        "multi\nline",
        "multi\nline\n",
        "multi\nline\n\n",
        "\nlead",
        " lead\nspace",
        "trail \nspace",
        "line \n",
        "a\r\nb",
        "ctrl\x01",
        "bell\a",
        "del\x7f",
        "uni \xc3\xa9 \xe2\x98\xba",
        "\xf0\x9f\x98\x80",
        "\xe2\x80\xa8",
        "\xc2\x85",
        "\xef\xbb\xbf"
        "bom",
        "a'b",
        "a\\b",
        "q\"in",
        "k9",
        "null ",
        "e3",
        ".",
        "..",
        "1e",
        "0x",
        "+",
        "0.0.1",
        "10.0.0.1",
        "._e+1",
        ".__E-2",
        "v1.2.3",
        "http://x.y/z?a=b#c",
        "{{ template }}",
        "a\n  indented\n\ttab",
    };
    return v;
}

// A YAML reader of /usr/bin/python3: its name and the statement that loads the file `f` as `v`.
struct PythonReader {
    // Shown in SCOPED_TRACE output and in skip messages.
    const char* name;
    // A Python statement that binds v from the open file f. It is pasted into a single-quoted
    // shell argument, so it uses only double quotes.
    const char* load;
};

// PyYAML reads YAML 1.1; ruamel.yaml reads YAML 1.2, through its safe and its round-trip loader.
const PythonReader kPyYAML{"PyYAML", "import yaml; v = yaml.safe_load(f)"};
// Each test that uses this list runs all three readers.
const PythonReader kIndependentReaders[] = {
    kPyYAML,
    {"ruamel.yaml safe", "from ruamel.yaml import YAML; v = YAML(typ=\"safe\").load(f)"},
    {"ruamel.yaml round-trip", "from ruamel.yaml import YAML; v = YAML().load(f)"},
};

// Runs `reader` over `yaml` and returns its JSON text, or nullopt when no such reader is here.
std::optional<std::string> ReadWithPython(const std::string& yaml,
                                          const PythonReader& reader = kPyYAML) {
    const char* py = "/usr/bin/python3";
    // Without an executable interpreter the reader counts as absent.
    if (access(py, X_OK) != 0) return std::nullopt;
    auto dir = std::filesystem::temp_directory_path();
    // The names carry the process id, so test processes running at the same time use different
    // files.
    auto in = dir / ("codec_yaml_in_" + std::to_string(getpid()));
    auto out = dir / ("codec_yaml_out_" + std::to_string(getpid()));
    std::ofstream(in, std::ios::binary) << yaml;
    // The script opens the file in binary, so the reader sees the exact bytes. It dumps with
    // default=str, so values JSON cannot hold, such as timestamps, come out as their text.
    // Standard error goes into the same file, so a failure's traceback becomes the returned text.
    std::string cmd = std::string(py) + " -c 'import sys, json; f = open(sys.argv[1], \"rb\"); " +
                      reader.load + "; print(json.dumps(v, default=str))' " + in.string() + " > " +
                      out.string() + " 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Both files are removed before either return.
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    if (rc != 0) {
        // A missing module means the reader is not installed. Any other failure is returned with a
        // prefix; that text then fails to parse as JSON, so the assertion shows it.
        if (text.find("No module named") != std::string::npos) return std::nullopt;
        return "PYTHON FAILED: " + text;
    }
    return text;
}

// Hands `check` the reading of `yaml` by each independent reader, then skips the test when one
// of them is not installed.
void ForEachIndependentReader(const std::string& yaml,
                              const std::function<void(const Node&)>& check) {
    // Names of the readers that were not found, comma-separated, for the skip message.
    std::string missing;
    for (const PythonReader& reader : kIndependentReaders) {
        SCOPED_TRACE(reader.name);
        auto json = ReadWithPython(yaml, reader);
        if (!json) {
            missing += std::string(missing.empty() ? "" : ", ") + reader.name;
            continue;
        }
        // A failing assertion here returns from this function, so later readers do not run.
        auto back = ParseJSON(*json);
        // A reader's failure ends its text.
        ASSERT_TRUE(back) << json->substr(json->size() - std::min<size_t>(json->size(), 2000));
        // An assertion inside check returns only from that lambda, so the next reader still runs.
        check(*back);
    }
    // Skipping only after the loop lets the installed readers run their checks first.
    if (!missing.empty()) GTEST_SKIP() << "no /usr/bin/python3 with " << missing;
}

TEST(WriteYAML, QuotingReadsBackInAnIndependentReader) {
    Node list = Node::Array();
    Node map = Node::Object(true);
    for (const std::string& s : TrickyStrings()) {
        list.items.push_back(Node::String(s));
        // Texts with a carriage return are left out as keys, and the empty text is keyed as
        // "(empty)". The map sorts its keys, while the outer document keeps list before map.
        if (s.find('\r') == std::string::npos) map.add(s.empty() ? "(empty)" : s, Node::String(s));
    }
    Node doc = Node::Object(false);
    doc.add("list", list);
    doc.add("map", map);
    std::string yaml = Y(doc);

    // Our own reader.
    auto ours = ParseYAML(yaml);
    ASSERT_TRUE(ours) << errors::Text(ours.error()) << "\n" << yaml;
    const Node* back = ours->find("list");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->items.size(), list.items.size());
    for (size_t i = 0; i < list.items.size(); ++i) {
        // The kind check catches a text such as "123" or "true" that comes back as another type.
        EXPECT_EQ(back->items[i].kind, Node::Kind::String) << list.items[i].s;
        EXPECT_EQ(back->items[i].s, list.items[i].s);
    }
    const Node* back_map = ours->find("map");
    ASSERT_NE(back_map, nullptr);
    // The map is checked by value for each key written; a key that did not come back fails with
    // the key shown.
    for (const auto& [k, v] : map.members) {
        const Node* got = back_map->find(k);
        ASSERT_NE(got, nullptr) << k;
        EXPECT_EQ(got->s, v.s);
    }

    // Independent readers of YAML 1.1 and 1.2.
    ForEachIndependentReader(yaml, [&](const Node& py) {
        const Node* py_list = py.find("list");
        ASSERT_NE(py_list, nullptr);
        ASSERT_EQ(py_list->items.size(), list.items.size());
        for (size_t i = 0; i < list.items.size(); ++i) {
            EXPECT_EQ(py_list->items[i].kind, Node::Kind::String) << list.items[i].s;
            EXPECT_EQ(py_list->items[i].s, list.items[i].s);
        }
        const Node* py_map = py.find("map");
        ASSERT_NE(py_map, nullptr);
        for (const auto& [k, v] : map.members) {
            const Node* got = py_map->find(k);
            ASSERT_NE(got, nullptr) << k;
            EXPECT_EQ(got->s, v.s);
        }
    });
}

// Numbers read back as the same numbers in our reader and in PyYAML, a YAML 1.1 reader, which
// takes a float only with a dot in the mantissa and a signed exponent: integers keep every digit,
// and a raw value's numbers keep their text.
TEST(WriteYAML, NumbersReadBackAsTheSameNumbers) {
    struct Case {
        Node n;
        std::string yaml;
    };
    // Each case pairs a node with its exact text. Numbers gain a dot in the mantissa and a sign in
    // the exponent where they lack them, as 1e-06 becomes 1.0e-06 and 2E3 becomes 2.0E+3. Texts
    // such as 1.50 and -0.0 already read as floats and stay as they are.
    const Case cases[] = {
        {Node::Raw("12345678901234567890123"), "12345678901234567890123"},
        {Node::Raw("1e-06"), "1.0e-06"},
        {Node::Raw("-1e+300"), "-1.0e+300"},
        {Node::Raw("5e-324"), "5.0e-324"},
        {Node::Raw("2E3"), "2.0E+3"},
        {Node::Raw("1.50"), "1.50"},
        {Node::Raw("-0.0"), "-0.0"},
        {Node::Float(1e-6), "1.0e-06"},
        {Node::Float(-1e300), "-1.0e+300"},
        {Node::Float(5e-324), "5.0e-324"},
        {Node::Float(1e21), "1.0e+21"},
        {Node::Float(0.25), "0.25"},
    };
    Node doc = Node::Array();
    std::string want;
    for (const auto& c : cases) {
        doc.items.push_back(c.n);
        want += "- " + c.yaml + "\n";
    }
    const std::string yaml = Y(doc);
    ASSERT_EQ(yaml, want);
    // As floats, with the values the texts name (the integer too large for 64 bits as well).
    const std::string values =
        "[12345678901234567890123,1e-06,-1e+300,5e-324,2000.0,1.5,-0.0,1e-06,-1e+300,5e-324,"
        "1e+21,0.25]";
    auto ours = ParseYAML(yaml);
    ASSERT_TRUE(ours) << errors::Text(ours.error());
    auto expected = ParseJSON(values);
    ASSERT_TRUE(expected);
    ASSERT_EQ(ours->items.size(), expected->items.size());
    // Starts at 1: the first item, an integer too large for 64 bits, is checked by its text below
    // instead of as a float.
    for (size_t i = 1; i < ours->items.size(); ++i) {
        EXPECT_EQ(ours->items[i].kind, Node::Kind::Float) << cases[i].yaml;
        EXPECT_EQ(ours->items[i].f, expected->items[i].f) << cases[i].yaml;
        // -0.0 equals 0.0 under ==, so the sign is compared on its own.
        EXPECT_EQ(std::signbit(ours->items[i].f), std::signbit(expected->items[i].f));
    }
    EXPECT_EQ(ours->items[0].s, "12345678901234567890123");
    auto py = ReadWithPython(yaml);
    if (!py) GTEST_SKIP() << "no /usr/bin/python3 with PyYAML";
    // json.dumps separates items with ", " and print adds the newline. PyYAML reads 2.0E+3 as
    // 2000.0 and keeps every digit of the large integer.
    EXPECT_EQ(*py,
              "[12345678901234567890123, 1e-06, -1e+300, 5e-324, 2000.0, 1.5, -0.0, 1e-06, "
              "-1e+300, 5e-324, 1e+21, 0.25]\n");
}

TEST(WriteYAML, RecordReadsBackInAnIndependentReader) {
    Spec s;
    s.Name = "n";
    s.Description = "two\nlines";
    // b9 sorts before b10 by natural order. "on", a bool to YAML 1.1, must be quoted to come back
    // as text.
    s.Labels = {{"b10", "1"}, {"b9", "on"}};
    s.Ports = {Health{"/p", 8080}};
    s.UpdatedAt = *timefmt::ParseRFC3339("2024-03-01T10:20:30+02:00");
    s.Config.bytes = R"({"list": [1.5, "x", true, null], "n": 12})";
    auto json = ReadWithPython(*ToYAML(s));
    if (!json) GTEST_SKIP() << "no /usr/bin/python3 with PyYAML";
    auto py = ParseJSON(*json);
    ASSERT_TRUE(py) << *json;
    // The time reads back as a timestamp (printed by Python as its text).
    EXPECT_EQ(*WriteJSON(*py), R"({"name":"n","description":"two\nlines","executiontimeout":0,)"
                               R"("labels":{"b9":"on","b10":"1"},"check":null,)"
                               R"("updated_at":"2024-03-01 10:20:30+02:00",)"
                               R"("config":{"list":[1.5,"x",true,null],"n":12},)"
                               R"("ports":[{"path":"/p","port":8080}]})");
}

TEST(ParseYAML, ScalarResolution) {
    struct Case {
        const char* text;
        Node want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // "yes" stays text while true and False are bools. 017 reads as octal 15, but 08, which is not
    // valid octal, reads as the float 8. The largest uint64 needs Uint, and a value past it
    // becomes a float. Times and dates stay text, and explicit tags override what the text would
    // resolve to.
    const Case cases[] = {
        {"~", Node()},
        {"null", Node()},
        {"NULL", Node()},
        {"", Node()},
        {"true", Node::Bool(true)},
        {"False", Node::Bool(false)},
        {"yes", Node::String("yes")},
        {"42", Node::Int(42)},
        {"-42", Node::Int(-42)},
        {"+7", Node::Int(7)},
        {"0x1F", Node::Int(31)},
        {"0o17", Node::Int(15)},
        {"017", Node::Int(15)},
        {"0b101", Node::Int(5)},
        {"1_000", Node::Int(1000)},
        {"18446744073709551615", Node::Uint(18446744073709551615u)},
        {"-9223372036854775808", Node::Int(std::numeric_limits<int64_t>::min())},
        {"99999999999999999999", Node::Float(1e20)},
        {"1e3", Node::Float(1000)},
        {"1.5", Node::Float(1.5)},
        {".5", Node::Float(0.5)},
        {"08", Node::Float(8)},
        {".inf", Node::Float(inf)},
        {"-.Inf", Node::Float(-inf)},
        {"1e", Node::String("1e")},
        {"0x", Node::String("0x")},
        {"12:30", Node::String("12:30")},
        {"2024-01-01", Node::String("2024-01-01")},
        {"\"123\"", Node::String("123")},
        {"'true'", Node::String("true")},
        {"!!str 5", Node::String("5")},
        {"!!float 5", Node::Float(5)},
    };
    for (const auto& c : cases) {
        auto n = ParseYAML(c.text);
        ASSERT_TRUE(n) << c.text << ": " << errors::Text(n.error());
        EXPECT_EQ(*n, c.want) << c.text;
    }
    // NaN equals nothing, not even itself, so it is checked with isnan instead of being compared
    // as a node.
    auto nan = ParseYAML(".nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->f));
    // A tag the text cannot satisfy is an error at the scalar's position.
    auto bad = ParseYAML("!!int x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(errors::Text(bad.error()),
              R"(yaml: line 1, column 1: cannot read "x" as tag:yaml.org,2002:int)");
}

TEST(FromYAML, TypedDecoding) {
    // Keys the record does not name are ignored, including execution_timeout, the JSON name, and
    // unknown. Only the first document is read, so the second name never applies.
    auto s = FromYAML<Spec>(R"(# a job file
name: 8080
executiontimeout: 30
execution_timeout: 99
unknown: {a: [1, 2]}
args: [a, "1", 2.50]
labels:
    env: prod
check:
    path: /health
    port: 0x50
probe: null
created_at: 2024-03-01T10:20:30+02:00
config: {"b": [1, 2.0], "a": "x"}
key: [1, 2, 255]
ports:
  - path: /a
enabled: true
---
name: second
)");
    ASSERT_TRUE(s) << errors::Text(s.error());
    EXPECT_EQ(s->Name, "8080");  // a scalar read into a text keeps its text
    EXPECT_EQ(s->ExecutionTimeout, 30);
    // A scalar read into text keeps its source text, so 2.50 stays "2.50" rather than becoming
    // 2.5.
    EXPECT_EQ(s->Args, (std::vector<std::string>{"a", "1", "2.50"}));
    EXPECT_EQ(s->Labels.at("env"), "prod");
    ASSERT_TRUE(s->Check);
    EXPECT_EQ(s->Check->Path, "/health");
    // 0x50 is hexadecimal for 80.
    EXPECT_EQ(s->Check->Port, 80);
    EXPECT_EQ(timefmt::FormatRFC3339(s->CreatedAt), "2024-03-01T10:20:30+02:00");
    // The raw JSON comes back compact, keeping the source key order and the number text 2.0.
    EXPECT_EQ(s->Config.bytes, R"({"b":[1,2.0],"a":"x"})");
    EXPECT_EQ(*s->Key.data, (std::vector<uint8_t>{1, 2, 255}));
    ASSERT_EQ(s->Ports.size(), 1u);
    EXPECT_EQ(s->Ports[0].Path, "/a");
    EXPECT_FALSE(s->Enabled);  // skipped in YAML

    // Empty documents give the empty record.
    for (const char* empty : {"", "# nothing\n", "---\n", "~\n"}) {
        auto e = FromYAML<Spec>(empty);
        ASSERT_TRUE(e) << empty;
        EXPECT_EQ(e->Name, "");
    }
}

TEST(FromYAML, FailuresCarryPositions) {
    struct Case {
        const char* yaml;
        const char* message;
    };
    // Each message gives the line and column of the offending node and the field's path through
    // nested records and list indexes, as check.port and args[1]. It also gives the tag and text
    // of what was found. A quoted "80" is text and will not go into an integer, and 256 does not
    // fit a byte.
    const Case cases[] = {
        {"name: x\nexecutiontimeout: 30s\n",
         "yaml: line 2, column 19: cannot unmarshal !!str `30s` into field executiontimeout of "
         "type int64"},
        {"check:\n    port: \"80\"\n",
         "yaml: line 2, column 11: cannot unmarshal !!str `80` into field check.port of type "
         "int64"},
        {"args:\n  - a\n  - [b]\n",
         "yaml: line 3, column 5: cannot unmarshal !!seq into field args[1] of type string"},
        {"labels: [a]\n",
         "yaml: line 1, column 9: cannot unmarshal !!seq into field labels of type map"},
        {"created_at: soon\n",
         R"(yaml: line 1, column 13: field created_at: parsing time "soon": expected the form )"
         R"(2006-01-02T15:04:05Z07:00)"},
        {"key: [256]\n",
         "yaml: line 1, column 7: cannot unmarshal !!int `256` into field key[0] of type uint8"},
        {"- 1\n", "yaml: line 1, column 1: cannot unmarshal !!seq into value of type object"},
        {"name: [x\n", "yaml: line 2, column 1: flow sequence without a closing bracket"},
        {"a: 1\na: 2\n", R"(yaml: line 2, column 1: mapping key "a" already defined at line 1)"},
        {"? [a]\n: 1\n", "yaml: line 1, column 3: a mapping key must be a scalar"},
        {"a: *nowhere\n", R"(yaml: line 1, column 4: unknown anchor "nowhere")"},
    };
    for (const auto& c : cases) {
        auto s = FromYAML<Spec>(c.yaml);
        ASSERT_FALSE(s) << c.yaml;
        EXPECT_EQ(errors::Text(s.error()), c.message);
    }
}

TEST(ParseYAML, DepthAndAliases) {
    std::string deep;
    // 300 nested flow sequences, past the limit of 256.
    for (int i = 0; i < 300; ++i) deep += "[";
    for (int i = 0; i < 300; ++i) deep += "]";
    auto n = ParseYAML(deep);
    ASSERT_FALSE(n);
    EXPECT_NE(errors::Text(n.error()).find("exceeds the maximum nesting depth of 256"),
              std::string::npos);

    auto a = ParseYAML("base: &b {x: 1}\ncopy: *b\n");
    ASSERT_TRUE(a) << errors::Text(a.error());
    // An alias reads as a copy of the node its anchor names.
    EXPECT_EQ(*a->find("copy"), *a->find("base"));

    // Aliases of aliases double at every level: the expansion is bounded.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        laughs += fmt::format("a{}: &a{} [", i, i);
        for (int k = 0; k < 10; ++k) laughs += fmt::format("{}*a{}", k ? ", " : "", i - 1);
        laughs += "]\n";
    }
    auto big = ParseYAML(laughs);
    ASSERT_FALSE(big);
    EXPECT_NE(errors::Text(big.error()).find("too large"), std::string::npos);
}

// Runs `run` with standard error sent to a file, and returns what was written there.
std::string StderrOf(const std::function<void()>& run) {
    // Flushing before the swap keeps output buffered earlier out of the capture. Flushing after
    // run pushes anything stdio still holds into the file before descriptor 2 is restored.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // The duplicate keeps the original standard error so it can be put back.
    int saved = dup(2);
    dup2(fileno(capture), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    // A tmpfile is deleted when it is closed.
    std::fclose(capture);
    return text;
}

// The compact JSON text of a parsed document, or its failure.
std::string ReadAsJSON(std::string_view yaml) {
    // Gives the compact JSON of the document or "ERROR: " and the message, so each case compares
    // as one string.
    auto n = ParseYAML(yaml);
    if (!n) return "ERROR: " + errors::Text(n.error());
    auto j = WriteJSON(*n);
    return j ? *j : "ERROR: " + errors::Text(j.error());
}

TEST(ParseYAML, RefusesMalformedDocuments) {
    struct Case {
        const char* yaml;
        const char* message;
    };
    // Every malformed document must fail with its exact message and position. Where a hex escape
    // is followed by a character that is a hex digit, the literal is split after the escape, as
    // ">\x02" then "b", so the character is not taken into the escape.
    const Case cases[] = {
        // Unclosed quotes must not swallow the lines after them.
        {"description: \"team db\nendpoint: http://db.example:9010\n",
         "yaml: line 1, column 14: wrongly indented double-quoted scalar"},
        {"description: 'team db\n",
         "yaml: line 1, column 15: single-quoted scalar without closing quote"},
        {"a: \"x\\q\"\n", "yaml: line 1, column 6: invalid escape 'q' in double-quoted string"},
        {"\"a\" b\n",
         "yaml: line 1, column 5: invalid trailing content after double-quoted scalar"},
        // Flow collections.
        {"a: [x, y\n", "yaml: line 2, column 1: flow sequence without a closing bracket"},
        {"a: {x: 1\n", "yaml: line 2, column 1: missing comma in flow mapping"},
        {"[a, , b]\n", "yaml: line 1, column 5: flow sequence with invalid extra comma"},
        {"[a]]\n", "yaml: line 1, column 4: flow sequence with invalid extra closing bracket"},
        {"{a: 1}}\n", "yaml: line 1, column 7: flow mapping with invalid extra closing brace"},
        // Indentation and tabs.
        {"a:\n  b: 1\n c: 2\n", "yaml: line 3, column 2: invalid indentation in mapping"},
        {"a:\n  - 1\n - 2\n",
         "yaml: line 3, column 2: wrong indendation in sequence while in mapping"},
        {"a:\n  - b\n  c: d\n",
         "yaml: line 3, column 3: invalid scalar at the end of block sequence"},
        {"a:\n\tb: 1\n", "yaml: line 2, column 1: tab character may not be used as indentation"},
        // Stray ":" and collections on a key's line.
        {": : bad yaml [\n",
         "yaml: line 1, column 3: invalid nested block mapping on the same line"},
        {"a: b: c\n", "yaml: line 1, column 5: invalid nested block mapping on the same line"},
        {"a: : x\n", "yaml: line 1, column 4: invalid nested block mapping on the same line"},
        {"a: &x : c\n", "yaml: line 1, column 4: invalid nested block mapping on the same line"},
        {": - b\n", "yaml: line 1, column 3: block sequence on the same line as a mapping key"},
        {"- : : x\n", "yaml: line 1, column 5: invalid nested block mapping on the same line"},
        {"a: b\n  c: d\n", "yaml: line 1, column 4: invalid multiline plain key"},
        // What follows the first document must begin another one.
        {"&a &b x\n", "yaml: line 1, column 5: missing document start"},
        {"a: 1\n... x\n", "yaml: line 2, column 5: invalid content after document end marker"},
        {"a: @x\n", "yaml: line 1, column 4: plain scalar cannot start with '@'"},
        // Directive lines with bytes that are not UTF-8 (the parser would never return).
        {"%\xff", "yaml: line 1, column 2: invalid UTF-8 in a directive"},
        {"%a b\xc3", "yaml: line 1, column 5: invalid UTF-8 in a directive"},
        {"a: b\n...\n%YA\x80ML 1.2\n", "yaml: line 3, column 4: invalid UTF-8 in a directive"},
        // Elsewhere libfyaml gave uninitialised bytes ("|\xe7<") or lost values.
        {"name: |\xe7<\n", "yaml: line 1, column 8: invalid UTF-8"},
        {"name: \xe7<<\n", "yaml: line 1, column 7: invalid UTF-8"},
        {"a: 1\nb: |2-\xe7\n  ab\n", "yaml: line 2, column 7: invalid UTF-8"},
        {"a: 'x\xc3'\n", "yaml: line 1, column 6: invalid UTF-8"},
        {"# caf\xe9\na: 1\n", "yaml: line 1, column 6: invalid UTF-8"},
        {"a: >\x02"
         "b\n",
         "yaml: line 1, column 5: control character 0x02 is not allowed"},
        {"a: 1\nb: |\x01\n", "yaml: line 2, column 5: control character 0x01 is not allowed"},
    };
    // The parser's own diagnostics become the error, never output.
    std::string err = StderrOf([&] {
        // The whole loop runs under capture, so any diagnostic the parser prints is caught and
        // must be empty.
        for (const auto& c : cases)
            EXPECT_EQ(ReadAsJSON(c.yaml), std::string("ERROR: ") + c.message);
    });
    EXPECT_EQ(err, "");
}

TEST(ParseYAML, ReadsValidDocuments) {
    struct Case {
        const char* yaml;
        const char* json;
    };
    // A plain scalar continued on a more indented line folds into one space. A literal block keeps
    // its line breaks, while a folded one joins lines, a blank line giving a break. An empty key
    // reads as null and is written as the JSON key "null". The broken "[" of a second document
    // does no harm, because only the first document is read.
    const Case cases[] = {
        {"a: [1, {b: c}, [d]]\n", R"({"a":[1,{"b":"c"},["d"]]})"},
        {R"({"json": [1, 2.5, true, null], "k": "v"})", R"({"json":[1,2.5,true,null],"k":"v"})"},
        {"key: value\n  continued\n", R"({"key":"value continued"})"},
        {"a: |\n  one\n  two\nb: >\n  folded\n  text\n\n  para\n",
         R"({"a":"one\ntwo\n","b":"folded text\npara\n"})"},
        {"a: 'it''s'\nb: \"tab\\there\"\n", R"({"a":"it's","b":"tab\there"})"},
        {"? a\n? b\n: c\n", R"({"a":null,"b":"c"})"},
        {": x\n", R"({"null":"x"})"},
        // Block collections after the ":" of an explicit entry, or below their properties.
        {"? a\n: b: c\n", R"({"a":{"b":"c"}})"},
        {"?\n: b: c\n", R"({"null":{"b":"c"}})"},
        {"? a\n: - b\n", R"({"a":["b"]})"},
        {"- : x\n", R"([{"null":"x"}])"},
        {"a: &x\n  b: c\nd: !!map\n  e: f\ng: *x\n",
         R"({"a":{"b":"c"},"d":{"e":"f"},"g":{"b":"c"}})"},
        {"&k key: *k\n", R"({"key":"key"})"},
        {"a: 1\r\nb: [2,\r\n  3]\r\n", R"({"a":1,"b":[2,3]})"},
        {"\xEF\xBB\xBF"
         "a: 1 # comment\n",
         R"({"a":1})"},
        {"%YAML 1.2\n---\na: !!int \"0x10\"\n...\n", R"({"a":16})"},
        {"a: 1\n---\n[\n", R"({"a":1})"},  // first document only
        // Escaped quotes side by side, on one line and folded over several, as a key, in a
        // flow sequence, around multi-byte text and after a byte-order mark.
        {"a: 'x''''y'\nb: '''''#'\nc: ''''''\n", R"({"a":"x''y","b":"''#","c":"''"})"},
        {"a: 'one  \n\n\n   two '''''' \t\n three'\n", R"({"a":"one\n\ntwo ''' three"})"},
        {"a: 'x\r\n  y''''z'\n", R"({"a":"x y''z"})"},
        {"'k''''k': ['\xC3\xA9''''\xC3\xBC', 'p''q']\n",
         "{\"k''k\":[\"\xC3\xA9''\xC3\xBC\",\"p'q\"]}"},
        {"\xEF\xBB\xBF"
         "'''''': 1\n",
         R"({"''":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadAsJSON(c.yaml), c.json) << c.yaml;
}

TEST(ParseYAML, MergeKeys) {
    struct Case {
        const char* yaml;
        const char* merged;  // the value of "m", or the failure
    };
    const Case cases[] = {
        // Explicit keys win wherever they stand.
        {"b: &b {x: 1, y: 2}\nm:\n  <<: *b\n  y: 3\n", R"({"x":1,"y":3})"},
        {"b: &b {x: 1, y: 2}\nm:\n  y: 3\n  <<: *b\n", R"({"x":1,"y":3})"},
        // In a list the earlier mapping wins.
        {"a: &a {x: 1}\nb: &b {x: 2, z: 2}\nm:\n  <<: [*a, *b]\n", R"({"x":1,"z":2})"},
        {"m: {<<: {x: 1}, y: 2}\n", R"({"x":1,"y":2})"},
        {"a: &a {x: 1, y: 1}\nb: &b {<<: *a, y: 2}\nm: {<<: *b, z: 3}\n", R"({"x":1,"y":2,"z":3})"},
        {"a: &a {x: 1}\nm:\n  !!merge <<: *a\n", R"({"x":1})"},
        // A quoted "<<" is an ordinary key.
        {"m: {\"<<\": {x: 1}}\n", R"({"\u003c\u003c":{"x":1}})"},
        {"m:\n  <<: 5\n",
         "ERROR: yaml: line 2, column 7: map merge requires a mapping or a list of mappings"},
        {"a: &a {x: 1}\nm:\n  <<: [*a, 3]\n",
         "ERROR: yaml: line 3, column 7: map merge requires a mapping or a list of mappings"},
        {"a: &a {x: 1}\nm: {<<: *a, <<: *a}\n",
         R"(ERROR: yaml: line 2, column 13: mapping key "<<" already defined at line 2)"},
        {"m: {<<: *nowhere}\n", R"(ERROR: yaml: line 1, column 9: unknown anchor "nowhere")"},
    };
    for (const auto& c : cases) {
        auto n = ParseYAML(c.yaml);
        // The result is the error text, the JSON of m, or "no m" when the document parses without
        // it.
        std::string got = !n                        ? "ERROR: " + errors::Text(n.error())
                          : n->find("m") != nullptr ? *WriteJSON(*n->find("m"))
                                                    : "no m";
        EXPECT_EQ(got, c.merged) << c.yaml;
    }

    // Records read merged keys as their own.
    auto s =
        FromYAML<Spec>("defaults: &d\n  path: /health\n  port: 80\ncheck:\n  <<: *d\n  port: 81\n");
    ASSERT_TRUE(s) << errors::Text(s.error());
    ASSERT_TRUE(s->Check);
    EXPECT_EQ(s->Check->Path, "/health");
    EXPECT_EQ(s->Check->Port, 81);
}

TEST(ParseYAML, AmplificationsAreRefused) {
    // The parser reads a flow collection whole before it reports it: the depth limit acts on
    // what it reads ahead.
    const std::string deep(10 << 20, '[');
    for (const std::string& text : {deep, "a: " + std::string(1 << 20, '{'), [] {
                                        std::string t;
                                        for (int i = 0; i < 20000; ++i) t += "[\"]\", ";
                                        return t;
                                    }()}) {
        auto n = ParseYAML(text);
        ASSERT_FALSE(n);
        EXPECT_THAT(errors::Text(n.error()),
                    ::testing::EndsWith("exceeds the maximum nesting depth of 256"));
    }
    // With 20000 "[" the depth check fires at the 257th bracket, so the error's column is 257. The
    // first 33 characters cover the prefix up to that position.
    EXPECT_EQ(ReadAsJSON(deep.substr(0, 20000)).substr(0, 33), "ERROR: yaml: line 1, column 257: ");

    // A long, shallow flow collection is read, brackets in its quoted texts and comments aside.
    std::string wide = "[";
    // Each line adds one single-quoted and one double-quoted text of brackets, plus a comment of
    // brackets that ends at the newline, so 3000 lines give 6000 items.
    for (int i = 0; i < 3000; ++i) wide += "'[[[', \"{{{\", # [[[\n";
    wide += "]";
    auto w = ParseYAML(wide);
    ASSERT_TRUE(w) << errors::Text(w.error());
    EXPECT_EQ(w->items.size(), 6000u);
    // So is a long block scalar with brackets that do not close, and what follows it.
    std::string script = "- run: |\n";
    // Each script line opens brackets it never closes. They sit inside a literal block scalar and
    // so count toward no depth.
    for (int i = 0; i < 1000; ++i)
        script += "    echo \"[$(date)] it's [" + std::to_string(i) + "\n";
    script += "- [[ok]]\n";
    auto sc = ParseYAML(script);
    ASSERT_TRUE(sc) << errors::Text(sc.error());
    // After the block scalar, the second item still parses as nested sequences.
    EXPECT_EQ(*WriteJSON(sc->items.at(1)), R"([["ok"]])");

    // Merged keys count against the expansion budget like aliases do.
    std::string bomb = "m0: &m0 {a: 0, b: 1, c: 2, d: 3}\n";
    for (int level = 1; level < 8; ++level) {
        // "{{" in the format string is a literal brace. Each level merges four copies of the level
        // before and adds eight keys aliasing it, so the expanded size multiplies at every level.
        // The error must come from the same budget that aliases use.
        bomb += fmt::format("m{0}: &m{0} {{<<: [*m{1}, *m{1}, *m{1}, *m{1}]", level, level - 1);
        for (int i = 0; i < 8; ++i) bomb += fmt::format(", k{}: *m{}", i, level - 1);
        bomb += "}\n";
    }
    auto b = ParseYAML(bomb);
    ASSERT_FALSE(b);
    EXPECT_THAT(errors::Text(b.error()),
                ::testing::HasSubstr("document too large after expanding aliases"));
}

// Strings built from pieces that matter to the choice of style: line breaks, blanks, tabs,
// carriage returns, leading and trailing runs of each, the breaks of Unicode, a byte-order mark
// and texts that read as other types. Seeded, so every run writes the same strings.
std::vector<std::string> GeneratedStrings() {
    // std::string(1, '\0') holds one NUL byte, which a "\0" literal turned into a std::string
    // would not.
    static const std::vector<std::string> atoms = {"a",
                                                   "b c",
                                                   " ",
                                                   "  ",
                                                   "\t",
                                                   "\n",
                                                   "\n\n",
                                                   "\r",
                                                   "\r\n",
                                                   "\xe2\x80\xa8",
                                                   "\xe2\x80\xa9",
                                                   "\xc2\x85",
                                                   "\xef\xbb\xbf",
                                                   "true",
                                                   "null",
                                                   "~",
                                                   "0x1F",
                                                   "1e3",
                                                   ".inf",
                                                   "- a",
                                                   "a: b",
                                                   "#x",
                                                   " #x",
                                                   "'",
                                                   "\"",
                                                   "-",
                                                   "?",
                                                   ":",
                                                   "|",
                                                   ">",
                                                   "%",
                                                   "@",
                                                   "&a",
                                                   "*a",
                                                   "!t",
                                                   "[",
                                                   "{",
                                                   "---",
                                                   "...",
                                                   "._",
                                                   "0b_",
                                                   "0x_",
                                                   "1_000",
                                                   "12:30",
                                                   "2024-01-02",
                                                   "yes",
                                                   "=",
                                                   "<<",
                                                   "\\",
                                                   "\xc3\xa9",
                                                   "\xe6\x97\xa5",
                                                   "\xf0\x9f\x98\x80",
                                                   "\x7f",
                                                   "\x1b",
                                                   std::string(1, '\0'),
                                                   "\xe2\x80\x8b",
                                                   "\xcc\x81"};
    // Runs are the blanks and breaks repeated at the ends of strings.
    static const std::vector<std::string> runs = {" ", "\n", "\t", "\r", "\r\n", "\xe2\x80\xa8"};
    // Fixed cases that start with a break followed by indentation, a tab, or characters that begin
    // syntax.
    std::vector<std::string> v = {"\n a",      "\n a\nb", "\n\n  b",  "\n y\n", " a\n",
                                  "\n  a\n\n", "\n\ta",   "\n\n\n x", "\n -",   "\n #"};
    // Keys past the length of an implicit key, plain, quoted and escaped.
    for (std::string long_key : {std::string(1100, 'k'), "- " + std::string(1020, 'x'),
                                 std::string(400, '\t'), std::string(1000, 'y')}) {
        v.push_back(long_key);
    }
    // std::mt19937 is fully specified by the standard, and only % is applied to its outputs, so
    // this seed gives the same strings on every platform.
    std::mt19937 rng(20240917);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // A string is lead runs, then core atoms each maybe followed by a run, then trail runs.
        // For example, lead 2, core 1, trail 0 gives two runs, each the shared lead_run unless a
        // one-in-three draw picks anew, then one atom and maybe one run. All three counts can be
        // zero, giving the empty string.
        size_t lead = rng() % 4, core = rng() % 5, trail = rng() % 4;
        std::string lead_run = pick(runs), trail_run = pick(runs);
        for (size_t j = 0; j < lead; ++j) s += rng() % 3 == 0 ? pick(runs) : lead_run;
        for (size_t j = 0; j < core; ++j) {
            s += pick(atoms);
            if (rng() % 2 == 0) s += pick(runs);
        }
        for (size_t j = 0; j < trail; ++j) s += rng() % 3 == 0 ? pick(runs) : trail_run;
        v.push_back(s);
    }
    // 10 fixed, 4 long and 3000 random strings, 3014 in all.
    return v;
}

// Each generated string at every place a string can stand: the whole document, a mapping value,
// a sequence item, nested in both, and a mapping key.
TEST(WriteYAML, GeneratedStringsReadBackByteForByte) {
    for (const std::string& s : GeneratedStrings()) {
        Node seq_map = Node::Object(false);
        seq_map.add("v", Node::String(s));
        Node deep = Node::Object(false);
        deep.add("m", Node::Object(false));
        // The inner object is reached through members.back() to set its v.
        deep.members.back().second.add("v", Node::String(s));
        Node keyed = Node::Object(false);
        keyed.add(s, Node::String("x"));
        struct Place {
            const char* name;
            Node doc;
            std::function<const Node*(const Node&)> get;
        };
        // Each place pairs a document with a way to find the string in what is read back. The
        // finders return nullptr when the shape differs, so the test reports the case instead of
        // reading out of range.
        std::vector<Place> places = {
            {"document", Node::String(s), [](const Node& n) { return &n; }},
            {"value", seq_map, [](const Node& n) { return n.find("v"); }},
            {"item", Node::Array({Node::String(s)}),
             [](const Node& n) { return n.items.empty() ? nullptr : &n.items[0]; }},
            {"nested item", Node::Array({Node::Array({Node::String(s)})}),
             [](const Node& n) {
                 return n.items.empty() || n.items[0].items.empty() ? nullptr
                                                                    : &n.items[0].items[0];
             }},
            {"value in item", Node::Array({seq_map}),
             [](const Node& n) { return n.items.empty() ? nullptr : n.items[0].find("v"); }},
            {"nested value", deep,
             [](const Node& n) {
                 const Node* m = n.find("m");
                 return m ? m->find("v") : nullptr;
             }},
        };
        for (const Place& p : places) {
            std::string yaml = Y(p.doc);
            auto back = ParseYAML(yaml);
            ASSERT_TRUE(back) << p.name << " " << ::testing::PrintToString(s) << "\n"
                              << yaml << errors::Text(back.error());
            const Node* got = p.get(*back);
            ASSERT_NE(got, nullptr) << p.name << "\n" << yaml;
            EXPECT_EQ(got->kind, Node::Kind::String) << p.name << "\n" << yaml;
            EXPECT_EQ(got->s, s) << p.name << "\n" << yaml;
        }
        // The string as a key is checked apart from the places, since the map holds a single
        // member.
        std::string yaml = Y(keyed);
        auto back = ParseYAML(yaml);
        ASSERT_TRUE(back) << "key " << ::testing::PrintToString(s) << "\n"
                          << yaml << errors::Text(back.error());
        ASSERT_EQ(back->members.size(), 1u) << yaml;
        EXPECT_EQ(back->members[0].first, s) << "key\n" << yaml;
    }
}

// `texts` in one document, as items, values and keys, read back as the same texts by our reader
// and by the independent readers of YAML 1.1 and 1.2.
void ExpectEveryReaderReadsBack(const std::vector<std::string>& texts) {
    // Each text gets its own mapping: it is the value of v and, under m, a key whose value is a
    // one-item list of the same text.
    Node doc = Node::Array();
    for (const std::string& s : texts) {
        Node m = Node::Object(false);
        m.add("v", Node::String(s));
        m.add("m", Node::Object(false));
        m.members.back().second.add(s, Node::Array({Node::String(s)}));
        doc.items.push_back(m);
    }
    // The same check runs on our reader's result and on each independent reader's result.
    auto check = [&](const Node& back) {
        ASSERT_EQ(back.items.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string& s = texts[i];
            const Node* v = back.items[i].find("v");
            const Node* m = back.items[i].find("m");
            ASSERT_TRUE(v && m && m->members.size() == 1) << ::testing::PrintToString(s);
            EXPECT_EQ(v->kind, Node::Kind::String) << ::testing::PrintToString(s);
            EXPECT_EQ(v->s, s);
            EXPECT_EQ(m->members[0].first, s);
            ASSERT_EQ(m->members[0].second.items.size(), 1u) << ::testing::PrintToString(s);
            EXPECT_EQ(m->members[0].second.items[0].kind, Node::Kind::String)
                << ::testing::PrintToString(s);
            EXPECT_EQ(m->members[0].second.items[0].s, s);
        }
    };
    std::string yaml = Y(doc);
    auto ours = ParseYAML(yaml);
    ASSERT_TRUE(ours) << errors::Text(ours.error());
    {
        SCOPED_TRACE("our reader");
        check(*ours);
    }
    ForEachIndependentReader(yaml, check);
}

TEST(WriteYAML, GeneratedStringsReadBackInAnIndependentReader) {
    ExpectEveryReaderReadsBack(GeneratedStrings());
}

// Every text of up to four of the characters that numbers are written with in some schema,
// such as "0o_", "+._" and "-__", which readers take for numbers without digits and fail on.
TEST(WriteYAML, TextsOfNumberCharactersReadBackInAnIndependentReader) {
    // Ten characters and lengths 1 to 4 give 10 + 100 + 1000 + 10000 = 11110 texts; each round
    // extends every text of the last length by every character.
    const std::string alphabet = "+-._0oxbeE";
    std::vector<std::string> texts;
    std::vector<std::string> shorter = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& t : shorter) {
            for (char c : alphabet) longer.push_back(t + c);
        }
        texts.insert(texts.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    ExpectEveryReaderReadsBack(texts);
}

TEST(YAML, StringsRoundTripThroughRecords) {
    // Each tricky string goes through a record as the Name and as a label's key and value. Here
    // the empty string is a map key as well, unlike in the quoting test.
    for (const std::string& s : TrickyStrings()) {
        Spec in;
        in.Name = s;
        in.Labels[s] = s;
        auto yaml = ToYAML(in);
        ASSERT_TRUE(yaml);
        auto out = FromYAML<Spec>(*yaml);
        ASSERT_TRUE(out) << s << "\n" << *yaml << errors::Text(out.error());
        EXPECT_EQ(out->Name, s) << *yaml;
        EXPECT_EQ(out->Labels, in.Labels) << *yaml;
    }
}

}  // namespace
}  // namespace test_yaml
}  // namespace zelkora::codec
