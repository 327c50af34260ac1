/*
 * Declares the answer record of each job, execution and node operation, each with a codec Record
 * whose tuple binds every member to a field name and a JSON key. The codec writes members in tuple
 * order, as the tests' expected strings show. Optional lists keep null and empty apart, while
 * plain vectors marked OmitEmpty drop their key when empty. No Record here names a YAML key, so
 * YAML output uses the lowercased field names and drops nothing. GetJobResponse::Normalize is the
 * only method, and it works on an answer that is already decoded.
 */
#pragma once

// The answers of the job, execution and node operations. A record the orchestrator may leave
// out (an answer of `{}`) stays absent, so a command can tell it apart from an empty record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "types/execution.hpp"
#include "types/job.hpp"
#include "types/node.hpp"

namespace zelkora::api {

// Job is nullopt for an answer with no job key. Encoding nullopt writes "job":null instead of
// dropping the key.
struct GetJobResponse {
    std::optional<types::Job> Job;

    // Normalises the job's spec; an empty spec name takes the job's ID.
    void Normalize();
};

// An empty Warnings list drops its key, so a put with no job and no warnings encodes as
// {"job":null,"created":true}.
struct PutJobResponse {
    std::optional<types::Job> Job;
    bool Created = false;  // the job did not exist
    std::vector<std::string> Warnings;
};

// Its JSON keys begin with a capital, unlike all others.
struct GetJobDiffResponse {
    std::string Diff;
    // Always written: nullopt encodes as null. Lowercase keys in the input are read into neither
    // member.
    std::optional<std::vector<std::string>> Warnings;
};

// The stop, delete, pause-rollout and resume-rollout answers share one shape: the job ID under
// job_id.
struct StopJobResponse {
    std::string JobID;
};

struct DeleteJobResponse {
    std::string JobID;
};

struct PauseRolloutResponse {
    std::string JobID;
};

struct ResumeRolloutResponse {
    std::string JobID;
};

// Unlike PutJobResponse and RollbackJobResponse, this answer keeps null and an empty list apart:
// nullopt writes "warnings":null and an engaged empty vector writes "warnings":[].
struct RerunJobResponse {
    std::string JobID;
    uint64_t Version = 0;                              // the new job version
    std::optional<std::vector<std::string>> Warnings;  // null when there are none
};

struct GetJobVersionResponse {
    // Absent for an answer of {}.
    std::optional<types::JobVersion> Version;
};

// All four members are written, even when empty or zero.
struct GetVersionsDiffResponse {
    std::string JobID;
    uint64_t FromVersion = 0;
    uint64_t ToVersion = 0;
    std::string Diff;
};

// The three counters are always written, zero included; only Warnings is dropped when empty.
struct RollbackJobResponse {
    std::string JobID;
    uint64_t RollbackToVersion = 0;
    uint64_t ToVersion = 0;
    uint64_t TargetSpec = 0;
    std::vector<std::string> Warnings;
};

struct GetExecutionResponse {
    std::optional<types::Execution> Execution;
};

struct GetNodeResponse {
    std::optional<types::Node> Node;
};

// Message is left out of JSON when empty, so {"n",""} encodes as {"node_id":"n"}.
struct DeleteNodeResponse {
    std::string NodeID;
    std::string Message;
};

}  // namespace zelkora::api

namespace zelkora::codec {

template <>
struct Record<api::GetJobResponse> {
    using T = api::GetJobResponse;
    static constexpr auto fields = std::tuple{
        field("Job", &T::Job).json("job"),
    };
};

template <>
struct Record<api::PutJobResponse> {
    using T = api::PutJobResponse;
    // OmitEmpty on warnings here and in the rollback record, but not in RerunJobResponse's.
    static constexpr auto fields = std::tuple{
        field("Job", &T::Job).json("job"),
        field("Created", &T::Created).json("created"),
        field("Warnings", &T::Warnings).json("warnings", OmitEmpty),
    };
};

template <>
struct Record<api::GetJobDiffResponse> {
    using T = api::GetJobDiffResponse;
    // With no OmitEmpty, an all-empty answer encodes as {"Diff":"","Warnings":null}.
    static constexpr auto fields = std::tuple{
        field("Diff", &T::Diff).json("Diff"),
        field("Warnings", &T::Warnings).json("Warnings"),
    };
};

template <>
struct Record<api::StopJobResponse> {
    using T = api::StopJobResponse;
    static constexpr auto fields = std::tuple{field("JobID", &T::JobID).json("job_id")};
};

template <>
struct Record<api::DeleteJobResponse> {
    using T = api::DeleteJobResponse;
    static constexpr auto fields = std::tuple{field("JobID", &T::JobID).json("job_id")};
};

template <>
struct Record<api::PauseRolloutResponse> {
    using T = api::PauseRolloutResponse;
    static constexpr auto fields = std::tuple{field("JobID", &T::JobID).json("job_id")};
};

template <>
struct Record<api::ResumeRolloutResponse> {
    using T = api::ResumeRolloutResponse;
    static constexpr auto fields = std::tuple{field("JobID", &T::JobID).json("job_id")};
};

template <>
struct Record<api::RerunJobResponse> {
    using T = api::RerunJobResponse;
    // No OmitEmpty, so nullopt still writes the key, with null.
    static constexpr auto fields = std::tuple{
        field("JobID", &T::JobID).json("job_id"),
        field("Version", &T::Version).json("version"),
        field("Warnings", &T::Warnings).json("warnings"),
    };
};

template <>
struct Record<api::GetJobVersionResponse> {
    using T = api::GetJobVersionResponse;
    static constexpr auto fields = std::tuple{
        field("Version", &T::Version).json("version"),
    };
};

template <>
struct Record<api::GetVersionsDiffResponse> {
    using T = api::GetVersionsDiffResponse;
    static constexpr auto fields = std::tuple{
        field("JobID", &T::JobID).json("job_id"),
        field("FromVersion", &T::FromVersion).json("from_version"),
        field("ToVersion", &T::ToVersion).json("to_version"),
        field("Diff", &T::Diff).json("diff"),
    };
};

template <>
struct Record<api::RollbackJobResponse> {
    using T = api::RollbackJobResponse;
    static constexpr auto fields = std::tuple{
        field("JobID", &T::JobID).json("job_id"),
        field("RollbackToVersion", &T::RollbackToVersion).json("rollback_to_version"),
        field("ToVersion", &T::ToVersion).json("to_version"),
        field("TargetSpec", &T::TargetSpec).json("target_spec"),
        field("Warnings", &T::Warnings).json("warnings", OmitEmpty),
    };
};

template <>
struct Record<api::GetExecutionResponse> {
    using T = api::GetExecutionResponse;
    static constexpr auto fields = std::tuple{
        field("Execution", &T::Execution).json("execution"),
    };
};

template <>
struct Record<api::GetNodeResponse> {
    using T = api::GetNodeResponse;
    static constexpr auto fields = std::tuple{
        field("Node", &T::Node).json("node"),
    };
};

template <>
struct Record<api::DeleteNodeResponse> {
    using T = api::DeleteNodeResponse;
    static constexpr auto fields = std::tuple{
        field("NodeID", &T::NodeID).json("node_id"),
        field("Message", &T::Message).json("message", OmitEmpty),
    };
};

}  // namespace zelkora::codec
