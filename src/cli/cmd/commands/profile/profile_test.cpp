#include "cli/cmd/commands/profile/profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cmd/commands/profile/internal.hpp"
#include "lib/codec/codec.hpp"

namespace zelkora::commands::profile {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string out;
    Err err;
};

// Runs `zelkora-cli profile ...` against a store in a fresh configuration directory.
class ProfileCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "profile-cmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("ZELKORA_CLI_CONFIG_DIR", dir_.c_str(), 1);
        ::unsetenv("ZELKORA_CLI_PROFILE");
    }
    void TearDown() override {
        ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
        fs::remove_all(dir_);
    }

    Outcome Run(std::vector<std::string> args, const std::string& input = "",
                context::Context ctx = context::Context::Background()) {
        outstream::StringWriter out, err;
        std::istringstream in(input);
        Env env{.Out = &out, .Err = &err, .In = &in, .Now = {}, .Client = {}};
        command::Command root("zelkora-cli");
        root.SetOut(out);
        root.SetErr(err);
        root.SetIn(in);
        root.AddCommand(NewProfileCommand(env));
        args.insert(args.begin(), "profile");
        Err e = root.Execute(ctx, args);
        return {out.str(), e};
    }

    void MustRun(std::vector<std::string> args) {
        auto r = Run(std::move(args));
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    }

    fs::path profiles() const { return dir_ / "profiles"; }
    store::Manager manager() const {
        return store::Manager(dir_.string(), context::Context::Background());
    }

    fs::path dir_;
};

TEST_F(ProfileCommandTest, SaveCreatesThenMergesIntoTheExistingProfile) {
    auto first = Run({"save", "prod", "--endpoint", "localhost", "--api-key", "zk_live_secret1",
                      "--insecure", "--description", "Production"});
    ASSERT_EQ(first.err, nullptr) << errors::Text(first.err);
    std::string path = (profiles() / "prod.yaml").string();
    EXPECT_EQ(first.out, "Created profile \"prod\"\nProfile saved to " + path +
                             "\n\nTo use this profile: zelkora-cli profile select prod\n");

    auto second = Run({"save", "prod", "--timeout", "45s", "--select"});
    ASSERT_EQ(second.err, nullptr) << errors::Text(second.err);
    EXPECT_EQ(second.out,
              "Updated profile \"prod\"\nSet as current profile\nProfile saved to " + path + "\n");

    auto p = manager().GetProfile("prod");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Endpoint, "http://localhost:9010");
    EXPECT_EQ(p->Timeout, "45s");
    EXPECT_EQ(p->Description, "Production");
    ASSERT_TRUE(p->Auth && p->TLS);
    EXPECT_EQ(p->Auth->APIKey, "zk_live_secret1");
    EXPECT_FALSE(p->TLS->Insecure);  // the switch always follows --insecure
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), "prod.yaml");
}

TEST_F(ProfileCommandTest, SaveFromReplacesTheTargetWhole) {
    MustRun({"save", "prod", "--endpoint", "prod.example.com", "--api-key", "zk_live_prodkey"});
    MustRun({"save", "staging", "--endpoint", "localhost", "--description", "old"});
    auto r = Run({"save", "staging", "--from", "prod", "--endpoint", "staging.example.com"});
    ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
    EXPECT_TRUE(r.out.starts_with("Created profile \"staging\"\n")) << r.out;
    auto p = manager().GetProfile("staging");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Endpoint, "https://staging.example.com:9010");
    EXPECT_EQ(p->Description, "");
    EXPECT_EQ(p->Auth->APIKey, "zk_live_prodkey");

    auto missing = Run({"save", "x", "--from", "nope"});
    EXPECT_EQ(errors::Text(missing.err).rfind("failed to load base profile \"nope\": ", 0), 0u)
        << errors::Text(missing.err);
    EXPECT_FALSE(fs::exists(profiles() / "x.yaml"));
}

TEST_F(ProfileCommandTest, ListRowsAndKeys) {
    auto empty = Run({"list", "-f", "json"});
    ASSERT_EQ(empty.err, nullptr);
    EXPECT_EQ(empty.out, "No profiles configured. Run 'zelkora-cli profile save' to create one.\n");

    MustRun({"save", "a", "--endpoint", "localhost", "--api-key", "k", "--select"});
    MustRun({"save", "b", "--endpoint", "localhost", "-k", "--description", "Bee"});
    // An unreadable profile is left out without a message.
    std::ofstream(profiles() / "broken.yaml") << "endpoint: [unclosed\n";

    auto json = Run({"list", "-f", "json"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    auto doc = codec::ParseJSON(json.out);
    ASSERT_TRUE(doc.has_value()) << json.out;
    ASSERT_EQ(doc->items.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->items[0].members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "current", "endpoint", "auth_type",
                                              "tls_status", "updated_at"}));
    EXPECT_EQ(codec::DefaultText(*doc->items[0].find("current")), "true");
    EXPECT_EQ(codec::DefaultText(*doc->items[0].find("auth_type")), "api-key");
    EXPECT_EQ(codec::DefaultText(*doc->items[1].find("description")), "Bee");
    EXPECT_EQ(codec::DefaultText(*doc->items[1].find("tls_status")), "insecure");
    EXPECT_EQ(codec::DefaultText(*doc->items[1].find("auth_type")), "none");

    auto csv = Run({"list", "-f", "csv"});
    EXPECT_TRUE(csv.out.starts_with("CURRENT,NAME,ENDPOINT,AUTH,UPDATED\n")) << csv.out;
    auto wide = Run({"list", "-f", "csv", "--wide"});
    EXPECT_TRUE(wide.out.starts_with("CURRENT,NAME,ENDPOINT,AUTH,UPDATED,TLS,DESCRIPTION\n"))
        << wide.out;
}

