#pragma once

// Jobs: what a user submits, the status the orchestrator keeps, stored versions,
// rollouts and time-outs, with the submission check that runs before a job is sent.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"
#include "types/duration.hpp"
#include "types/labels.hpp"
#include "types/secret.hpp"
#include "types/selector.hpp"

namespace zelkora::types {

// Record members carry initialisers so that a designated initialiser may name only some.

// Meta keys under this prefix belong to the system and are dropped from submissions.
inline constexpr std::string_view ReservedMetaPrefix = "zelkora.io/";

inline constexpr std::string_view JobTypeQuery = "query";
inline constexpr std::string_view JobTypeConfig = "config";
inline constexpr std::string_view JobTypeUpdate = "update";
inline constexpr std::string_view JobTypePipeline = "pipeline";

inline constexpr std::string_view RestartPolicyOnFailure = "on-failure";
inline constexpr std::string_view RestartPolicyAlways = "always";
inline constexpr std::string_view RestartPolicyNever = "never";

using RolloutStrategyType = std::string;
inline constexpr std::string_view RolloutStrategyImmediate = "immediate";
inline constexpr std::string_view RolloutStrategyRolling = "rolling";
inline constexpr std::string_view RolloutStrategyCanary = "canary";

using RolloutType = std::string;

// A job's configuration: any JSON value per key.
using ConfigMap = std::map<std::string, codec::Node>;

// Coder of a map that may be absent (meta, labels, configuration): absent is null in both
// formats, so it reads back absent; absent and empty both count as empty.
struct OptionalMapCoder {
    template <class O>
    static codec::Node Encode(const O& v, codec::Format f) {
        return codec::Codec<O>::Encode(v, f);
    }
    template <class O>
    static errors::Result<void> Decode(const codec::Node& n, O& out, codec::Format f,
                                       const codec::DecodeOptions& o) {
        return codec::Codec<O>::Decode(n, out, f, o);
    }
    template <class O>
    static bool Read(codec::detail::JSONReader& r, O& out, const codec::DecodeOptions& o) {
        return codec::Codec<O>::Read(r, out, o);
    }
    template <class O>
    static errors::Result<void> Write(codec::detail::JSONOut& w, const O& v, int depth) {
        return codec::Codec<O>::Write(w, v, depth);
    }
    template <class O>
    static bool IsEmpty(const O& v) {
        return !v || v->empty();
    }
    template <class O>
    static bool IsZero(const O& v) {
        return !v;
    }
};

// The state of a job. Any text is a value; the predicates know the listed ones.
struct JobStateType : codec::StringValue {
    using StringValue::StringValue;

    bool IsUndefined() const { return value.empty(); }
    bool IsTerminal() const;
    bool IsSoftDeleteEligible() const;
    bool IsHardDeleteEligible() const;
    bool IsInRollout() const;
    bool IsRolloutHalted() const;
};

namespace job_state {
inline const JobStateType Pending{"pending"};
inline const JobStateType Queued{"queued"};
inline const JobStateType Deploying{"deploying"};
inline const JobStateType Running{"running"};
inline const JobStateType Degraded{"degraded"};
inline const JobStateType RolloutPaused{"rollout_paused"};
inline const JobStateType RolloutFailed{"rollout_failed"};
inline const JobStateType Completed{"completed"};
inline const JobStateType Failed{"failed"};
inline const JobStateType Stopped{"stopped"};
inline const JobStateType Deleted{"deleted"};
}  // namespace job_state

// The state envelope: a state of type T, why it was entered and free details. The With
// operations return a changed copy and leave this state as it is.
template <class T>
struct State {
    T StateType{};
    std::string Message{};
    StringMap Details{};

    State WithMessage(std::string message) const {
        State s = *this;
        s.Message = std::move(message);
        return s;
    }
    template <class... A>
    State WithMessagef(fmt::format_string<A...> f, A&&... args) const {
        return WithMessage(fmt::format(f, std::forward<A>(args)...));
    }
    State WithDetail(const std::string& key, std::string value) const {
        State s = *this;
        s.Details[key] = std::move(value);
        return s;
    }
    State WithDetails(const StringMap& details) const {
        State s = *this;
        for (const auto& [k, v] : details) s.Details[k] = v;
        return s;
    }
    State Copy() const { return *this; }

    friend bool operator==(const State&, const State&) = default;
};

// How each wave of a rollout is judged healthy.
struct HealthCheckConfig {
    Duration Deadline{};
    std::optional<double> MaxErrorRate{};
    Duration Interval{};
    int64_t FailureThreshold = 0;
    int64_t SuccessThreshold = 0;

