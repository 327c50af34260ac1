#include "shared/printer/display.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/timefmt/time.hpp"
#include "shared/printer/printer.hpp"
#include "shared/printer/testutil_test.hpp"

namespace zelkora::printer {
struct Phase : codec::StringValue {
    using StringValue::StringValue;
};
struct Owner {
    std::string Name;
};
struct Deployment {
    std::string Name;
    Phase State;
    int64_t Replicas = 0;
    timefmt::Time Created;
    std::optional<std::string> Note;
    std::shared_ptr<Owner> By;
    codec::Box<Owner> Deputy;
    std::vector<std::string> Tags;
    std::map<std::string, std::string> Labels;
    codec::Node Extra;
    codec::RawJSON Config;
};
}  // namespace zelkora::printer

template <>
struct zelkora::codec::Record<zelkora::printer::Owner> {
    static constexpr auto fields = std::tuple{
        codec::field("Name", &zelkora::printer::Owner::Name).json("name"),
    };
};

template <>
struct zelkora::codec::Record<zelkora::printer::Deployment> {
    using D = zelkora::printer::Deployment;
    static constexpr auto fields = std::tuple{
        codec::field("Name", &D::Name).json("name"),
        codec::field("State", &D::State).json("state"),
        codec::field("Replicas", &D::Replicas).json("replicas"),
        codec::field("Created", &D::Created).json("created"),
        codec::field("Note", &D::Note).json("note"),
        codec::field("By", &D::By).json("by"),
        codec::field("Deputy", &D::Deputy).json("deputy"),
        codec::field("Tags", &D::Tags).json("tags"),
        codec::field("Labels", &D::Labels).json("labels"),
        codec::field("Extra", &D::Extra).json("extra"),
        codec::field("Config", &D::Config).json("config"),
    };
};

namespace zelkora::printer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedColor;

// The name that retitles the terminal, clears the screen and moves the cursor home.
const std::string kEvil = "evil\x1b]0;title\a\x1b[2J\x1b[Hname";
const std::string kEvilShown = "evil\\x1b]0;title\\x07\\x1b[2J\\x1b[Hname";

