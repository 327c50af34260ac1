/*
 * Holds plain records for the orchestrator's reports: a status response built from identity,
 * runtime, resource, per-area summaries and connection health, a health response, and a
 * configuration explanation. Each Record specialization lists fields in declaration order, which
 * is the JSON key order. The optional sections of a status response drop out of JSON when absent,
 * while the Nullable maps and lists have no omit option and are always written. Every struct
 * defaults its equality, so a decoded report can be compared whole.
 */
#pragma once

// The orchestrator's own reports: status, health and the configuration explanation. They are
// decoded, printed and dropped. JSON keys only: the YAML keys are the lower-cased field names,
// all always written. Their maps and lists keep an absent value apart from an empty one, so
// that null comes back as null in JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "types/execution.hpp"
#include "types/job.hpp"
#include "types/node.hpp"

namespace zelkora::types {

// Texts whose values the orchestrator sets ("healthy", "unhealthy", ...).
using HealthStatusType = std::string;
using ConnectionState = std::string;

struct Identity {
    std::string Name;
    std::string NodeID;
    std::string NetworkID;
    std::string OrganizationID;

    friend bool operator==(const Identity&, const Identity&) = default;
};

struct BuildInfo {
    std::string Commit;
    std::string Date;
    std::string GoVersion;
    std::string Platform;

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// Build is optional and left out of JSON when absent. StartTime and UptimeSeconds have no omit
// option and are written even at zero.
struct RuntimeInfo {
    std::string Version;
    std::optional<BuildInfo> Build;
    HealthStatusType Status;
    timefmt::Time StartTime;
    double UptimeSeconds = 0;

    friend bool operator==(const RuntimeInfo&, const RuntimeInfo&) = default;
};

// The three percentages are doubles carried as given, with no range check in this code.
struct ResourceInfo {
    double CPUPercent = 0;
    double MemoryPercent = 0;
    double DiskPercent = 0;
    int64_t GoRoutines = 0;

    friend bool operator==(const ResourceInfo&, const ResourceInfo&) = default;
};

// Nothing here ties Total to the sum of ByConnection's counts; the two are set and written
// separately.
struct NodesSummary {
    int64_t Total = 0;
    // Always written, as null when the Nullable holds nothing and as {} when it holds an empty
    // map.
    codec::Nullable<std::map<std::string, int64_t>> ByConnection;  // by NodeConnectionState
    // Left out of JSON when absent, so a summary with no join time has no latest_join_time key.
    std::optional<timefmt::Time> LatestJoinTime;

    friend bool operator==(const NodesSummary&, const NodesSummary&) = default;
};

struct JobsSummary {
    int64_t Total = 0;
    codec::Nullable<std::map<std::string, int64_t>> ByState;  // by JobStateType text
    std::optional<timefmt::Time> LatestCreatedAt;

    friend bool operator==(const JobsSummary&, const JobsSummary&) = default;
};

// Unlike the node and job summaries, it has no latest-time field.
struct ExecutionsSummary {
    int64_t Total = 0;
    codec::Nullable<std::map<std::string, int64_t>> ByState;  // by ExecutionStateType text

    friend bool operator==(const ExecutionsSummary&, const ExecutionsSummary&) = default;
};

// Scheduler queue counts.
struct EvaluationsSummary {
    // All four counts have no omit option, so zeros are written.
    int64_t Ready = 0;
    int64_t Inflight = 0;
    int64_t Pending = 0;
    int64_t Waiting = 0;

    friend bool operator==(const EvaluationsSummary&, const EvaluationsSummary&) = default;
};

struct StoreStatus {
    int64_t DBSizeBytes = 0;
    // Keyed by free text; like the other Nullable maps, it is written as null when unset.
    codec::Nullable<std::map<std::string, int64_t>> Entities;

    friend bool operator==(const StoreStatus&, const StoreStatus&) = default;
};

struct ConnectionHealth {
    // A plain text, not NodeConnectionState, so the node predicates do not apply to it.
    ConnectionState State;
    timefmt::Time StartTime;
    timefmt::Time ConnectedSince;
    timefmt::Time LastHeartbeat;
    timefmt::Time LastUpdate;
    int64_t ConsecutiveFailures = 0;
    std::string LastError;
    bool HandshakeRequired = false;

