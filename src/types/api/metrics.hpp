/*
 * Declares the metric records and tells the codec how to write each one. Each PipelineMetricSample
 * holds an optional readiness Histogram and a list of ComponentMetrics, and each component holds
 * its own optional latency Histogram. The snapshots wrap lists of samples, or a map of them, next
 * to the connection state text. The Record specializations below give each field its JSON key and
 * mark the fields that are left out of JSON when empty. No YAML name is given, so YAML keys fall
 * back to the field names. Every record has defaulted equality, which lets a decode, encode and
 * decode again be checked field by field.
 */
#pragma once

// Metric samples and snapshots of the node metrics endpoints and streams. YAML uses the
// lower-cased field names and leaves nothing out. The snapshots' lists and maps keep an absent
// value apart from an empty one, so that null comes back as null in JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "types/node.hpp"

namespace zelkora::api {

// Bounds are the buckets' upper bounds, BucketCounts the count per bucket; Count and Sum cover
// all observations.
struct Histogram {
    uint64_t Count = 0;
    double Sum = 0;
    // Nothing here ties the two lengths together: the test sample sends two bounds with three
    // bucket counts.
    std::vector<double> Bounds;
    std::vector<uint64_t> BucketCounts;

    // A plain copy is enough, because every member is held by value and each vector gets its own
    // copy of the elements.
    Histogram Clone() const { return *this; }

    // Compares member by member in declaration order, and doubles with ==, so a NaN Sum never
    // compares equal.
    friend bool operator==(const Histogram&, const Histogram&) = default;
};

struct ComponentMetrics {
    std::string Path;
    std::string Stage;
    std::string ComponentName;
    uint64_t Received = 0;
    uint64_t Sent = 0;
    uint64_t Errors = 0;
    // When absent, OmitEmpty leaves "latency" out of JSON, and decoding without it gives back an
    // empty optional.
    std::optional<Histogram> Latency;

    friend bool operator==(const ComponentMetrics&, const ComponentMetrics&) = default;
};

struct PipelineMetricSample {
    timefmt::Time Timestamp;
    std::string PipelineID;
    std::string ExecutionID;
    uint64_t OrchestrationErrors = 0;
    // Left out of JSON when absent, the same way as a component's latency.
    std::optional<Histogram> Readiness;
    uint64_t BytesInput = 0;
    uint64_t BytesOutput = 0;
    // An empty list is left out of JSON and decodes back as empty, so a round trip still compares
    // equal.
    std::vector<ComponentMetrics> Components;

    // A deep copy: histograms and components are the copy's own.
    PipelineMetricSample Clone() const { return *this; }

    friend bool operator==(const PipelineMetricSample&, const PipelineMetricSample&) = default;
};

struct ResourceMetricSample {
    timefmt::Time Timestamp;
    double CPUPercent = 0;
    uint64_t MemoryUsedBytes = 0;
    uint64_t MemoryCapacityBytes = 0;
    double MemoryPercent = 0;
    uint64_t DiskUsedBytes = 0;
    uint64_t DiskCapacityBytes = 0;
    double DiskPercent = 0;
    // The only field of this sample that is left out of JSON, and only when absent; every number
    // is written even when it is zero.
    std::optional<types::ProcessResourceUsage> ProcessUsage;

    friend bool operator==(const ResourceMetricSample&, const ResourceMetricSample&) = default;
};

// The connection state fields hold the node's connection state as text.
struct PipelineMetricsSnapshot {
    std::string ConnectionState;
    std::string PipelineID;
    // There is no OmitEmpty on this field, so it is always written: a missing key and null both
    // decode to absent and come back as null, while [] comes back as [].
    codec::Nullable<std::vector<PipelineMetricSample>> Samples;

    friend bool operator==(const PipelineMetricsSnapshot&,
                           const PipelineMetricsSnapshot&) = default;
};

struct NodePipelineMetricsSnapshot {
    std::string ConnectionState;
    // By pipeline ID.
    codec::Nullable<std::map<std::string, codec::Nullable<std::vector<PipelineMetricSample>>>>
        Pipelines;

    friend bool operator==(const NodePipelineMetricsSnapshot&,
                           const NodePipelineMetricsSnapshot&) = default;
};

struct NodeResourceMetricsSnapshot {
    std::string ConnectionState;
    codec::Nullable<std::vector<ResourceMetricSample>> Samples;

    friend bool operator==(const NodeResourceMetricsSnapshot&,
                           const NodeResourceMetricsSnapshot&) = default;
};

// Status events of the live streams.
struct PipelineMetricsStatus {
    std::string ConnectionState;

    friend bool operator==(const PipelineMetricsStatus&, const PipelineMetricsStatus&) = default;
};

struct NodeResourceMetricsStatus {
    std::string ConnectionState;

