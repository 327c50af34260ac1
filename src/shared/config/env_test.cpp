/*
 * Tests the env surface's three renderings, its near-miss warnings and the string helpers against
 * exact expected text. All surface tests share one small fixture. It has two common variables, one
 * secret and one whose description holds <, & and >. It also has one uncommon variable with every
 * optional field empty, plus a dynamic prefix.
 */
#include "shared/config/env.hpp"

#include <gtest/gtest.h>

namespace zelkora::config {
namespace {

EnvSurface SmallSurface() {
    EnvSurface s;
    s.Binary = "tool";
    s.EnvPrefix = "TOOL_";
    s.ConfigPaths = {"/etc/tool"};
    // The rows are out of name order, so each rendering also checks sorting; TOOL_HIDDEN has
    // Common false and so is absent from the help.
    s.Vars = {
        {"TOOL_ZONE", "zone", "--zone", false, "Zone <a&b>", true},
        {"TOOL_KEY", "key", "--key", true, "Secret key", true},
        {"TOOL_HIDDEN", "", "", false, "", false},
    };
    s.DynamicPrefixes = {"TOOL_PLUGIN_"};
    return s;
}

TEST(EnvSurface, EnvironmentHelpListsCommonVariablesSorted) {
    // The name column is 9 wide (TOOL_ZONE), so "TOOL_KEY" gets one pad blank plus the two-blank
    // gap.
    EXPECT_EQ(SmallSurface().EnvironmentHelp(),
              "ENVIRONMENT:\n"
              "  TOOL_KEY   Secret key (same as --key)\n"
              "  TOOL_ZONE  Zone <a&b> (same as --zone)\n"
              "\n"
              "  Prefer these over the equivalent flags for secrets: flag values are\n"
              "  visible in `ps` output and in /proc/<pid>/cmdline on Linux.\n");
}

TEST(EnvSurface, TextListingAlignsEveryVariable) {
    // Columns are 13, 8 and 8 wide (widest cell plus 2). TOOL_HIDDEN's empty FLAG and SECRET cells
    // are still padded, leaving blanks before its empty description.
    EXPECT_EQ(SmallSurface().RenderText(),
              "VARIABLE     FLAG    SECRET  DESCRIPTION\n"
              "TOOL_HIDDEN                  \n"
              "TOOL_KEY     --key   yes     Secret key\n"
              "TOOL_ZONE    --zone          Zone <a&b>\n"
              "\n"
              "Prefer these over the equivalent flags for secrets: flag values are visible in "
              "`ps`.\n"
              "Config dir: /etc/tool\n");
}

TEST(EnvSurface, JSONSortsVariablesAndDropsEmptyKeys) {
    auto json = SmallSurface().RenderJSON();
    ASSERT_TRUE(json.has_value()) << errors::Text(json.error());
    EXPECT_EQ(*json,
              "{\n"
              "  \"binary\": \"tool\",\n"
              "  \"env_prefix\": \"TOOL_\",\n"
              "  \"config_paths\": [\n"
              "    \"/etc/tool\"\n"
              "  ],\n"
              "  \"env\": [\n"
              "    {\n"
              "      \"name\": \"TOOL_HIDDEN\",\n"
              "      \"secret\": false\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"TOOL_KEY\",\n"
              "      \"config_key\": \"key\",\n"
              "      \"flag\": \"--key\",\n"
              "      \"secret\": true,\n"
              "      \"description\": \"Secret key\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"TOOL_ZONE\",\n"
              "      \"config_key\": \"zone\",\n"
              "      \"flag\": \"--zone\",\n"
              "      \"secret\": false,\n"
              "      \"description\": \"Zone \\u003ca\\u0026b\\u003e\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(EnvSurface, NearMissWarningsSkipKnownForeignAndDynamicNames) {
    // Each entry exercises one rule. PATH lacks the prefix, TOOL_KEY and TOOL_HIDDEN are known
    // (the latter without "="), and TOOL_PLUGIN_A matches the dynamic prefix. Only the last three
    // warn.
    auto warnings = SmallSurface().NearMissWarnings({
        "PATH=/bin",
        "TOOL_KEY=x",
        "TOOL_HIDDEN",
        "TOOL_PLUGIN_A=1",
        "TOOL_ZONF=1",
        "TOOL_KYE",  // no "=": the whole entry is the name
        "TOOL_COMPLETELY_DIFFERENT=1",
    });
    // TOOL_ZONF is 1 edit from TOOL_ZONE and TOOL_KYE is 2 from TOOL_KEY, within limits of 5 and
    // 4. TOOL_COMPLETELY_DIFFERENT has no known name within 25/3 + 2 = 10.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "TOOL_COMPLETELY_DIFFERENT is not a recognized tool variable; run `tool config "
                  "env` to list the supported variables",
                  "TOOL_KYE is not a recognized tool variable; did you mean TOOL_KEY?",
                  "TOOL_ZONF is not a recognized tool variable; did you mean TOOL_ZONE?",
              }));
}

