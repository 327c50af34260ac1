/*
 * Tests Loader end to end against a temporary configuration directory and the real process
 * environment. The cases cover layer precedence and the label left on each key, sections filled
 * from several layers, switch texts, a section set by a plain variable, validation failures,
 * missing profiles, a failing flag lookup and an unresolvable configuration directory. Before each
 * test the fixture removes every ZELKORA_CLI_* variable and points ZELKORA_CLI_CONFIG_DIR at the
 * temporary directory. Its own Manager writes the current link that the loader later reads, and
 * profiles are written as YAML files under profiles/.
 */
#include "cli/internal/profile/loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace zelkora::profile {
namespace {

namespace fs = std::filesystem;

// A configuration directory of its own and a process environment without ZELKORA_CLI_*
// variables; both restored afterwards.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The entries are collected before any unsetenv, because unsetting changes environ while
        // it is being walked.
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (entry.starts_with("ZELKORA_CLI_")) saved_.push_back(entry);
        }
        // The variable name is the text before the first '='.
        for (const auto& entry : saved_) ::unsetenv(entry.substr(0, entry.find('=')).c_str());

        // mkdtemp replaces the trailing XXXXXX in place, so after the call tmpl holds the path of
        // the created directory.
        std::string tmpl = (fs::temp_directory_path() / "profile-loader-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("ZELKORA_CLI_CONFIG_DIR", dir_.c_str(), 1);
        // Uses the same directory that the loader resolves through ZELKORA_CLI_CONFIG_DIR, so
        // links written by this manager are seen by Load.
        manager_ = std::make_unique<Manager>(dir_.string(), context::Context::Background());
    }
    void TearDown() override {
        // e advances only past entries that are kept, so after an unsetenv the same slot is read
        // again.
        for (char** e = environ; *e != nullptr;) {
            std::string entry = *e;
            if (entry.starts_with("ZELKORA_CLI_")) {
                ::unsetenv(entry.substr(0, entry.find('=')).c_str());
            } else {
                ++e;
            }
        }
        // Restores the saved values, splitting each one at the first '=' so that values containing
        // '=' survive.
        for (const auto& entry : saved_) {
            size_t eq = entry.find('=');
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        fs::remove_all(dir_);
    }

    void SaveProfile(const std::string& name, const std::string& yaml) {
        fs::create_directories(dir_ / "profiles");
        // The file name is the profile name plus ".yaml". The temporary stream flushes and closes
        // at the end of the statement, before any load reads the file.
        std::ofstream(dir_ / "profiles" / (name + ".yaml")) << yaml;
    }

    // Flags the user set, by name.
    static FlagLookup Flags(std::map<std::string, std::string> set) {
        // A name counts as set only when it appears in the map. Every other name yields an empty
        // optional and never an error, like a declared flag the user left unset.
        return
            [set = std::move(set)](const std::string& name) -> Result<std::optional<std::string>> {
                auto it = set.find(name);
                if (it == set.end()) return std::optional<std::string>();
                return std::optional<std::string>(it->second);
            };
    }

    struct Loaded {
        Result<Profile> profile;
        std::map<std::string, std::string> sources;
    };
    // Copies the source labels out together with the result, so the labels of layers loaded before
    // a failure can still be checked.
    static Loaded Run(std::vector<LoaderOption> options = {}) {
        auto loader = NewLoader(std::move(options));
        EXPECT_TRUE(loader) << errors::Text(loader.error());
        auto p = loader->Load();
        return {std::move(p), loader->Sources()};
    }

    fs::path dir_;
    std::unique_ptr<Manager> manager_;
    std::vector<std::string> saved_;  // the ZELKORA_CLI_* entries found at the start
};

// With no current link, no variables and no flags, only the defaults layer applies, so each key is
// labelled "default".
TEST_F(LoaderTest, DefaultsWithoutAnyLayer) {
    auto [p, sources] = Run();
    ASSERT_TRUE(p) << errors::Text(p.error());
    EXPECT_EQ(p->Endpoint, "http://localhost:9010");
    EXPECT_EQ(p->Timeout, "30s");
    EXPECT_TRUE(p->Auth.has_value());
    EXPECT_TRUE(p->TLS.has_value());
    EXPECT_FALSE(p->TLS->Insecure);
    EXPECT_EQ(sources.at("endpoint"), "default");
    EXPECT_EQ(sources.at("timeout"), "default");
}

