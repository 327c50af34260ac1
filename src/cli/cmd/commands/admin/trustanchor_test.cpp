// The renderings of the trust-anchor views that the end-to-end suite cannot reach with every
// value: documents laid out anew, poll intervals of any size, and admin times.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/cmd/commands/admin/trustanchor.hpp"

namespace zelkora::commands::admin {
namespace {

TEST(PrettyJSON, NoneInvalidAndReindented) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", "(none)"},
        {"{not json", "{not json"},
        {"[1] [2]", "[1] [2]"},
        {" null ", "null"},
        {"[]", "[]"},
        // Not JSON: as sent, but no terminal control goes out raw.
        {"{\x1b]0;t\x07", "{\\x1b]0;t\\x07"},
        // Texts as sent, not decoded and escaped anew; a raw C1 control as its escape.
        {"[\"a&b<c>\\u00e9\xc3\xa9\xc2\x9b\"]", "[\n  \"a&b<c>\\u00e9\xc3\xa9\\u009b\"\n]"},
        // Member order and number texts as the orchestrator sent them.
        {R"({"z":1.50,"a":[12345678901234567890123,-1e-7]})",
         "{\n  \"z\": 1.50,\n  \"a\": [\n    12345678901234567890123,\n    -1e-7\n  ]\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyJSON(c.in), c.want) << c.in;
}

TEST(FormatSeconds, EveryValuePrints) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t in;
        const char* want;
    };
    const Case cases[] = {
        {0, "0s"},
        {59, "59s"},
        {90, "1m30s"},
        {3600, "1h0m0s"},
        {86400, "24h0m0s"},
        {-90, "-1m30s"},
        {kMax, "2562047788015215h30m7s"},
        {-kMax - 1, "-2562047788015215h30m8s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSeconds(c.in), c.want) << c.in;
}

TEST(FormatUnix, UTCSeconds) {
    EXPECT_EQ(formatUnix(1741064767), "2025-03-04T05:06:07Z");
    EXPECT_EQ(formatUnix(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatUnix(-1), "1969-12-31T23:59:59Z");
    // Any value the orchestrator sends prints.
    EXPECT_EQ(formatUnix(std::numeric_limits<int64_t>::max()), "292277026596-12-04T15:30:07Z");
}

// List answers with the orchestrator's times at the ends of the 64-bit range decode and show
// (the sanitizer build checks every step on the way).
TEST(FormatUnix, ListAnswersAtTheEndsOfTheRange) {
    struct Case {
        const char* updated;
        const char* want;
    };
    const Case cases[] = {
        {"9223372036854775807", "292277026596-12-04T15:30:07Z"},
        {"9223372036854775806", "292277026596-12-04T15:30:06Z"},
        {"-9223372036854775808", "-292277022657-01-27T08:29:52Z"},
        {"-9223372036854775807", "-292277022657-01-27T08:29:53Z"},
        {"-62135596801", "0000-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        std::string body = std::string(R"({"trust_anchors":[{"anchor_id":"a1","network_id":"n",)") +
                           R"("source_type":"x509_ca","config":{},"claim_bindings":[],)" +
                           R"("updated_at":)" + c.updated + "}]}";
        auto answer = trustAnchorListing::Read(body);
        ASSERT_TRUE(answer) << errors::Text(answer.error());
        std::vector<std::string> shown;
        ASSERT_EQ(answer->ForEach([&](const trustAnchorWire& a) -> errors::Err {
            shown.push_back(formatUnix(a.UpdatedAt));
            return nullptr;
        }),
                  nullptr);
        EXPECT_EQ(shown, std::vector<std::string>{c.want}) << c.updated;
    }
}

}  // namespace
}  // namespace zelkora::commands::admin
