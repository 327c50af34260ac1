/*
 * Declares the Execution record and the smaller records derived from it, with their JSON and YAML
 * field bindings. An Execution holds its identifiers, the JobSpec it runs, and an ExecutionStatus.
 * The status keeps the desired and observed states as State wrappers around ExecutionDesiredState
 * and ExecutionStateType, both string values whose named constants sit in the execution_state and
 * desired_state namespaces. Identity, ToSummary and ToMetadata copy fields out of an Execution,
 * and the projections carry the bare state values rather than whole States. Fields without a YAML
 * key are written in YAML under their lowercased field names.
 */
#pragma once

// Executions: one running instance of one job version on one node, with its desired and
// observed states and the light projections that lists and schedulers pass around.

#include <cstdint>
#include <map>
#include <string>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"
#include "types/job.hpp"

namespace zelkora::types {

// What a node reports about an execution. Any text is a value; the predicates know the listed
// ones only.
struct ExecutionStateType : codec::StringValue {
    using StringValue::StringValue;

    // completed, failed, stopped
    bool IsTerminal() const;
    // failed, stopping, stopped
    bool IsDiscarded() const;
    // starting, validating, running
    bool IsExecuting() const;
    // completed, failed, stopped
    bool IsHardDeleteEligible() const;
};

namespace execution_state {
// Pending, Degraded and Lost satisfy none of the predicates above.
inline const ExecutionStateType Pending{"pending"};
inline const ExecutionStateType Starting{"starting"};
inline const ExecutionStateType Validating{"validating"};
inline const ExecutionStateType Running{"running"};
inline const ExecutionStateType Degraded{"degraded"};
inline const ExecutionStateType Completed{"completed"};
inline const ExecutionStateType Failed{"failed"};
inline const ExecutionStateType Stopping{"stopping"};
inline const ExecutionStateType Stopped{"stopped"};
inline const ExecutionStateType Lost{"lost"};
}  // namespace execution_state

// What the control plane wants of an execution.
struct ExecutionDesiredState : codec::StringValue {
    using StringValue::StringValue;
};

namespace desired_state {
// Only Stopped counts as a terminal desired state.
inline const ExecutionDesiredState Pending{"pending"};
inline const ExecutionDesiredState Running{"running"};
inline const ExecutionDesiredState Stopped{"stopped"};
}  // namespace desired_state

struct ExecutionStatus {
    // Each State holds the value in StateType plus a message and details, and Merge copies a State
    // whole.
    State<ExecutionDesiredState> DesiredState;
    State<ExecutionStateType> ObservedState;
    StringMap Details;
    std::string NextExecutionID;
    std::string PreviousExecutionID;
    // Merge leaves this alone; IncrementRevision adds one and stamps UpdatedAt.
    uint64_t Revision = 0;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;
    // Merge ignores a zero update. OmitEmpty drops a zero time from YAML, yet JSON still writes it
    // as 0001-01-01T00:00:00Z.
    timefmt::Time StableAt;

    // A plain member-wise copy.
    ExecutionStatus Copy() const { return *this; }
    void IncrementRevision(const timefmt::Time& now);
    // Takes the update's states when their types are set, its details when it has any, its
    // execution links when set and its stable time when not zero. Revision and the created
    // and updated times stay.
    void Merge(const ExecutionStatus& update);

    friend bool operator==(const ExecutionStatus&, const ExecutionStatus&) = default;
};

// The scheduler's view of an execution.
struct ExecutionMetadata {
    std::string ID;
    std::string JobID;
    std::string NodeID;
    uint64_t JobVersion = 0;
    // Signed, and left out of JSON when zero.
    int64_t RolloutWave = 0;
    // The bare value, without the message and details that an Execution's State carries.
    ExecutionStateType ObservedState;
    ExecutionDesiredState DesiredState;
    timefmt::Time CreatedAt;
    timefmt::Time UpdatedAt;

    // These getters share Execution's names but return the plain fields here instead of reading a
    // status.
    const ExecutionDesiredState& GetDesiredState() const { return DesiredState; }
    const ExecutionStateType& GetObservedState() const { return ObservedState; }
    // Terminal when either side says so: a desired stopped with an observed running is already
    // terminal.
    bool IsTerminal() const { return IsTerminalDesiredState() || IsTerminalObservedState(); }
    bool IsTerminalDesiredState() const;
    bool IsTerminalObservedState() const { return ObservedState.IsTerminal(); }
    // Executing and last updated before the cutoff.
    bool IsExpired(const timefmt::Time& cutoff) const;
    ExecutionMetadata Copy() const { return *this; }

    friend bool operator==(const ExecutionMetadata&, const ExecutionMetadata&) = default;
};

// Carries no node, namespace or rollout wave, and its Record gives JSON keys only.
struct ExecutionSummary {
    std::string ID;
    std::string JobID;
    uint64_t JobVersion = 0;
    timefmt::Time CreatedAt;
    ExecutionDesiredState DesiredState;
    ExecutionStateType ObservedState;

    friend bool operator==(const ExecutionSummary&, const ExecutionSummary&) = default;
};

// What an execution needs to know about itself on the node.
struct ExecutionIdentity {
    std::string ID;
    std::string Namespace;
    std::string NodeID;
    std::string JobID;
    std::string JobType;
    uint64_t JobVersion = 0;
    // Taken from JobSpec.GetRestartPolicy when the identity is built.
    std::string JobRestartPolicy;

