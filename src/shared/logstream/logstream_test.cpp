#include "shared/logstream/logstream.hpp"

#include <gtest/gtest.h>

namespace zelkora::logstream {
namespace {

TEST(ParseLokiTimestamp, Texts) {
    struct Case {
        const char* text;
        const char* want;  // null: not a time
    };
    const Case cases[] = {
        {"", "0001-01-01T00:00:00Z"},
        {"0", "1970-01-01T00:00:00Z"},
        {"1700000000123000000", "2023-11-14T22:13:20.123Z"},
        {"1700000000000000000", "2023-11-14T22:13:20Z"},
        {"1700000000000000001", "2023-11-14T22:13:20.000000001Z"},
        {"0001700000000000000000", "2023-11-14T22:13:20Z"},
        // Above 2^63 and up to 2^64-1: after 2262, not wrapped into the past.
        {"9223372036854775808", "2262-04-11T23:47:16.854775808Z"},
        {"18446744073709551615", "2554-07-21T23:34:33.709551615Z"},
        {"18446744073709551616", nullptr},
        {"100000000000000000000", nullptr},
        {"-1", nullptr},
        {"17e8", nullptr},
        {" 1", nullptr},
        {"2023-11-14T22:13:20Z", nullptr},
    };
    for (const Case& c : cases) {
        auto got = parseLokiTimestamp(c.text);
        if (!c.want) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(timefmt::FormatRFC3339(*got), c.want) << c.text;
    }
}

TEST(FormatLabels, StyledAndPlain) {
    printer::SetColorEnabled(true);
    outstream::StringWriter w;
    struct Case {
        std::map<std::string, std::string> labels;
        const char* plain;
        const char* styled;
    };
    const Case cases[] = {
        {{}, "{}", "{}"},
        {{{"job", "j1"}}, R"({job="j1"})", "{\x1b[34mjob\x1b[0m=\"j1\"}"},
        // Names in byte order; values neither escaped nor styled.
        {{{"b", "x\"y"}, {"a", ""}, {"B", "\\n"}},
         R"({B="\n", a="", b="x"y"})",
         "{\x1b[34mB\x1b[0m=\"\\n\", \x1b[34ma\x1b[0m=\"\", \x1b[34mb\x1b[0m=\"x\"y\"}"},
    };
    for (bool noStyle : {true, false}) {
        auto s = NewLokiStreamer(printer::Printer<Stream>(w, "table", noStyle, false, false, false),
                                 log::Default());
        for (const Case& c : cases) {
            EXPECT_EQ(s.formatLabels(c.labels), noStyle ? c.plain : c.styled);
        }
    }
}

}  // namespace
}  // namespace zelkora::logstream
