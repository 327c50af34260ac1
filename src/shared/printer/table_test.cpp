/*
 * Checks the printer's table and CSV output against exact expected text, then unit-tests the
 * layout layer: CleanCell, WrapCell, CSV quoting, alignment and multi-line cells. The render
 * helper builds a printer from options over a string writer with the workload columns and returns
 * what it wrote. The golden tests pin the process-wide colour switch with ScopedColor so that
 * styled runs give the same escape sequences each time.
 */
#include "shared/printer/table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/printer/printer.hpp"
#include "shared/printer/testutil_test.hpp"

namespace zelkora::printer {
// The item printed by the golden tests; four of the columns each read one field.
struct Workload {
    std::string id;
    std::string name;
    std::string state;
    std::string note;
};
}  // namespace zelkora::printer

// Describes Workload to the codec with a single field, id, named "ID".
template <>
struct zelkora::codec::Record<zelkora::printer::Workload> {
    static constexpr auto fields = std::tuple{
        codec::field("ID", &zelkora::printer::Workload::id),
    };
};

namespace zelkora::printer {
namespace {

using testing::ScopedColor;
using testing::ScopedEnv;

// The SGR sequences expected around statuses: green for running and red for failed, each closed by
// the reset.
const std::string kRed = "\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kReset = "\x1b[0m";

// Note's maxWidth of 10 is what wraps "hello world" into "hello worl" and "d". Secret is hidden,
// so "hidden" never shows up in any expected text, table or CSV.
std::vector<TableColumn<Workload>> workloadColumns() {
    return {
        {"ID", [](const Workload& w, const Styler& s) { return s.FormatID(w.id); }},
        {"Name", [](const Workload& w, const Styler&) { return w.name; }},
        {"State", [](const Workload& w, const Styler& s) { return s.Status(w.state); }},
        {"Note", [](const Workload& w, const Styler&) { return w.note; }, 0, 10},
        {"Secret", [](const Workload&, const Styler&) { return "hidden"; }, 0, 0,
         Alignment::Default, true},
    };
}

// A wide character, coloured cells and a cell that wraps.
const std::vector<Workload> kWorkloads = {
    {"j-0123456789abcdef", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "running", "short"},  // 日本語
    {"abc", "plain", "failed", "hello world"},
};

// When styled is false, WithNoStyle drops colour even while the switch is on. PrintItems must
// report no error, or the test fails.
std::string render(const Options& opts, bool styled,
                   const std::vector<Workload>& items = kWorkloads) {
    outstream::StringWriter out;
    auto p = NewFromOptions<Workload>(out, opts);
    p.WithNoStyle(!styled).WithColumns(workloadColumns());
    EXPECT_EQ(p.PrintItems(items), nullptr);
    return out.str();
}

// Column widths come from the widest cell plus one blank on each side. NAME is 6 because each of
// the three wide characters takes two columns, so its rule is 8 dashes. "failed" gets two extra
// blanks because "running" sets STATE to 7.
TEST(TableGolden, RuledStyleWhenStyled) {
    ScopedColor color(true);
    std::string want =
        "+------------+--------+---------+------------+\n"
        "| ID         | NAME   | STATE   | NOTE       |\n"
        "+------------+--------+---------+------------+\n"
        "| j-01234567 | \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e | " +
        kGreen + "running" + kReset +
        " | short      |\n"
        "| abc        | plain  | " +
        kRed + "failed" + kReset +
        "  | hello worl |\n"
        "|            |        |         | d          |\n"
        "+------------+--------+---------+------------+\n";
    EXPECT_EQ(render({}, true), want);
}

// A dumb terminal keeps the ruled layout but drops colour, even with FORCE_COLOR set. CI and
// NO_COLOR are unset so they cannot sway the result. The output goes to a pseudo terminal so the
// printer writes to a real tty.
TEST(TableGolden, DumbTerminalIsRuledWithoutColour) {
    ScopedColor restore(true);  // the switch is put back afterwards
    ScopedEnv term("TERM", "dumb");
    ScopedEnv force("FORCE_COLOR", "1");
    ScopedEnv ci("CI", std::nullopt);
    ScopedEnv noColor("NO_COLOR", std::nullopt);
    // Re-reads the environment set just above, so it has to come after the ScopedEnv lines.
    InitColorSwitch();
    testing::Pty pty;
    ASSERT_GE(pty.fd(), 0);
    outstream::FdWriter w(pty.fd(), "pty");
    auto p = NewFromOptions<Workload>(w, {.NoHeader = true});
    p.WithColumns(workloadColumns());
    ASSERT_EQ(p.PrintItems(kWorkloads), nullptr);
    std::string want =
        "+------------+--------+---------+------------+\n"
        "| j-01234567 | \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e | running | short      |\n"
        "| abc        | plain  | failed  | hello worl |\n"
        "|            |        |         | d          |\n"
        "+------------+--------+---------+------------+\n";
    // Drain hangs up and joins the reader, so every byte the printer wrote has arrived before the
    // comparison.
    EXPECT_EQ(pty.Drain(), want);
}

// Without style there are no rules, only "│" between columns with a blank on each side. Statuses
// come out uncoloured even though the switch is on.
TEST(TableGolden, LightStyleWhenUnstyled) {
    ScopedColor color(true);
    std::string want =
        " ID         \xe2\x94\x82 NAME   \xe2\x94\x82 STATE   \xe2\x94\x82 NOTE       \n"
        " j-01234567 \xe2\x94\x82 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x94\x82 running "
        "\xe2\x94\x82 short      \n"
        " abc        \xe2\x94\x82 plain  \xe2\x94\x82 failed  \xe2\x94\x82 hello worl \n"
        "            \xe2\x94\x82        \xe2\x94\x82         \xe2\x94\x82 d          \n";
    EXPECT_EQ(render({}, false), want);
}

// Wide shows the full ID and leaves Note unwrapped, so NOTE grows to 11 for "hello world".
TEST(TableGolden, WideKeepsIdentifiersAndIgnoresMaxWidth) {
    std::string want =
        " ID                 \xe2\x94\x82 NAME   \xe2\x94\x82 STATE   \xe2\x94\x82 NOTE        \n"
        " j-0123456789abcdef \xe2\x94\x82 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x94\x82 "
        "running \xe2\x94\x82 short       \n"
        " abc                \xe2\x94\x82 plain  \xe2\x94\x82 failed  \xe2\x94\x82 hello world \n";
    EXPECT_EQ(render({.Wide = true}, false), want);
}

// CSV keeps the header names as given rather than upper-case and carries colours when styled. Only
// the field with a comma and quotes, and the one with a line break, are quoted. The hidden column
// is left out.
TEST(CSVGolden, CarriesColoursAndQuotesAsNeeded) {
    ScopedColor color(true);
    std::vector<Workload> items = kWorkloads;
    items.push_back({"q", " lead, \"quoted\"", "paused", "two\nlines"});
    std::string want =
        "ID,Name,State,Note\n"
        "j-01234567,\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e," +
        kGreen + "running" + kReset +
        ",short\n"
        "abc,plain," +
        kRed + "failed" + kReset +
        ",hello world\n"
        "q,\" lead, \"\"quoted\"\"\",\x1b[33mpaused" +
        kReset + ",\"two\nlines\"\n";
    EXPECT_EQ(render({.Format = "csv"}, true, items), want);
    EXPECT_EQ(render({.Format = "csv", .NoHeader = true}, false, {kWorkloads[1]}),
              "abc,plain,failed,hello world\n");
}

// A field is quoted only for a comma, a quote or a line break, and inner quotes are doubled. Cells
// are cleaned first: the tab becomes four blanks, and CR LF becomes a line break, which then needs
// quotes.
TEST(CSV, FieldQuoting) {
    struct Case {
        std::string cell, want;
    };
    const Case cases[] = {
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" lead", " lead"},
        {"two\nlines", "\"two\nlines\""},
        {"tab\there", "tab    here"},
        {"crlf\r\nend", "\"crlf\nend\""},
        {"", ""},
    };
    std::vector<detail::ColumnLayout> cols{{"C"}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::RenderCSV(cols, {{c.cell}}, false), c.want) << c.cell;
    }
}

TEST(Wrap, RefillsWordsAndBreaksAtTheLimit) {
    ScopedColor color(true);
    Styler s(false, false);
    struct Case {
        const char* name;
        std::string cell;
        int limit;
        std::vector<std::string> want;
    };
    // In "a   b   cccccc" at limit 4, the 14 columns do not fit, so the words are refilled. "a b"
    // takes 3 columns and "cccccc" cannot join it, so it starts a new line and is broken at 4 into
    // "cccc" and "cc".
    const Case cases[] = {
        {"word broken at the limit", "hello world", 10, {"hello worl", "d"}},
        {"fitting cell unchanged", "hello   world", 13, {"hello   world"}},
        {"line filled exactly", "aaa bbb ccc ddd", 7, {"aaa bbb", "ccc ddd"}},
        {"long word", "abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
        {"blanks collapse when refilled", "a   b   cccccc", 4, {"a b", "cccc", "cc"}},
        {"each line refilled", "ab\ncdefgh", 4, {"ab", "cdef", "gh"}},
        {"wide characters",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5",
         5,
         {"\xe6\x97\xa5\xe6\x9c\xac", "\xe8\xaa\x9e\xe6\x97\xa5"}},
        {"colour closed and re-opened",
         s.Error("hello world"),
         10,
         {kRed + "hello worl" + kReset, kRed + "d" + kReset}},
        {"colour spans lines",
         s.Success("aaaa bbbb cccc"),
         4,
         {kGreen + "aaaa" + kReset, kGreen + "bbbb" + kReset, kGreen + "cccc" + kReset}},
        // A word of no width still begins its line: the blank after it stays.
        {"first word of no width", "\xe2\x80\x8b word xxx", 8, {"\xe2\x80\x8b word xx", "x"}},
        {"lone combining mark first", "\xcc\x81 ab cd", 4, {"\xcc\x81 ab", "cd"}},
        {"word of no width on a later line", "abcd \xe2\x80\x8b x", 4, {"abcd", "\xe2\x80\x8b x"}},
        {"bold and colour both re-opened",
         "\x1b[1m" + kRed + "hello world" + kReset,
         10,
         {"\x1b[1m" + kRed + "hello worl" + kReset, "\x1b[1m" + kRed + "d" + kReset}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::WrapCell(c.cell, c.limit), c.want) << c.name;
    }
}

// A lone CR goes back to the start of the line, and what follows overwrites it: "abcdef\rXY" gives
// "XYcdef", while a longer overwrite replaces all. Colour sequences take no columns, so "Z"
// replaces only the "x".
TEST(CleanCell, TabsAndCarriageReturns) {
    struct Case {
        std::string cell, want;
    };
    const Case cases[] = {
        {"a\tb", "a    b"},
        {"ab\r\ncd", "ab\ncd"},
        {"abcdef\rXY", "XYcdef"},
        {"ab\rcdef", "cdef"},
        {"one\rtwo\nthree", "two\nthree"},
        {"x\x1b[31mabc\x1b[0m\rZ", "Z\x1b[31mabc\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::CleanCell(c.cell), c.want) << c.cell;
}

// Width 7 plus the two outer blanks gives 9 characters. Center "ab" has 5 spare blanks and puts 3
// on the left and 2 on the right. Justify spreads the spare blanks between words and leaves a
// single word on the left. Auto right-aligns "42" and "-1.5e3" but not "4x".
TEST(Table, Alignments) {
    struct Case {
        Alignment align;
        std::string cell, want;
    };
    const Case cases[] = {
        {Alignment::Default, "ab", " ab      "},  {Alignment::Left, "ab", " ab      "},
        {Alignment::Right, "ab", "      ab "},    {Alignment::Center, "ab", "    ab   "},
        {Alignment::Justify, "a b", " a     b "}, {Alignment::Justify, "a b c", " a  b  c "},
        {Alignment::Justify, "ab", " ab      "},  {Alignment::Auto, "42", "      42 "},
        {Alignment::Auto, "-1.5e3", "  -1.5e3 "}, {Alignment::Auto, "4x", " 4x      "},
    };
    for (const auto& c : cases) {
        std::vector<detail::ColumnLayout> cols{{"N", 7, 0, c.align}};
        EXPECT_EQ(detail::RenderTable(cols, {{c.cell}}, false, false), c.want)
            << static_cast<int>(c.align) << " " << c.cell;
    }
    // The header stays left-aligned.
    std::vector<detail::ColumnLayout> cols{{"N", 3, 0, Alignment::Right}};
    // Width 3 plus the blanks gives five dashes. The text ends without a final line break.
    EXPECT_EQ(detail::RenderTable(cols, {{"1"}}, true, true),
              "+-----+\n| N   |\n+-----+\n|   1 |\n+-----+");
}

// The tab becomes four blanks, so A is 6 wide. B takes 2 from "22", and the lines where A has no
// text are filled with blanks.
TEST(Table, MultiLineCellsAndTabs) {
    std::vector<detail::ColumnLayout> cols{{"A"}, {"B"}};
    EXPECT_EQ(detail::RenderTable(cols, {{"x\ty", "1\n22\n3"}}, true, true),
              "+--------+----+\n"
              "| A      | B  |\n"
              "+--------+----+\n"
              "| x    y | 1  |\n"
              "|        | 22 |\n"
              "|        | 3  |\n"
              "+--------+----+");
}

}  // namespace
}  // namespace zelkora::printer
