/*
 * Tests the terminal width measure in three ways. A table of texts is checked against their
 * expected column counts. Every ASCII byte must measure the same through NextGlyph and
 * CodepointWidth, and keep that width when placed between wide characters. A coloured string is
 * split into its escape sequence and the wide code point after it, and the SGR reset test is
 * checked.
 */
#include "lib/text/width.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::text {
namespace {

TEST(DisplayWidth, CountsColumns) {
    struct Case {
        const char* name;
        std::string text;
        int width;
    };
    // Each case names the rule it checks. The unfinished sequence adds no columns, so only "ab"
    // counts. The invalid-byte text is split into two literals so that the b is not read into the
    // hex escape.
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "hello", 5},
        {"east asian wide", "\xe6\x97\xa5\xe6\x9c\xac", 4},  // 日本
        {"fullwidth letter", "\xef\xbc\xa1", 2},             // Ａ
        {"box drawing", "\xe2\x94\x82\xe2\x94\x80", 2},      // │─
        {"block", "\xe2\x96\x88", 1},                        // █
        {"ambiguous stays narrow", "\xc2\xb1\xce\xb1", 2},   // ±α
        {"combining mark", "e\xcc\x81", 1},                  // é decomposed
        {"colour sequences", "\x1b[31mred\x1b[0m", 3},
        {"combined sgr", "\x1b[32;1mok\x1b[0m", 2},
        {"osc hyperlink", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},
        {"unfinished sequence", "ab\x1b[31", 2},
        {"invalid utf-8 byte",
         "a\xff"
         "b",
         3},
        {"line break", "ab\ncd", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayWidth(c.text), c.width) << c.name;
    }
}

// ASCII is measured without the Unicode table: each byte must still measure as the table says,
// alone and between wide characters.
TEST(DisplayWidth, ASCIIAgreesWithTheTable) {
    // Every byte below 0x80 is tried, so no control or punctuation byte can drift from the table.
    for (int c = 0; c < 0x80; ++c) {
        if (c == 0x1b) continue;  // the start of an escape sequence
        std::string one(1, static_cast<char>(c));
        Glyph g = NextGlyph(one, 0);
        EXPECT_EQ(g.width, CodepointWidth(static_cast<char32_t>(c))) << c;
        EXPECT_EQ(g.codepoint, static_cast<char32_t>(c)) << c;
        EXPECT_EQ(g.bytes.size(), 1u) << c;
        // The three-byte character on each side counts two columns, as in the wide case above,
        // hence 4. The sum checks that the ASCII path hands back to the wide path without losing
        // or adding columns.
        EXPECT_EQ(DisplayWidth("\xe6\x97\xa5" + one + "\xe6\x97\xa5"), 4 + g.width) << c;
    }
}

TEST(NextGlyph, SplitsEscapesAndCodepoints) {
    std::string s = "\x1b[31m\xe6\x97\xa5x";
    Glyph esc = NextGlyph(s, 0);
    EXPECT_TRUE(esc.escape);
    EXPECT_EQ(esc.bytes, "\x1b[31m");
    EXPECT_EQ(esc.width, 0);
    // Starting at the escape's length takes the glyph right after it.
    Glyph wide = NextGlyph(s, esc.bytes.size());
    EXPECT_FALSE(wide.escape);
    EXPECT_EQ(wide.bytes.size(), 3u);
    EXPECT_EQ(wide.width, 2);
    EXPECT_EQ(wide.codepoint, U'\u65e5');
    EXPECT_TRUE(IsResetSequence("\x1b[0m"));
    EXPECT_FALSE(IsResetSequence("\x1b[31m"));
}

}  // namespace
}  // namespace zelkora::text