    friend bool operator==(const ExecutionIdentity&, const ExecutionIdentity&) = default;
};

struct Execution {
    std::string ID;
    std::string Namespace;
    // Has only a JSON key, so YAML writes it as evalid.
    std::string EvalID;
    int64_t RolloutWave = 0;
    std::string NodeID;
    std::string JobID;
    uint64_t JobVersion = 0;
    std::string JobType;
    types::JobSpec JobSpec;  // qualified: the field shares the type's name
    ExecutionStatus Status;

    // The ID alone stands for the execution in text.
    const std::string& String() const { return ID; }
    // All failures joined: the identifiers, namespace, job type and the embedded spec.
    Err Validate() const;
    Execution Copy() const;
    ExecutionIdentity Identity() const;
    ExecutionSummary ToSummary() const;
    ExecutionMetadata ToMetadata() const;

    // Both getters return references into Status, valid only as long as this Execution.
    const ExecutionDesiredState& GetDesiredState() const { return Status.DesiredState.StateType; }
    const ExecutionStateType& GetObservedState() const { return Status.ObservedState.StateType; }
    bool IsTerminal() const { return IsTerminalDesiredState() || IsTerminalObservedState(); }
    bool IsTerminalDesiredState() const;
    bool IsTerminalObservedState() const { return GetObservedState().IsTerminal(); }
    // Looks at the observed state only: "stopping" is discarded yet not terminal.
    bool IsDiscarded() const { return GetObservedState().IsDiscarded(); }
    // Executing and last updated before the cutoff.
    bool IsExpired(const timefmt::Time& cutoff) const;

    // Compares every member, spec and status included, and the round-trip tests rely on this.
    friend bool operator==(const Execution&, const Execution&) = default;
};

}  // namespace zelkora::types

namespace zelkora::codec {

// Every status field has the same snake_case key in both formats.
template <>
struct Record<types::ExecutionStatus> {
    using T = types::ExecutionStatus;
    static constexpr auto fields = std::tuple{
        field("DesiredState", &T::DesiredState).json("desired_state").yaml("desired_state"),
        field("ObservedState", &T::ObservedState).json("observed_state").yaml("observed_state"),
        field("Details", &T::Details).json("details", OmitEmpty).yaml("details", OmitEmpty),
        field("NextExecutionID", &T::NextExecutionID)
            .json("next_execution_id")
            .yaml("next_execution_id"),
        field("PreviousExecutionID", &T::PreviousExecutionID)
            .json("previous_execution_id")
            .yaml("previous_execution_id"),
        field("Revision", &T::Revision).json("revision").yaml("revision"),
        field("CreatedAt", &T::CreatedAt).json("created_at").yaml("created_at"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
        field("StableAt", &T::StableAt).json("stable_at", OmitEmpty).yaml("stable_at", OmitEmpty),
    };
};

template <>
struct Record<types::Execution> {
    using T = types::Execution;
    // Fields without a .yaml key are written in YAML under lowercased names such as evalid and
    // jobversion. job_spec has OmitEmpty, yet a zero spec still appears in JSON, while YAML drops
    // it.
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id").yaml("id"),
        field("Namespace", &T::Namespace).json("namespace").yaml("namespace"),
        field("EvalID", &T::EvalID).json("eval_id"),
        field("RolloutWave", &T::RolloutWave)
            .json("rollout_wave", OmitEmpty)
            .yaml("rollout_wave", OmitEmpty),
        field("NodeID", &T::NodeID).json("node_id"),
        field("JobID", &T::JobID).json("job_id"),
        field("JobVersion", &T::JobVersion).json("job_version"),
        field("JobType", &T::JobType).json("job_type"),
        field("JobSpec", &T::JobSpec).json("job_spec", OmitEmpty).yaml("job_spec", OmitEmpty),
        field("Status", &T::Status).json("status").yaml("status"),
    };
};

template <>
struct Record<types::ExecutionMetadata> {
    using T = types::ExecutionMetadata;
    // rollout_wave is dropped from JSON when zero. With no YAML options, it still appears in YAML
    // as rolloutwave.
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("JobID", &T::JobID).json("job_id"),
        field("NodeID", &T::NodeID).json("node_id"),
        field("JobVersion", &T::JobVersion).json("job_version"),
        field("RolloutWave", &T::RolloutWave).json("rollout_wave", OmitEmpty),
        field("ObservedState", &T::ObservedState).json("observed_state"),
        field("DesiredState", &T::DesiredState).json("desired_state"),
        field("CreatedAt", &T::CreatedAt).json("created_at"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at"),
    };
};

template <>
struct Record<types::ExecutionSummary> {
    using T = types::ExecutionSummary;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("JobID", &T::JobID).json("job_id"),
        field("JobVersion", &T::JobVersion).json("job_version"),
        field("CreatedAt", &T::CreatedAt).json("created_at"),
        field("DesiredState", &T::DesiredState).json("desired_state"),
        field("ObservedState", &T::ObservedState).json("observed_state"),
    };
};

// JSON keys only; YAML uses the lowercased field names.
template <>
struct Record<types::ExecutionIdentity> {
    using T = types::ExecutionIdentity;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("Namespace", &T::Namespace).json("namespace"),
        field("NodeID", &T::NodeID).json("node_id"),
        field("JobID", &T::JobID).json("job_id"),
        field("JobType", &T::JobType).json("job_type"),
        field("JobVersion", &T::JobVersion).json("job_version"),
        field("JobRestartPolicy", &T::JobRestartPolicy).json("job_restart_policy"),
    };
};

}  // namespace zelkora::codec
