/*
 * Pins the surface that EnvSurface builds through each of its renderers: the environment help, the
 * text table, the JSON listing and the near-miss warnings for unknown prefixed variables. The
 * expected texts show the seven variables sorted by name regardless of their order in the surface.
 * They also show the secret hint and that an empty version drops the JSON field.
 */
#include "cli/internal/profile/surface.hpp"

#include <gtest/gtest.h>

#include "lib/codec/codec.hpp"

namespace zelkora::profile {
namespace {

// Names are padded to the longest one, ZELKORA_CLI_AUTH_API_KEY at 24 characters, plus two spaces;
// "(same as --flag)" is appended only where a flag exists, so CONFIG_DIR has none.
TEST(ProgramSurface, EnvironmentHelp) {
    EXPECT_EQ(
        EnvSurface("", "").EnvironmentHelp(),
        "ENVIRONMENT:\n"
        "  ZELKORA_CLI_AUTH_API_KEY  API key for authentication (zk_live_...) (same as --api-key)\n"
        "  ZELKORA_CLI_CONFIG_DIR    Base dir for CLI config/profiles (default "
        "~/.zelkora/cli-client)\n"
        "  ZELKORA_CLI_DESCRIPTION   Profile description (same as --description)\n"
        "  ZELKORA_CLI_ENDPOINT      API endpoint URL (same as --endpoint)\n"
        "  ZELKORA_CLI_PROFILE       Profile to use (same as --profile)\n"
        "  ZELKORA_CLI_TIMEOUT       Request timeout, e.g. 30s (same as --timeout)\n"
        "  ZELKORA_CLI_TLS_INSECURE  Skip TLS certificate verification (dev only) (same as "
        "--insecure)\n"
        "\n"
        "  Prefer these over the equivalent flags for secrets: flag values are\n"
        "  visible in `ps` output and in /proc/<pid>/cmdline on Linux.\n");
}

// Columns are fixed-width: FLAG is 15 wide and SECRET 8, e.g. "--api-key" plus six spaces. Only
// the API key row says yes, the empty CONFIG_DIR flag cell is padded so its description lines up,
// and the last line echoes the path argument.
TEST(ProgramSurface, TextListing) {
    EXPECT_EQ(EnvSurface("1.0.0", "/home/u/.zelkora/cli-client").RenderText(),
              "VARIABLE                  FLAG           SECRET  DESCRIPTION\n"
              "ZELKORA_CLI_AUTH_API_KEY  --api-key      yes     API key for authentication "
              "(zk_live_...)\n"
              "ZELKORA_CLI_CONFIG_DIR                           Base dir for CLI config/profiles "
              "(default ~/.zelkora/cli-client)\n"
              "ZELKORA_CLI_DESCRIPTION   --description          Profile description\n"
              "ZELKORA_CLI_ENDPOINT      --endpoint             API endpoint URL\n"
              "ZELKORA_CLI_PROFILE       --profile              Profile to use\n"
              "ZELKORA_CLI_TIMEOUT       --timeout              Request timeout, e.g. 30s\n"
              "ZELKORA_CLI_TLS_INSECURE  --insecure             Skip TLS certificate "
              "verification (dev only)\n"
              "\n"
              "Prefer these over the equivalent flags for secrets: flag values are visible in "
              "`ps`.\n"
              "Config dir: /home/u/.zelkora/cli-client\n");
}

// Top-level members keep their written order, while the env array is sorted by name, as the
// indices below check.
TEST(ProgramSurface, JSONListing) {
    auto json = EnvSurface("1.0.0", "/cfg").RenderJSON();
    ASSERT_TRUE(json.has_value());
    auto doc = codec::ParseJSON(*json);
    ASSERT_TRUE(doc.has_value()) << *json;
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->members) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"binary", "version", "env_prefix", "config_paths", "env"}));
    const codec::Node* env = doc->find("env");
    ASSERT_NE(env, nullptr);
    // Five records plus the profile and config-dir variables.
    ASSERT_EQ(env->items.size(), 7u);
    EXPECT_EQ(env->items[0].find("name")->s, "ZELKORA_CLI_AUTH_API_KEY");
    EXPECT_TRUE(env->items[0].find("secret")->b);
    const codec::Node& config_dir = env->items[1];
    EXPECT_EQ(config_dir.find("name")->s, "ZELKORA_CLI_CONFIG_DIR");
    // An empty key or flag is omitted from the JSON rather than written as an empty string.
    EXPECT_EQ(config_dir.find("config_key"), nullptr);
    EXPECT_EQ(config_dir.find("flag"), nullptr);
    EXPECT_EQ(env->items[4].find("name")->s, "ZELKORA_CLI_PROFILE");
    EXPECT_EQ(env->items[4].find("config_key"), nullptr);
    EXPECT_EQ(env->items[4].find("flag")->s, "--profile");
    EXPECT_EQ(env->items[6].find("config_key")->s, "tls.insecure");
    // The JSON text ends with a newline after its closing brace.
    EXPECT_TRUE(json->ends_with("}\n"));

    // The root help's surface has no version.
    auto bare = codec::ParseJSON(*EnvSurface("", "").RenderJSON());
    EXPECT_EQ(bare->find("version"), nullptr);
}

