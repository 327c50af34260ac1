// JSON and YAML output, read back by independent readers (Python's json and PyYAML).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared/printer/printer.hpp"

namespace zelkora::printer {
// A record with texts, a number, a list and a map: enough to check key naming, key order, escaping
// and omission in both formats.
struct Sample {
    std::string ID;
    std::string Name;
    int64_t Count = 0;
    std::vector<std::string> Tags;
    std::map<std::string, std::string> Labels;
    std::string ComponentName;
};
}  // namespace zelkora::printer

template <>
struct zelkora::codec::Record<zelkora::printer::Sample> {
    using S = zelkora::printer::Sample;
    static constexpr auto fields = std::tuple{
        codec::field("ID", &S::ID).json("id"),
        codec::field("Name", &S::Name).json("name").yaml("name"),
        codec::field("Count", &S::Count).json("count"),
        codec::field("Tags", &S::Tags)
            .json("tags", codec::OmitEmpty)
            .yaml_omit_rule(codec::OmitEmpty),
        codec::field("Labels", &S::Labels).json("labels"),
        codec::field("ComponentName", &S::ComponentName).json("component_name"),
    };
};

namespace zelkora::printer {
namespace {

using ::testing::HasSubstr;

// The first sample has characters JSON escapes (<, >, &), non-ASCII text, and a map whose keys
// order differently as text ("k10" first) than naturally ("k9" first). Every field of the second
// sample is empty or zero.
const std::vector<Sample> kSamples = {
    {"j-1", "a <b> & c", 3, {"x", "y"}, {{"k9", "1"}, {"k10", "true"}}, "\xe6\x97\xa5\xe6\x9c\xac"},
    {"j-2", "second", 0, {}, {}, ""},
};

// Reads `text` with Python's reader for `format` and prints it back as compact JSON with keys
// in the order the reader saw them.
std::string readBack(const std::string& text, const char* format) {
    // The process id and the format are in the file name, so parallel test processes and the two
    // formats never share a file.
    auto path = std::filesystem::temp_directory_path() /
                ("printer_" + std::to_string(::getpid()) + "_" + format + ".txt");
    std::ofstream(path) << text;
    // Python prints compact separators with ensure_ascii off, so its output can be compared byte
    // for byte with the expected strings, non-ASCII text included.
    std::string cmd = std::string("/usr/bin/python3 -c '") +
                      "import json, sys, yaml\n"
                      "src = open(sys.argv[1], encoding=\"utf-8\").read()\n"
                      "data = json.loads(src) if sys.argv[2] == \"json\" else yaml.safe_load(src)\n"
                      "print(json.dumps(data, separators=(\",\", \":\"), ensure_ascii=False))\n"
                      "' " +
                      path.string() + " " + format;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // A nonzero exit status, from a parse failure or from python or PyYAML being unavailable,
        // fails the test and shows the text that could not be read.
        EXPECT_EQ(::pclose(p), 0) << "python could not read:\n" << text;
    }
    std::filesystem::remove(path);
    return out;
}

// Prints the first sample alone when `one` is set, otherwise the whole list, and returns
// everything written.
std::string print(const Options& opts, bool one) {
    outstream::StringWriter out;
    auto p = NewFromOptions<Sample>(out, opts);
    EXPECT_EQ(one ? p.PrintOne(kSamples[0]) : p.PrintItems(kSamples), nullptr);
    return out.str();
}

TEST(JSONOutput, ReadsBackWithDeclaredKeysAndSortedMaps) {
    const std::string first = R"({"id":"j-1","name":"a <b> & c","count":3,"tags":["x","y"],)"
                              R"("labels":{"k10":"true","k9":"1"},"component_name":"日本"})";
    const std::string second =
        R"({"id":"j-2","name":"second","count":0,"labels":{},"component_name":""})";

    std::string compact = print({.Format = "json"}, false);
    // Compact JSON is a single line: its only line break is the final one.
    EXPECT_EQ(compact.find('\n'), compact.size() - 1) << compact;
    EXPECT_THAT(compact, HasSubstr(R"(a \u003cb\u003e \u0026 c)"));
    EXPECT_EQ(readBack(compact, "json"), "[" + first + "," + second + "]\n");

    std::string pretty = print({.Format = "json", .Pretty = true}, false);
    EXPECT_THAT(pretty, HasSubstr("[\n  {\n    \"id\": \"j-1\",\n"));
    EXPECT_EQ(readBack(pretty, "json"), "[" + first + "," + second + "]\n");

    std::string one = print({.Format = "json", .Pretty = true}, true);
    EXPECT_THAT(one, HasSubstr("{\n  \"id\": \"j-1\",\n"));
    EXPECT_EQ(one.back(), '\n');
    EXPECT_EQ(readBack(one, "json"), first + "\n");
}

// Lists are encoded item by item; the bytes are those of encoding the whole list at once.
TEST(JSONOutput, ItemByItemListMatchesWholeListEncoding) {
    Sample nested = kSamples[0];
    nested.Name = "two\nlines\n  indented";  // line breaks inside strings are escaped
    nested.Labels = {{"z", "{\n}"}, {"a", ""}};
    // The lists cover empty, single, full and repeated nested items, each at both indents.
    const std::vector<std::vector<Sample>> lists = {{}, {kSamples[1]}, kSamples, {nested, nested}};
    for (const auto& items : lists) {
        for (int indent : {0, 2}) {
            auto whole = codec::ToJSON(items, indent);
            auto each = detail::ListJSON(items, indent);
            ASSERT_TRUE(whole && each);
            EXPECT_EQ(*each, *whole) << items.size() << " items, indent " << indent;
        }
    }
}

// A long listing reaches the writer in blocks as it is made; together they are the whole text.
TEST(DocumentOutput, LongListsWrittenInBlocks) {
    struct Recorder final : outstream::Writer {
        std::vector<std::size_t> sizes;
        std::string all;
        errors::Err write(std::string_view data) override {
            sizes.push_back(data.size());
            all += data;
            return nullptr;
        }
    };
    std::vector<Sample> items;
    // Alternating the two samples 4000 times gives a listing long enough to need several writes,
    // as asserted below.
    for (int i = 0; i < 4000; ++i) items.push_back(kSamples[i % 2]);
    const std::pair<Options, std::string> cases[] = {
        {{.Format = "json"}, *codec::ToJSON(items) + "\n"},
        {{.Format = "json", .Pretty = true}, *codec::ToJSON(items, 2) + "\n"},
        {{.Format = "yaml"}, *codec::WriteYAML(codec::Encode(items, codec::Format::YAML))},
    };
    for (const auto& [opts, whole] : cases) {
        Recorder out;
        auto p = NewFromOptions<Sample>(out, opts);
        ASSERT_EQ(p.PrintItems(items), nullptr);
        EXPECT_EQ(out.all, whole) << opts.Format;
        ASSERT_GT(out.sizes.size(), 1u) << opts.Format;
        // Every write but the last holds at least one block and exceeds it by less than 4096
        // bytes. That holds because flushing happens right after the item that crosses the limit.
        for (std::size_t i = 0; i + 1 < out.sizes.size(); ++i) {
            EXPECT_GE(out.sizes[i], detail::kOutputBlock);
            EXPECT_LT(out.sizes[i], detail::kOutputBlock + 4096);
        }
    }
}

TEST(YAMLOutput, ReadsBackWithYAMLKeysAndNaturalOrder) {
    const std::string first = R"({"id":"j-1","name":"a <b> & c","count":3,"tags":["x","y"],)"
                              R"("labels":{"k9":"1","k10":"true"},"componentname":"日本"})";
    std::string list = print({.Format = "yaml"}, false);
    std::string back = readBack(list, "yaml");
    // Only the first item is compared in full; for the second, just its opening key is checked.
    EXPECT_THAT(back, ::testing::StartsWith("[" + first + ",{\"id\":\"j-2\"")) << list;

    std::string one = print({.Format = "yaml"}, true);
    EXPECT_EQ(one.back(), '\n');
    // The label map sits under its key indented by four blanks, in natural order (k9 before k10),
    // unlike the JSON output.
    EXPECT_THAT(one, HasSubstr("\nlabels:\n    k9: ")) << one;
    EXPECT_EQ(readBack(one, "yaml"), first + "\n");
}

TEST(DocumentOutput, EmptyAndAbsentLists) {
    struct Case {
        const char* format;
        bool absent;
        std::string want;
    };
    // An absent list becomes null only in JSON; YAML writes [] for both an empty and an absent
    // list.
    const Case cases[] = {
        {"json", false, "[]\n"},
        {"json", true, "null\n"},
        {"yaml", false, "[]\n"},
        {"yaml", true, "[]\n"},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        auto p = NewFromOptions<Sample>(out, {.Format = c.format});
        Err err = c.absent ? p.PrintItems(std::optional<std::vector<Sample>>{})
                           : p.PrintItems(std::vector<Sample>{});
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(out.str(), c.want) << c.format << " absent=" << c.absent;
    }
}

TEST(DocumentOutput, PrintErrorAsJSONObject) {
    outstream::StringWriter out;
    auto p = NewFromOptions<Sample>(out, {.Format = "json", .Pretty = true});
    EXPECT_EQ(p.PrintError(errors::New("bad <input>")), nullptr);
    // The error object is written compact even though Pretty is set, because WriteError encodes it
    // without an indent.
    EXPECT_EQ(out.str(), "{\"error\":\"bad \\u003cinput\\u003e\"}\n");
    EXPECT_EQ(readBack(out.str(), "json"), "{\"error\":\"bad <input>\"}\n");
}

}  // namespace
}  // namespace zelkora::printer
