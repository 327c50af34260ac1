#include "lib/text/strings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <optional>
#include <string>

namespace zelkora::text {
namespace {

TEST(TrimSpace, Table) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
        {"\xe2\x80\xa8x\xc2\x85", "x"},      // line separator, next line
        {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},  // a zero-width space is not white space
        {"\xff x \xff", "\xff x \xff"},      // invalid bytes stay
        // Overlong encodings of a blank and of U+0085 are invalid bytes, not white space.
        {"\xc0\xa0x\xe0\x82\x85", "\xc0\xa0x\xe0\x82\x85"},
        {"\xc3\xa9 ", "\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(IsSpace, Table) {
    struct Case {
        char32_t in;
        bool want;
    };
    const Case cases[] = {
        {' ', true},     {'\t', true},    {'\r', true},    {0x85, true},    {0xA0, true},
        {0x1680, true},  {0x2000, true},  {0x200A, true},  {0x2028, true},  {0x3000, true},
        {'x', false},    {0x1C, false},   {0x1FFF, false}, {0x200B, false}, {0xFEFF, false},
        {0x180E, false}, {0xFFFD, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSpace(c.in), c.want) << std::hex << static_cast<uint32_t>(c.in);
}

TEST(HexDigit, Table) {
    struct Case {
        char in;
        int want;
    };
    const Case cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
        {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xff', -1},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigit(c.in), c.want) << c.in;
}

// Every byte of an ill-formed sequence escaped, whole sequences kept: what is left is UTF-8.
TEST(EscapeInvalidUTF8, Table) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {"plain \x01\x7f", "plain \x01\x7f"},  // controls are the display rule's business
        {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        {"a\xff"
         "b",
         "a\\xff"
         "b"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xe2\x82\xac\xe2", "\xe2\x82\xac\\xe2"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\\xff", "\\xff"},  // an escape already is text
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeInvalidUTF8(c.in), c.want) << c.in;
}

TEST(PortNumber, Table) {
    struct Case {
        std::string in;
        std::optional<uint16_t> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"80", 80},
        {"65535", 65535},
        {"000000000000000000000000000000009010", 9010},
        {"65536", std::nullopt},
        {"90137", std::nullopt},       // 24601 + 65536
        {"4295000020", std::nullopt},  // 32724 + 2^32
        {"18446744073709551617", std::nullopt},
        {std::string(400, '9'), std::nullopt},
        {"", std::nullopt},
        {"+80", std::nullopt},
        {"-1", std::nullopt},
        {" 80", std::nullopt},
        {"80x", std::nullopt},
        {"http", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNumber(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zelkora::text