TEST(EscapeControls, ShowsEveryControlButTabAndLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain name-1_2.3", "plain name-1_2.3"},
        {"tab\tline\nreturn\r\n", "tab\tline\nreturn\r\n"},
        // A carriage return writes over the line unless a line feed follows it.
        {"unhealthy\rStatus = healthy", "unhealthy\\rStatus = healthy"},
        {"end\r", "end\\r"},
        {"\r\r\n", "\\r\r\n"},
        {"gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x9a\x80",
         "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x9a\x80"},
        {kEvil, kEvilShown},
        {"red\x1b[31m", "red\\x1b[31m"},
        {"\x1b[8mhidden", "\\x1b[8mhidden"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"\b\v\f\x1f\x7f", "\\x08\\x0b\\x0c\\x1f\\x7f"},
        // C1 controls as characters, and as lone bytes outside any UTF-8 sequence.
        {"csi\xc2\x9b"
         "2J nel\xc2\x85",
         "csi\\u009b2J nel\\u0085"},
        {"\x9b"
         "2J",
         "\\x9b2J"},
        // Other bytes that are not UTF-8 show their values too: what is shown stays UTF-8.
        {"\xff\xa0\xc2", "\\xff\\xa0\\xc2"},
        // U+00A0 follows the C1 range.
        {"nb\xc2\xa0sp", "nb\xc2\xa0sp"},
        // A backslash text is no escape of ours and stays as it is.
        {"C:\\x1b", "C:\\x1b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(EscapeControls(in), want) << in;
}

// Every argument of a line that is not a number or a Styled text shows its controls escaped.
TEST(Line, EscapesEveryTextArgument) {
    const std::string evil = kEvil;
    const std::string_view view = "v\x9b";
    const std::vector<std::string> names = {"a\x1b", "b"};
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {Line("Node {} ({})", evil, "c\ronnected"), "Node " + kEvilShown + " (c\\ronnected)"},
        {Line("{}|{}", view, 'x'), "v\\x9b|x"},
        {Line("{:>6.2f}% {} {}", 3.14159, 42, true), "  3.14% 42 true"},
        {Line("{:<4}|", "\a"), "\\x07|"},
        {Line("{}", fmt::join(names, ", ")), "a\\x1b, b"},
        {Line("[{}] {}", Styled{"\x1b[32mok\x1b[0m"}, "\x1b[31m"), "[\x1b[32mok\x1b[0m] \\x1b[31m"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Pairs escape their key and value when they are made; a Styled one is taken as it is.
TEST(KVPair, EscapesTextsButNotStyledOnes) {
    struct Case {
        KVPair pair;
        std::string key, value;
    };
    const Case cases[] = {
        {{"Name", kEvil}, "Name", kEvilShown},
        {{std::string("k\x1b"), std::string_view("v\r")}, "k\\x1b", "v\\r"},
        {{"State", Styled{"\x1b[32mrunning\x1b[0m"}}, "State", "\x1b[32mrunning\x1b[0m"},
        {{Styled{"\x1b[31mError\x1b[0m"}, "\x9b"}, "\x1b[31mError\x1b[0m", "\\x9b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pair.Key, c.key);
        EXPECT_EQ(c.pair.Value, c.value);
    }
}

// The styler styles the text it is given with its controls escaped, except for a CSV rendering.
TEST(Styler, EscapesTheTextItStyles) {
    ScopedColor color(true);
    const Styler on(false, false);
    const Styler off(true, true);
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {on.Bold("\x1b[2J"), "\x1b[1m\\x1b[2J\x1b[0m"},
        {on.Status("running"), "\x1b[32mrunning\x1b[0m"},
        {on.Status("odd\x07"), "odd\\x07"},
        {on.FormatID("e-\x1b]0;titled"), "e-\\x1b]0;titl"},
        {off.Warning("a\rb"), "a\\rb"},
        {off.FormatID("\xc2\x9bx"), "\\u009bx"},
        {off.ExactTexts().Status("run\x1b[31m"), "run\x1b[31m"},
        {on.ExactTexts().Muted("\a"), "\x1b[90m\a\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

Deployment hostile() {
    Deployment d;
    d.Name = kEvil;
    d.State = "run\x1b[31m";
    d.Replicas = 3;
    d.Created = *timefmt::ParseRFC3339("2025-03-03T12:00:00.5+05:30");
    d.Note = "\x1b[8m";
    d.By = std::make_shared<Owner>(Owner{"\x07ops"});
    d.Deputy = Owner{"\x1b[2Jdev"};
    d.Tags = {"a\x1b", "b"};
    d.Labels = {{"k\x1b", "v\xc2\x9b"}};
    d.Extra = codec::Node::Object();
    d.Extra.add("key\x1b",
                codec::Node::Array({codec::Node::String("\x1b[2J"), codec::Node::Int(7)}));
    d.Config.bytes = R"({"a":"\u001b"})";
    return d;
}

TEST(ForDisplay, EscapesEveryTextOfACopy) {
    const Deployment original = hostile();
    Deployment shown = ForDisplay(original);

    EXPECT_EQ(shown.Name, kEvilShown);
    EXPECT_EQ(shown.State.value, "run\\x1b[31m");
    EXPECT_EQ(shown.Replicas, 3);
    EXPECT_EQ(shown.Created, original.Created);
    EXPECT_EQ(shown.Note, "\\x1b[8m");
    ASSERT_NE(shown.By, nullptr);
    EXPECT_EQ(shown.By->Name, "\\x07ops");
    ASSERT_TRUE(shown.Deputy);
    EXPECT_EQ(shown.Deputy->Name, "\\x1b[2Jdev");
    EXPECT_EQ(shown.Tags, (std::vector<std::string>{"a\\x1b", "b"}));
    EXPECT_EQ(shown.Labels, (std::map<std::string, std::string>{{"k\\x1b", "v\\u009b"}}));
    ASSERT_EQ(shown.Extra.members.size(), 1u);
    EXPECT_EQ(shown.Extra.members[0].first, "key\\x1b");
    EXPECT_EQ(shown.Extra.members[0].second.items[0].s, "\\x1b[2J");
    EXPECT_EQ(shown.Config.bytes, original.Config.bytes);

    // The record shown exactly elsewhere (JSON, YAML, CSV) is untouched, shared parts too.
    EXPECT_EQ(original.Name, kEvil);
    EXPECT_EQ(original.By->Name, "\x07ops");
    EXPECT_EQ(original.Labels.begin()->first, "k\x1b");
}

// The table shows a record as it is only when no text of it needs an escape: a control in any
// one place reachable by the escaping makes it take the displayed copy.
TEST(ForDisplay, PlainOnlyWithoutControlsAnywhere) {
    Deployment clean;
    clean.Name = "web-1";
    clean.Note = "gr\xc3\xbc\xc3\x9f";  // not ASCII: taken as needing the copy to be safe
    EXPECT_FALSE(detail::PlainTexts(clean));
    clean.Note = "tab\tline\r\n";
    clean.By = std::make_shared<Owner>(Owner{"ops"});
    clean.Deputy = Owner{"dev"};
    clean.Tags = {"a", "b"};
    clean.Labels = {{"k", "v"}};
    clean.Extra = codec::Node::Object();
    clean.Extra.add("key", codec::Node::Array({codec::Node::String("x")}));
    clean.Config.bytes = R"({"a":"\u001b"})";  // raw JSON is never escaped
    EXPECT_TRUE(detail::PlainTexts(clean));

    const std::function<void(Deployment&)> spoil[] = {
        [](Deployment& d) { d.Name = "\x1b"; },
        [](Deployment& d) { d.State = "\x7f"; },
        [](Deployment& d) { d.Note = "\a"; },
        [](Deployment& d) { d.By->Name = "\x1b"; },
        [](Deployment& d) { d.Deputy->Name = "\x1b"; },
        [](Deployment& d) { d.Tags[1] = "\x9b"; },
        [](Deployment& d) {
            d.Labels = {{"k\x1b", "v"}};
        },
        [](Deployment& d) {
            d.Labels = {{"k", "\x1b"}};
        },
        [](Deployment& d) { d.Extra.members[0].first = "\x1b"; },
        [](Deployment& d) { d.Extra.members[0].second.items[0].s = "\x1b"; },
    };
    for (size_t i = 0; i < std::size(spoil); ++i) {
        Deployment d = clean;
        d.By = std::make_shared<Owner>(*clean.By);
        spoil[i](d);
        EXPECT_FALSE(detail::PlainTexts(d)) << "case " << i;
    }
}

std::vector<TableColumn<Deployment>> deploymentColumns() {
    return {
        {"Name", [](const Deployment& d, const Styler&) { return d.Name; }},
        {"State", [](const Deployment& d, const Styler& s) { return s.Status(d.State.value); }},
        {"Note",
         [](const Deployment& d, const Styler& s) { return s.Warning(d.Note.value_or("")); }},
    };
}

// Only the sequences of our own styling reach the terminal: the orchestrator's texts are
// escaped before the columns style them, so a colour of theirs cannot bleed into the next cell.
TEST(ForDisplay, TableCellsShowAnswerControlsEscapedAndKeepOurStyling) {
    ScopedColor color(true);
    Deployment d = hostile();
    Deployment running = d;
    running.State = "running";
    outstream::StringWriter out;
    auto p = NewFromOptions<Deployment>(out, {.Wide = true});
    p.WithNoStyle(false).WithColumns(deploymentColumns());
    ASSERT_EQ(p.PrintItems({d, running}), nullptr);

    const std::string text = out.str();
    EXPECT_THAT(text, HasSubstr("| " + kEvilShown + " | run\\x1b[31m |"));
    EXPECT_THAT(text, HasSubstr("\x1b[33m\\x1b[8m\x1b[0m"));
    EXPECT_THAT(text, HasSubstr("\x1b[32mrunning\x1b[0m"));
    // Every escape character left is the start of one of our own colour sequences.
    for (std::size_t at = text.find('\x1b'); at != std::string::npos;
         at = text.find('\x1b', at + 1)) {
        std::string_view rest = std::string_view(text).substr(at);
        EXPECT_TRUE(rest.starts_with("\x1b[0m") || rest.starts_with("\x1b[32m") ||
                    rest.starts_with("\x1b[33m"))
            << at;
    }
    for (char c : text) EXPECT_FALSE(c == '\a' || c == '\x9b') << text;
}

TEST(ForDisplay, MachineFormatsKeepTheTextsExact) {
    const Deployment d = hostile();
    for (const char* format : {"json", "yaml"}) {
        outstream::StringWriter out;
        auto p = NewFromOptions<Deployment>(out, {.Format = format});
        ASSERT_EQ(p.PrintOne(d), nullptr) << format;
        auto back = std::string(format) == "json" ? codec::FromJSON<Deployment>(out.str())
                                                  : codec::FromYAML<Deployment>(out.str());
        ASSERT_TRUE(back.has_value()) << format << ": " << out.str();
        EXPECT_EQ(back->Name, d.Name) << format;
        EXPECT_EQ(back->State, d.State) << format;
        EXPECT_EQ(back->Note, d.Note) << format;
        EXPECT_EQ(back->Labels, d.Labels) << format;
        EXPECT_EQ(back->By->Name, d.By->Name) << format;
    }

    outstream::StringWriter out;
    auto p = NewFromOptions<Deployment>(out, {.Format = "csv", .NoHeader = true});
    p.WithColumns(deploymentColumns());
    ASSERT_EQ(p.PrintItems({d}), nullptr);
    EXPECT_EQ(out.str(), kEvil + ",run\x1b[31m,\x1b[8m\n");
}

}  // namespace
}  // namespace zelkora::printer
