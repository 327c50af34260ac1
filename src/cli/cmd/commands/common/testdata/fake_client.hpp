/*
 * Every override follows one pattern: it appends its request, or for metrics a call string, to a
 * mutable log, then returns the field scripted for it. Tests set fields before the run and inspect
 * the logs afterwards. The logs are mutable because the client interface's operations are const.
 * Answer fields start as empty successes and are only read by the overrides, so a field set to a
 * failure makes every call of that operation fail alike. Listing operations pass their page
 * through listing; stream operations call an opener.
 */
#pragma once

// A client double for the command tests: answers each operation from its fields and records
// what it was asked. Tests of every command package extend it with the operations they use.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "lib/errors/errors.hpp"
#include "lib/sse/sse.hpp"
#include "types/api/api.hpp"

namespace zelkora::commands::testdata {

// Answers the job operations from its fields and records what it was asked.
class FakeClient : public client::Client {
public:
    // A page set in a field, handed out as the client does: its JSON text, checked, then read
    // again item by item when shown.
    template <class T>
    static Result<client::Listing<T>> listing(const Result<client::Page<T>>& page) {
        // A page field set to a failure yields that failure without any encoding. An encoding
        // failure from codec::ToJSON is returned the same way. Only a successful body reaches
        // Listing::Read.
        if (!page) return Fail(page.error());
        auto body = codec::ToJSON(*page);
        if (!body) return Fail(body.error());
        return client::Listing<T>::Read(std::move(*body));
    }

    // Each answer field starts as a default-constructed success, so an operation the test leaves
    // unset still succeeds with an empty answer or page.
    Result<api::PutJobResponse> put = api::PutJobResponse{};
    Result<api::GetJobDiffResponse> diff = api::GetJobDiffResponse{};
    Result<client::Page<types::Job>> jobs = client::Page<types::Job>{};
    Result<client::Page<types::Execution>> executions = client::Page<types::Execution>{};
    Result<client::Page<types::JobVersion>> versions = client::Page<types::JobVersion>{};
    // diff answers GetJobDiff and versionsDiff answers GetVersionsDiff. Being separate, each can
    // be scripted alone.
    Result<api::GetVersionsDiffResponse> versionsDiff = api::GetVersionsDiffResponse{};
    Result<client::Page<types::HistoryEvent>> history = client::Page<types::HistoryEvent>{};

    // One log per operation, in call order. A command that calls an operation twice leaves two
    // entries, so tests can check both the number of calls and each exact request.
    mutable std::vector<api::PutJobRequest> puts;
    mutable std::vector<api::GetJobDiffRequest> diffs;
    mutable std::vector<api::ListJobsRequest> jobLists;
    mutable std::vector<api::ListJobExecutionsRequest> executionLists;
    mutable std::vector<api::ListJobVersionsRequest> versionLists;
    mutable std::vector<api::GetVersionsDiffRequest> versionsDiffs;
    mutable std::vector<api::GetJobHistoryRequest> histories;

    Result<api::PutJobResponse> PutJob(const context::Context&,
                                       const api::PutJobRequest& r) const override {
        puts.push_back(r);
        return put;
    }
    Result<api::GetJobDiffResponse> GetJobDiff(const context::Context&,
                                               const api::GetJobDiffRequest& r) const override {
        diffs.push_back(r);
        return diff;
    }
    // A Listing is built from the field on each call rather than handed out once, so the same page
    // answers repeated calls.
    Result<client::Listing<types::Job>> ListJobs(const context::Context&,
                                                 const api::ListJobsRequest& r) const override {
        jobLists.push_back(r);
        return listing(jobs);
    }
    Result<client::Listing<types::Execution>> ListJobExecutions(
        const context::Context&, const api::ListJobExecutionsRequest& r) const override {
        executionLists.push_back(r);
        return listing(executions);
    }
    Result<client::Listing<types::JobVersion>> ListJobVersions(
        const context::Context&, const api::ListJobVersionsRequest& r) const override {
        versionLists.push_back(r);
        return listing(versions);
    }
    Result<api::GetVersionsDiffResponse> GetVersionsDiff(
        const context::Context&, const api::GetVersionsDiffRequest& r) const override {
        versionsDiffs.push_back(r);
        return versionsDiff;
    }
    Result<client::Listing<types::HistoryEvent>> GetJobHistory(
        const context::Context&, const api::GetJobHistoryRequest& r) const override {
        histories.push_back(r);
        // Job history comes from history. Execution history comes from executionHistory below, so
        // job and execution describes draw on different fields.
        return listing(history);
    }