    friend bool operator==(const HealthCheckConfig&, const HealthCheckConfig&) = default;
};

// How a new version of a job is rolled out.
struct RolloutSpec {
    RolloutStrategyType Strategy{};
    int64_t MaxParallel = 0;
    std::optional<HealthCheckConfig> HealthCheck{};
    std::optional<int64_t> MaxFailedNodes{};
    std::optional<double> MaxFailedNodesPercent{};
    bool NoAutoRollback = false;
    int64_t CanaryCount = 0;
    int64_t CanaryPercent = 0;
    bool AutoPromote = false;

    // Strategy, parallelism, health check and canary settings; all failures joined.
    Err ValidateSubmission() const;
    Err Validate() const { return ValidateSubmission(); }
    // Defaults of rolling and canary rollouts.
    void Normalize();
    // The health check with the defaults filled in (thresholds 3 and 2, error rate 0.1,
    // interval 10s, deadline interval x failure threshold x 2 when not given).
    HealthCheckConfig GetResolvedHealthCheck() const;
    // Twice the health check's deadline as written; 0 without a health check. Saturates.
    std::chrono::nanoseconds GetWaveTimeout() const;
    RolloutSpec Copy() const { return *this; }

    friend bool operator==(const RolloutSpec&, const RolloutSpec&) = default;
};

// The strategy is one of immediate, rolling and canary (with a hint that lists them).
Err ValidateRolloutStrategy(std::string_view strategy);

// Progress of the current rollout.
struct RolloutStatus {
    RolloutType Type{};
    uint64_t RollbackToVersion = 0;
    int64_t CurrentWave = 0;
    int64_t TotalWaves = 0;
    int64_t TotalNodes = 0;
    int64_t UpdatedNodes = 0;
    int64_t FailedNodes = 0;
    std::vector<std::string> CanaryNodes{};
    bool CanaryPromoted = false;
    timefmt::Time StartedAt{};
    timefmt::Time CompletedAt{};

    // Updated nodes as a percentage of all; 0 without nodes.
    double Progress() const;
    // Takes each field of `update` that is set.
    void Merge(const RolloutStatus& update);
    RolloutStatus Copy() const { return *this; }

    friend bool operator==(const RolloutStatus&, const RolloutStatus&) = default;
};

// Job time-outs in whole seconds.
struct TimeoutConfig {
    int64_t ExecutionTimeout = 0;  // 0: the total time-out applies
    int64_t QueueTimeout = 0;
    int64_t TotalTimeout = 0;  // 0: none

    // Negative values fail (plain errors).
    Err ValidateSubmission() const;
    // The submission check, and the total against execution plus queue.
    Err Validate() const;
    // The spans saturate instead of overflowing.
    std::chrono::nanoseconds GetExecutionTimeout() const;
    std::chrono::nanoseconds GetQueueTimeout() const;
    std::chrono::nanoseconds GetTotalTimeout() const;
    TimeoutConfig Copy() const { return *this; }

    friend bool operator==(const TimeoutConfig&, const TimeoutConfig&) = default;
};

// What the configuration check of a pipeline job looks at. Never encoded.
struct Pipeline {
    std::string Name{};
    std::string Description{};
    std::optional<ConfigMap> Config{};

    // Name, configuration and its input and output components, under "invalid pipeline".
    Err Validate() const;
};

// What to run, where and how.
struct JobSpec {
    std::string Name{};
    std::string Description{};
    std::string Namespace{};
    std::string Type{};
    int64_t Priority = 0;
    // The parts many jobs leave out are held out of line: absent, each costs one pointer.
    codec::Box<StringMap> Meta{};
    codec::Box<StringMap> Labels{};
    codec::Box<ConfigMap> Config{};
    std::map<std::string, SecretProviderSpec> SecretProviders{};
    std::map<std::string, SecretSpec> Secrets{};
    codec::Box<RolloutSpec> Rollout{};
    codec::Box<NodeSelector> Selector{};
    codec::Box<TimeoutConfig> Timeouts{};
    std::string RestartPolicy{};

    // The check run before a job is submitted: nine steps, all failures joined.
    Err ValidateSubmission() const;
    // Name and namespace rules, selector, rollout and time-outs, then the submission check.
    Err Validate() const;
    // Fills the defaults in place.
    void Normalize();
    // Drops reserved meta keys; one warning per dropped key.
    std::vector<std::string> SanitizeSubmission();
    std::string GetRestartPolicy() const;
    // A copy whose configuration is always present (empty when this one has none).
    JobSpec Copy() const;
    // A readable difference, empty when equal; reserved meta keys are ignored.
    std::string CompareWith(const JobSpec& other) const;
    bool Equals(const JobSpec& other) const { return CompareWith(other).empty(); }

