/*
 * Declares the requests sent for job, execution and node operations, each paired with a codec
 * record that says how its fields are written. List requests hold a paging part and only forward
 * Normalize and Validate to it, so their limit and order rules are the paging ones. Three other
 * requests have Validate bodies in requests.cpp. Records embed the paging part first so its keys
 * merge into the request's own, and most entries come from two local macros that are undefined at
 * the end.
 */
#pragma once

// The requests of the job, execution and node operations. Path fields go into the request's
// URL and are neither JSON keys nor query keys; query keys sit beside the JSON keys. The
// label selectors are the parsed form of `Labels` and are never sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/codec/codec.hpp"
#include "lib/errors/errors.hpp"
#include "types/api/paging.hpp"
#include "types/execution.hpp"
#include "types/job.hpp"
#include "types/node.hpp"
#include "types/selector.hpp"

namespace zelkora::api {

// --- List requests: the paging part first ---------------------------------------------------

struct ListJobsRequest {
    // Holds limit, token and order; its keys sit flat beside the filters because the record embeds
    // it.
    ListRequest Paging;
    std::string Namespace;
    // Each element becomes its own repeated query key, in the given order.
    std::vector<std::string> Types;
    std::vector<types::JobStateType> States;
    std::string Prefix;
    std::vector<std::string> Labels;  // label expressions as written
    // Has no record entry, so encoding ignores it and only Labels is written.
    types::LabelSelector LabelSelector;

    // Only the paging part has defaults; filters left empty stay empty and drop out of JSON.
    void Normalize() { Paging.Normalize(); }
    // Filters are not checked, so any namespace, type or state passes.
    Err Validate() const { return Paging.Validate(); }
};

struct ListExecutionsRequest {
    ListRequest Paging;
    std::string JobID;
    // Zero still goes out as job_version=0 in the query, though it is left out of JSON.
    uint64_t JobVersion = 0;
    // Repeated query keys keep this order, not sorted.
    std::vector<std::string> NodeIDs;
    std::string Namespace;
    std::vector<types::ExecutionStateType> States;
    std::vector<types::ExecutionDesiredState> DesiredStates;
    std::string Prefix;

    void Normalize() { Paging.Normalize(); }
    Err Validate() const { return Paging.Validate(); }
};

struct ListJobExecutionsRequest {
    ListRequest Paging;
    // The job is identified only through the path; the record gives this field no body or query
    // key.
    std::string JobIDOrName;  // path
    std::vector<types::ExecutionStateType> States;
    std::vector<std::string> NodeIDs;
    // Sent as job_version even when 0, like the other integer filters.
    uint64_t JobVersion = 0;

    void Normalize() { Paging.Normalize(); }
    Err Validate() const { return Paging.Validate(); }
};

struct ListJobVersionsRequest {
    ListRequest Paging;
    std::string JobIDOrName;  // path
    std::string Namespace;

    void Normalize() { Paging.Normalize(); }
    Err Validate() const { return Paging.Validate(); }
};

struct ListNodesRequest {
    ListRequest Paging;
    // States are encoded by their text names, each as a repeated connection_states key.
    std::vector<types::NodeConnectionState> ConnectionStates;
    std::string Prefix;
    std::vector<std::string> Labels;  // label expressions as written
    types::LabelSelector LabelSelector;

    void Normalize() { Paging.Normalize(); }
    Err Validate() const { return Paging.Validate(); }
};

struct ListNodeExecutionsRequest {
    ListRequest Paging;
    // The node comes only from the path; JobID below narrows its executions by query.
    std::string NodeID;  // path
    std::vector<types::ExecutionStateType> States;
    std::string JobID;

    void Normalize() { Paging.Normalize(); }
    Err Validate() const { return Paging.Validate(); }
};

// --- Other requests --------------------------------------------------------------------------

struct GetJobRequest {
    std::string JobIDOrName;  // path
    // Sent only as a query key, and only when not empty.
    std::string Namespace;
};

struct GetJobVersionRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    // A path field although numeric, so unlike other integers it is absent from the query.
    uint64_t Version = 0;  // path
};

struct GetVersionsDiffRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    // Must be non-zero for Validate; sent as from in the query, with no JSON key.
    uint64_t FromVersion = 0;
    // Zero is allowed and still sent as to=0.
    uint64_t ToVersion = 0;

    // A from-version is required; the to-version may be anything.
    Err Validate() const;
};

struct GetJobHistoryRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    std::string Since;  // a point in time or a span, as the user gave it
    // Separate from any paging part, so no default or range check applies; 0 is still sent.
    int64_t Limit = 0;
    std::string NextToken;
    std::string EventType;
    std::string ExecutionID;
};

struct GetExecutionRequest {
    // The only field and a path one, so this request encodes to an empty query.
    std::string ID;  // path
};

