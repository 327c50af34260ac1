/*
 * Formats a count of Unix seconds as an RFC 3339 time in UTC.
 */
#include "cli/cmd/commands/admin/request.hpp"

namespace zelkora::commands::admin {

std::string formatUnix(int64_t seconds) {
    return timefmt::FormatRFC3339(timefmt::Time::FromUnix(seconds).UTC());
}

}  // namespace zelkora::commands::admin