    friend bool operator==(const NodeResourceMetricsStatus&,
                           const NodeResourceMetricsStatus&) = default;
};

}  // namespace zelkora::api

namespace zelkora::codec {

// Count and sum are always written, even when zero. The bucket lists are dropped when empty, so a
// latency without buckets writes as {"count":2,"sum":0.004}.
template <>
struct Record<api::Histogram> {
    using T = api::Histogram;
    static constexpr auto fields = std::tuple{
        field("Count", &T::Count).json("count"),
        field("Sum", &T::Sum).json("sum"),
        field("Bounds", &T::Bounds).json("bounds", OmitEmpty),
        field("BucketCounts", &T::BucketCounts).json("bucket_counts", OmitEmpty),
    };
};

// Only path and stage are always written, so a component with nothing else set writes as
// {"path":"output","stage":"output"}.
template <>
struct Record<api::ComponentMetrics> {
    using T = api::ComponentMetrics;
    static constexpr auto fields = std::tuple{
        field("Path", &T::Path).json("path"),
        field("Stage", &T::Stage).json("stage"),
        field("ComponentName", &T::ComponentName).json("component_name", OmitEmpty),
        field("Received", &T::Received).json("received", OmitEmpty),
        field("Sent", &T::Sent).json("sent", OmitEmpty),
        field("Errors", &T::Errors).json("errors", OmitEmpty),
        field("Latency", &T::Latency).json("latency", OmitEmpty),
    };
};

// The tuple's order is the order in which keys are written, as the tests' key lists show.
// Readiness and components are the only fields dropped when empty.
template <>
struct Record<api::PipelineMetricSample> {
    using T = api::PipelineMetricSample;
    static constexpr auto fields = std::tuple{
        field("Timestamp", &T::Timestamp).json("timestamp"),
        field("PipelineID", &T::PipelineID).json("pipeline_id"),
        field("ExecutionID", &T::ExecutionID).json("execution_id"),
        field("OrchestrationErrors", &T::OrchestrationErrors).json("orchestration_errors"),
        field("Readiness", &T::Readiness).json("readiness", OmitEmpty),
        field("BytesInput", &T::BytesInput).json("bytes_input"),
        field("BytesOutput", &T::BytesOutput).json("bytes_output"),
        field("Components", &T::Components).json("components", OmitEmpty),
    };
};

// A default sample writes no "process_usage" key at all.
template <>
struct Record<api::ResourceMetricSample> {
    using T = api::ResourceMetricSample;
    static constexpr auto fields = std::tuple{
        field("Timestamp", &T::Timestamp).json("timestamp"),
        field("CPUPercent", &T::CPUPercent).json("cpu_percent"),
        field("MemoryUsedBytes", &T::MemoryUsedBytes).json("memory_used_bytes"),
        field("MemoryCapacityBytes", &T::MemoryCapacityBytes).json("memory_capacity_bytes"),
        field("MemoryPercent", &T::MemoryPercent).json("memory_percent"),
        field("DiskUsedBytes", &T::DiskUsedBytes).json("disk_used_bytes"),
        field("DiskCapacityBytes", &T::DiskCapacityBytes).json("disk_capacity_bytes"),
        field("DiskPercent", &T::DiskPercent).json("disk_percent"),
        field("ProcessUsage", &T::ProcessUsage).json("process_usage", OmitEmpty),
    };
};

// Samples carries no OmitEmpty, so it is written as null rather than dropped, and null stays apart
// from [].
template <>
struct Record<api::PipelineMetricsSnapshot> {
    using T = api::PipelineMetricsSnapshot;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
        field("PipelineID", &T::PipelineID).json("pipeline_id"),
        field("Samples", &T::Samples).json("samples"),
    };
};

// Pipelines is always written, as null when the map is absent.
template <>
struct Record<api::NodePipelineMetricsSnapshot> {
    using T = api::NodePipelineMetricsSnapshot;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
        field("Pipelines", &T::Pipelines).json("pipelines"),
    };
};

// Holds the same rules as the pipeline snapshot: samples is written even when absent.
template <>
struct Record<api::NodeResourceMetricsSnapshot> {
    using T = api::NodeResourceMetricsSnapshot;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
        field("Samples", &T::Samples).json("samples"),
    };
};

// Writes as {"connection_state":"connected"}.
template <>
struct Record<api::PipelineMetricsStatus> {
    using T = api::PipelineMetricsStatus;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
    };
};

// Writes as the YAML line "connectionstate: lost".
template <>
struct Record<api::NodeResourceMetricsStatus> {
    using T = api::NodeResourceMetricsStatus;
    static constexpr auto fields = std::tuple{
        field("ConnectionState", &T::ConnectionState).json("connection_state"),
    };
};

}  // namespace zelkora::codec
