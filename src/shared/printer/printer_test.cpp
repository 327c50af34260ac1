/*
 * Tests the printer's key-value, list and error output against in-memory and failing writers. Each
 * test builds a printer with NewFromOptions over a writer, adjusts it through its With… calls,
 * prints, and then checks both the returned Err and the exact text the writer received. Probe is
 * registered as a codec record so that it can be printed, and probeColumns gives table output its
 * one column. Where escape sequences are compared, ScopedColor pins the process-wide colour switch
 * so the result does not follow the environment.
 */
#include "shared/printer/printer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/printer/testutil_test.hpp"

namespace zelkora::printer {

// Outside the anonymous namespace so that its type name reads plainly in errors.
struct Probe {
    std::string Name;
};

}  // namespace zelkora::printer

// Registers Probe's single field with the codec under the name "Name", keyed "name" in JSON.
template <>
struct zelkora::codec::Record<zelkora::printer::Probe> {
    static constexpr auto fields = std::tuple{
        codec::field("Name", &zelkora::printer::Probe::Name).json("name"),
    };
};

namespace zelkora::printer {
namespace {

using testing::FailingWriter;
using ::testing::HasSubstr;
using testing::ScopedColor;

// The one table column: header "Name", and the cell is the Probe's Name as it is, with the styler
// ignored.
std::vector<TableColumn<Probe>> probeColumns() {
    return {{"Name", [](const Probe& p, const Styler&) { return p.Name; }}};
}

TEST(KeyValue, AlignsOnAllKeysAndSkipsEmptyValues) {
    struct Case {
        const char* name;
        std::vector<KVPair> pairs;
        std::string want;
    };
    // Widths are taken over every key, including keys whose pair is skipped. In the first case
    // "Description" is 11 characters, so "Name" is padded to 11 before " = ". Only an empty value
    // is skipped; "<nil>" is text and prints.
    const Case cases[] = {
        {"skipped pair still sets the width",
         {{"Name", "x"}, {"Description", ""}},
         "Name        = x\n"},
        {"aligned to the longest key",
         {{"Error", "boom"}, {"Request ID", "r-1"}, {"Code", "NOT_FOUND"}},
         "Error      = boom\nRequest ID = r-1\nCode       = NOT_FOUND\n"},
        {"absent value is not empty", {{"Owner", "<nil>"}}, "Owner = <nil>\n"},
        {"nothing to print", {{"Only", ""}}, ""},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        // Empty options. Over a StringWriter the printer styles nothing, so the expected strings
        // hold no escape sequences.
        auto p = NewFromOptions<std::string>(out, {});
        EXPECT_EQ(p.PrintKeyValue(c.pairs), nullptr) << c.name;
        EXPECT_EQ(out.str(), c.want) << c.name;
    }
}

TEST(KeyValue, StyledKeysStayAligned) {
    ScopedColor color(true);
    Styler s(false, false);
    outstream::StringWriter out;
    auto p = NewFromOptions<std::string>(out, {});
    // Alignment follows the visible key text. The escape sequences around "Error" take no columns,
    // so it is padded by 5 blanks after its reset to match the 10 characters of "Request ID".
    ASSERT_EQ(p.PrintKeyValue(
                  {{Styled{s.Error("Error")}, "boom"}, {Styled{s.Muted("Request ID")}, "r-1"}}),
              nullptr);
    EXPECT_EQ(out.str(), "\x1b[31mError\x1b[0m      = boom\n\x1b[90mRequest ID\x1b[0m = r-1\n");
}

TEST(KeyValue, FirstWriteFailureEndsIt) {
    FailingWriter out(1);
    auto p = NewFromOptions<std::string>(out, {});
    // The output keeps only the first pair and the writer's error comes back, so printing ends at
    // the first failed write instead of going on with B and C.
    Err err = p.PrintKeyValue({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(errors::Text(err), "write /dev/stderr: broken pipe");
    EXPECT_EQ(out.str(), "A = 1\n");
}

TEST(Printer, MemoryWriterIsUnstyledAndEmptyFormatIsTable) {
    ScopedColor color(true);
    outstream::StringWriter out;
    auto p = NewFromOptions<Probe>(out, {});
    EXPECT_TRUE(p.Styler().noStyle());
    EXPECT_EQ(p.Styler().Error("x"), "x");
    // Identifiers are shortened even when the printer is unstyled: ten characters without a
    // letter-hyphen prefix keep 8.
    EXPECT_EQ(p.Styler().FormatID("0123456789"), "01234567");
    p.WithColumns(probeColumns());
    ASSERT_EQ(p.PrintItems(std::vector<Probe>{{"a"}}), nullptr);
    // The header is upper-cased and each cell has one blank on either side. With a single column
    // there is no separator, and "a" is padded to the header's 4 columns.
    EXPECT_EQ(out.str(), " NAME \n a    \n");

    // Turned on explicitly, styling applies on any writer.
    p.WithNoStyle(false);
    EXPECT_EQ(p.Styler().Error("x"), "\x1b[31mx\x1b[0m");
}

TEST(Printer, EmptyListsWriteNothing) {
    for (const char* format : {"table", "csv"}) {
        outstream::StringWriter out;
        auto p = NewFromOptions<Probe>(out, {.Format = format});
        // No columns is fine too: the list is empty.
        EXPECT_EQ(p.PrintItems(std::vector<Probe>{}), nullptr) << format;
        EXPECT_EQ(p.PrintItems(std::optional<std::vector<Probe>>{}), nullptr) << format;
        EXPECT_EQ(out.str(), "") << format;
    }
}

TEST(Printer, FailuresAreCodedPrinterErrors) {
    struct Case {
        const char* name;
        std::string format;
        bool one;
        std::string message;
        std::string hint;
        errors::Details details;
    };
    const std::string typeName = "zelkora::printer::Probe";
    // Every failure is a coded error with code BadRequest, HTTP 400 and component "Printer", and
    // nothing is written. "xml" is rejected by PrintItems and "plain" by PrintOne. PrintOne under
    // the default format or CSV reports the qualified type name instead.
    const Case cases[] = {
        {"unsupported format in PrintItems",
         "xml",
         false,
         "unsupported format: xml",
         "Supported formats: plain, yaml, json, table",
         {{"format", "xml"}}},
        {"unsupported format in PrintOne",
         "plain",
         true,
         "unsupported format: plain",
         "Supported formats: plain, yaml, json, table",
         {{"format", "plain"}}},
        {"PrintOne with the default format",
         "",
         true,
         "PrintOne expects key-value data for table format, got " + typeName +
             ". Use PrintKeyValue for formatted output or PrintItems for lists",
         "",
         {{"function", "PrintOne"},
          {"expected_type", "key-value data for table format"},
          {"actual_type", typeName}}},
        {"PrintOne with CSV",
         "csv",
         true,
         "PrintOne expects key-value data for table format, got " + typeName +
             ". Use PrintKeyValue for formatted output or PrintItems for lists",
         "",
         {{"function", "PrintOne"},
          {"expected_type", "key-value data for table format"},
          {"actual_type", typeName}}},
        {"no columns",
         "table",
         false,
         "no columns defined for table output",
         "Table format requires column definitions. Use a different format or provide column "
         "configuration",
         {}},
    };
    for (const auto& c : cases) {
        outstream::StringWriter out;
        auto p = NewFromOptions<Probe>(out, {});
        // An empty format leaves the printer's default, which the memory-writer test shows to be
        // table.
        if (!c.format.empty()) p.WithFormat(c.format);
        Err err = c.one ? p.PrintOne(Probe{"a"}) : p.PrintItems(std::vector<Probe>{{"a"}});
        auto coded = errors::FindCoded(err);
        ASSERT_NE(coded, nullptr) << c.name;
        EXPECT_EQ(coded->Message, c.message) << c.name;
        EXPECT_EQ(coded->Code, errors::code::BadRequest) << c.name;
        EXPECT_EQ(coded->HTTPStatus, 400) << c.name;
        EXPECT_EQ(coded->Component, "Printer") << c.name;
        EXPECT_EQ(coded->Hint, c.hint) << c.name;
        EXPECT_EQ(coded->details, c.details) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
    }
}

// The suggestion depends on the function name: PrintItems points to PrintOne and PrintKeyValue,
// and any other name gets the generic advice.
TEST(PrinterErrors, InvalidInputSuggestionFollowsTheFunction) {
    EXPECT_EQ(ErrInvalidInputType("PrintItems", "a slice or array", "int")->Message,
              "PrintItems expects a slice or array, got int. Use PrintOne for single items or "
              "PrintKeyValue for key-value pairs");
    EXPECT_EQ(ErrInvalidInputType("Other", "x", "int")->Message,
              "Other expects x, got int. Use the appropriate print function for your data type");
}

TEST(Printer, PrintErrorAsLine) {
    outstream::StringWriter out;
    auto p = NewFromOptions<Probe>(out, {.Format = "table"});
    // PrintError writes "Error: " and the error's text as one line, even when the format is table.
    EXPECT_EQ(p.PrintError(errors::New("boom")), nullptr);
    EXPECT_EQ(out.str(), "Error: boom\n");
}

TEST(Printer, TableWriteFailureIsReturned) {
    FailingWriter out(0);
    auto p = NewFromOptions<Probe>(out, {});
    p.WithColumns(probeColumns());
    Err err = p.PrintItems(std::vector<Probe>{{"a"}});
    ASSERT_NE(err, nullptr);
    // Only a substring is checked, so the returned error may carry more text around the writer's
    // message.
    EXPECT_THAT(errors::Text(err), HasSubstr("broken pipe"));
}

}  // namespace
}  // namespace zelkora::printer
