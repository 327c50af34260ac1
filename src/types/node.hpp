#pragma once

// Edge nodes: what a node is (spec), how it is connected and doing (status, resource use) and
// how it enrolled (identity).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"
#include "types/labels.hpp"
#include "types/trustanchor.hpp"

namespace zelkora::types {

// How a node is connected. Any text is a value; the predicates know the listed ones only.
struct NodeConnectionState : codec::StringValue {
    using StringValue::StringValue;

    // disconnected, lost
    bool IsSoftDeleteEligible() const;
    // lost, deleted
    bool IsHardDeleteEligible() const;
};

namespace node_connection {
inline const NodeConnectionState Connected{"connected"};
inline const NodeConnectionState Connecting{"connecting"};
inline const NodeConnectionState Disconnected{"disconnected"};
inline const NodeConnectionState Lost{"lost"};
inline const NodeConnectionState Deleted{"deleted"};
}  // namespace node_connection

// Whether new work may be placed on a node.
struct NodeSchedulingEligibility : codec::StringValue {
    using StringValue::StringValue;

    // eligible, drained
    bool IsValid() const;
    bool IsDrained() const;
};

namespace scheduling {
inline const NodeSchedulingEligibility Eligible{"eligible"};
inline const NodeSchedulingEligibility Drained{"drained"};
}  // namespace scheduling

// The standing of a node's enrolment identity.
struct NodeIdentityStatus : codec::StringValue {
    using StringValue::StringValue;

    // active, suspended, revoked
    bool IsValid() const;
    // revoked
    bool IsTerminal() const;
};

namespace identity_status {
inline const NodeIdentityStatus Active{"active"};
inline const NodeIdentityStatus Suspended{"suspended"};
inline const NodeIdentityStatus Revoked{"revoked"};
}  // namespace identity_status

// What a node's agent can run.
struct NodeCapabilities {
    std::vector<std::string> Inputs;
    std::vector<std::string> Outputs;
    std::vector<std::string> Processors;
    std::vector<std::string> Runtimes;

    friend bool operator==(const NodeCapabilities&, const NodeCapabilities&) = default;
};

struct NodeSpec {
    std::string Name;
    std::string Hostname;
    std::string OS;
    std::string Arch;
    std::string HardwareFingerprint;
    NodeCapabilities Capabilities;
    StringMap Labels;
    std::string AgentVersion;

    // Name, host name, OS, architecture and fingerprint must not be blank; all joined.
    Err Validate() const;
    NodeSpec Copy() const { return *this; }
    // True when a descriptive field, a label or a capability differs.
    bool HasStaticConfigChanged(const NodeSpec& other) const;

    friend bool operator==(const NodeSpec&, const NodeSpec&) = default;
};

struct ResourceUsage {
    double CPUPercent = 0;
    uint64_t MemoryUsedBytes = 0;
    uint64_t MemoryCapacityBytes = 0;
    double MemoryPercent = 0;
    uint64_t DiskUsedBytes = 0;
    uint64_t DiskCapacityBytes = 0;
    double DiskPercent = 0;

    friend bool operator==(const ResourceUsage&, const ResourceUsage&) = default;
};

// The agent process's own use.
struct ProcessResourceUsage {
    double CPUUtilization = 0;
    uint64_t MemoryUsedBytes = 0;

    friend bool operator==(const ProcessResourceUsage&, const ProcessResourceUsage&) = default;
};

struct NodeStatus {
    NodeConnectionState ConnectionState;
    std::string Message;
    std::string SessionID;
    uint64_t Revision = 0;
    NodeSchedulingEligibility Scheduling;
    timefmt::Time LastHeartbeat;
    timefmt::Time ConnectedSince;
    timefmt::Time DisconnectedSince;
    timefmt::Time ConnectedUntil;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;
    std::optional<types::ResourceUsage> ResourceUsage;  // qualified: shares the type's name

    NodeStatus Copy() const { return *this; }
    // connected or connecting
    bool IsOnline() const;
    void IncrementRevision(const timefmt::Time& now);
    // Takes the update's texts when set, its heartbeat and connection times when not zero
    // and its resource use when present. Connected-until, revision and the created and
    // updated times stay.
    void Merge(const NodeStatus& update);
    // Merges a stored update: closes the connection window when the node stops being
    // connected, clears the timestamp the new state makes stale, and counts the revision.
    void ApplyStoreUpdate(const NodeStatus& update, const timefmt::Time& now);

