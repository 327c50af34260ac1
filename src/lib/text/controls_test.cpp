#include "lib/text/controls.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/text/strings.hpp"

namespace zelkora::text {
namespace {

// Whatever word of the text a byte falls in, and wherever in that word, it decides alone.
TEST(PlainText, EachByteAtEveryPlace) {
    struct Case {
        std::string bytes;
        bool plain;
    };
    const Case cases[] = {
        {"x", true},         {"~", true},     {" ", true},
        {"\t", true},        {"\n", true},    {"\r\n", true},
        {"\r", false},       {"\x1b", false}, {std::string(1, '\0'), false},
        {"\x1f", false},     {"\x7f", false}, {"\xc3\xa9", false},
        {"\xc2\x9b", false}, {"\x80", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text = std::string(at, 'a') + c.bytes + std::string(24 - at, 'b');
            EXPECT_EQ(PlainText(text), c.plain) << "byte " << int(c.bytes[0]) << " at " << at;
        }
    }
    EXPECT_TRUE(PlainText(""));
    EXPECT_TRUE(PlainText(std::string(64, 'z')));
    EXPECT_FALSE(PlainText(std::string(63, 'z') + "\r"));
}

// Every byte of an ill-formed sequence as its value, whatever the sequence's fault, beside the
// controls and the well-formed characters around it.
TEST(EscapeControls, BytesThatAreNotUTF8ShowTheirValues) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong form
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x82 \xa0", "\\xe2\\x82 \\xa0"},         // cut short, a lone continuation
        {"caf\xc3", "caf\\xc3"},                       // cut by the end
        {"\x9b"
         "2J\x1b\xfe\xc2\x9b",
         "\\x9b2J\\x1b\\xfe\\u009b"},
        {"\xc3\xa9\xff\xe6\x97\xa5\xf0\x9f\x9a\x80", "\xc3\xa9\\xff\xe6\x97\xa5\xf0\x9f\x9a\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

// Whatever two bytes come, what is shown is UTF-8 and escapes to itself.
TEST(EscapeControls, ShowsUTF8OfAnyTwoBytes) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::string in{static_cast<char>(a), static_cast<char>(b)};
            const std::string shown = EscapeControls(in);
            EXPECT_EQ(EscapeInvalidUTF8(shown), shown) << a << " " << b;
            EXPECT_EQ(EscapeControls(shown), shown) << a << " " << b;
        }
    }
}

}  // namespace
}  // namespace zelkora::text