TEST(EnvSurface, NearMissNamesWithoutPrintableTextAreQuoted) {
    const std::string tail = " is not a recognized tool variable; did you mean TOOL_KEY?";
    // Every name stays close enough to TOOL_KEY to get the suggestion form, so each case only
    // varies how the name itself is shown.
    const std::pair<std::string, std::string> cases[] = {
        // Bytes that are no UTF-8: each one escaped, never written raw.
        {"TOOL_K\xffY=1", "\"TOOL_K\\xffY\"" + tail},
        {"TOOL_KE\xc3=1", "\"TOOL_KE\\xc3\"" + tail},           // cut short
        {"TOOL_K\xc0\xafY=1", "\"TOOL_K\\xc0\\xafY\"" + tail},  // overlong
        {"TOOL_K\x1bY=1", "\"TOOL_K\\x1bY\"" + tail},
        // Printable runes, U+FFFD among them, are shown as they are.
        {"TOOL_K\xc3\x89Y=1", "TOOL_K\xc3\x89Y" + tail},
        {"TOOL_K\xef\xbf\xbdY=1", "TOOL_K\xef\xbf\xbdY" + tail},
    };
    for (const auto& [entry, want] : cases) {
        EXPECT_EQ(SmallSurface().NearMissWarnings({entry}), std::vector<std::string>{want})
            << entry;
    }
}

TEST(Levenshtein, CountsEditsOverBytes) {
    EXPECT_EQ(levenshtein("", ""), 0u);
    EXPECT_EQ(levenshtein("abc", ""), 3u);
    EXPECT_EQ(levenshtein("", "ab"), 2u);
    EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
    // Dropping the leading f and adding a trailing n gives 2.
    EXPECT_EQ(levenshtein("flaw", "lawn"), 2u);
    EXPECT_EQ(levenshtein("same", "same"), 0u);
    EXPECT_EQ(levenshtein("\xC3\xA9", "e"), 2u);  // two bytes against one
}

TEST(ClosestName, FirstOfEqualDistanceWinsWithinLimit) {
    std::vector<std::string> candidates = {"AB_X", "AB_Y"};
    EXPECT_EQ(closestName("ab_z", candidates), "AB_X");  // case-insensitive, tie to the first
    EXPECT_EQ(closestName("AB_Y", candidates), "AB_Y");
    // Limit: len/3 + 2. "Q" (len 1) allows 2 edits; "AB_X" is 4 away.
    EXPECT_EQ(closestName("Q", candidates), "");
    EXPECT_EQ(closestName("anything", {}), "");
}

TEST(ConfigKeyToEnvVar, ReplacesDelimiterAndUpperCases) {
    EXPECT_EQ(configKeyToEnvVar("auth.api_key", "."), "AUTH_API_KEY");
    // The two-byte delimiter is replaced as a unit.
    EXPECT_EQ(configKeyToEnvVar("tls::insecure", "::"), "TLS_INSECURE");
    // A key without the delimiter is only upper-cased.
    EXPECT_EQ(configKeyToEnvVar("endpoint", "."), "ENDPOINT");
}

}  // namespace
}  // namespace zelkora::config
