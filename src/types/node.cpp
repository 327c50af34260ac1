/*
 * Gives node state values their predicates, checks node specs and identities, and folds partial
 * status updates into a stored status. NodeStatus::ApplyStoreUpdate merges an update, adjusts the
 * connection timestamps against the new state, then bumps the revision. Node::Validate combines
 * the ID, spec and optional identity checks into one joined error. The free ValidateX functions
 * turn an absent value into a failure before checking it.
 */
#include "types/node.hpp"

#include "lib/text/quote.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::types {

// Lost counts for both soft and hard deletion, Disconnected only for soft and Deleted only for
// hard.
bool NodeConnectionState::IsSoftDeleteEligible() const {
    return *this == node_connection::Disconnected || *this == node_connection::Lost;
}

bool NodeConnectionState::IsHardDeleteEligible() const {
    return *this == node_connection::Lost || *this == node_connection::Deleted;
}

// Only these two values pass, so an empty or unknown value is invalid.
bool NodeSchedulingEligibility::IsValid() const {
    return *this == scheduling::Eligible || *this == scheduling::Drained;
}

bool NodeSchedulingEligibility::IsDrained() const {
    return *this == scheduling::Drained;
}

bool NodeIdentityStatus::IsValid() const {
    return *this == identity_status::Active || *this == identity_status::Suspended ||
           *this == identity_status::Revoked;
}

bool NodeIdentityStatus::IsTerminal() const {
    return *this == identity_status::Revoked;
}

Err NodeSpec::Validate() const {
    return validate::Join({
        validate::NotBlank(Name, "node name cannot be blank"),
        validate::NotBlank(Hostname, "node hostname cannot be blank"),
        validate::NotBlank(OS, "node OS cannot be blank"),
        validate::NotBlank(Arch, "node architecture cannot be blank"),
        validate::NotBlank(HardwareFingerprint, "hardware fingerprint cannot be blank"),
    });
}

// True when any identity field, the agent version, a label or a capability list differs. Status
// and identity data are not compared.
bool NodeSpec::HasStaticConfigChanged(const NodeSpec& other) const {
    if (Name != other.Name || Hostname != other.Hostname || OS != other.OS || Arch != other.Arch ||
        HardwareFingerprint != other.HardwareFingerprint || AgentVersion != other.AgentVersion) {
        return true;
    }
    if (Labels.size() != other.Labels.size()) return true;
    for (const auto& [key, value] : Labels) {
        auto it = other.Labels.find(key);
        // A key missing from the other map compares as an empty value.
        const std::string& theirs = it == other.Labels.end() ? std::string() : it->second;
        if (value != theirs) return true;
    }
    return Capabilities.Inputs != other.Capabilities.Inputs ||
           Capabilities.Outputs != other.Capabilities.Outputs ||
           Capabilities.Processors != other.Capabilities.Processors ||
           Capabilities.Runtimes != other.Capabilities.Runtimes;
}

bool NodeStatus::IsOnline() const {
    return ConnectionState == node_connection::Connected ||
           ConnectionState == node_connection::Connecting;
}

void NodeStatus::IncrementRevision(const timefmt::Time& now) {
    Revision++;
    UpdatedAt = now;
}

// Empty strings, zero times and a null ResourceUsage all mean "keep the current value", so an
// update cannot clear a field through this method. Revision, UpdatedAt and ConnectedUntil are
// never taken from the update.
void NodeStatus::Merge(const NodeStatus& update) {
    if (!update.ConnectionState.empty()) ConnectionState = update.ConnectionState;
    if (!update.Message.empty()) Message = update.Message;
    if (!update.SessionID.empty()) SessionID = update.SessionID;
    if (!update.Scheduling.empty()) Scheduling = update.Scheduling;
    if (!update.LastHeartbeat.IsZero()) LastHeartbeat = update.LastHeartbeat;
    if (!update.ConnectedSince.IsZero()) ConnectedSince = update.ConnectedSince;
    if (!update.DisconnectedSince.IsZero()) DisconnectedSince = update.DisconnectedSince;
    if (update.ResourceUsage) ResourceUsage = update.ResourceUsage;
}

void NodeStatus::ApplyStoreUpdate(const NodeStatus& update, const timefmt::Time& now) {
    // This is read before merging, because the merge overwrites ConnectionState.
    const bool wasConnected = ConnectionState == node_connection::Connected;
    Merge(update);
    // For example, Connected followed by an update to Lost sets ConnectedUntil to now, clears
    // ConnectedSince and raises Revision by one.
    if (wasConnected && ConnectionState != node_connection::Connected) ConnectedUntil = now;
    // This runs after the merge, so it clears ConnectedSince even when the same update supplied
    // it.
    if (ConnectionState == node_connection::Lost ||
        ConnectionState == node_connection::Disconnected) {
        ConnectedSince = timefmt::Time();
    } else if (ConnectionState == node_connection::Connected ||
               ConnectionState == node_connection::Connecting) {
        DisconnectedSince = timefmt::Time();
    }
    IncrementRevision(now);
}

// Collects every failure instead of stopping at the first one.
Err NodeIdentity::Validate() const {
    using validate::detail::FormattedFailure;
    std::vector<Err> errs;
    if (!EnrollmentSourceType.IsValid()) {
        errs.push_back(FormattedFailure(fmt::format("enrollment source type {} is not recognized",
                                                    text::Quote(EnrollmentSourceType.value))));
    }
    if (!Status.IsValid()) {
        errs.push_back(FormattedFailure(
            fmt::format("node identity status {} is not recognized", text::Quote(Status.value))));
    }
    // An identity enrolled with a bootstrap token must not carry a source ID.
    if (EnrollmentSourceType == enrollment_source::BootstrapToken && !EnrollmentSourceID.empty()) {
        errs.push_back(FormattedFailure(
            fmt::format("enrollment source ID must be empty when source type is {}",
                        text::Quote(enrollment_source::BootstrapToken.value))));
    }
    // An absent or empty key skips both the size check and the fingerprint check.
    if (PublicKey.data && !PublicKey.data->empty()) {
        if (PublicKey.data->size() != PublicKeySize) {
            errs.push_back(FormattedFailure(fmt::format("public key must be {} bytes, got {}",
                                                        PublicKeySize, PublicKey.data->size())));
        }
        errs.push_back(validate::NotBlank(
            PublicKeyFingerprint, "public key fingerprint must be set when public key is set"));
    }
    return validate::Join(std::move(errs));
}

Err Node::Validate() const {
    return validate::Join({
        validate::NotBlank(ID, "node ID cannot be blank"),
        Spec.Validate(),
        Identity ? Identity->Validate() : nullptr,
    });
}

bool Node::IsConnected() const {
    return Status.ConnectionState == node_connection::Connected;
}

void Node::MergePreservedFields(const Node& previous) {
    // An incoming node that lacks an identity keeps the previous one; a present identity replaces
    // it whole.
    if (!Identity) Identity = previous.Identity;
}

Err ValidateNode(const std::optional<Node>& node) {
    // An empty optional is a failure here, unlike the absent label map, which passes.
    if (!node) return validate::detail::Failure("node cannot be nil");
    return node->Validate();
}

Err ValidateNodeSpec(const std::optional<NodeSpec>& spec) {
    if (!spec) return validate::detail::Failure("node spec cannot be nil");
    return spec->Validate();
}

Err ValidateNodeIdentity(const std::optional<NodeIdentity>& identity) {
    if (!identity) return validate::detail::Failure("node identity cannot be nil");
    return identity->Validate();
}

}  // namespace zelkora::types
