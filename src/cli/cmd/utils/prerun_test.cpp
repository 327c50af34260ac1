/*
 * Tests profileToHttpConfig and expandEnvReferences directly, the getters on an empty context, and
 * RootPreRunE in a small command tree rebuilt for each run. The PreRun fixture hides every
 * ZELKORA_CLI_ variable and points the configuration directory at a temporary directory named
 * after the process, then restores both. The tree has a plain command, an offline-tolerant one,
 * one whose annotation is not exactly "true", one with its own --verbose, and "show" below
 * "profile". Each run function records what it found in its context into seen_.
 */
#include "cli/cmd/utils/prerun.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cmd/flags/flags.hpp"
#include "client/client.hpp"

namespace zelkora::utils {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// --- profileToHttpConfig and the API-key references ---------------------------------------------

TEST(ProfileToHttpConfig, TimeOutFallsBackToThirtySeconds) {
    // One profile time-out text and the time-out the settings should carry.
    struct Case {
        const char* timeout;
        std::chrono::nanoseconds want;
    };
    // Only positive duration text is used, so "1m30s" becomes 90 seconds. Empty, "2d", "bogus",
    // negative and zero values all fall back to 30 seconds.
    const Case cases[] = {
        {"", std::chrono::seconds(30)},      {"45s", std::chrono::seconds(45)},
        {"1m30s", std::chrono::seconds(90)}, {"2d", std::chrono::seconds(30)},
        {"bogus", std::chrono::seconds(30)}, {"-5s", std::chrono::seconds(30)},
        {"0s", std::chrono::seconds(30)},
    };
    for (const auto& c : cases) {
        profile::Profile p;
        p.Endpoint = "http://orchestrator:9010";
        p.Timeout = c.timeout;
        http::Config got = profileToHttpConfig(p);
        EXPECT_EQ(got.Timeout, c.want) << c.timeout;
        EXPECT_EQ(got.BaseURL, "http://orchestrator:9010");
        // One retry whatever the time-out, no headers, and Debug off because no context is
        // involved.
        EXPECT_EQ(got.RetryCount, 1);
        EXPECT_TRUE(got.Headers.empty());
        EXPECT_FALSE(got.Debug);
    }
}

TEST(ProfileToHttpConfig, TLSSwitchAndCredentials) {
    profile::Profile p;
    EXPECT_FALSE(profileToHttpConfig(p).InsecureSkipVerify);
    EXPECT_EQ(profileToHttpConfig(p).Credentials, nullptr);
    // Insecure TLS with an empty API key: verification is skipped, but no credential is built.
    p.TLS = profile::TLSConfig{true};
    p.Auth = profile::AuthConfig{""};
    EXPECT_TRUE(profileToHttpConfig(p).InsecureSkipVerify);
    EXPECT_EQ(profileToHttpConfig(p).Credentials, nullptr);

    ::setenv("ZQ_KEY", "zk_secret", 1);
    p.Auth->APIKey = "${ZQ_KEY}";
    auto creds = profileToHttpConfig(p).Credentials;
    ASSERT_NE(creds, nullptr);
    // The token is the expanded value of the variable, not the reference text.
    auto token = creds->Retrieve(context::Context::Background());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->Token, "zk_secret");

    // A reference to an unset variable is a credential with an empty token.
    p.Auth->APIKey = "$ZQ_NOT_SET_ANYWHERE";
    creds = profileToHttpConfig(p).Credentials;
    ASSERT_NE(creds, nullptr);
    EXPECT_EQ(creds->Retrieve(context::Context::Background())->Token, "");
    ::unsetenv("ZQ_KEY");
}

TEST(ExpandEnvReferences, NamesAndBracedNames) {
    ::setenv("ZQ_A", "alpha", 1);
    ::unsetenv("ZQ_UNSET");
    ::unsetenv("ZQ_Ax");
    // The cases cover bare and braced names and the rule that the longest run of name characters
    // is the name. Because ZQ_Ax is unset, "$ZQ_Ax" expands to empty, not to "alphax".
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"$ZQ_A", "alpha"},
        {"${ZQ_A}", "alpha"},
        {"x${ZQ_A}y", "xalphay"},
        {"$ZQ_A-b", "alpha-b"},
        {"$ZQ_Ax", ""},  // the longest run of name characters is the name
        {"$ZQ_UNSET", ""},
        {"${ZQ_UNSET}x", "x"},
        {"a$ZQ_A$ZQ_A", "aalphaalpha"},
        // A dollar sign that begins no reference stays.
        {"cost$", "cost$"},
        {"$$", "$$"},
        {"$-x", "$-x"},
        {"${", "${"},
        {"${}", "${}"},
        {"${ZQ_A", "${ZQ_A"},
        {"${ZQ A}", "${ZQ A}"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(expandEnvReferences(in), want) << in;
    ::unsetenv("ZQ_A");
}

