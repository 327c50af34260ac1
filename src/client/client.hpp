#pragma once

// The typed client of the orchestrator's REST API: one operation per endpoint, each sending
// one request through the REST client of lib/http and returning the decoded answer or a coded
// error. One `Client` is built per process by the pre-run hook and reached through the
// command's context.
//
// Identifiers taken from a request are escaped as one path segment each ("a/b" stays one
// segment, an empty one gives an empty segment); query keys come from the records' query
// descriptors (codec::EncodeQuery), bodies are the records written as JSON. A 204 answer gives
// the empty record.
//
// The live streams bypass the REST request steps: the metric event streams go over the REST
// client's transport (its TLS switch, proxies, histogram and dumps) without a time-out,
// retries, request ID or failure translation; the live-log WebSocket is dialed on that
// transport without any of them, and always verifies certificates.

#include <map>
#include <memory>
#include <string>

#include "lib/codec/codec.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/net/net.hpp"
#include "lib/sse/sse.hpp"
#include "types/api/api.hpp"
#include "types/execution.hpp"
#include "types/history.hpp"
#include "types/job.hpp"
#include "types/node.hpp"
#include "types/reports.hpp"

namespace zelkora::client {

// A page as built in code (test doubles), and as a list operation gives it: checked whole, its
// items then shown one at a time from the answer's bytes.
template <class T>
using Page = api::ListResponse<T>;
template <class T>
using Listing = api::PageListing<T>;

// The options of one live-log request.
struct LogsOptions {
    std::string NodeID;  // sent as "node_id" when not empty; empty lets the orchestrator pick
    std::string Query;   // sent as "query" when not empty
};

class Client {
public:
    virtual ~Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // System reports. `GetConfig` gives whatever JSON value the orchestrator sends.
    virtual Result<types::HealthResponse> GetHealth(const context::Context& ctx) const;
    virtual Result<types::StatusResponse> GetStatus(const context::Context& ctx) const;
    virtual Result<codec::Node> GetConfig(const context::Context& ctx) const;
    virtual Result<types::ConfigExplainResponse> ExplainConfig(const context::Context& ctx) const;

    // Executions.
    virtual Result<Listing<types::Execution>> ListExecutions(
        const context::Context& ctx, const api::ListExecutionsRequest& req) const;
    virtual Result<api::GetExecutionResponse> GetExecution(
        const context::Context& ctx, const api::GetExecutionRequest& req) const;
    virtual Result<Listing<types::HistoryEvent>> GetExecutionHistory(
        const context::Context& ctx, const api::GetExecutionHistoryRequest& req) const;

    // Jobs. `PutJob` sends to /api/v1/jobs when the request has no ID.
    virtual Result<api::PutJobResponse> PutJob(const context::Context& ctx,
                                               const api::PutJobRequest& req) const;
    virtual Result<Listing<types::Job>> ListJobs(const context::Context& ctx,
                                                 const api::ListJobsRequest& req) const;
    virtual Result<api::GetJobResponse> GetJob(const context::Context& ctx,
                                               const api::GetJobRequest& req) const;
    virtual Result<api::GetJobDiffResponse> GetJobDiff(const context::Context& ctx,
                                                       const api::GetJobDiffRequest& req) const;
    virtual Result<api::StopJobResponse> StopJob(const context::Context& ctx,
                                                 const api::StopJobRequest& req) const;
    virtual Result<api::DeleteJobResponse> DeleteJob(const context::Context& ctx,
                                                     const api::DeleteJobRequest& req) const;
    virtual Result<api::RerunJobResponse> RerunJob(const context::Context& ctx,
                                                   const api::RerunJobRequest& req) const;
    virtual Result<Listing<types::Execution>> ListJobExecutions(
        const context::Context& ctx, const api::ListJobExecutionsRequest& req) const;
    virtual Result<Listing<types::JobVersion>> ListJobVersions(
        const context::Context& ctx, const api::ListJobVersionsRequest& req) const;
    virtual Result<api::GetJobVersionResponse> GetJobVersion(
        const context::Context& ctx, const api::GetJobVersionRequest& req) const;
    virtual Result<api::GetVersionsDiffResponse> GetVersionsDiff(
        const context::Context& ctx, const api::GetVersionsDiffRequest& req) const;
    virtual Result<Listing<types::HistoryEvent>> GetJobHistory(
        const context::Context& ctx, const api::GetJobHistoryRequest& req) const;
    virtual Result<api::PauseRolloutResponse> PauseRollout(
        const context::Context& ctx, const api::PauseRolloutRequest& req) const;
    virtual Result<api::ResumeRolloutResponse> ResumeRollout(
        const context::Context& ctx, const api::ResumeRolloutRequest& req) const;
    virtual Result<api::RollbackJobResponse> RollbackJob(const context::Context& ctx,
                                                         const api::RollbackJobRequest& req) const;