TEST_F(ProfileCommandTest, ListFailsOnADanglingCurrentLink) {
    MustRun({"save", "a", "--endpoint", "localhost"});
    fs::create_symlink("gone.yaml", profiles() / "current");
    auto r = Run({"list"});
    EXPECT_EQ(errors::Text(r.err).rfind("failed to get current profile: ", 0), 0u)
        << errors::Text(r.err);
}

TEST_F(ProfileCommandTest, SelectMissingProfileKeepsTheLink) {
    MustRun({"save", "a", "--endpoint", "localhost", "--select", "--description", "Alpha"});
    auto r = Run({"select", "nope"});
    EXPECT_EQ(errors::Text(r.err), "profile \"nope\" not found");
    EXPECT_EQ(fs::read_symlink(profiles() / "current"), "a.yaml");

    MustRun({"save", "b", "--endpoint", "localhost"});
    auto ok = Run({"select", "b"});
    ASSERT_EQ(ok.err, nullptr);
    EXPECT_EQ(ok.out, "✓ Switched to profile \"b\"\n  Endpoint: http://localhost:9010\n");
    auto withDescription = Run({"select", "a"});
    EXPECT_EQ(withDescription.out,
              "✓ Switched to profile \"a\"\n  Endpoint: http://localhost:9010\n"
              "  Description: Alpha\n");
}

TEST_F(ProfileCommandTest, DeleteAsksOnlyForTheCurrentProfileUnderAnySpelling) {
    MustRun({"save", "team/prod", "--endpoint", "localhost", "--select"});
    MustRun({"save", "other", "--endpoint", "localhost"});

    auto notCurrent = Run({"delete", "other"});
    ASSERT_EQ(notCurrent.err, nullptr);
    EXPECT_EQ(notCurrent.out, "✓ Deleted profile 'other'\n");

    const std::string question =
        "! Profile 'team_prod' is the current profile. Delete anyway? [y/N]: ";
    struct Case {
        std::string input;
        std::string error;
    };
    for (const Case& c :
         {Case{"n\n", "deletion canceled"}, Case{"", "failed to read confirmation: EOF"}}) {
        auto r = Run({"delete", "team_prod"}, c.input);
        EXPECT_EQ(errors::Text(r.err), c.error);
        EXPECT_EQ(r.out, question);
        EXPECT_TRUE(fs::exists(profiles() / "team_prod.yaml"));
        EXPECT_TRUE(fs::is_symlink(profiles() / "current"));
    }

    auto yes = Run({"delete", "team_prod"}, "yes\n");
    ASSERT_EQ(yes.err, nullptr) << errors::Text(yes.err);
    EXPECT_EQ(yes.out, question + "✓ Deleted profile 'team_prod'\n");
    EXPECT_FALSE(fs::exists(profiles() / "team_prod.yaml"));
    EXPECT_FALSE(fs::is_symlink(profiles() / "current"));

    auto missing = Run({"rm", "team_prod"});
    EXPECT_EQ(errors::Text(missing.err), "profile \"team_prod\" not found");
}

TEST_F(ProfileCommandTest, AnInterruptAtTheQuestionDeletesNothing) {
    MustRun({"save", "p", "--endpoint", "localhost", "--select"});
    auto ctx = context::Context::Background().WithCancel();
    ctx.Cancel();
    auto r = Run({"delete", "p"}, "y\n", ctx);
    auto coded = errors::FindCoded(r.err);
    ASSERT_NE(coded, nullptr) << errors::Text(r.err);
    EXPECT_EQ(coded->Code, errors::code::RequestCanceled);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(profiles() / "p.yaml"));
    EXPECT_TRUE(fs::is_symlink(profiles() / "current"));
}