    friend bool operator==(const ConnectionHealth&, const ConnectionHealth&) = default;
};

struct ConnectionStatus {
    std::string URL;
    ConnectionHealth Health;

    friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

// Identity, Runtime, Resources and CollectedAt are always present. Each of the six optional
// sections drops out of JSON when absent, so a reader can tell a missing section from a zeroed
// one.
struct StatusResponse {
    types::Identity Identity;  // qualified: the field shares the type's name
    RuntimeInfo Runtime;
    ResourceInfo Resources;
    std::optional<NodesSummary> Nodes;
    std::optional<JobsSummary> Jobs;
    std::optional<ExecutionsSummary> Executions;
    std::optional<EvaluationsSummary> Evaluations;
    std::optional<StoreStatus> Store;
    std::optional<ConnectionStatus> Connection;
    timefmt::Time CollectedAt;

    friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
};

struct HealthResponse {
    HealthStatusType Status;
    timefmt::Time Timestamp;

    friend bool operator==(const HealthResponse&, const HealthResponse&) = default;
};

// One explained setting: its key, effective value and where the value came from.
struct ConfigSource {
    std::string Key;
    std::string Value;
    std::string Source;

    friend bool operator==(const ConfigSource&, const ConfigSource&) = default;
};

// Sources is written as null when unset and as [] when it holds an empty list.
struct ConfigExplainResponse {
    codec::Nullable<std::vector<ConfigSource>> Sources;