    friend bool operator==(const JobSpec&, const JobSpec&) = default;
};

// Where a job stands.
struct JobStatus {
    types::State<JobStateType> State{};
    uint64_t Version = 0;
    uint64_t Revision = 0;
    RolloutStatus Rollout{};
    timefmt::Time CreatedAt{};
    timefmt::Time UpdatedAt{};

    // No state, version, revision or times.
    bool IsZero() const;
    void IncrementRevision(const timefmt::Time& now);
    void IncrementVersion(const timefmt::Time& now);
    // The rollback target while the job is in a rollout, else the current version.
    uint64_t GetStableVersion() const;
    // Takes the update's state when it has one, then merges the rollout status.
    void Merge(const JobStatus& update);
    JobStatus Copy() const { return *this; }

    friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

struct JobVersion;

struct Job {
    std::string ID{};
    JobSpec Spec{};
    JobStatus Status{};

    Err Validate() const;
    void Normalize();
    // The status warning (when it is not zero and was reset), then those of Spec.
    std::vector<std::string> SanitizeSubmission();
    Job Copy() const;

    const std::string& String() const { return ID; }
    std::string NamespacedID() const { return Spec.Namespace + "/" + ID; }
    const JobStateType& GetState() const { return Status.State.StateType; }
    std::string GetRestartPolicy() const { return Spec.GetRestartPolicy(); }
    bool IsTerminal() const { return GetState().IsTerminal(); }
    bool IsLongRunning() const { return GetRestartPolicy() == RestartPolicyAlways; }
    // Created-at plus the total time-out lies before `now`.
    bool IsExpired(const timefmt::Time& now) const;
    // Version and revision + 1, updated now.
    void IncrementVersion();
    JobVersion ToJobVersion() const;

    friend bool operator==(const Job&, const Job&) = default;
};

// One stored version of a job.
struct JobVersion {
    std::string ID{};
    JobSpec Spec{};
    JobStatus Status{};
    uint64_t Version = 0;

