#include "lib/text/words.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::text::words {
namespace {

uint64_t Marks(const std::string& eight) {
    uint64_t w = Load(eight.data());
    return NonASCII(w) | Below(w, 0x20) | Has(w, '"') | Has(w, '\\');
}

// The first marked byte is found at every place, after plain bytes next to the marked values
// ('!' and '#' beside the quote, '[' and ']' beside the backslash, a blank above the controls)
// and before bytes that a borrow marks falsely.
TEST(Words, FirstMarkedIsTheFirstByteThatIsNotPlain) {
    const std::string plain = "!#[] \x7f~a";
    const std::string marked[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\n", "\x80", "\xff"};
    for (const std::string& m : marked) {
        for (int at = 0; at < 8; ++at) {
            for (const std::string& after :
                 {std::string("aaaaaaaa"), std::string("#]!\x01\x01\x01\x01\x01")}) {
                std::string eight = plain.substr(0, at) + m + after;
                eight.resize(8);
                SCOPED_TRACE(testing::Message()
                             << "marked " << int(static_cast<unsigned char>(m[0])) << " at " << at);
                ASSERT_NE(Marks(eight), 0u);
                EXPECT_EQ(FirstMarked(Marks(eight)), at);
            }
        }
    }
    EXPECT_EQ(Marks(plain), 0u);
}

}  // namespace
}  // namespace zelkora::text::words