TEST(GetClient, PlainErrorWithoutClient) {
    // On a bare context the client getter fails with no coded error in its chain, verbose is false
    // and the profile is null.
    auto got = GetClient(context::Context::Background());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(errors::Text(got.error()),
              "client not found in context - this command requires a connection to an Zelkora "
              "Orchestrator instance");
    EXPECT_EQ(errors::FindCoded(got.error()), nullptr);
    EXPECT_FALSE(GetVerbose(context::Context::Background()));
    EXPECT_EQ(GetProfile(context::Context::Background()), nullptr);
}

// --- The hook in a small tree -------------------------------------------------------------------

// What a run function found in its context.
struct Seen {
    // Stays false when the hook fails, since the run function is then never called.
    bool ran = false;
    std::shared_ptr<client::Client> client;
    std::shared_ptr<const profile::Profile> profile;
    bool verbose = false;
};

// Isolates the environment and the configuration directory for each test, and runs a fresh command
// tree on each call to run.
class PreRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Whole entries are saved so that TearDown can set them back with their values.
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            if (entry.starts_with("ZELKORA_CLI_")) saved_.push_back(entry);
        }
        for (const auto& entry : saved_) ::unsetenv(entry.substr(0, entry.find('=')).c_str());
        // Removed first, so leftovers from an earlier run with the same process id hold no
        // profiles.
        dir_ = fs::temp_directory_path() / ("zelkora-prerun-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "profiles");
        ::setenv("ZELKORA_CLI_CONFIG_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The two variables the tests set are unset before the saved ones are put back.
        fs::remove_all(dir_);
        ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
        ::unsetenv("ZELKORA_CLI_ENDPOINT");
        ::unsetenv("ZELKORA_CLI_ENDPONT");
        for (const auto& entry : saved_) {
            auto eq = entry.find('=');
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }

    // A current profile whose file is missing: loading it fails.
    void breakProfile() { fs::create_symlink("gone.yaml", dir_ / "profiles" / "current"); }

    // Clears captured output and seen_, builds the tree, and executes it with words as arguments,
    // giving back the execution's error.
    Err run(const std::vector<std::string>& words) {
        out_.clear();
        err_.clear();
        seen_ = Seen{};
        command::Command root("zelkora-cli");
        root.SetOut(out_);
        root.SetErr(err_);
        root.SetIn(in_);
        // The root's persistent --verbose that the hook reads; -v is its short form.
        root.PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Enable verbose logging");
        // Adds the connection flags the tests pass, such as --endpoint, -e and --timeout.
        auto connection = cliflags::AddProfileConfigPersistentFlags(root);
        // The hook under test, run before the selected command's run function.
        root.PersistentPreRun = &RootPreRunE;

        auto record = [this](command::Command& c, const std::vector<std::string>&) -> Err {
            seen_.ran = true;
            // A GetClient failure is ignored, so seen_.client stays null when there is no client.
            if (auto cl = GetClient(c.Context())) seen_.client = *cl;
            seen_.profile = GetProfile(c.Context());
            seen_.verbose = GetVerbose(c.Context());
            return nullptr;
        };
        auto leaf = [&](const char* name) {
            auto c = std::make_unique<command::Command>(name);
            c->Run = record;
            return c;
        };
        root.AddCommand(leaf("probe"));
        auto& tolerant = root.AddCommand(leaf("tolerant"));
        tolerant.Annotations[kOfflineTolerantAnnotation] = "true";
        auto& almost = root.AddCommand(leaf("almost"));
        // A value other than "true", so a failed set-up still ends this command.
        almost.Annotations[kOfflineTolerantAnnotation] = "yes";
        auto& hist = root.AddCommand(leaf("hist"));
        // A local flag with the root's name, to show which one the hook reads when hist is
        // selected.
        hist.Flags().BoolVar(nullptr, "verbose", "", false, "Show every event");
        // The profile parent has no run function of its own; it is there so its name makes set-up
        // skip "show".
        auto& prof = root.AddCommand(std::make_unique<command::Command>("profile"));
        prof.AddCommand(leaf("show"));
        return root.Execute(context::Context::Background(), words);
    }

    fs::path dir_;
    std::vector<std::string> saved_;
    outstream::StringWriter out_;
    outstream::StringWriter err_;
    std::istringstream in_;
    Seen seen_;
};

// The exact notice printed when the endpoint comes from the built-in default.
constexpr const char* kNotice =
    "No orchestrator configured; using the default at http://localhost:9010\n";

TEST_F(PreRun, StoresClientProfileAndVerboseForTheRunFunction) {
    // Flags set the endpoint and time-out, and the time-out reaches the client's HTTP settings.
    ASSERT_EQ(run({"probe", "--endpoint", "http://127.0.0.1:7777", "--timeout", "45s"}), nullptr);
    ASSERT_TRUE(seen_.ran);
    ASSERT_NE(seen_.client, nullptr);
    EXPECT_EQ(seen_.client->BaseURL(), "http://127.0.0.1:7777");
    ASSERT_NE(seen_.client->HTTP(), nullptr);
    EXPECT_EQ(seen_.client->HTTP()->config().Timeout, std::chrono::seconds(45));
    EXPECT_EQ(seen_.client->HTTP()->config().RetryCount, 1);
    EXPECT_FALSE(seen_.client->HTTP()->config().Debug);
    ASSERT_NE(seen_.profile, nullptr);
    EXPECT_EQ(seen_.profile->Endpoint, "http://127.0.0.1:7777");
    EXPECT_FALSE(seen_.verbose);
    EXPECT_EQ(err_.str(), "");

    // -v turns on both the stored switch and the client's Debug.
    ASSERT_EQ(run({"probe", "-v", "-e", "http://127.0.0.1:7777"}), nullptr);
    EXPECT_TRUE(seen_.verbose);
    EXPECT_TRUE(seen_.client->HTTP()->config().Debug);
}

TEST_F(PreRun, ACommandsOwnVerboseFlagCounts) {
    // With hist selected, its own --verbose is the one that sets the switch.
    ASSERT_EQ(run({"hist", "--verbose", "-e", "http://127.0.0.1:7777"}), nullptr);
    EXPECT_TRUE(seen_.verbose);
    ASSERT_EQ(run({"hist", "-e", "http://127.0.0.1:7777"}), nullptr);
    EXPECT_FALSE(seen_.verbose);
}

TEST_F(PreRun, DefaultEndpointNoticeWhenNoLayerChangedIt) {
    // Without flags, variables or profile files, the default endpoint is used and announced.
    ASSERT_EQ(run({"probe"}), nullptr);
    EXPECT_EQ(err_.str(), kNotice);
    EXPECT_EQ(seen_.client->BaseURL(), "http://localhost:9010");

    // A given --endpoint counts as a change even with the built-in value.
    ASSERT_EQ(run({"probe", "--endpoint", "http://localhost:9010"}), nullptr);
    EXPECT_EQ(err_.str(), "");

    ::setenv("ZELKORA_CLI_ENDPOINT", "http://127.0.0.1:7777", 1);
    ASSERT_EQ(run({"probe"}), nullptr);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(seen_.client->BaseURL(), "http://127.0.0.1:7777");
}

TEST_F(PreRun, SetUpSkippedBelowHelpProfileVersionCompletion) {
    // With the broken profile, probe fails in the hook and its run function never runs.
    breakProfile();
    Err failure = run({"probe"});
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(seen_.ran);

    // "show" is below "profile", so set-up is skipped: it runs without client, profile or notice
    // despite the broken profile.
    ASSERT_EQ(run({"profile", "show"}), nullptr);
    EXPECT_TRUE(seen_.ran);
    EXPECT_EQ(seen_.client, nullptr);
    EXPECT_EQ(seen_.profile, nullptr);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(PreRun, OfflineTolerantCommandRunsWithoutClient) {
    breakProfile();
    // The tolerant command runs with neither client nor profile even though loading fails.
    ASSERT_EQ(run({"tolerant"}), nullptr);
    EXPECT_TRUE(seen_.ran);
    EXPECT_EQ(seen_.client, nullptr);
    EXPECT_EQ(seen_.profile, nullptr);

    // Only the exact value "true" counts.
    EXPECT_NE(run({"almost"}), nullptr);
    EXPECT_FALSE(seen_.ran);
}

TEST_F(PreRun, NearMissWarningsComeFirstForEveryCommand) {
    ::setenv("ZELKORA_CLI_ENDPONT", "x", 1);
    // Warnings come even for commands that skip set-up, and they name both the misspelt and the
    // expected variable.
    ASSERT_EQ(run({"profile", "show"}), nullptr);
    EXPECT_THAT(err_.str(), HasSubstr("warning: "));
    EXPECT_THAT(err_.str(), HasSubstr("ZELKORA_CLI_ENDPONT"));
    EXPECT_THAT(err_.str(), HasSubstr("ZELKORA_CLI_ENDPOINT"));

    // With set-up, the warning comes before the default-endpoint notice, both on the error stream
    // and none on the output.
    ASSERT_EQ(run({"probe"}), nullptr);
    EXPECT_THAT(err_.str(), ::testing::StartsWith("warning: "));
    EXPECT_THAT(err_.str(), ::testing::EndsWith(kNotice));
    EXPECT_THAT(out_.str(), Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace zelkora::utils
