/*
 * Tests the node types declared in node.hpp. It checks the three text enumerations' predicates
 * over every listed value plus a blank and an upper-cased one, and the validation of identities
 * and whole nodes through their joined, newline-separated messages. It also covers status merging
 * through stored updates, identity preservation, static-config comparison, and the JSON and YAML
 * encodings. validIdentity gives a baseline that passes Validate, and each case breaks a few
 * fields of a copy to get a known list of messages. The codec tests parse the YAML they produce
 * back into a tree, so key presence and order are checked without relying on text layout.
 */
#include "types/node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelkora::types {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects a parsed object's member names in stored order, so ElementsAre checks both which keys
// were written and their order; an object with no members gives an empty list.
std::vector<std::string> Keys(const codec::Node& n) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : n.members) keys.push_back(k);
    return keys;
}

// Builds a time from whole Unix seconds, so the tests can order instants with small numbers, e.g.
// connected at 100 and a store update at 200.
timefmt::Time At(int64_t sec) {
    return timefmt::Time::FromUnix(sec);
}

// Each text goes through all six predicates of the three enumerations, so a row also shows that
// one enumeration's value is rejected by the others; "drained", for example, is valid scheduling
// but neither soft- nor hard-delete eligible.
TEST(NodeEnumerations, PredicatesTable) {
    struct Case {
        const char* value;
        bool softDelete, hardDelete;  // NodeConnectionState
        bool schedValid, drained;     // NodeSchedulingEligibility
        bool idValid, idTerminal;     // NodeIdentityStatus
    };
    // Rows follow Case's field order. "lost" is the only state eligible for both soft and hard
    // delete, "revoked" is the only terminal identity status, and the blank and "LOST" rows show
    // the match is exact and case-sensitive.
    const Case cases[] = {
        {"connected", false, false, false, false, false, false},
        {"connecting", false, false, false, false, false, false},
        {"disconnected", true, false, false, false, false, false},
        {"lost", true, true, false, false, false, false},
        {"deleted", false, true, false, false, false, false},
        {"eligible", false, false, true, false, false, false},
        {"drained", false, false, true, true, false, false},
        {"active", false, false, false, false, true, false},
        {"suspended", false, false, false, false, true, false},
        {"revoked", false, false, false, false, true, true},
        {"", false, false, false, false, false, false},
        {"LOST", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NodeConnectionState(c.value).IsSoftDeleteEligible(), c.softDelete) << c.value;
        EXPECT_EQ(NodeConnectionState(c.value).IsHardDeleteEligible(), c.hardDelete) << c.value;
        EXPECT_EQ(NodeSchedulingEligibility(c.value).IsValid(), c.schedValid) << c.value;
        EXPECT_EQ(NodeSchedulingEligibility(c.value).IsDrained(), c.drained) << c.value;
        EXPECT_EQ(NodeIdentityStatus(c.value).IsValid(), c.idValid) << c.value;
        EXPECT_EQ(NodeIdentityStatus(c.value).IsTerminal(), c.idTerminal) << c.value;
    }

    // IsConnected holds for "connected" alone, while IsOnline also takes "connecting" and "lost"
    // is neither. One node is reused, with plain text assigned through the StringValue
    // constructor.
    Node n;
    for (const char* s : {"connected", "connecting", "lost"}) {
        n.Status.ConnectionState = s;
        EXPECT_EQ(n.IsConnected(), std::string(s) == "connected") << s;
        EXPECT_EQ(n.IsOnline(), std::string(s) != "lost") << s;
    }
}

// Baseline that passes Validate: a 32-byte key matching PublicKeySize, a fingerprint, the X509CA
// source type with a source ID, and Active status.
NodeIdentity validIdentity() {
    NodeIdentity id;
    id.PublicKey.data = std::vector<uint8_t>(32, 7);
    id.PublicKeyFingerprint = "SHA256:abc";
    id.EnrollmentSourceType = enrollment_source::X509CA;
    id.EnrollmentSourceID = "anchor-1";
    id.Status = identity_status::Active;
    return id;
}