// Each case is one NAME=value entry as in the process environment; only names under ZELKORA_CLI_
// that match no known variable produce a warning.
TEST(ProgramSurface, NearMissWarnings) {
    const auto surface = EnvSurface("", "");
    const std::string not_recognized = " is not a recognized zelkora-cli variable; ";
    const std::string list_hint = "run `zelkora-cli config env` to list the supported variables";
    // A suggestion is made when the smallest edit distance is at most length/3+2 in integer
    // arithmetic, e.g. ZELKORA_CLI_ENDPONT has 19 characters, limit 8, distance 1; ZELKORA_CLI_\t
    // has 13, limit 6, so it gets the list hint. ZELKORA_OTHER is outside the prefix, and exact
    // names never warn.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"ZELKORA_CLI_ENDPONT=x",
         {"ZELKORA_CLI_ENDPONT" + not_recognized + "did you mean ZELKORA_CLI_ENDPOINT?"}},
        // Distance 6 to both PROFILE and TIMEOUT, within 15/3+2: the earlier name wins.
        {"ZELKORA_CLI_FOO=1",
         {"ZELKORA_CLI_FOO" + not_recognized + "did you mean ZELKORA_CLI_PROFILE?"}},
        {"ZELKORA_CLI_TLS=1",
         {"ZELKORA_CLI_TLS" + not_recognized + "did you mean ZELKORA_CLI_PROFILE?"}},
        // Smallest distance 7, above 13/3+2.
        {"ZELKORA_CLI_X=1", {"ZELKORA_CLI_X" + not_recognized + list_hint}},
        // Control characters are shown escaped inside quotes.
        {"ZELKORA_CLI_END\x1bPOINT=1",
         {"\"ZELKORA_CLI_END\\x1bPOINT\"" + not_recognized + "did you mean ZELKORA_CLI_ENDPOINT?"}},
        {"ZELKORA_CLI_\t=1", {"\"ZELKORA_CLI_\\t\"" + not_recognized + list_hint}},
        {"PATH=/usr/bin", {}},
        {"ZELKORA_OTHER=1", {}},
        {"ZELKORA_CLI_ENDPOINT=x", {}},
        {"ZELKORA_CLI_TIMEOUT=x", {}},
        {"ZELKORA_CLI_DESCRIPTION=x", {}},
        {"ZELKORA_CLI_AUTH_API_KEY=x", {}},
        {"ZELKORA_CLI_TLS_INSECURE=x", {}},
        {"ZELKORA_CLI_PROFILE=x", {}},
        {"ZELKORA_CLI_CONFIG_DIR=x", {}},
    };
    // Each entry is checked alone, so a case's expected warnings cannot come from another case.
    for (const auto& [entry, want] : cases) {
        EXPECT_EQ(surface.NearMissWarnings({entry}), want) << entry;
    }

    // Several at once come back sorted.
    auto many = surface.NearMissWarnings({"ZELKORA_CLI_X=1", "ZELKORA_CLI_ENDPONT=1"});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_TRUE(many[0].starts_with("ZELKORA_CLI_ENDPONT"));
}

}  // namespace
}  // namespace zelkora::profile
