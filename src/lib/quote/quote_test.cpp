#include "lib/quote/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::text {
namespace {

TEST(Quote, Table) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"hello world", R"("hello world")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        // Bytes that are not UTF-8, a truncated sequence and an encoded surrogate.
        {"\xff", R"("\xff")"},
        {"a\xe2\x82", R"("a\xe2\x82")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        // Printable non-ASCII runes stay as they are, U+FFFD included.
        {"h\xc3\xa9llo \xe2\x98\xba \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "\"h\xc3\xa9llo \xe2\x98\xba \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
        // Non-printable runes: C1 control, no-break space, zero-width space, line separator,
        // a tag character beyond the basic plane, an unassigned code point.
        {"\xc2\x80", R"("\u0080")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xe2\x80\x8b", R"("\u200b")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xcd\xb8x", R"("\u0378x")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace zelkora::text
