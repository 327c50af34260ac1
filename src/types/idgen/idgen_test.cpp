/*
 * Checks what the three identifier patterns capture and what they reject under full-string
 * matching.
 */
#include "types/idgen/idgen.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelkora::types::idgen {
namespace {

TEST(Patterns, Captures) {
    std::string letter, first;
    EXPECT_TRUE(re2::RE2::FullMatch("j-1a2b3c4d-0000-1111-2222-333344445555", PrefixedIDPattern(),
                                    &letter, &first));
    EXPECT_EQ(letter, "j");
    EXPECT_EQ(first, "1a2b3c4d");
    // Two letters before the first dash fail, because the prefix allows exactly one.
    EXPECT_FALSE(
        re2::RE2::FullMatch("jj-1a2b3c4d-0000-1111-2222-333344445555", PrefixedIDPattern()));
    // A bare identifier has no prefix, so only IDPattern accepts it.
    EXPECT_FALSE(re2::RE2::FullMatch("1a2b3c4d-0000-1111-2222-333344445555", PrefixedIDPattern()));

    // \w includes the underscore, so "1a2b_c4d" matches and is captured as the first group.
    EXPECT_TRUE(re2::RE2::FullMatch("1a2b_c4d-0000-1111-2222-333344445555", IDPattern(), &first));
    EXPECT_EQ(first, "1a2b_c4d");
    EXPECT_FALSE(re2::RE2::FullMatch("1a2b3c4d-0000-1111-2222-33334444555", IDPattern()));

    const std::string cid = "Qm" + std::string(44, 'a');
    EXPECT_TRUE(re2::RE2::FullMatch(cid, CIDPattern()));
    EXPECT_FALSE(re2::RE2::FullMatch(cid + "b", CIDPattern()));
    // The length is right, but '_' is outside [a-zA-Z0-9], so it fails.
    EXPECT_FALSE(re2::RE2::FullMatch("Qm" + std::string(43, 'a') + "_", CIDPattern()));
}

}  // namespace
}  // namespace zelkora::types::idgen