    friend bool operator==(const JobVersion&, const JobVersion&) = default;
};

// The check of a job that may be absent: "job cannot be nil" when it is.
Err ValidateJob(const std::optional<Job>& job);

// A copy of a configuration map; an absent map gives an empty one.
ConfigMap DeepCopyMap(const codec::Box<ConfigMap>& m);

}  // namespace zelkora::types

namespace zelkora::codec {

template <class S>
struct Record<types::State<S>> {
    using T = types::State<S>;
    static constexpr auto fields = std::tuple{
        field("StateType", &T::StateType).json("state_type").yaml("state_type"),
        field("Message", &T::Message).json("message", OmitEmpty).yaml("message", OmitEmpty),
        field("Details", &T::Details).json("details", OmitEmpty).yaml("details", OmitEmpty),
    };
};

template <>
struct Record<types::HealthCheckConfig> {
    using T = types::HealthCheckConfig;
    static constexpr auto fields = std::tuple{
        field("Deadline", &T::Deadline).json("deadline").yaml("deadline"),
        field("MaxErrorRate", &T::MaxErrorRate)
            .json("max_error_rate", OmitEmpty)
            .yaml("max_error_rate", OmitEmpty),
        field("Interval", &T::Interval).json("interval", OmitEmpty).yaml("interval", OmitEmpty),
        field("FailureThreshold", &T::FailureThreshold)
            .json("failure_threshold", OmitEmpty)
            .yaml("failure_threshold", OmitEmpty),
        field("SuccessThreshold", &T::SuccessThreshold)
            .json("success_threshold", OmitEmpty)
            .yaml("success_threshold", OmitEmpty),
    };
};

template <>
struct Record<types::RolloutSpec> {
    using T = types::RolloutSpec;
    static constexpr auto fields = std::tuple{
        field("Strategy", &T::Strategy).json("strategy").yaml("strategy"),
        field("MaxParallel", &T::MaxParallel).json("max_parallel").yaml("max_parallel"),
        field("HealthCheck", &T::HealthCheck)
            .json("health_check", OmitEmpty)
            .yaml("health_check", OmitEmpty),
        field("MaxFailedNodes", &T::MaxFailedNodes)
            .json("max_failed_nodes", OmitEmpty)
            .yaml("max_failed_nodes", OmitEmpty),
        field("MaxFailedNodesPercent", &T::MaxFailedNodesPercent)
            .json("max_failed_nodes_percent", OmitEmpty)
            .yaml("max_failed_nodes_percent", OmitEmpty),
        field("NoAutoRollback", &T::NoAutoRollback)
            .json("no_auto_rollback", OmitEmpty)
            .yaml("no_auto_rollback", OmitEmpty),
        field("CanaryCount", &T::CanaryCount)
            .json("canary_count", OmitEmpty)
            .yaml("canary_count", OmitEmpty),
        field("CanaryPercent", &T::CanaryPercent)
            .json("canary_percent", OmitEmpty)
            .yaml("canary_percent", OmitEmpty),
        field("AutoPromote", &T::AutoPromote)
            .json("auto_promote", OmitEmpty)
            .yaml("auto_promote", OmitEmpty),
    };
};

// JSON keys only: the YAML keys are the lower-cased field names, always written.
template <>
struct Record<types::RolloutStatus> {
    using T = types::RolloutStatus;
    static constexpr auto fields = std::tuple{
        field("Type", &T::Type).json("type"),
        field("RollbackToVersion", &T::RollbackToVersion).json("rollback_to_version"),
        field("CurrentWave", &T::CurrentWave).json("current_wave"),
        field("TotalWaves", &T::TotalWaves).json("total_waves"),
        field("TotalNodes", &T::TotalNodes).json("total_nodes"),
        field("UpdatedNodes", &T::UpdatedNodes).json("updated_nodes"),
        field("FailedNodes", &T::FailedNodes).json("failed_nodes"),
        field("CanaryNodes", &T::CanaryNodes).json("canary_nodes", OmitEmpty),
        field("CanaryPromoted", &T::CanaryPromoted).json("canary_promoted", OmitEmpty),
        field("StartedAt", &T::StartedAt).json("started_at"),
        field("CompletedAt", &T::CompletedAt).json("completed_at", OmitEmpty),
    };
};

// JSON keys only: a YAML job file uses executiontimeout, queuetimeout and totaltimeout.
template <>
struct Record<types::TimeoutConfig> {
    using T = types::TimeoutConfig;
    static constexpr auto fields = std::tuple{
        field("ExecutionTimeout", &T::ExecutionTimeout).json("execution_timeout", OmitEmpty),
        field("QueueTimeout", &T::QueueTimeout).json("queue_timeout", OmitEmpty),
        field("TotalTimeout", &T::TotalTimeout).json("total_timeout", OmitEmpty),
    };
};

template <>
struct Record<types::JobSpec> {
    using T = types::JobSpec;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name").yaml("name"),
        field("Description", &T::Description).json("description", OmitEmpty).yaml("description"),
        field("Namespace", &T::Namespace).json("namespace").yaml("namespace"),
        field("Type", &T::Type).json("type").yaml("type"),
        field("Priority", &T::Priority).json("priority").yaml("priority"),
        field("Meta", &T::Meta).json("meta").yaml("meta").with<types::OptionalMapCoder>(),
        field("Labels", &T::Labels).json("labels").yaml("labels").with<types::OptionalMapCoder>(),
        field("Config", &T::Config)
            .json("config", OmitEmpty)
            .yaml("config", OmitEmpty)
            .with<types::OptionalMapCoder>(),
        field("SecretProviders", &T::SecretProviders)
            .json("secret_providers", OmitEmpty)
            .yaml("secret_providers", OmitEmpty),
        field("Secrets", &T::Secrets).json("secrets", OmitEmpty).yaml("secrets", OmitEmpty),
        field("Rollout", &T::Rollout).json("rollout", OmitEmpty).yaml("rollout", OmitEmpty),
        field("Selector", &T::Selector).json("selector").yaml("selector"),
        field("Timeouts", &T::Timeouts).json("timeouts", OmitEmpty).yaml("timeouts"),
        field("RestartPolicy", &T::RestartPolicy)
            .json("restart_policy", OmitEmpty)
            .yaml("restart_policy", OmitEmpty),
    };
};

template <>
struct Record<types::JobStatus> {
    using T = types::JobStatus;
    static constexpr auto fields = std::tuple{
        field("State", &T::State).json("state").yaml("state"),
        field("Version", &T::Version).json("version").yaml("version"),
        field("Revision", &T::Revision).json("revision").yaml("revision"),
        field("Rollout", &T::Rollout).json("rollout", OmitEmpty).yaml("rollout", OmitEmpty),
        field("CreatedAt", &T::CreatedAt).json("created_at").yaml("created_at"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
    };
};

template <>
struct Record<types::Job> {
    using T = types::Job;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id").yaml("id"),
        field("Spec", &T::Spec).json("spec").yaml("spec"),
        field("Status", &T::Status).json("status").yaml("status"),
    };
};

template <>
struct Record<types::JobVersion> {
    using T = types::JobVersion;
    static constexpr auto fields = std::tuple{
        field("ID", &T::ID).json("id"),
        field("Spec", &T::Spec).json("spec"),
        field("Status", &T::Status).json("status"),
        field("Version", &T::Version).json("version"),
    };
};

}  // namespace zelkora::codec
