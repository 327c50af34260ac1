/*
 * Tests the `config` commands end to end. Each test builds a root command, attaches the config
 * group with an in-memory Env and a FakeClient, and runs an argument list through it. The tests
 * then check the printed text or the returned error. The get tests cover the formats, key sorting
 * and exact numbers. The explain tests cover the empty notice, CSV and JSON output, and the SOURCE
 * cell styling. The env tests set or unset process environment variables around the run.
 */
#include "cli/cmd/commands/config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/cmd/commands/config/internal.hpp"
#include "client/client.hpp"

namespace zelkora::commands::config {
namespace {

using ::testing::HasSubstr;

// A client that answers the two configuration requests from its fields.
class FakeClient : public client::Client {
public:
    // Both answers default to success: a null configuration and an explain response with no
    // sources. A test overrides only the field it needs, or sets it to Fail(...) to feed an error
    // through.
    Result<codec::Node> config = codec::Node::Null();
    Result<types::ConfigExplainResponse> explained = types::ConfigExplainResponse{};

    Result<codec::Node> GetConfig(const context::Context&) const override { return config; }
    Result<types::ConfigExplainResponse> ExplainConfig(const context::Context&) const override {
        return explained;
    }
};

struct Outcome {
    std::string out;
    Err err;
};

// A null fake leaves env.Client unset, which exercises the command's own "client not found" error.
Outcome RunConfig(std::shared_ptr<FakeClient> fake, std::vector<std::string> args) {
    outstream::StringWriter out, err;
    std::istringstream in;
    // Now and Client start empty; no config command reads the clock, and only get and explain call
    // the client.
    Env env{.Out = &out, .Err = &err, .In = &in, .Now = {}, .Client = {}};
    if (fake) {
        // The lambda returns the same shared fake on every call, so fields set after construction
        // are seen by the run.
        env.Client = [fake](const context::Context&) -> Result<ClientPtr> { return fake; };
    }
    command::Command root("zelkora-cli");
    root.SetOut(out);
    root.SetErr(err);
    root.SetIn(in);
    root.AddCommand(NewConfigCommand(env));
    // The caller passes only the subcommand and its flags; the group name is prepended here so
    // that, for example, {"get"} runs as `config get`.
    args.insert(args.begin(), "config");
    Err e = root.Execute(context::Context::Background(), args);
    return {out.str(), e};
}

// EXPECT_TRUE rather than ASSERT, because a fatal assertion can only be used in a function
// returning void.
codec::Node SampleConfig() {
    auto cfg = codec::ParseJSON(R"({"api":{"port":9010,"tls":false},"zones":["a","b"]})");
    EXPECT_TRUE(cfg.has_value());
    return *cfg;
}

TEST(ConfigGet, PrintsTheValueAsYAMLUnlessJSONIsAsked) {
    auto fake = std::make_shared<FakeClient>();
    fake->config = SampleConfig();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The first two cases show that no -f and `-f yaml` give the same output. The YAML output
    // indents by four spaces, while pretty JSON indents by two.
    const Case cases[] = {
        {{"get"}, "api:\n    port: 9010\n    tls: false\nzones:\n    - a\n    - b\n"},
        {{"get", "-f", "yaml"}, "api:\n    port: 9010\n    tls: false\nzones:\n    - a\n    - b\n"},
        {{"get", "-f", "json"},
         "{\"api\":{\"port\":9010,\"tls\":false},\"zones\":[\"a\",\"b\"]}\n"},
        {{"get", "-f", "json", "--pretty"},
         "{\n  \"api\": {\n    \"port\": 9010,\n    \"tls\": false\n  },\n  \"zones\": [\n    "
         "\"a\",\n    \"b\"\n  ]\n}\n"},
    };
    for (const Case& c : cases) {
        auto r = RunConfig(fake, c.args);
        ASSERT_EQ(r.err, nullptr) << errors::Text(r.err);
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

// Every object's keys sorted, in JSON by bytes and in YAML in natural order, and every number
// in the digits the orchestrator sent.
TEST(ConfigGet, SortsKeysAndKeepsNumbersExactly) {
    auto fake = std::make_shared<FakeClient>();
    auto cfg =
        codec::ParseJSON(R"({"zone":{"k10":1,"k9":2,"K":3},"big":123456789012345678901234567890,)"
                         R"("ratio":1.10,"exp":1E+3,"neg":-0.0,"max":18446744073709551615,)"
                         R"("list":[{"b":0.50,"a":1}]})");
    ASSERT_TRUE(cfg.has_value());
    fake->config = *cfg;
    auto json = RunConfig(fake, {"get", "-f", "json"});
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    // JSON keys are in byte order, so "K" comes before "k10", which comes before "k9". The numbers
    // keep their sent digits: 1.10, -0.0, 1E+3, and integers larger than 64 bits.
    EXPECT_EQ(json.out,
              R"({"big":123456789012345678901234567890,"exp":1E+3,"list":[{"a":1,"b":0.50}],)"
              R"("max":18446744073709551615,"neg":-0.0,"ratio":1.10,)"
              R"("zone":{"K":3,"k10":1,"k9":2}})"
              "\n");
    auto yaml = RunConfig(fake, {"get"});
    ASSERT_EQ(yaml.err, nullptr) << errors::Text(yaml.err);
    // YAML orders keys naturally, so k9 comes before k10. The exponent form is written as 1.0E+3,
    // and the list item's map is indented after its dash.
    EXPECT_EQ(
        yaml.out,
        "big: 123456789012345678901234567890\nexp: 1.0E+3\nlist:\n    -   a: 1\n        b: 0.50\n"
        "max: 18446744073709551615\nneg: -0.0\nratio: 1.10\nzone:\n    K: 3\n    k9: 2\n"
        "    k10: 1\n");
}

TEST(ConfigGet, FailuresComeBackUnchanged) {
    auto fake = std::make_shared<FakeClient>();
    // The same Err object must come back: EXPECT_EQ compares the pointers, not the text.
    Err failure = errors::New("boom")->WithCode(errors::code::ServiceUnavailable);
    fake->config = Fail(failure);
    EXPECT_EQ(RunConfig(fake, {"get"}).err, failure);

    // With no client source, get fails with the fixed message from common::getClient.
    auto noClient = RunConfig(nullptr, {"get"});
    EXPECT_EQ(errors::Text(noClient.err),
              "client not found in context - this command requires a connection to an Zelkora "
              "Orchestrator instance");
}

// The notice replaces every format, including json and csv, because explain writes it before a
// printer is built.
TEST(ConfigExplain, EmptySourcesPrintANoticeInEveryFormat) {
    auto fake = std::make_shared<FakeClient>();
    for (const char* format : {"table", "json", "yaml", "csv"}) {
        auto r = RunConfig(fake, {"explain", "-f", format});
        ASSERT_EQ(r.err, nullptr);
        EXPECT_EQ(r.out, "No configuration values found\n") << format;
    }
}

TEST(ConfigExplain, ListsTheSources) {
    auto fake = std::make_shared<FakeClient>();
    // The sources are printed in the order given, not sorted by key.
    fake->explained = types::ConfigExplainResponse{{
        {"api.port", "9010", "default"},
        {"store.path", "/var/lib/z", "file:/etc/zelkora.yaml"},
    }};
    auto csv = RunConfig(fake, {"explain", "-f", "csv"});
    ASSERT_EQ(csv.err, nullptr) << errors::Text(csv.err);
    EXPECT_EQ(
        csv.out,
        "KEY,VALUE,SOURCE\napi.port,9010,default\nstore.path,/var/lib/z,file:/etc/zelkora.yaml"
        "\n");
    auto json = RunConfig(fake, {"explain", "-f", "json"});
    EXPECT_EQ(json.out,
              "[{\"key\":\"api.port\",\"value\":\"9010\",\"source\":\"default\"},{\"key\":\"store."
              "path\",\"value\":\"/var/lib/z\",\"source\":\"file:/etc/zelkora.yaml\"}]\n");
}

TEST(ConfigExplain, SourceCellStyling) {
    // Colour is switched on globally so that the Styler produces real escape sequences to compare
    // against.
    printer::SetColorEnabled(true);
    printer::Styler styled(false, false);
    struct Case {
        std::string source;
        std::string cell;
    };
    // Only the exact lowercase names are styled. A bare "file:" or "data_dir:" with nothing after
    // it stays plain, as do unknown or uppercase sources.
    const Case cases[] = {
        {"cli", styled.Info("cli")},
        {"env", styled.Success("env")},
        {"default", styled.Muted("default")},
        {"file:/etc/z.yaml", styled.Warning("file:") + "/etc/z.yaml"},
        {"data_dir:/var/z", styled.Info("data_dir:") + "/var/z"},
        {"file:", "file:"},
        {"data_dir:", "data_dir:"},
        {"dynamic", "dynamic"},
        {"CLI", "CLI"},
    };
    for (const Case& c : cases) EXPECT_EQ(styleSource(c.source, styled), c.cell) << c.source;
    // This guards the table above: if Warning returned its input unchanged, the "file:" cases
    // would pass without any styling.
    EXPECT_NE(styled.Warning("file:"), "file:");  // the styles above are real ones

    // A Styler built with true as its first argument leaves even a "file:" source unstyled.
    printer::Styler plain(true, false);
    EXPECT_EQ(styleSource("file:/etc/z.yaml", plain), "file:/etc/z.yaml");
}

TEST(ConfigEnv, ListsTheSurface) {
    ::setenv("ZELKORA_CLI_CONFIG_DIR", "/tmp/zelkora-config-test", 1);
    // No client is given: env needs no connection to the orchestrator.
    auto text = RunConfig(nullptr, {"env"});
    ASSERT_EQ(text.err, nullptr);
    EXPECT_THAT(text.out, HasSubstr("VARIABLE"));
    EXPECT_THAT(text.out, HasSubstr("\nConfig dir: /tmp/zelkora-config-test\n"));

    auto json = RunConfig(nullptr, {"env", "--json"});
    ASSERT_EQ(json.err, nullptr);
    auto doc = codec::ParseJSON(json.out);
    ASSERT_TRUE(doc.has_value()) << json.out;
    EXPECT_EQ(codec::DefaultText(*doc->find("binary")), "zelkora-cli");
    // The JSON surface carries exactly one config path, taken from ZELKORA_CLI_CONFIG_DIR.
    EXPECT_EQ(doc->find("config_paths")->items.size(), 1u);
    ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
}

// With both ZELKORA_CLI_CONFIG_DIR and HOME unset, no configuration directory resolves. The
// command must still succeed and print an empty path.
TEST(ConfigEnv, WithoutAConfigDirectoryThePathIsEmpty) {
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    ::unsetenv("ZELKORA_CLI_CONFIG_DIR");
    ::unsetenv("HOME");
    auto json = RunConfig(nullptr, {"env", "--json"});
    auto text = RunConfig(nullptr, {"env"});
    // HOME is restored before any assertion, so a failing ASSERT cannot leave it unset for later
    // tests.
    if (home) ::setenv("HOME", saved.c_str(), 1);
    ASSERT_EQ(json.err, nullptr) << errors::Text(json.err);
    ASSERT_EQ(text.err, nullptr) << errors::Text(text.err);
    auto doc = codec::ParseJSON(json.out);
    ASSERT_TRUE(doc.has_value()) << json.out;
    ASSERT_EQ(doc->find("config_paths")->items.size(), 1u);
    EXPECT_EQ(codec::DefaultText(doc->find("config_paths")->items[0]), "");
    EXPECT_THAT(text.out, ::testing::EndsWith("\nConfig dir: \n"));
}

}  // namespace
}  // namespace zelkora::commands::config