TEST_F(ProfileCommandTest, EndpointPasswordIsMaskedWhereverAProfileIsShown) {
    MustRun({"save", "p", "--endpoint", "http://ops:hunter2@db.example:9010", "--select"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"},
             {"list", "--wide"},
             {"list", "-f", "json"},
             {"list", "-f", "yaml"},
             {"list", "-f", "csv"},
             {"show", "p"},
             {"current", "-f", "json"},
             {"current", "-f", "yaml"},
             {"select", "p"},
         }) {
        auto r = Run(args);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << args[0] << ":\n" << r.out;
        EXPECT_NE(r.out.find("ops:xxxxx@db.example:9010"), std::string::npos) << args[0] << ":\n"
                                                                              << r.out;
    }
    // The file keeps it, and --show-token shows the profile as stored.
    EXPECT_EQ(manager().GetProfile("p")->Endpoint, "http://ops:hunter2@db.example:9010");
    EXPECT_NE(Run({"show", "p", "--show-token"}).out.find("ops:hunter2@"), std::string::npos);
}

TEST_F(ProfileCommandTest, AnEmptyNamedProfileIsCurrentOnlyWhenSelected) {
    MustRun({"save", "", "--endpoint", "localhost"});
    MustRun({"save", "a", "--endpoint", "localhost"});
    ASSERT_TRUE(fs::exists(profiles() / ".yaml"));
    auto currentFlags = [&] {
        auto doc = codec::ParseJSON(Run({"list", "-f", "json"}).out);
        std::vector<std::string> flags;
        for (const auto& item : doc->items)
            flags.push_back(codec::DefaultText(*item.find("current")));
        return flags;
    };
    EXPECT_EQ(currentFlags(), (std::vector<std::string>{"false", "false"}));
    EXPECT_EQ(Run({"list"}).out.find('*'), std::string::npos);
    MustRun({"select", "a"});
    EXPECT_EQ(currentFlags(), (std::vector<std::string>{"false", "true"}));
}

TEST_F(ProfileCommandTest, ShowRedactsUnlessAsked) {
    MustRun({"save", "p", "--endpoint", "localhost", "--api-key", "zk_live_0123456789"});
    auto redacted = Run({"show", "p"});
    ASSERT_EQ(redacted.err, nullptr);
    EXPECT_NE(redacted.out.find("api_key: zk_l****...789\n"), std::string::npos) << redacted.out;
    auto full = Run({"show", "p", "--show-token"});
    EXPECT_NE(full.out.find("api_key: zk_live_0123456789\n"), std::string::npos) << full.out;
    auto missing = Run({"show", "nope"});
    auto coded = errors::FindCoded(missing.err);
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->Code.String(), "NOT_FOUND");
}

TEST_F(ProfileCommandTest, CurrentLineAndRedactedDocument) {
    auto none = Run({"current"});
    ASSERT_EQ(none.err, nullptr);
    EXPECT_EQ(none.out, "No current profile set. Run 'zelkora-cli profile save' to create one.\n");

    MustRun(
        {"save", "p", "--endpoint", "localhost", "--api-key", "zk_live_0123456789", "--select"});
    EXPECT_EQ(Run({"current"}).out, "Current profile: p\n");
    ::setenv("ZELKORA_CLI_PROFILE", "p", 1);
    EXPECT_EQ(Run({"current"}).out,
              "Current profile: p (from environment variable "
              "ZELKORA_CLI_PROFILE)\n");
    ::setenv("ZELKORA_CLI_PROFILE", "other", 1);
    EXPECT_EQ(Run({"current"}).out, "Current profile: p\n");
    ::unsetenv("ZELKORA_CLI_PROFILE");

    auto json = Run({"current", "-f", "json"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    const std::string line = "Current profile: p\n";
    ASSERT_TRUE(json.out.starts_with(line)) << json.out;
    auto doc = codec::ParseJSON(json.out.substr(line.size()));
    ASSERT_TRUE(doc.has_value()) << json.out;
    EXPECT_EQ(codec::DefaultText(*doc->find("Auth")->find("APIKey")), "zk_l****...789");
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Description", "Endpoint", "Timeout", "Auth",
                                              "AdminAuth", "TLS", "CreatedAt", "UpdatedAt"}));
}

TEST_F(ProfileCommandTest, CompletionOffersNamesForTheFirstArgumentOnly) {
    MustRun({"save", "alpha", "--endpoint", "localhost"});
    MustRun({"save", "beta", "--endpoint", "localhost"});
    command::Command cmd("select");
    auto first = completeProfileNames(cmd, {}, "a");
    EXPECT_EQ(first.entries, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(first.directive, command::Directive::NoFileComp);
    // A name with a tab would be offered as its first part: it is left out.
    std::ofstream(profiles() / "tab\tx.yaml") << "endpoint: http://localhost:9010\n";
    EXPECT_EQ(completeProfileNames(cmd, {}, "").entries,
              (std::vector<std::string>{"alpha", "beta"}));
    auto second = completeProfileNames(cmd, {"alpha"}, "");
    EXPECT_TRUE(second.entries.empty());
    EXPECT_EQ(second.directive, command::Directive::NoFileComp);
}

}  // namespace
}  // namespace zelkora::commands::profile