    // The execution commands.
    Result<client::Page<types::Execution>> executionList = client::Page<types::Execution>{};
    // executionList answers ListExecutions. It is separate from executions, which answers
    // ListJobExecutions, and from nodeExecutions, so a test must set the field of the operation
    // its command calls.
    Result<api::GetExecutionResponse> execution = api::GetExecutionResponse{};
    Result<client::Page<types::HistoryEvent>> executionHistory =
        client::Page<types::HistoryEvent>{};

    mutable std::vector<api::ListExecutionsRequest> executionListRequests;
    mutable std::vector<api::GetExecutionRequest> executionGets;
    mutable std::vector<api::GetExecutionHistoryRequest> executionHistories;

    Result<client::Listing<types::Execution>> ListExecutions(
        const context::Context&, const api::ListExecutionsRequest& r) const override {
        executionListRequests.push_back(r);
        return listing(executionList);
    }
    Result<api::GetExecutionResponse> GetExecution(
        const context::Context&, const api::GetExecutionRequest& r) const override {
        executionGets.push_back(r);
        return execution;
    }
    Result<client::Listing<types::HistoryEvent>> GetExecutionHistory(
        const context::Context&, const api::GetExecutionHistoryRequest& r) const override {
        executionHistories.push_back(r);
        return listing(executionHistory);
    }

    // job describe and the job lifecycle commands.
    Result<api::GetJobResponse> job = api::GetJobResponse{};
    Result<api::GetJobVersionResponse> jobVersion = api::GetJobVersionResponse{};
    Result<api::StopJobResponse> stop = api::StopJobResponse{};
    // del answers DeleteJob; nodeDelete, further down, answers DeleteNode.
    Result<api::DeleteJobResponse> del = api::DeleteJobResponse{};
    Result<api::RerunJobResponse> rerun = api::RerunJobResponse{};
    Result<api::RollbackJobResponse> rollback = api::RollbackJobResponse{};
    Result<api::PauseRolloutResponse> pause = api::PauseRolloutResponse{};
    Result<api::ResumeRolloutResponse> resume = api::ResumeRolloutResponse{};

    mutable std::vector<api::GetJobRequest> jobGets;
    mutable std::vector<api::GetJobVersionRequest> jobVersionGets;
    mutable std::vector<api::StopJobRequest> stops;
    mutable std::vector<api::DeleteJobRequest> deletes;
    mutable std::vector<api::RerunJobRequest> reruns;
    mutable std::vector<api::RollbackJobRequest> rollbacks;
    mutable std::vector<api::PauseRolloutRequest> pauses;
    mutable std::vector<api::ResumeRolloutRequest> resumes;

    Result<api::GetJobResponse> GetJob(const context::Context&,
                                       const api::GetJobRequest& r) const override {
        jobGets.push_back(r);
        return job;
    }
    Result<api::GetJobVersionResponse> GetJobVersion(
        const context::Context&, const api::GetJobVersionRequest& r) const override {
        jobVersionGets.push_back(r);
        return jobVersion;
    }
    Result<api::StopJobResponse> StopJob(const context::Context&,
                                         const api::StopJobRequest& r) const override {
        stops.push_back(r);
        return stop;
    }
    Result<api::DeleteJobResponse> DeleteJob(const context::Context&,
                                             const api::DeleteJobRequest& r) const override {
        deletes.push_back(r);
        return del;
    }
    Result<api::RerunJobResponse> RerunJob(const context::Context&,
                                           const api::RerunJobRequest& r) const override {
        reruns.push_back(r);
        return rerun;
    }
    Result<api::RollbackJobResponse> RollbackJob(const context::Context&,
                                                 const api::RollbackJobRequest& r) const override {
        rollbacks.push_back(r);
        return rollback;
    }
    Result<api::PauseRolloutResponse> PauseRollout(
        const context::Context&, const api::PauseRolloutRequest& r) const override {
        pauses.push_back(r);
        return pause;
    }
    Result<api::ResumeRolloutResponse> ResumeRollout(
        const context::Context&, const api::ResumeRolloutRequest& r) const override {
        resumes.push_back(r);
        return resume;
    }

    // The node commands.
    Result<client::Page<types::Node>> nodes = client::Page<types::Node>{};
    Result<api::GetNodeResponse> node = api::GetNodeResponse{};
    Result<api::GetNodeStatsResponse> nodeStats = api::GetNodeStatsResponse{};
    Result<client::Page<types::Execution>> nodeExecutions = client::Page<types::Execution>{};
    Result<api::DeleteNodeResponse> nodeDelete = api::DeleteNodeResponse{};