TEST_F(LoaderTest, LayerPrecedenceAndLabels) {
    SaveProfile("prod", "endpoint: https://prod.example:9443\ntimeout: 45s\n");
    SaveProfile("other", "endpoint: https://other.example:1\n");

    struct Case {
        std::string what;
        std::string link;  // profile selected by the current link
        std::string env_profile;
        std::string flag_profile;
        std::string env_endpoint;
        std::map<std::string, std::string> flags;
        std::string want_endpoint;
        std::string want_label;
    };
    // A variable equal to the built-in value leaves the label "default", because the tracker
    // records changes only. A flag with the same value is labelled "cli", because flags are
    // labelled explicitly.
    const Case cases[] = {
        {"link", "prod", "", "", "", {}, "https://prod.example:9443", "profile:prod"},
        {"variable", "", "prod", "", "", {}, "https://prod.example:9443", "profile:prod"},
        {"flag over variable and link",
         "other",
         "other",
         "prod",
         "",
         {},
         "https://prod.example:9443",
         "profile:prod"},
        {"environment over profile",
         "prod",
         "",
         "",
         "env.example",
         {},
         "https://env.example:9010",
         "env"},
        {"environment with the built-in value",
         "",
         "",
         "",
         "http://localhost:9010",
         {},
         "http://localhost:9010",
         "default"},
        {"flag over environment",
         "prod",
         "",
         "",
         "env.example",
         {{"endpoint", "cli.example"}},
         "https://cli.example:9010",
         "cli"},
        {"flag with the built-in value still counts",
         "",
         "",
         "",
         "",
         {{"endpoint", "http://localhost:9010"}},
         "http://localhost:9010",
         "cli"},
    };
    for (const auto& c : cases) {
        // The link is removed each round, so one case's current profile cannot leak into the next.
        fs::remove(dir_ / "profiles" / "current");
        if (!c.link.empty()) {
            ASSERT_EQ(manager_->SetCurrentProfile(c.link), nullptr);
        }
        if (c.env_profile.empty()) {
            ::unsetenv("ZELKORA_CLI_PROFILE");
        } else {
            ::setenv("ZELKORA_CLI_PROFILE", c.env_profile.c_str(), 1);
        }
        if (c.env_endpoint.empty()) {
            ::unsetenv("ZELKORA_CLI_ENDPOINT");
        } else {
            ::setenv("ZELKORA_CLI_ENDPOINT", c.env_endpoint.c_str(), 1);
        }
        // An empty flag_profile makes WithProfileName fall back to the variable and then to the
        // link.
        auto [p, sources] = Run({WithProfileName(c.flag_profile), WithCommand(Flags(c.flags))});
        ASSERT_TRUE(p) << c.what << ": " << errors::Text(p.error());
        EXPECT_EQ(p->Endpoint, c.want_endpoint) << c.what;
        EXPECT_EQ(sources.at("endpoint"), c.want_label) << c.what;
    }
}