struct GetExecutionHistoryRequest {
    std::string ExecutionID;  // path
    std::string Since;
    // Like the job history limit, this one is neither defaulted nor checked.
    int64_t Limit = 0;
    std::string NextToken;
};

struct GetNodeRequest {
    std::string ID;  // path
};

struct GetNodeStatsRequest {
    std::vector<types::NodeConnectionState> ConnectionStates;
    // Written label expressions, sent as repeated labels keys.
    std::vector<std::string> Labels;
    types::LabelSelector LabelSelector;
};

struct PutJobRequest {
    std::string ID;  // path; empty for a job that is new
    // Without a value the body carries spec as null, and Validate fails.
    std::optional<types::JobSpec> Spec;
    // Written to the body only when true.
    bool Force = false;
    bool DryRun = false;

    // A specification is required and must pass the submission check.
    Err Validate() const;
};

struct GetJobDiffRequest {
    // The only field and a JSON one; Validate checks that it has a name before running its
    // submission check.
    std::optional<types::JobSpec> Spec;

    // The job needs a name and must pass the submission check.
    Err Validate() const;
};

struct StopJobRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    std::string Reason;
};

struct DeleteJobRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    std::string Reason;
    // Written to the body only when true; a false value leaves the key out.
    bool Force = false;
};

struct RerunJobRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
};

struct PauseRolloutRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    std::string Reason;
    bool DryRun = false;
};

struct ResumeRolloutRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    std::string Reason;
    bool DryRun = false;
};

struct RollbackJobRequest {
    std::string JobIDOrName;  // path
    std::string Namespace;
    uint64_t Version = 0;  // travels in the body
    std::string Reason;
    bool DryRun = false;
};

struct DeleteNodeRequest {
    std::string NodeIDOrName;  // path
    bool Force = false;
    std::string Reason;
};

}  // namespace zelkora::api

namespace zelkora::codec {

// Path fields: written in no JSON body and read from none.
#define ZELKORA_API_PATH(Name) field(#Name, &T::Name).json(#Name, OmitSkip)
// A filter whose JSON key is its query key, left out of JSON when empty.
#define ZELKORA_API_FILTER(Name, key) field(#Name, &T::Name).json(key, OmitEmpty).query(key)

// Embedding paging merges its limit, next_token, order_by and order keys with these filters at one
// level, not under a nested paging key.
template <>
struct Record<api::ListJobsRequest> {
    using T = api::ListJobsRequest;
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_FILTER(Namespace, "namespace"),
        ZELKORA_API_FILTER(Types, "types"),
        ZELKORA_API_FILTER(States, "states"),
        ZELKORA_API_FILTER(Prefix, "prefix"),
        ZELKORA_API_FILTER(Labels, "labels"),
    };
};

template <>
struct Record<api::ListExecutionsRequest> {
    using T = api::ListExecutionsRequest;
    // JobVersion uses the filter macro, so it is dropped from JSON at 0 yet still sent in the
    // query.
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_FILTER(JobID, "job_id"),
        ZELKORA_API_FILTER(JobVersion, "job_version"),
        ZELKORA_API_FILTER(NodeIDs, "node_ids"),
        ZELKORA_API_FILTER(Namespace, "namespace"),
        ZELKORA_API_FILTER(States, "states"),
        ZELKORA_API_FILTER(DesiredStates, "desired_states"),
        ZELKORA_API_FILTER(Prefix, "prefix"),
    };
};

template <>
struct Record<api::ListJobExecutionsRequest> {
    using T = api::ListJobExecutionsRequest;
    // The path entry keeps JobIDOrName out of the JSON body; having no query key, it is also
    // absent from the query.
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(States, "states"),
        ZELKORA_API_FILTER(NodeIDs, "node_ids"),
        ZELKORA_API_FILTER(JobVersion, "job_version"),
    };
};

template <>
struct Record<api::ListJobVersionsRequest> {
    using T = api::ListJobVersionsRequest;
    // Namespace is the only query filter beside the paging keys.
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(Namespace, "namespace"),
    };
};

template <>
struct Record<api::ListNodesRequest> {
    using T = api::ListNodesRequest;
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_FILTER(ConnectionStates, "connection_states"),
        ZELKORA_API_FILTER(Prefix, "prefix"),
        ZELKORA_API_FILTER(Labels, "labels"),
    };
};

template <>
struct Record<api::ListNodeExecutionsRequest> {
    using T = api::ListNodeExecutionsRequest;
    static constexpr auto fields = std::tuple{
        embed(&T::Paging),
        ZELKORA_API_PATH(NodeID),
        ZELKORA_API_FILTER(States, "states"),
        ZELKORA_API_FILTER(JobID, "job_id"),
    };
};

