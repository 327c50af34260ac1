/*
 * Checks formatBytes at each unit boundary: values below 1024 stay unscaled, 1048575 stays in KiB
 * as 1024.0, and the uint64 maximum reaches EiB as 16.0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cli/cmd/commands/node/node.hpp"

namespace zelkora::commands::node {
namespace {

TEST(FormatBytes, UnitFollowsTheWholeQuotient) {
    const struct {
        uint64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1024.0 KiB"},
        {1048576, "1.0 MiB"},
        {uint64_t{5} << 40, "5.0 TiB"},
        {std::numeric_limits<uint64_t>::max(), "16.0 EiB"},
    };
    // Streaming the input into the failure message shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace zelkora::commands::node