    mutable std::vector<api::ListNodesRequest> nodeLists;
    mutable std::vector<api::GetNodeRequest> nodeGets;
    mutable std::vector<api::GetNodeStatsRequest> nodeStatsRequests;
    mutable std::vector<api::ListNodeExecutionsRequest> nodeExecutionLists;
    mutable std::vector<api::DeleteNodeRequest> nodeDeletes;

    Result<client::Listing<types::Node>> ListNodes(const context::Context&,
                                                   const api::ListNodesRequest& r) const override {
        nodeLists.push_back(r);
        return listing(nodes);
    }
    Result<api::GetNodeResponse> GetNode(const context::Context&,
                                         const api::GetNodeRequest& r) const override {
        nodeGets.push_back(r);
        return node;
    }
    Result<api::GetNodeStatsResponse> GetNodeStats(
        const context::Context&, const api::GetNodeStatsRequest& r) const override {
        nodeStatsRequests.push_back(r);
        return nodeStats;
    }
    Result<client::Listing<types::Execution>> ListNodeExecutions(
        const context::Context&, const api::ListNodeExecutionsRequest& r) const override {
        nodeExecutionLists.push_back(r);
        return listing(nodeExecutions);
    }
    Result<api::DeleteNodeResponse> DeleteNode(const context::Context&,
                                               const api::DeleteNodeRequest& r) const override {
        nodeDeletes.push_back(r);
        return nodeDelete;
    }

    // The node metric commands and their follow. A stream opener is called per open; an
    // unset one fails.
    Result<api::NodePipelineMetricsSnapshot> nodePipelineMetrics =
        api::NodePipelineMetricsSnapshot{};
    // The snapshot fields answer the one-shot metric reads. The follow's updates come only from
    // the stream openers below.
    Result<api::PipelineMetricsSnapshot> pipelineMetrics = api::PipelineMetricsSnapshot{};
    Result<api::NodeResourceMetricsSnapshot> resourceMetrics = api::NodeResourceMetricsSnapshot{};
    using StreamFn = std::function<Result<std::unique_ptr<sse::Scanner>>()>;
    // Assigning a lambda that builds a fresh scanner gives every open its own scanner. Returning a
    // failure from it scripts an open error.
    StreamFn pipelineStream;
    StreamFn resourceStream;

    // "GetNodePipelineMetrics node", "GetPipelineMetrics node pipeline", ... in call order.
    mutable std::vector<std::string> metricCalls;

    Result<api::NodePipelineMetricsSnapshot> GetNodePipelineMetrics(
        const context::Context&, const std::string& nodeID) const override {
        // These operations take plain IDs instead of request structs, so they log strings.
        // Snapshot reads and stream opens share one log, so a test sees their relative order, such
        // as a snapshot read followed by a stream open.
        metricCalls.push_back("GetNodePipelineMetrics " + nodeID);
        return nodePipelineMetrics;
    }
    Result<api::PipelineMetricsSnapshot> GetPipelineMetrics(
        const context::Context&, const std::string& nodeID,
        const std::string& pipelineID) const override {
        // Example: node n1 and pipeline p2 record "GetPipelineMetrics n1 p2".
        metricCalls.push_back("GetPipelineMetrics " + nodeID + " " + pipelineID);
        return pipelineMetrics;
    }
    Result<api::NodeResourceMetricsSnapshot> GetNodeResourceMetrics(
        const context::Context&, const std::string& nodeID) const override {
        metricCalls.push_back("GetNodeResourceMetrics " + nodeID);
        return resourceMetrics;
    }
    Result<std::unique_ptr<sse::Scanner>> StreamPipelineMetrics(
        const context::Context&, const std::string& nodeID,
        const std::string& pipelineID) const override {
        // The open is logged before the opener check, so an attempt with no opener still appears
        // in metricCalls.
        metricCalls.push_back("StreamPipelineMetrics " + nodeID + " " + pipelineID);
        if (!pipelineStream) return Fail(errors::New("no pipeline stream scripted"));
        return pipelineStream();
    }
    Result<std::unique_ptr<sse::Scanner>> StreamNodeResourceMetrics(
        const context::Context&, const std::string& nodeID) const override {
        metricCalls.push_back("StreamNodeResourceMetrics " + nodeID);
        // Same order as the pipeline stream: log first, then either the missing-opener failure or
        // the opener's own result.
        if (!resourceStream) return Fail(errors::New("no resource stream scripted"));
        return resourceStream();
    }
};

}  // namespace zelkora::commands::testdata
