#include <fmt/format.h>

#include "cli/cmd/commands/node/node.hpp"

namespace zelkora::commands::node {

std::string formatBytes(uint64_t bytes) {
    constexpr uint64_t kUnit = 1024;
    if (bytes < kUnit) return fmt::format("{} B", bytes);
    static constexpr char kLetters[] = "KMGTPE";
    uint64_t divisor = kUnit;
    int exp = 0;
    // The unit follows the whole quotient, so 1048575 stays in KiB as 1024.0; the largest
    // count reaches E and stops there.
    while (bytes / divisor >= kUnit && exp < 5) {
        divisor *= kUnit;
        ++exp;
    }
    return fmt::format("{:.1f} {}iB", static_cast<double>(bytes) / static_cast<double>(divisor),
                       kLetters[exp]);
}

}  // namespace zelkora::commands::node