    // Nodes.
    virtual Result<Listing<types::Node>> ListNodes(const context::Context& ctx,
                                                   const api::ListNodesRequest& req) const;
    virtual Result<api::GetNodeResponse> GetNode(const context::Context& ctx,
                                                 const api::GetNodeRequest& req) const;
    virtual Result<api::GetNodeStatsResponse> GetNodeStats(
        const context::Context& ctx, const api::GetNodeStatsRequest& req) const;
    virtual Result<Listing<types::Execution>> ListNodeExecutions(
        const context::Context& ctx, const api::ListNodeExecutionsRequest& req) const;
    virtual Result<api::DeleteNodeResponse> DeleteNode(const context::Context& ctx,
                                                       const api::DeleteNodeRequest& req) const;

    // Node metric snapshots.
    virtual Result<api::NodePipelineMetricsSnapshot> GetNodePipelineMetrics(
        const context::Context& ctx, const std::string& nodeID) const;
    virtual Result<api::PipelineMetricsSnapshot> GetPipelineMetrics(
        const context::Context& ctx, const std::string& nodeID,
        const std::string& pipelineID) const;
    virtual Result<api::NodeResourceMetricsSnapshot> GetNodeResourceMetrics(
        const context::Context& ctx, const std::string& nodeID) const;

    // Live metric streams: the event stream of one pipeline of a node, or of a node's resource
    // metrics, with an idle time-out of 20 seconds. Anything but a 200 fails (redirects are
    // not followed); nothing is retried.
    virtual Result<std::unique_ptr<sse::Scanner>> StreamPipelineMetrics(
        const context::Context& ctx, const std::string& nodeID,
        const std::string& pipelineID) const;
    virtual Result<std::unique_ptr<sse::Scanner>> StreamNodeResourceMetrics(
        const context::Context& ctx, const std::string& nodeID) const;

    // The live log WebSocket of a job. The context bounds the dial and the handshake only; the
    // connection belongs to the caller, who closes it.
    virtual Result<std::unique_ptr<net::WebSocket>> Logs(const context::Context& ctx,
                                                         const std::string& jobID,
                                                         const LogsOptions& options) const;

    // The live log URL: ws or wss on the base URL's host and port, the path
    // /api/v1/jobs/{jobID}/logs (the base URL's own path dropped), the base URL's query with
    // "node_id" and "query" set when not empty, keys in ascending order.
    Result<std::string> logsURL(const std::string& jobID, const std::string& nodeID,
                                const std::string& query) const;
    // "Authorization: Bearer <token>" when the provider gives a token; empty without one.
    Result<net::Headers> authHeader(const context::Context& ctx) const;

    // The configured base URL as given, the bearer token source (may be null) and the headers
    // of the streams.
    const std::string& BaseURL() const { return baseURL_; }
    const std::shared_ptr<http::CredentialsProvider>& Credentials() const { return credentials_; }
    const std::map<std::string, std::string>& CommonHeaders() const { return commonHeaders_; }
    // The REST client; null in a test double.
    const http::Client* HTTP() const { return http_.get(); }

protected:
    // For test doubles that override the operations they need; the others fail.
    Client() = default;

private:
    friend Result<std::unique_ptr<Client>> New(http::Config config);

    template <class T>
    Result<T> Send(const context::Context& ctx, const char* method, const std::string& path,
                   net::QueryParams query, std::string body) const;
    template <class T, class R>
    Result<T> GetWithQuery(const context::Context& ctx, const std::string& path,
                           const R& req) const;
    // A list operation: the answer is checked item by item as it arrives (a body that does not
    // decode fails the attempt, which is then retried), and kept for the listing to show.
    template <class T, class R>
    Result<Listing<T>> List(const context::Context& ctx, const std::string& path,
                            const R& req) const;
    template <class T, class R>
    Result<T> SendJSON(const context::Context& ctx, const char* method, const std::string& path,
                       const R& req) const;

    Result<std::unique_ptr<sse::Scanner>> openMetricsStream(
        const context::Context& ctx, const std::vector<std::string>& segments) const;
    // The client that opens streams: the REST client's own stream opener.
    const http::Client* streamingClient() const { return HTTP(); }

    std::unique_ptr<http::Client> http_;
    std::string baseURL_;
    std::shared_ptr<http::CredentialsProvider> credentials_;
    std::map<std::string, std::string> commonHeaders_;
};

// Builds the client. A blank base URL fails with "base URL is required" (VALIDATION_ERROR).
// The base URL is used as given: normalising it is the profile's business.
Result<std::unique_ptr<Client>> New(http::Config config);

}  // namespace zelkora::client