    friend bool operator==(const NodeStatus&, const NodeStatus&) = default;
};

// How a node enrolled and whether that identity still stands.
struct NodeIdentity {
    codec::Bytes PublicKey;
    std::string PublicKeyFingerprint;
    types::EnrollmentSourceType EnrollmentSourceType;  // qualified: the field shares the name
    std::string EnrollmentSourceID;
    std::string EnrollmentIdentityURI;
    codec::RawJSON EnrollmentClaims;
    timefmt::Time EnrolledAt;
    std::string EnrolledBy;
    timefmt::Time CredentialValidUntil;
    std::string CertSerial;
    timefmt::Time LastRevocationCheckAt;
    NodeIdentityStatus Status;
    timefmt::Time StatusChangedAt;
    std::string StatusChangedBy;

    static constexpr size_t PublicKeySize = 32;

    // Source type, status, the bootstrap-token rule and the key; all failures joined.
    Err Validate() const;
    NodeIdentity Copy() const { return *this; }

    friend bool operator==(const NodeIdentity&, const NodeIdentity&) = default;
};

struct Node {
    std::string ID;
    NodeSpec Spec;
    NodeStatus Status;
    std::optional<NodeIdentity> Identity;

    // The ID, the NodeSpec and, when present, the identity; all failures joined.
    Err Validate() const;
    bool IsConnected() const;
    bool IsOnline() const { return Status.IsOnline(); }
    // Keeps the previous node's identity when this one has none.
    void MergePreservedFields(const Node& previous);
    Node Copy() const { return *this; }

    friend bool operator==(const Node&, const Node&) = default;
};

// The checks of records that may be absent: "node cannot be nil", "node spec cannot be nil"
// and "node identity cannot be nil" when they are.
Err ValidateNode(const std::optional<Node>& node);
Err ValidateNodeSpec(const std::optional<NodeSpec>& spec);
Err ValidateNodeIdentity(const std::optional<NodeIdentity>& identity);

}  // namespace zelkora::types

namespace zelkora::codec {

template <>
struct Record<types::NodeCapabilities> {
    using T = types::NodeCapabilities;
    static constexpr auto fields = std::tuple{
        field("Inputs", &T::Inputs).json("inputs", OmitEmpty).yaml("inputs", OmitEmpty),
        field("Outputs", &T::Outputs).json("outputs", OmitEmpty).yaml("outputs", OmitEmpty),
        field("Processors", &T::Processors)
            .json("processors", OmitEmpty)
            .yaml("processors", OmitEmpty),
        field("Runtimes", &T::Runtimes).json("runtimes", OmitEmpty).yaml("runtimes", OmitEmpty),
    };
};

template <>
struct Record<types::NodeSpec> {
    using T = types::NodeSpec;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name", OmitEmpty).yaml("name", OmitEmpty),
        field("Hostname", &T::Hostname).json("hostname", OmitEmpty).yaml("hostname", OmitEmpty),
        field("OS", &T::OS).json("os", OmitEmpty).yaml("os", OmitEmpty),
        field("Arch", &T::Arch).json("arch", OmitEmpty).yaml("arch", OmitEmpty),
        field("HardwareFingerprint", &T::HardwareFingerprint)
            .json("hardware_fingerprint", OmitEmpty)
            .yaml("hardware_fingerprint", OmitEmpty),
        field("Capabilities", &T::Capabilities)
            .json("capabilities", OmitEmpty)
            .yaml("capabilities", OmitEmpty),
        field("Labels", &T::Labels).json("labels", OmitEmpty).yaml("labels", OmitEmpty),
        field("AgentVersion", &T::AgentVersion)
            .json("agent_version", OmitEmpty)
            .yaml("agent_version", OmitEmpty),
    };
};

template <>
struct Record<types::ResourceUsage> {
    using T = types::ResourceUsage;
    static constexpr auto fields = std::tuple{
        field("CPUPercent", &T::CPUPercent).json("cpu_percent").yaml("cpu_percent"),
        field("MemoryUsedBytes", &T::MemoryUsedBytes)
            .json("memory_used_bytes")
            .yaml("memory_used_bytes"),
        field("MemoryCapacityBytes", &T::MemoryCapacityBytes)
            .json("memory_capacity_bytes")
            .yaml("memory_capacity_bytes"),
        field("MemoryPercent", &T::MemoryPercent).json("memory_percent").yaml("memory_percent"),
        field("DiskUsedBytes", &T::DiskUsedBytes).json("disk_used_bytes").yaml("disk_used_bytes"),
        field("DiskCapacityBytes", &T::DiskCapacityBytes)
            .json("disk_capacity_bytes")
            .yaml("disk_capacity_bytes"),
        field("DiskPercent", &T::DiskPercent).json("disk_percent").yaml("disk_percent"),
    };
};