    friend bool operator==(const ConfigExplainResponse&, const ConfigExplainResponse&) = default;
};

}  // namespace zelkora::types

namespace zelkora::codec {

template <>
struct Record<types::Identity> {
    using T = types::Identity;
    // name and node_id are always written, while network_id and organization_id are dropped when
    // empty.
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name"),
        field("NodeID", &T::NodeID).json("node_id"),
        field("NetworkID", &T::NetworkID).json("network_id", OmitEmpty),
        field("OrganizationID", &T::OrganizationID).json("organization_id", OmitEmpty),
    };
};

template <>
struct Record<types::BuildInfo> {
    using T = types::BuildInfo;
    static constexpr auto fields = std::tuple{
        field("Commit", &T::Commit).json("commit"),
        field("Date", &T::Date).json("date"),
        field("GoVersion", &T::GoVersion).json("go_version"),
        field("Platform", &T::Platform).json("platform"),
    };
};

template <>
struct Record<types::RuntimeInfo> {
    using T = types::RuntimeInfo;
    static constexpr auto fields = std::tuple{
        field("Version", &T::Version).json("version"),
        field("Build", &T::Build).json("build", OmitEmpty),
        field("Status", &T::Status).json("status"),
        field("StartTime", &T::StartTime).json("start_time"),
        field("UptimeSeconds", &T::UptimeSeconds).json("uptime_seconds"),
    };
};

template <>
struct Record<types::ResourceInfo> {
    using T = types::ResourceInfo;
    static constexpr auto fields = std::tuple{
        field("CPUPercent", &T::CPUPercent).json("cpu_percent"),
        field("MemoryPercent", &T::MemoryPercent).json("memory_percent"),
        field("DiskPercent", &T::DiskPercent).json("disk_percent"),
        field("GoRoutines", &T::GoRoutines).json("goroutines"),
    };
};

template <>
struct Record<types::NodesSummary> {
    using T = types::NodesSummary;
    // Total and by_connection have no omit option, so a summary always shows both keys.
    static constexpr auto fields = std::tuple{
        field("Total", &T::Total).json("total"),
        field("ByConnection", &T::ByConnection).json("by_connection"),
        field("LatestJoinTime", &T::LatestJoinTime).json("latest_join_time", OmitEmpty),
    };
};

template <>
struct Record<types::JobsSummary> {
    using T = types::JobsSummary;
    static constexpr auto fields = std::tuple{
        field("Total", &T::Total).json("total"),
        field("ByState", &T::ByState).json("by_state"),
        field("LatestCreatedAt", &T::LatestCreatedAt).json("latest_created_at", OmitEmpty),
    };
};

template <>
struct Record<types::ExecutionsSummary> {
    using T = types::ExecutionsSummary;
    static constexpr auto fields = std::tuple{
        field("Total", &T::Total).json("total"),
        field("ByState", &T::ByState).json("by_state"),
    };
};

template <>
struct Record<types::EvaluationsSummary> {
    using T = types::EvaluationsSummary;
    static constexpr auto fields = std::tuple{
        field("Ready", &T::Ready).json("ready"),
        field("Inflight", &T::Inflight).json("inflight"),
        field("Pending", &T::Pending).json("pending"),
        field("Waiting", &T::Waiting).json("waiting"),
    };
};

template <>
struct Record<types::StoreStatus> {
    using T = types::StoreStatus;
    static constexpr auto fields = std::tuple{
        field("DBSizeBytes", &T::DBSizeBytes).json("db_size_bytes"),
        field("Entities", &T::Entities).json("entities"),
    };
};

template <>
struct Record<types::ConnectionHealth> {
    using T = types::ConnectionHealth;
    // state and start_time are always written; the other keys carry OmitEmpty.
    static constexpr auto fields = std::tuple{
        field("State", &T::State).json("state"),
        field("StartTime", &T::StartTime).json("start_time"),
        // Marked times are still written in JSON, the zero time included.
        field("ConnectedSince", &T::ConnectedSince).json("connected_since", OmitEmpty),
        field("LastHeartbeat", &T::LastHeartbeat).json("last_heartbeat", OmitEmpty),
        field("LastUpdate", &T::LastUpdate).json("last_update", OmitEmpty),
        field("ConsecutiveFailures", &T::ConsecutiveFailures)
            .json("consecutive_failures", OmitEmpty),
        field("LastError", &T::LastError).json("last_error", OmitEmpty),
        field("HandshakeRequired", &T::HandshakeRequired).json("handshake_required", OmitEmpty),
    };
};

template <>
struct Record<types::ConnectionStatus> {
    using T = types::ConnectionStatus;
    static constexpr auto fields = std::tuple{
        field("URL", &T::URL).json("url"),
        field("Health", &T::Health).json("health"),
    };
};

template <>
struct Record<types::StatusResponse> {
    using T = types::StatusResponse;
    // Field order here gives the JSON order: identity, runtime and resources first, then the
    // optional sections, with collected_at last.
    static constexpr auto fields = std::tuple{
        field("Identity", &T::Identity).json("identity"),
        field("Runtime", &T::Runtime).json("runtime"),
        field("Resources", &T::Resources).json("resources"),
        field("Nodes", &T::Nodes).json("nodes", OmitEmpty),
        field("Jobs", &T::Jobs).json("jobs", OmitEmpty),
        field("Executions", &T::Executions).json("executions", OmitEmpty),
        field("Evaluations", &T::Evaluations).json("evaluations", OmitEmpty),
        field("Store", &T::Store).json("store", OmitEmpty),
        field("Connection", &T::Connection).json("connection", OmitEmpty),
        field("CollectedAt", &T::CollectedAt).json("collected_at"),
    };
};

template <>
struct Record<types::HealthResponse> {
    using T = types::HealthResponse;
    static constexpr auto fields = std::tuple{
        field("Status", &T::Status).json("status"),
        field("Timestamp", &T::Timestamp).json("timestamp"),
    };
};

template <>
struct Record<types::ConfigSource> {
    using T = types::ConfigSource;
    static constexpr auto fields = std::tuple{
        field("Key", &T::Key).json("key"),
        field("Value", &T::Value).json("value"),
        field("Source", &T::Source).json("source"),
    };
};

template <>
struct Record<types::ConfigExplainResponse> {
    using T = types::ConfigExplainResponse;
    // The only key. Because the Nullable list is always written, an unset response encodes as
    // {"sources":null}.
    static constexpr auto fields = std::tuple{
        field("Sources", &T::Sources).json("sources"),
    };
};

}  // namespace zelkora::codec