TEST_F(LoaderTest, SectionsFromEveryLayer) {
    SaveProfile("prod",
                "endpoint: https://prod.example:9443\n"
                "auth:\n    api_key: file-key\n"
                "admin_auth:\n    issuer: file-iss\n");
    ASSERT_EQ(manager_->SetCurrentProfile("prod"), nullptr);
    ::setenv("ZELKORA_CLI_AUTH_API_KEY", "env-key", 1);
    ::setenv("ZELKORA_CLI_ADMIN_AUTH_ISSUER", "env-iss", 1);   // the profile sets this key
    ::setenv("ZELKORA_CLI_ADMIN_AUTH_ACTOR", "env-actor", 1);  // it does not: no field takes it
    ::setenv("ZELKORA_CLI_DESCRIPTION", "from env", 1);

    // "true" reaches tls.insecure as text and only becomes a switch through the conversion step.
    auto [p, sources] = Run({WithCommand(Flags({{"insecure", "true"}, {"timeout", "1m"}}))});
    ASSERT_TRUE(p) << errors::Text(p.error());
    EXPECT_EQ(p->Auth->APIKey, "env-key");
    EXPECT_EQ(p->AdminAuth->Issuer, "env-iss");
    EXPECT_EQ(p->AdminAuth->Actor, "");
    EXPECT_EQ(p->Description, "from env");
    EXPECT_TRUE(p->TLS->Insecure);
    EXPECT_EQ(p->Timeout, "1m");
    // The variable overrides the value from the profile file, so the label is "env", not
    // "profile:prod".
    EXPECT_EQ(sources.at("auth.api_key"), "env");
    EXPECT_EQ(sources.at("admin_auth.issuer"), "env");
    EXPECT_EQ(sources.at("tls.insecure"), "cli");
    EXPECT_EQ(sources.at("timeout"), "cli");
    EXPECT_EQ(sources.at("endpoint"), "profile:prod");
}

TEST_F(LoaderTest, SwitchTexts) {
    struct Case {
        std::string value;
        bool ok;
        bool insecure;
    };
    // The empty text is accepted as false, while "yes" and "on" are rejected by ParseBool.
    const Case cases[] = {
        {"true", true, true}, {"1", true, true}, {"T", true, true},     {"false", true, false},
        {"0", true, false},   {"", true, false}, {"yes", false, false}, {"on", false, false},
    };
    for (const auto& c : cases) {
        ::setenv("ZELKORA_CLI_TLS_INSECURE", c.value.c_str(), 1);
        auto [p, sources] = Run();
        ASSERT_EQ(p.has_value(), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(p->TLS->Insecure, c.insecure) << c.value;
        } else {
            // A rejected switch surfaces through ErrConfigUnmarshalFailed, so the outermost coded
            // error carries ConfigurationError and "Profile".
            auto coded = errors::FindCoded(p.error());
            EXPECT_EQ(coded->Code, errors::code::ConfigurationError);
            EXPECT_EQ(coded->Component, "Profile");
            EXPECT_TRUE(errors::Text(p.error()).starts_with("failed to unmarshal config: "))
                << errors::Text(p.error());
        }
    }
}

TEST_F(LoaderTest, SectionNameAsVariableFailsTheDecoding) {
    ::setenv("ZELKORA_CLI_TLS", "anything", 1);
    // A plain value under the section's own key reaches ConvertRecord, which rejects it before
    // decoding.
    auto [p, sources] = Run();
    ASSERT_FALSE(p);
    EXPECT_EQ(errors::Text(p.error()),
              "failed to unmarshal config: 'tls' expected a map, got 'string'");
}

