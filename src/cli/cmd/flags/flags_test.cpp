/*
 * Tests the profile flags on a two-level tree, a root and one runnable "leaf", whose output is
 * captured in a string writer. Persistent flags registered on the root must reach the leaf and
 * fill the returned record. The management flags stay local to the command that registers them,
 * and help must show the usage texts without defaults.
 */
#include "cli/cmd/flags/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelkora::cliflags {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Root owns the leaf; `leaf` is a non-owning pointer into the tree, valid while `root` lives.
struct Tree {
    std::unique_ptr<command::Command> root = std::make_unique<command::Command>("zelkora-cli");
    command::Command* leaf = nullptr;
    outstream::StringWriter out;

    Tree() {
        auto child = std::make_unique<command::Command>("leaf");
        // A no-op Run makes the leaf runnable, so Execute parses its flags and succeeds.
        child->Run = [](command::Command&, const Strings&) -> Err { return nullptr; };
        leaf = &root->AddCommand(std::move(child));
        // Both streams go to `out`, so help and parse errors stay inside the test.
        root->SetOut(out);
        root->SetErr(out);
    }
    Err run(const Strings& words) { return root->Execute(context::Context::Background(), words); }
};

TEST(PersistentFlags, BindTheConnectionRecordAndReachEveryCommand) {
    Tree t;
    auto record = AddProfileConfigPersistentFlags(*t.root);
    ASSERT_NE(record, nullptr);
    // Cleared so that help shows no defaults; the sections exist for the flags to bind to.
    EXPECT_EQ(record->Endpoint, "");
    EXPECT_EQ(record->Timeout, "");
    ASSERT_TRUE(record->Auth.has_value());
    EXPECT_EQ(record->Auth->APIKey, "");
    ASSERT_TRUE(record->TLS.has_value());
    EXPECT_FALSE(record->TLS->Insecure);
    // --description is only added by the management variant.
    EXPECT_EQ(t.root->PersistentFlags().Lookup("description"), nullptr);

    // Flags registered on the root are given after the leaf's name and still parse, which shows
    // they are inherited.
    ASSERT_EQ(t.run({"leaf", "-p", "prod", "-e", "https://o.example:9010", "--timeout", "45s",
                     "--api-key", "zk_live_x", "-k"}),
              nullptr);
    EXPECT_EQ(record->Endpoint, "https://o.example:9010");
    EXPECT_EQ(record->Timeout, "45s");
    EXPECT_EQ(record->Auth->APIKey, "zk_live_x");
    EXPECT_TRUE(record->TLS->Insecure);
    // --profile is bound to nothing and read by name.
    EXPECT_EQ(t.leaf->GetString("profile").value(), "prod");
    EXPECT_TRUE(t.leaf->Changed("endpoint"));
    // Changed reports false for a flag the tree never registered.
    EXPECT_FALSE(t.leaf->Changed("description"));
}

TEST(PersistentFlags, HelpShowsTheTextsWithoutDefaults) {
    Tree t;
    auto record = AddProfileConfigPersistentFlags(*t.root);
    std::string help = t.leaf->HelpText();
    for (const char* want : {
             "-e, --endpoint string   API endpoint URL\n",
             "-k, --insecure          Skip TLS certificate verification\n",
             "-p, --profile string    Profile to use for configuration\n",
             "--timeout string    Request timeout duration\n",
             "--api-key string    API key for authentication (e.g., zk_live_...). Env: "
             "ZELKORA_CLI_AUTH_API_KEY (preferred; flag values show in ps output)\n",
         }) {
        EXPECT_THAT(help, HasSubstr(want));
    }
    // No "(default" appears anywhere, because every bound field was cleared before registration.
    EXPECT_THAT(help, Not(HasSubstr("(default")));
}

TEST(ManagementFlags, LocalFlagsWithDescription) {
    Tree t;
    auto record = AddProfileManagementFlags(*t.leaf);
    EXPECT_EQ(record->Description, "");
    const command::Flag* description = t.leaf->Flags().Lookup("description");
    ASSERT_NE(description, nullptr);
    // --description has no shorthand, unlike --endpoint and --insecure.
    EXPECT_EQ(description->Shorthand, "");
    EXPECT_EQ(description->Usage, "Profile description");
    // The management variant registers the connection flags only locally, and does not add
    // --profile.
    EXPECT_EQ(t.leaf->PersistentFlags().Lookup("endpoint"), nullptr);
    EXPECT_EQ(t.leaf->Flags().Lookup("profile"), nullptr);

    ASSERT_EQ(t.run({"leaf", "--description", "Production", "--endpoint", "h:1", "--insecure"}),
              nullptr);
    EXPECT_EQ(record->Description, "Production");
    EXPECT_EQ(record->Endpoint, "h:1");
    // --timeout was not given, so it stays cleared.
    EXPECT_EQ(record->Timeout, "");
    EXPECT_TRUE(record->TLS->Insecure);
    // Local flags: the root does not accept them.
    EXPECT_NE(t.run({"--endpoint", "h:1"}), nullptr);
}

}  // namespace
}  // namespace zelkora::cliflags