template <>
struct Record<api::GetJobRequest> {
    using T = api::GetJobRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(Namespace, "namespace"),
    };
};

template <>
struct Record<api::GetJobVersionRequest> {
    using T = api::GetJobVersionRequest;
    // Both identifying fields are path ones, so only a non-empty namespace reaches the query.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(Namespace, "namespace"),
        ZELKORA_API_PATH(Version),
    };
};

template <>
struct Record<api::GetVersionsDiffRequest> {
    using T = api::GetVersionsDiffRequest;
    // The versions have only the query keys from and to, and no JSON key; both are sent even at 0.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(Namespace, "namespace"),
        field("FromVersion", &T::FromVersion).query("from"),
        field("ToVersion", &T::ToVersion).query("to"),
    };
};

template <>
struct Record<api::GetJobHistoryRequest> {
    using T = api::GetJobHistoryRequest;
    // Limit and NextToken are plain filters here, not a paging part, so Normalize defaults do not
    // apply.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        ZELKORA_API_FILTER(Namespace, "namespace"),
        ZELKORA_API_FILTER(Since, "since"),
        ZELKORA_API_FILTER(Limit, "limit"),
        ZELKORA_API_FILTER(NextToken, "next_token"),
        ZELKORA_API_FILTER(EventType, "event_type"),
        ZELKORA_API_FILTER(ExecutionID, "execution_id"),
    };
};

template <>
struct Record<api::GetExecutionRequest> {
    using T = api::GetExecutionRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(ID),
    };
};

template <>
struct Record<api::GetExecutionHistoryRequest> {
    using T = api::GetExecutionHistoryRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(ExecutionID),
        ZELKORA_API_FILTER(Since, "since"),
        ZELKORA_API_FILTER(Limit, "limit"),
        ZELKORA_API_FILTER(NextToken, "next_token"),
    };
};

template <>
struct Record<api::GetNodeRequest> {
    using T = api::GetNodeRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(ID),
    };
};

template <>
struct Record<api::GetNodeStatsRequest> {
    using T = api::GetNodeStatsRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_FILTER(ConnectionStates, "connection_states"),
        ZELKORA_API_FILTER(Labels, "labels"),
    };
};

template <>
struct Record<api::PutJobRequest> {
    using T = api::PutJobRequest;
    // Spec has no OmitEmpty, so an absent spec is written as null; Force and DryRun appear only
    // when true.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(ID),
        field("Spec", &T::Spec).json("spec"),
        field("Force", &T::Force).json("force", OmitEmpty),
        field("DryRun", &T::DryRun).json("dry_run", OmitEmpty),
    };
};

template <>
struct Record<api::GetJobDiffRequest> {
    using T = api::GetJobDiffRequest;
    static constexpr auto fields = std::tuple{
        field("Spec", &T::Spec).json("spec"),
    };
};

template <>
struct Record<api::StopJobRequest> {
    using T = api::StopJobRequest;
    // Namespace here has a JSON key and no query key, unlike the Get requests, so it travels in
    // the body.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
    };
};

template <>
struct Record<api::DeleteJobRequest> {
    using T = api::DeleteJobRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
        field("Force", &T::Force).json("force", OmitEmpty),
    };
};

template <>
struct Record<api::RerunJobRequest> {
    using T = api::RerunJobRequest;
    // Rerun carries nothing besides the job and namespace, so an empty namespace makes the body an
    // empty object.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
    };
};

template <>
struct Record<api::PauseRolloutRequest> {
    using T = api::PauseRolloutRequest;
    // Pause and resume share one field layout, so their bodies differ only in values.
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
        field("DryRun", &T::DryRun).json("dry_run", OmitEmpty),
    };
};

template <>
struct Record<api::ResumeRolloutRequest> {
    using T = api::ResumeRolloutRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
        field("DryRun", &T::DryRun).json("dry_run", OmitEmpty),
    };
};

template <>
struct Record<api::RollbackJobRequest> {
    using T = api::RollbackJobRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(JobIDOrName),
        field("Namespace", &T::Namespace).json("namespace", OmitEmpty),
        // Also a query key, which the client leaves unused: the version travels in the body.
        field("Version", &T::Version).json("version", OmitEmpty).query("version"),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
        field("DryRun", &T::DryRun).json("dry_run", OmitEmpty),
    };
};

template <>
struct Record<api::DeleteNodeRequest> {
    using T = api::DeleteNodeRequest;
    static constexpr auto fields = std::tuple{
        ZELKORA_API_PATH(NodeIDOrName),
        field("Force", &T::Force).json("force", OmitEmpty),
        field("Reason", &T::Reason).json("reason", OmitEmpty),
    };
};

#undef ZELKORA_API_PATH
#undef ZELKORA_API_FILTER

}  // namespace zelkora::codec