template <>
struct Record<types::ProcessResourceUsage> {
    using T = types::ProcessResourceUsage;
    static constexpr auto fields = std::tuple{
        field("CPUUtilization", &T::CPUUtilization).json("cpu_utilization").yaml("cpu_utilization"),
        field("MemoryUsedBytes", &T::MemoryUsedBytes)
            .json("memory_used_bytes")
            .yaml("memory_used_bytes"),
    };
};

template <>
struct Record<types::NodeStatus> {
    using T = types::NodeStatus;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState)
            .json("connection_state")
            .yaml("connection_state"),
        field("Message", &T::Message).json("message", OmitEmpty).yaml("message", OmitEmpty),
        field("SessionID", &T::SessionID)
            .json("session_id", OmitEmpty)
            .yaml("session_id", OmitEmpty),
        field("Revision", &T::Revision).json("revision").yaml("revision"),
        field("Scheduling", &T::Scheduling)
            .json("scheduling", OmitEmpty)
            .yaml("scheduling", OmitEmpty),
        field("LastHeartbeat", &T::LastHeartbeat)
            .json("last_heartbeat", OmitZero)
            .yaml("last_heartbeat", OmitZero),
        field("ConnectedSince", &T::ConnectedSince)
            .json("connected_since", OmitZero)
            .yaml("connected_since", OmitZero),
        field("DisconnectedSince", &T::DisconnectedSince)
            .json("disconnected_since", OmitZero)
            .yaml("disconnected_since", OmitZero),
        field("ConnectedUntil", &T::ConnectedUntil)
            .json("connected_until", OmitZero)
            .yaml("connected_until", OmitZero),
        // Registration and last change: left out of JSON while zero, always in YAML.
        field("CreatedAt", &T::CreatedAt).json("created_at", OmitZero).yaml("created_at"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at", OmitZero).yaml("updated_at"),
        field("ResourceUsage", &T::ResourceUsage)
            .json("resource_usage", OmitEmpty)
            .yaml("resource_usage", OmitEmpty),
    };
};

template <>
struct Record<types::NodeIdentity> {
    using T = types::NodeIdentity;
    static constexpr auto fields = std::tuple{
        field("PublicKey", &T::PublicKey)
            .json("public_key", OmitEmpty)
            .yaml("public_key", OmitEmpty),
        field("PublicKeyFingerprint", &T::PublicKeyFingerprint)
            .json("public_key_fingerprint", OmitEmpty)
            .yaml("public_key_fingerprint", OmitEmpty),
        field("EnrollmentSourceType", &T::EnrollmentSourceType)
            .json("enrollment_source_type", OmitEmpty)
            .yaml("enrollment_source_type", OmitEmpty),
        field("EnrollmentSourceID", &T::EnrollmentSourceID)
            .json("enrollment_source_id", OmitEmpty)
            .yaml("enrollment_source_id", OmitEmpty),
        field("EnrollmentIdentityURI", &T::EnrollmentIdentityURI)
            .json("enrollment_identity_uri", OmitEmpty)
            .yaml("enrollment_identity_uri", OmitEmpty),
        field("EnrollmentClaims", &T::EnrollmentClaims)
            .json("enrollment_claims", OmitEmpty)
            .yaml("enrollment_claims", OmitEmpty),
        field("EnrolledAt", &T::EnrolledAt)
            .json("enrolled_at", OmitZero)
            .yaml("enrolled_at", OmitZero),
        field("EnrolledBy", &T::EnrolledBy)
            .json("enrolled_by", OmitEmpty)
            .yaml("enrolled_by", OmitEmpty),
        field("CredentialValidUntil", &T::CredentialValidUntil)
            .json("credential_valid_until", OmitZero)
            .yaml("credential_valid_until", OmitZero),
        field("CertSerial", &T::CertSerial)
            .json("cert_serial", OmitEmpty)
            .yaml("cert_serial", OmitEmpty),
        field("LastRevocationCheckAt", &T::LastRevocationCheckAt)
            .json("last_revocation_check_at", OmitZero)
            .yaml("last_revocation_check_at", OmitZero),
        field("Status", &T::Status).json("status", OmitEmpty).yaml("status", OmitEmpty),
        field("StatusChangedAt", &T::StatusChangedAt)
            .json("status_changed_at", OmitZero)
            .yaml("status_changed_at", OmitZero),
        field("StatusChangedBy", &T::StatusChangedBy)
            .json("status_changed_by", OmitEmpty)
            .yaml("status_changed_by", OmitEmpty),
    };
};

template <>
struct Record<types::Node> {
    using T = types::Node;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id").yaml("id"),
        field("Spec", &T::Spec).json("spec").yaml("spec"),
        field("Status", &T::Status).json("status").yaml("status"),
        field("Identity", &T::Identity).json("identity", OmitEmpty).yaml("identity", OmitEmpty),
    };
};

}  // namespace zelkora::codec