TEST(NodeIdentity, Validate) {
    EXPECT_EQ(validIdentity().Validate(), nullptr);

    // A 31-byte key fails the size check, and a one-space fingerprint counts as unset, so both
    // messages appear, key length first.
    NodeIdentity shortKey = validIdentity();
    shortKey.PublicKey.data = std::vector<uint8_t>(31, 1);
    shortKey.PublicKeyFingerprint = " ";
    EXPECT_EQ(errors::Text(shortKey.Validate()),
              "public key must be 32 bytes, got 31\n"
              "public key fingerprint must be set when public key is set");

    // Only the source type changes, so the kept "anchor-1" source ID now trips the rule that a
    // bootstrap-token identity has an empty source ID.
    NodeIdentity bootstrap = validIdentity();
    bootstrap.EnrollmentSourceType = enrollment_source::BootstrapToken;
    EXPECT_EQ(errors::Text(bootstrap.Validate()),
              "enrollment source ID must be empty when source type is \"bootstrap_token\"");

    // A blank source type and an unknown status each give their own message, and the joined error
    // still carries a coded ValidationError that FindCoded can reach.
    NodeIdentity unknown = validIdentity();
    unknown.EnrollmentSourceType = "";
    unknown.Status = "gone";
    EXPECT_EQ(errors::Text(unknown.Validate()),
              "enrollment source type \"\" is not recognized\n"
              "node identity status \"gone\" is not recognized");
    auto coded = errors::FindCoded(unknown.Validate());
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);

    // No key: neither the length nor the fingerprint is looked at.
    NodeIdentity noKey = validIdentity();
    // Resetting the data makes the key absent rather than empty, and that is what lets the cleared
    // fingerprint pass.
    noKey.PublicKey.data.reset();
    noKey.PublicKeyFingerprint.clear();
    EXPECT_EQ(noKey.Validate(), nullptr);

    EXPECT_EQ(errors::Text(ValidateNodeIdentity(std::nullopt)), "node identity cannot be nil");
}

TEST(Node, ValidateJoinsIDSpecAndIdentity) {
    EXPECT_EQ(errors::Text(ValidateNode(std::nullopt)), "node cannot be nil");
    EXPECT_EQ(errors::Text(ValidateNodeSpec(std::nullopt)), "node spec cannot be nil");

    // Only Name and OS are set, so the whitespace ID, hostname, architecture and fingerprint fail,
    // followed by the identity's blank status; messages come in ID, spec, identity order.
    Node n;
    n.ID = " \t";
    n.Spec.Name = "edge-1";
    n.Spec.OS = "linux";
    n.Identity = validIdentity();
    n.Identity->Status = "";
    EXPECT_EQ(errors::Text(ValidateNode(n)),
              "node ID cannot be blank\n"
              "node hostname cannot be blank\n"
              "node architecture cannot be blank\n"
              "hardware fingerprint cannot be blank\n"
              "node identity status \"\" is not recognized");
}

// Starts connected since 100 with an older disconnection time of 50 and revision 4; the update
// moves the node to disconnected at store time 200.
TEST(NodeStatus, MergeAndStoreUpdate) {
    NodeStatus s;
    s.ConnectionState = node_connection::Connected;
    s.Message = "up";
    s.ConnectedSince = At(100);
    s.DisconnectedSince = At(50);
    s.CreatedAt = At(1);
    s.Revision = 4;

    NodeStatus up;
    up.ConnectionState = node_connection::Disconnected;
    up.LastHeartbeat = At(150);
    up.ConnectedUntil = At(999);  // never merged
    up.ResourceUsage = ResourceUsage{.CPUPercent = 12.5};

    // Traced: state and heartbeat come from the update, and the message stays because the update's
    // is empty. Connected-until becomes the store time 200 rather than the update's 999, and
    // ConnectedSince is cleared. DisconnectedSince keeps 50 because the update's is zero, the
    // revision goes from 4 to 5, UpdatedAt becomes 200 and CreatedAt stays 1.
    s.ApplyStoreUpdate(up, At(200));
    EXPECT_EQ(s.ConnectionState, node_connection::Disconnected);
    EXPECT_EQ(s.Message, "up");
    EXPECT_EQ(s.LastHeartbeat, At(150));
    EXPECT_EQ(s.ConnectedUntil, At(200));
    EXPECT_TRUE(s.ConnectedSince.IsZero());
    EXPECT_EQ(s.DisconnectedSince, At(50));
    ASSERT_TRUE(s.ResourceUsage);
    EXPECT_EQ(s.ResourceUsage->CPUPercent, 12.5);
    EXPECT_EQ(s.Revision, 5u);
    EXPECT_EQ(s.UpdatedAt, At(200));
    EXPECT_EQ(s.CreatedAt, At(1));

    // Reconnecting clears the disconnection time and leaves connected-until alone.
    NodeStatus back;
    back.ConnectionState = node_connection::Connecting;
    // The node was already disconnected, so moving to connecting at 300 closes no window and
    // ConnectedUntil keeps 200. Connecting counts as online.
    s.ApplyStoreUpdate(back, At(300));
    EXPECT_TRUE(s.DisconnectedSince.IsZero());
    EXPECT_EQ(s.ConnectedUntil, At(200));
    EXPECT_TRUE(s.IsOnline());
}

