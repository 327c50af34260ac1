#include "lib/text/controls.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zelkora::text
