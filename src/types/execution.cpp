/*
 * Implements the state predicates, the status merge, validation, and the projections of an
 * Execution. Each predicate compares the state text exactly against a fixed list through oneOf, so
 * an unknown or differently cased state answers false to all of them. Execution and
 * ExecutionMetadata decide terminal and expiry by the same rules, each from its own copy of the
 * states. ToMetadata copies both states and both times, so the two agree.
 */
#include "types/execution.hpp"

#include "lib/validate/validate.hpp"

namespace zelkora::types {

namespace {

// Exact, case-sensitive comparison in list order; an empty list gives false.
bool oneOf(const std::string& v, std::initializer_list<std::string_view> values) {
    for (auto x : values) {
        if (v == x) return true;
    }
    return false;
}

}  // namespace

bool ExecutionStateType::IsTerminal() const {
    return oneOf(value, {"completed", "failed", "stopped"});
}

bool ExecutionStateType::IsDiscarded() const {
    return oneOf(value, {"failed", "stopping", "stopped"});
}

bool ExecutionStateType::IsExecuting() const {
    return oneOf(value, {"starting", "validating", "running"});
}

// The same three states as IsTerminal.
bool ExecutionStateType::IsHardDeleteEligible() const {
    return oneOf(value, {"completed", "failed", "stopped"});
}

// The caller supplies the time, and each call adds exactly one.
void ExecutionStatus::IncrementRevision(const timefmt::Time& now) {
    Revision++;
    UpdatedAt = now;
}

// An update with a type replaces the whole State, message and details included, even when its own
// message is empty. An empty value in the update never clears the current one.
void ExecutionStatus::Merge(const ExecutionStatus& update) {
    if (!update.DesiredState.StateType.empty()) DesiredState = update.DesiredState;
    if (!update.ObservedState.StateType.empty()) ObservedState = update.ObservedState;
    if (!update.Details.empty()) Details = update.Details;
    if (!update.NextExecutionID.empty()) NextExecutionID = update.NextExecutionID;
    if (!update.PreviousExecutionID.empty()) PreviousExecutionID = update.PreviousExecutionID;
    if (!update.StableAt.IsZero()) StableAt = update.StableAt;
}

bool ExecutionMetadata::IsTerminalDesiredState() const {
    return DesiredState == desired_state::Stopped;
}

// Before is strict: an execution updated exactly at the cutoff is not expired.
bool ExecutionMetadata::IsExpired(const timefmt::Time& cutoff) const {
    return ObservedState.IsExecuting() && UpdatedAt.Before(cutoff);
}

// Join gathers every check in order, with nullptr standing for a pass, and the embedded spec's
// failures come last. The ID's emptiness and character checks are separate, so an empty ID reports
// only that it is empty.
Err Execution::Validate() const {
    return validate::Join({
        ID.empty() ? validate::detail::Failure("execution ID must not be empty") : nullptr,
        validate::NoSpaces(ID, "execution ID must not contain spaces"),
        validate::NoNullChars(ID, "execution ID must not contain null characters"),
        NodeID.empty() ? validate::detail::Failure("execution node ID must not be empty") : nullptr,
        JobID.empty() ? validate::detail::Failure("execution job ID must not be empty") : nullptr,
        Namespace.empty() ? validate::detail::Failure("execution namespace must not be empty")
                          : nullptr,
        JobType.empty() ? validate::detail::Failure("execution job type must not be empty")
                        : nullptr,
        JobSpec.Validate(),
    });
}

// After the member-wise copy, spec and status are copied again through their own Copy methods.
Execution Execution::Copy() const {
    Execution c = *this;
    c.JobSpec = JobSpec.Copy();
    c.Status = Status.Copy();
    return c;
}

// The restart policy comes from GetRestartPolicy rather than the raw spec field, so an unset
// policy still yields a value.
ExecutionIdentity Execution::Identity() const {
    return ExecutionIdentity{
        .ID = ID,
        .Namespace = Namespace,
        .NodeID = NodeID,
        .JobID = JobID,
        .JobType = JobType,
        .JobVersion = JobVersion,
        .JobRestartPolicy = JobSpec.GetRestartPolicy(),
    };
}

ExecutionSummary Execution::ToSummary() const {
    return ExecutionSummary{
        .ID = ID,
        .JobID = JobID,
        .JobVersion = JobVersion,
        .CreatedAt = Status.CreatedAt,
        .DesiredState = GetDesiredState(),
        .ObservedState = GetObservedState(),
    };
}

ExecutionMetadata Execution::ToMetadata() const {
    return ExecutionMetadata{
        .ID = ID,
        .JobID = JobID,
        .NodeID = NodeID,
        .JobVersion = JobVersion,
        .RolloutWave = RolloutWave,
        .ObservedState = GetObservedState(),
        .DesiredState = GetDesiredState(),
        .CreatedAt = Status.CreatedAt,
        .UpdatedAt = Status.UpdatedAt,
    };
}

bool Execution::IsTerminalDesiredState() const {
    return GetDesiredState() == desired_state::Stopped;
}

bool Execution::IsExpired(const timefmt::Time& cutoff) const {
    return GetObservedState().IsExecuting() && Status.UpdatedAt.Before(cutoff);
}

}  // namespace zelkora::types
