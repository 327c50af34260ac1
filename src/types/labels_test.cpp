/*
 * Tests the label checks with table cases that sit just inside and just past each limit. It also
 * checks that several failures are joined in order with the count first, and that an absent boxed
 * map passes.
 */
#include "types/labels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::types {
namespace {

// Zero-padded keys such as "k000" keep n entries distinct and sort in creation order, and each key
// is four bytes, well under the key limit.
StringMap manyLabels(int n) {
    StringMap m;
    for (int i = 0; i < n; ++i) m[fmt::format("k{:03}", i)] = "v";
    return m;
}

TEST(ValidateLabels, Limits) {
    std::string wide;
    for (int i = 0; i < 33; ++i) wide += "\u00e9";
    struct Case {
        std::string name;
        StringMap labels;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"64 labels", manyLabels(64), ""},
        {"65 labels", manyLabels(65), "too many labels: 65 (max 64)"},
        {"key of 64 bytes", {{std::string(64, 'k'), "v"}}, ""},
        {"key of 65 bytes",
         {{std::string(65, 'k'), "v"}},
         "label key '" + std::string(65, 'k') + "' exceeds maximum length of 64"},
        {"value of 256 bytes", {{"k", std::string(256, 'v')}}, ""},
        {"value of 257 bytes",
         {{"k", std::string(257, 'v')}},
         "label value for 'k' exceeds maximum length of 256"},
        // Bytes, not characters: 33 two-byte letters are 66 bytes.
        {"multi-byte key", {{wide, "v"}}, "label key '" + wide + "' exceeds maximum length of 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A passing case expects empty text, so it also catches any failure that should not have
        // appeared.
        EXPECT_EQ(errors::Text(ValidateLabels(c.labels)), c.error);
    }
}

TEST(ValidateLabels, AllFailuresJoinedCountFirst) {
    StringMap labels = manyLabels(64);
    // This adds a 65th entry that breaks the count, key and value limits at once. It gives three
    // failures even though this key sorts after every "k" key.
    labels[std::string(65, 'z')] = std::string(300, 'v');
    Err e = ValidateLabels(labels);
    EXPECT_EQ(errors::Text(e), "too many labels: 65 (max 64)\nlabel key '" + std::string(65, 'z') +
                                   "' exceeds maximum length of 64\nlabel value for '" +
                                   std::string(65, 'z') + "' exceeds maximum length of 256");
    // The joined error is not coded; its members are.
    ASSERT_NE(errors::FindCoded(e), nullptr);
    // The first coded member found is the count failure, which shows the joined order is count
    // first.
    EXPECT_EQ(errors::FindCoded(e)->Code, errors::code::ValidationError);
    EXPECT_EQ(errors::FindCoded(e)->Message, "too many labels: 65 (max 64)");
    // The joined result itself is not an errors::Error, so callers must search through it with
    // FindCoded.
    EXPECT_EQ(dynamic_cast<const errors::Error*>(e.get()), nullptr);
}

TEST(ValidateLabels, AbsentMapPasses) {
    EXPECT_EQ(ValidateLabels(codec::Box<StringMap>{}), nullptr);
    // A present box is still fully checked, so 65 labels fail here.
    EXPECT_NE(ValidateLabels(codec::Box<StringMap>{manyLabels(65)}), nullptr);
}

}  // namespace
}  // namespace zelkora::types