TEST_F(LoaderTest, ValidationFailures) {
    // A profile file without an endpoint clears the built-in one.
    SaveProfile("noep", "timeout: 10s\n");
    // The file's tree has no endpoint key, so the built-in endpoint is dropped and validation
    // fails.
    auto [missing, s1] = Run({WithProfileName("noep")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::FindCoded(missing.error())->Code, errors::code::ValidationError);
    EXPECT_EQ(errors::Text(missing.error()),
              "configuration validation failed: invalid profile configuration: endpoint must be "
              "a valid URL");

    auto [by_flag, s0] =
        Run({WithProfileName("noep"), WithCommand(Flags({{"endpoint", "edge.local:81"}}))});
    ASSERT_TRUE(by_flag) << errors::Text(by_flag.error());
    EXPECT_EQ(by_flag->Endpoint, "http://edge.local:81");

    ::setenv("ZELKORA_CLI_ENDPOINT", "edge.local", 1);
    // A variable restores it as well. Without a port in the value, the result ends in ":9010".
    auto [rescued, s2] = Run({WithProfileName("noep")});
    ASSERT_TRUE(rescued) << errors::Text(rescued.error());
    EXPECT_EQ(rescued->Endpoint, "http://edge.local:9010");
    ::unsetenv("ZELKORA_CLI_ENDPOINT");

    // "0s" passes the conversion and decoding but is rejected by Validate.
    auto [zero, s3] = Run({WithCommand(Flags({{"timeout", "0s"}}))});
    ASSERT_FALSE(zero);
    EXPECT_EQ(errors::FindCoded(zero.error())->Code, errors::code::ValidationError);
    EXPECT_EQ(errors::FindCoded(zero.error())->Component, "Profile");
    EXPECT_EQ(errors::Text(zero.error()),
              "configuration validation failed: invalid profile configuration: timeout must be a "
              "valid duration string (e.g., '30s', '1m')");

    // An endpoint the normaliser rejects is left for the check, which fails it too.
    for (const char* endpoint : {"localhost:abc", "http://:8080"}) {
        // Each endpoint fails normalisation, stays as written and is then rejected by the
        // validation check.
        auto [bad, s4] = Run({WithCommand(Flags({{"endpoint", endpoint}}))});
        ASSERT_FALSE(bad) << endpoint;
        EXPECT_EQ(errors::Text(bad.error()),
                  "configuration validation failed: invalid profile configuration: endpoint "
                  "must be a valid URL")
            << endpoint;
    }
}

TEST_F(LoaderTest, MissingProfiles) {
    // The details resource and identifier come from the manager's not-found cause; they carry over
    // through both wraps.
    auto [named, s1] = Run({WithProfileName("ghost")});
    ASSERT_FALSE(named);
    auto coded = errors::FindCoded(named.error());
    EXPECT_EQ(coded->Code, errors::code::ConfigurationError);
    EXPECT_EQ(coded->Component, "Profile");
    EXPECT_EQ(coded->details.at("source"), "profile config");
    EXPECT_EQ(coded->details.at("profile_name"), "ghost");
    EXPECT_EQ(coded->details.at("resource"), "profile");
    EXPECT_EQ(coded->details.at("identifier"), "ghost");
    EXPECT_EQ(errors::Text(named.error()),
              "failed to load profile config: failed to load profile 'ghost': profile not found: "
              "ghost");

    ::setenv("ZELKORA_CLI_PROFILE", "phantom", 1);
    // A name taken from the variable is reported exactly as a name from the flag would be.
    auto [by_env, s2] = Run();
    ASSERT_FALSE(by_env);
    EXPECT_EQ(errors::FindCoded(by_env.error())->details.at("profile_name"), "phantom");
    ::unsetenv("ZELKORA_CLI_PROFILE");

    // A current link to a deleted profile.
    SaveProfile("gone", "endpoint: http://localhost:1\n");
    ASSERT_EQ(manager_->SetCurrentProfile("gone"), nullptr);
    fs::remove(dir_ / "profiles" / "gone.yaml");
    // A dangling link fails inside GetCurrentProfile. loadProfileLayer returns that error
    // unwrapped, so only the "profile config" wrapper appears and there is no profile_name detail.
    auto [dangling, s3] = Run();
    ASSERT_FALSE(dangling);
    EXPECT_EQ(errors::Text(dangling.error()),
              "failed to load profile config: profile not found: gone");
    EXPECT_EQ(errors::FindCoded(dangling.error())->details.at("source"), "profile config");
}

TEST_F(LoaderTest, FlagReadFailure) {
    // Fails only for "api-key", the fifth row of kFlagKeys. The four earlier lookups report unset,
    // and the load stops at the failing one.
    FlagLookup broken = [](const std::string& name) -> Result<std::optional<std::string>> {
        if (name == "api-key") return Fail(errors::Plain("flag accessed but not defined"));
        return std::optional<std::string>();
    };
    auto [p, sources] = Run({WithCommand(broken)});
    ASSERT_FALSE(p);
    EXPECT_EQ(errors::Text(p.error()), "failed to apply flags: flag accessed but not defined");
    EXPECT_EQ(errors::FindCoded(p.error())->Code, errors::code::ConfigurationError);
}

TEST_F(LoaderTest, UnresolvableConfigDir) {
    ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
    // HOME is saved and restored right after NewLoader, before any assertion can end the test.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    auto loader = NewLoader();
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_FALSE(loader);
    EXPECT_EQ(errors::Text(loader.error()), "failed to get home directory: $HOME is not defined");
}

}  // namespace
}  // namespace zelkora::profile
