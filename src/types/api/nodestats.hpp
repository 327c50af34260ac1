/*
 * Declares the node statistics answer and its codec mapping. GetNodeStatsResponse holds a total,
 * three count maps keyed by text, and optional ResourceStats, which nests CPU, memory and disk
 * figures. The Record specializations give each field the same JSON and YAML key. The maps are
 * always written and the resource figures are dropped only from JSON. Defaulted equality lets a
 * record be compared after a round trip through either format.
 */
#pragma once

// Node statistics: counts per connection state, operating system and architecture, and the
// spread of resource use. The YAML keys are the JSON keys, always written. The count maps keep
// an absent map apart from an empty one, so that null comes back as null in JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/codec/codec.hpp"

namespace zelkora::api {

// Holds percentages only, with no byte counts, unlike memory and disk.
struct CPUStats {
    double AvgPercent = 0;
    double MaxPercent = 0;
    double MinPercent = 0;

    friend bool operator==(const CPUStats&, const CPUStats&) = default;
};

struct MemoryStats {
    uint64_t UsedBytes = 0;
    uint64_t CapacityBytes = 0;
    double AvgPercent = 0;
    double MaxPercent = 0;
    double MinPercent = 0;

    friend bool operator==(const MemoryStats&, const MemoryStats&) = default;
};

// Has the same layout as MemoryStats but is a separate type, so each has its own Record.
struct DiskStats {
    uint64_t UsedBytes = 0;
    uint64_t CapacityBytes = 0;
    double AvgPercent = 0;
    double MaxPercent = 0;
    double MinPercent = 0;

    friend bool operator==(const DiskStats&, const DiskStats&) = default;
};

struct ResourceStats {
    CPUStats CPU;
    MemoryStats Memory;
    DiskStats Disk;

    friend bool operator==(const ResourceStats&, const ResourceStats&) = default;
};

struct GetNodeStatsResponse {
    int64_t TotalNodes = 0;
    // A default-constructed record holds absent maps, which are written as null rather than {}.
    codec::Nullable<std::map<std::string, int64_t>> NodesByConnectionState;  // by state text
    codec::Nullable<std::map<std::string, int64_t>> NodesByOS;
    codec::Nullable<std::map<std::string, int64_t>> NodesByArch;
    // Absent in a default record: left out of JSON, but written as null in YAML.
    std::optional<api::ResourceStats> ResourceStats;  // qualified: shares the type's name

    friend bool operator==(const GetNodeStatsResponse&, const GetNodeStatsResponse&) = default;
};

}  // namespace zelkora::api

namespace zelkora::codec {

// The explicit yaml names keep underscores. Without them YAML would use the lower-cased field
// name, such as "avgpercent".
template <>
struct Record<api::CPUStats> {
    using T = api::CPUStats;
    static constexpr auto fields = std::tuple{
        field("AvgPercent", &T::AvgPercent).json("avg_percent").yaml("avg_percent"),
        field("MaxPercent", &T::MaxPercent).json("max_percent").yaml("max_percent"),
        field("MinPercent", &T::MinPercent).json("min_percent").yaml("min_percent"),
    };
};

template <>
struct Record<api::MemoryStats> {
    using T = api::MemoryStats;
    static constexpr auto fields = std::tuple{
        field("UsedBytes", &T::UsedBytes).json("used_bytes").yaml("used_bytes"),
        field("CapacityBytes", &T::CapacityBytes).json("capacity_bytes").yaml("capacity_bytes"),
        field("AvgPercent", &T::AvgPercent).json("avg_percent").yaml("avg_percent"),
        field("MaxPercent", &T::MaxPercent).json("max_percent").yaml("max_percent"),
        field("MinPercent", &T::MinPercent).json("min_percent").yaml("min_percent"),
    };
};

template <>
struct Record<api::DiskStats> {
    using T = api::DiskStats;
    static constexpr auto fields = std::tuple{
        field("UsedBytes", &T::UsedBytes).json("used_bytes").yaml("used_bytes"),
        field("CapacityBytes", &T::CapacityBytes).json("capacity_bytes").yaml("capacity_bytes"),
        field("AvgPercent", &T::AvgPercent).json("avg_percent").yaml("avg_percent"),
        field("MaxPercent", &T::MaxPercent).json("max_percent").yaml("max_percent"),
        field("MinPercent", &T::MinPercent).json("min_percent").yaml("min_percent"),
    };
};

template <>
struct Record<api::ResourceStats> {
    using T = api::ResourceStats;
    static constexpr auto fields = std::tuple{
        field("CPU", &T::CPU).json("cpu").yaml("cpu"),
        field("Memory", &T::Memory).json("memory").yaml("memory"),
        field("Disk", &T::Disk).json("disk").yaml("disk"),
    };
};

template <>
struct Record<api::GetNodeStatsResponse> {
    using T = api::GetNodeStatsResponse;
    // total_nodes is written even when zero. The OmitEmpty on resource_stats applies to JSON only,
    // and its yaml call carries none.
    static constexpr auto fields = std::tuple{
        field("TotalNodes", &T::TotalNodes).json("total_nodes").yaml("total_nodes"),
        field("NodesByConnectionState", &T::NodesByConnectionState)
            .json("nodes_by_connection_state")
            .yaml("nodes_by_connection_state"),
        field("NodesByOS", &T::NodesByOS).json("nodes_by_os").yaml("nodes_by_os"),
        field("NodesByArch", &T::NodesByArch).json("nodes_by_arch").yaml("nodes_by_arch"),
        field("ResourceStats", &T::ResourceStats)
            .json("resource_stats", OmitEmpty)
            .yaml("resource_stats"),
    };
};

}  // namespace zelkora::codec
