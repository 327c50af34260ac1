/*
 * Tests for the configuration store. Store merges object trees key by key and reads back as sorted
 * dotted keys. SourceTracker records which named layer last changed each key. EnvMapper turns
 * prefixed environment names into dotted keys, and EnvProvider builds a tree from NAME=value
 * strings. Each test starts from its own empty Store, so no state carries over between tests.
 */
#include "shared/config/store.hpp"

#include <gtest/gtest.h>

namespace zelkora::config {
namespace {

using codec::Node;

// Builds an object node from name/value pairs in the given order, moving each value out of the
// by-value argument.
Node Obj(std::vector<std::pair<std::string, Node>> members) {
    Node n = Node::Object();
    for (auto& [k, v] : members) n.add(k, std::move(v));
    return n;
}

TEST(Store, MergesKeyByKeyAndFlattens) {
    Store s;
    s.Merge(Obj({{"endpoint", Node::String("a")},
                 {"auth", Node::Object()},
                 {"tls", Obj({{"insecure", Node::Bool(true)}})}}));
    // The second merge adds auth.api_key beside the earlier keys instead of replacing the auth or
    // tls sections, so four flat keys result.
    s.Merge(Obj({{"auth", Obj({{"api_key", Node::String("k")}})},
                 {"tls", Obj({{"other", Node::Int(1)}})}}));
    auto all = s.All();
    // Keys come back sorted. The empty auth object no longer counts as a key of its own once it
    // holds a member.
    EXPECT_EQ(s.Keys(),
              (std::vector<std::string>{"auth.api_key", "endpoint", "tls.insecure", "tls.other"}));
    EXPECT_EQ(all.at("tls.insecure"), Node::Bool(true));
    EXPECT_EQ(all.at("auth.api_key"), Node::String("k"));

    // An empty object is a key of its own; a plain value replaces a whole section.
    s.Merge(Obj({{"admin_auth", Node::Object()}}));
    EXPECT_TRUE(s.Exists("admin_auth"));
    // Setting a prefix to a plain value drops every key below it, as the Exists check on
    // tls.insecure shows. Setting the dotted key again makes it readable once more.
    s.Set("tls", Node::String("text"));
    EXPECT_EQ(s.All().at("tls"), Node::String("text"));
    EXPECT_FALSE(s.Exists("tls.insecure"));
    s.Set("tls.insecure", Node::String("true"));
    EXPECT_EQ(s.All().at("tls.insecure"), Node::String("true"));
}

TEST(SourceTracker, LabelsOnlyKeysALayerChanged) {
    Store s;
    SourceTracker t(s);
    ASSERT_TRUE(t.Load(
        TreeProvider(Obj({{"endpoint", Node::String("d")}, {"timeout", Node::String("30s")}})),
        "default"));
    ASSERT_TRUE(t.Load(TreeProvider(Obj({{"endpoint", Node::String("d")},
                                         {"timeout", Node::String("45s")},
                                         {"description", Node::String("x")}})),
                       "profile:p"));
    EXPECT_EQ(t.Source("endpoint"), "default");  // same value: label kept
    EXPECT_EQ(t.Source("timeout"), "profile:p");
    EXPECT_EQ(t.Source("description"), "profile:p");
    EXPECT_EQ(t.Source("missing"), "");

    // A provider that fails hands its error back through Load and leaves every label as it was.
    auto failing = []() -> Result<Node> { return Fail(errors::Plain("boom")); };
    auto r = t.Load(failing, "env");
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::Text(r.error()), "boom");
    EXPECT_EQ(t.Source("timeout"), "profile:p");
}

TEST(EnvMapper, TransformsNames) {
    Store s;
    s.Merge(Obj({{"admin_auth", Obj({{"issuer", Node::String("i")}})}, {"tls", Node::Object()}}));
    // Built from the store, so a name matching a key the store holds (admin_auth.issuer) keeps its
    // underscore. Names on the excluded list give nothing.
    EnvMapper m = NewEnvMapper(s, "APP_", ".", {"secret_thing"});
    // An explicit mapping of the name after the prefix wins over the lower-case rule, which would
    // give auth.api.key.
    m.Map("AUTH_API_KEY", "auth.api_key");

    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"APP_ADMIN_AUTH_ISSUER", "admin_auth.issuer"},  // a key the store holds
        {"APP_ADMIN_AUTH_ACTOR", "admin.auth.actor"},    // otherwise the lower-case rule
        {"APP_AUTH_API_KEY", "auth.api_key"},
        {"APP_TLS", "tls"},
        {"APP_CONFIG_DIR", "config.dir"},
        {"APP_SECRET_THING", std::nullopt},  // excluded
        {"OTHER_X", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(m.Transform(name), want) << name;
}

TEST(EnvProvider, ReadsPrefixedVariablesAsText) {
    Store s;
    EnvMapper m("APP_", ".", {});
    m.Map("TLS_INSECURE", "tls.insecure");
    // Variables without the prefix are skipped. A value is everything after the first equals sign,
    // and a name without one gets an empty value.
    auto tree = EnvProvider(
        m, {"APP_ENDPOINT=http://x=y", "APP_TLS_INSECURE=", "PATH=/bin", "APP_NOVALUE"})();
    ASSERT_TRUE(tree);
    s.Merge(*tree);
    auto all = s.All();
    EXPECT_EQ(all.at("endpoint"), Node::String("http://x=y"));  // split at the first "="
    EXPECT_EQ(all.at("tls.insecure"), Node::String(""));
    EXPECT_EQ(all.at("novalue"), Node::String(""));
    EXPECT_FALSE(s.Exists("path"));
}

}  // namespace
}  // namespace zelkora::config