TEST(Node, MergePreservedFieldsKeepsThePreviousIdentity) {
    // A node without an identity takes the previous one's, while a node holding any identity, even
    // an all-default one, keeps its own.
    Node prev;
    prev.Identity = validIdentity();
    Node n;
    n.MergePreservedFields(prev);
    EXPECT_EQ(n.Identity, prev.Identity);

    Node own;
    own.Identity = NodeIdentity{};
    own.MergePreservedFields(prev);
    EXPECT_EQ(own.Identity, NodeIdentity{});
}

TEST(NodeSpec, HasStaticConfigChanged) {
    NodeSpec base;
    base.Name = "n";
    base.Labels = {{"env", "prod"}};
    base.Capabilities.Inputs = {"mqtt"};

    // Each case changes a copy of base and compares base against it. "capability order" adds a
    // second input, so a longer list counts as a change.
    struct Case {
        const char* what;
        void (*change)(NodeSpec&);
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](NodeSpec&) {}, false},
        {"agent version", [](NodeSpec& s) { s.AgentVersion = "2"; }, true},
        {"label value", [](NodeSpec& s) { s.Labels["env"] = "dev"; }, true},
        {"label count", [](NodeSpec& s) { s.Labels["x"] = ""; }, true},
        {"capability order",
         [](NodeSpec& s) {
             s.Capabilities.Inputs = {"mqtt", "http"};
         },
         true},
        {"runtimes", [](NodeSpec& s) { s.Capabilities.Runtimes = {"wasm"}; }, true},
    };
    for (const auto& c : cases) {
        NodeSpec other = base;
        c.change(other);
        EXPECT_EQ(base.HasStaticConfigChanged(other), c.changed) << c.what;
    }

    // A key missing from the other spec counts as the empty text.
    NodeSpec a = base, b = base;
    // Both maps hold one label. Looking up a's key "k" in b gives the empty text, which matches
    // a's value, so no change is reported even though the keys differ.
    a.Labels = {{"k", ""}};
    b.Labels = {{"other", "v"}};
    EXPECT_FALSE(a.HasStaticConfigChanged(b));
}

// The zero node: JSON keeps the NodeSpec's capabilities record and drops the zero times; YAML
// drops the all-empty records but always writes created-at and updated-at.
TEST(NodeCodec, ZeroValueKeys) {
    // id, connection_state and revision have no omit option, so they are written even as "" and 0,
    // while the spec's texts and labels drop out.
    Node zero;
    auto json = codec::ToJSON(zero);
    ASSERT_TRUE(json);
    EXPECT_EQ(
        *json,
        R"({"id":"","spec":{"capabilities":{}},"status":{"connection_state":"","revision":0}})");

    auto yaml = codec::ToYAML(zero);
    ASSERT_TRUE(yaml);
    // The YAML text is parsed back so presence and order are checked on the tree; the spec there
    // ends up with no keys at all.
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y) << *yaml;
    EXPECT_THAT(Keys(*y), ElementsAre("id", "spec", "status"));
    EXPECT_THAT(Keys(*y->find("spec")), ElementsAre());
    EXPECT_THAT(Keys(*y->find("status")),
                ElementsAre("connection_state", "revision", "created_at", "updated_at"));
    EXPECT_THAT(*yaml, HasSubstr("created_at: 0001-01-01T00:00:00Z"));
}

