/*
 * Defines one history entry, which ties a sequence number, a job, an optional execution and a job
 * version to a timestamped message with string details. It also registers a codec record that maps
 * every member to a snake_case JSON and YAML key, in declaration order. ExecutionID and Details
 * carry OmitEmpty, so a job-level event writes neither key. The defaulted equality compares all
 * seven members, which lets a decoded copy be checked against the original.
 */
#pragma once

// One entry of a job's or an execution's history.

#include <cstdint>
#include <string>

#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "types/labels.hpp"

namespace zelkora::types {

struct HistoryEvent {
    uint64_t SeqNum = 0;
    std::string JobID;
    std::string ExecutionID;  // empty when the event concerns no execution
    uint64_t JobVersion = 0;
    timefmt::Time Timestamp;
    std::string Message;
    StringMap Details;

    friend bool operator==(const HistoryEvent&, const HistoryEvent&) = default;
};

}  // namespace zelkora::types

namespace zelkora::codec {

template <>
struct Record<types::HistoryEvent> {
    using T = types::HistoryEvent;
    static constexpr auto fields = std::tuple{
        field("SeqNum", &T::SeqNum).json("seq_num").yaml("seq_num"),
        field("JobID", &T::JobID).json("job_id").yaml("job_id"),
        field("ExecutionID", &T::ExecutionID)
            .json("execution_id", OmitEmpty)
            .yaml("execution_id", OmitEmpty),
        field("JobVersion", &T::JobVersion).json("job_version").yaml("job_version"),
        field("Timestamp", &T::Timestamp).json("timestamp").yaml("timestamp"),
        field("Message", &T::Message).json("message").yaml("message"),
        field("Details", &T::Details).json("details", OmitEmpty).yaml("details", OmitEmpty),
    };
};

}  // namespace zelkora::codec