// A full node touching each nested record, with labels out of key order, claims as a nested object
// and the key as base64. updated_at and the connection times are left out, so re-encoding shows
// which omissions hold.
constexpr const char* kNodeJSON = R"({
  "id": "n-1",
  "spec": {"name": "edge-1", "hostname": "edge-1.local", "os": "linux", "arch": "arm64",
           "hardware_fingerprint": "hw", "capabilities": {"inputs": ["mqtt"], "runtimes": ["wasm"]},
           "labels": {"zone": "b", "env": "prod"}, "agent_version": "1.2.3"},
  "status": {"connection_state": "connected", "revision": 4, "scheduling": "drained",
             "last_heartbeat": "2024-05-01T12:00:00.25Z", "created_at": "2024-01-01T00:00:00Z",
             "resource_usage": {"cpu_percent": 12.5, "memory_used_bytes": 1024,
                                "memory_capacity_bytes": 4096, "memory_percent": 25,
                                "disk_used_bytes": 0, "disk_capacity_bytes": 0,
                                "disk_percent": 0}},
  "identity": {"public_key": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
               "public_key_fingerprint": "SHA256:abc", "enrollment_source_type": "x509_ca",
               "enrollment_claims": {"sub": "edge-1", "aud": ["a", "b"]},
               "enrolled_at": "2024-01-01T00:00:00Z", "status": "active"}
})";

TEST(NodeCodec, RoundTripsThroughJSONAndYAML) {
    // Decoding must give the 32-byte key with the expected value at index 31 and drained
    // scheduling, and the result must pass Validate.
    auto n = codec::FromJSON<Node>(kNodeJSON);
    ASSERT_TRUE(n) << errors::Text(n.error());
    ASSERT_TRUE(n->Identity);
    ASSERT_TRUE(n->Identity->PublicKey.data);
    EXPECT_EQ(n->Identity->PublicKey.data->size(), 32u);
    EXPECT_EQ((*n->Identity->PublicKey.data)[31], 31);
    EXPECT_TRUE(n->Status.Scheduling.IsDrained());
    EXPECT_EQ(n->Validate(), nullptr);

    auto json = codec::ToJSON(*n);
    ASSERT_TRUE(json);
    // Labels in key order, the claims embedded as JSON, the key as base64, the unset
    // connection times and updated-at left out.
    EXPECT_THAT(*json, HasSubstr(R"("labels":{"env":"prod","zone":"b"})"));
    EXPECT_THAT(*json, HasSubstr(R"("enrollment_claims":{"sub":"edge-1","aud":["a","b"]})"));
    EXPECT_THAT(*json, HasSubstr(R"("public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")"));
    EXPECT_THAT(*json, ::testing::Not(HasSubstr("connected_since")));
    EXPECT_THAT(*json, ::testing::Not(HasSubstr("updated_at")));
    // A second decode and encode must reproduce the first JSON text exactly.
    auto back = codec::FromJSON<Node>(*json);
    ASSERT_TRUE(back);
    // The claims keep the bytes they were read from, so the two are compared as written.
    EXPECT_EQ(codec::ToJSON(*back), json);

    // In YAML, updated_at is written though zero because its YAML key has no omit option, while
    // the unset connection times still drop out.
    auto yaml = codec::ToYAML(*n);
    ASSERT_TRUE(yaml);
    auto y = codec::ParseYAML(*yaml);
    ASSERT_TRUE(y) << *yaml;
    const codec::Node* id = y->find("identity");
    ASSERT_NE(id, nullptr);
    // In YAML the key is a list of byte values and the claims are a mapping.
    const codec::Node* key = id->find("public_key");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->kind, codec::Node::Kind::Array);
    ASSERT_EQ(key->items.size(), 32u);
    EXPECT_EQ(codec::DefaultText(key->items[31]), "31");
    const codec::Node* claims = id->find("enrollment_claims");
    ASSERT_NE(claims, nullptr);
    EXPECT_EQ(claims->kind, codec::Node::Kind::Object);
    EXPECT_THAT(Keys(*y->find("status")),
                ElementsAre("connection_state", "revision", "scheduling", "last_heartbeat",
                            "created_at", "updated_at", "resource_usage"));

    auto fromYAML = codec::FromYAML<Node>(*yaml);
    ASSERT_TRUE(fromYAML) << errors::Text(fromYAML.error());
    // Spec, status and key are compared instead of the whole node, because the claims' bytes
    // change on the way through the YAML map, as the last check shows.
    EXPECT_EQ(fromYAML->Spec, n->Spec);
    EXPECT_EQ(fromYAML->Status, n->Status);
    EXPECT_EQ(fromYAML->Identity->PublicKey, n->Identity->PublicKey);
    // The YAML form wrote the claims as a map, keys in order.
    EXPECT_EQ(fromYAML->Identity->EnrollmentClaims.bytes, R"({"aud":["a","b"],"sub":"edge-1"})");
}

}  // namespace
}  // namespace zelkora::types
