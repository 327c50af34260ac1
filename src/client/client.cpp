/*
 * Implements the typed REST client. Each endpoint method builds a path under /api/v1 from escaped
 * identifier segments and hands it to one of four private helpers. Send runs one request through
 * the http::Client, decoding into a fresh record on each attempt. GetWithQuery and SendJSON first
 * encode the request record as query parameters or as a JSON body, then call Send. List checks
 * every attempt's body as a page and then keeps the final bytes for the listing to show.
 */
#include "client/client.hpp"

#include <string_view>
#include <utility>

#include "lib/net/url.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::client {

namespace {

// Path appends to this prefix without adding a slash, so every rest string passed to it begins
// with one.
constexpr std::string_view kAPI = "/api/v1";

// The identifier as one escaped path segment: never trimmed, empty stays empty.
std::string Seg(std::string_view id) {
    // A slash inside the identifier is escaped, e.g. "a/b" stays one segment and cannot add a path
    // level.
    return net::PathEscape(id);
}

std::string Path(std::string_view rest) {
    return std::string(kAPI) + std::string(rest);
}

// Decodes into a temporary and moves it in only on success, so out is unchanged when decoding
// fails; a null Err means success.
template <class T>
Err DecodeInto(std::string_view body, T& out) {
    auto r = codec::FromJSON<T>(body);
    if (!r) return r.error();
    out = std::move(*r);
    return nullptr;
}

// Any JSON value, taken as it is.
template <>
Err DecodeInto<codec::Node>(std::string_view body, codec::Node& out) {
    // The raw-JSON specialisation: any value is parsed as it is instead of being mapped onto a
    // record, which is what GetConfig needs.
    auto r = codec::ParseJSON(body);
    if (!r) return r.error();
    out = std::move(*r);
    return nullptr;
}

}  // namespace

Result<std::unique_ptr<Client>> New(http::Config config) {
    if (Err e = validate::NotBlank(config.BaseURL, "base URL is required")) return Fail(e);
    // Copied before config is moved into NewClient below, because a moved-from config cannot be
    // relied on to keep these fields.
    std::string baseURL = config.BaseURL;
    auto credentials = config.Credentials;
    auto headers = config.Headers;
    auto rest = http::NewClient(std::move(config));
    // The REST client's failure is kept as the cause beneath a plain message.
    if (!rest) return Fail(errors::Plain("failed to create HTTP client", rest.error()));
    // Built with new because the default constructor is protected; New can reach it only as a
    // friend.
    std::unique_ptr<Client> c(new Client());
    c->http_ = std::move(*rest);
    c->baseURL_ = std::move(baseURL);
    c->credentials_ = std::move(credentials);
    c->commonHeaders_ = std::move(headers);
    return c;
}

template <class T>
Result<T> Client::Send(const context::Context& ctx, const char* method, const std::string& path,
                       net::QueryParams query, std::string body) const {
    // A test double built through the protected constructor has no http_, so every operation it
    // does not override fails here.
    if (!http_) return Fail(errors::Plain("the client has no REST client"));
    // The empty record stays when the answer carries no body to decode (204).
    T out{};
    http::RequestSpec spec;
    spec.method = method;
    spec.path = path;
    spec.query = std::move(query);
    spec.body = std::move(body);
    // Each attempt decodes afresh, so a retried answer never sees a half-filled record.
    spec.decode = [&out](std::string_view b) -> Err {
        T fresh{};
        // A failed decode leaves out holding the last record that decoded, or the empty record.
        if (Err e = DecodeInto(b, fresh)) return e;
        out = std::move(fresh);
        return nullptr;
    };
    // Every call of Do counts its own attempts against the configured retry settings.
    auto resp = http_->Do(ctx, spec);
    // Errors from Do are passed on unchanged; on success out holds the record decoded from the
    // attempt that succeeded.
    if (!resp) return Fail(resp.error());
    return out;
}

template <class T, class R>
Result<T> Client::GetWithQuery(const context::Context& ctx, const std::string& path,
                               const R& req) const {
    // An unencodable request fails here before any request is made; GET sends no body.
    auto query = codec::EncodeQuery(req);
    if (!query) return Fail(query.error());
    return Send<T>(ctx, "GET", path, std::move(*query), {});
}

template <class T, class R>
Result<Listing<T>> Client::List(const context::Context& ctx, const std::string& path,
                                const R& req) const {
    // The query is encoded before the http_ check, so a bad request record fails first even on a
    // test double.
    auto query = codec::EncodeQuery(req);
    if (!query) return Fail(query.error());
    if (!http_) return Fail(errors::Plain("the client has no REST client"));
    // The empty listing stays when the answer carries no body to decode (204).
    Listing<T> out;
    http::RequestSpec spec;
    spec.method = "GET";
    spec.path = path;
    spec.query = std::move(*query);
    // Each attempt checks its own body; the one kept is that of the attempt that passed.
    spec.decode = [&out](std::string_view b) -> Err {
        // Check validates the whole body as a page; only a body that passes replaces out.
        auto checked = Listing<T>::Check(b);
        if (!checked) return checked.error();
        out = std::move(*checked);
        return nullptr;
    };
    auto resp = http_->Do(ctx, spec);
    if (!resp) return Fail(resp.error());
    // The listing keeps the final response's bytes and shows its items from them; a 204 has
    // nothing to keep, so the listing stays empty.
    if (resp->status != 204) out.Keep(std::move(resp->body));
    return out;
}

template <class T, class R>
Result<T> Client::SendJSON(const context::Context& ctx, const char* method, const std::string& path,
                           const R& req) const {
    // The whole request record becomes the body and no query is sent, so any request fields reach
    // the server only through the JSON.
    auto body = codec::ToJSON(req);
    if (!body) return Fail(body.error());
    return Send<T>(ctx, method, path, {}, std::move(*body));
}

// --- System reports -------------------------------------------------------------------------

Result<types::HealthResponse> Client::GetHealth(const context::Context& ctx) const {
    // Takes no parameters; the two empty braces are the query and the body.
    return Send<types::HealthResponse>(ctx, "GET", Path("/health"), {}, {});
}

Result<types::StatusResponse> Client::GetStatus(const context::Context& ctx) const {
    return Send<types::StatusResponse>(ctx, "GET", Path("/status"), {}, {});
}

Result<codec::Node> Client::GetConfig(const context::Context& ctx) const {
    // Choosing codec::Node as T selects the raw-JSON DecodeInto specialisation.
    return Send<codec::Node>(ctx, "GET", Path("/configs"), {}, {});
}

Result<types::ConfigExplainResponse> Client::ExplainConfig(const context::Context& ctx) const {
    return Send<types::ConfigExplainResponse>(ctx, "GET", Path("/configs/explain"), {}, {});
}

// --- Executions -----------------------------------------------------------------------------

Result<Listing<types::Execution>> Client::ListExecutions(
    const context::Context& ctx, const api::ListExecutionsRequest& req) const {
    return List<types::Execution>(ctx, Path("/executions"), req);
}

Result<api::GetExecutionResponse> Client::GetExecution(const context::Context& ctx,
                                                       const api::GetExecutionRequest& req) const {
    // Only the ID reaches the server, as the path segment; no query or body is sent.
    return Send<api::GetExecutionResponse>(ctx, "GET", Path("/executions/" + Seg(req.ID)), {}, {});
}

Result<Listing<types::HistoryEvent>> Client::GetExecutionHistory(
    const context::Context& ctx, const api::GetExecutionHistoryRequest& req) const {
    // The execution ID goes in the path, and EncodeQuery turns the same record into query
    // parameters.
    return List<types::HistoryEvent>(ctx, Path("/executions/" + Seg(req.ExecutionID) + "/history"),
                                     req);
}

// --- Jobs -----------------------------------------------------------------------------------

Result<api::PutJobResponse> Client::PutJob(const context::Context& ctx,
                                           const api::PutJobRequest& req) const {
    // An empty ID targets the collection path /api/v1/jobs instead of producing /api/v1/jobs/ with
    // an empty segment.
    std::string path = req.ID.empty() ? Path("/jobs") : Path("/jobs/" + Seg(req.ID));
    return SendJSON<api::PutJobResponse>(ctx, "PUT", path, req);
}

Result<Listing<types::Job>> Client::ListJobs(const context::Context& ctx,
                                             const api::ListJobsRequest& req) const {
    return List<types::Job>(ctx, Path("/jobs"), req);
}

Result<api::GetJobResponse> Client::GetJob(const context::Context& ctx,
                                           const api::GetJobRequest& req) const {
    // The name or ID goes in the path, and the record's query descriptors decide which fields are
    // sent as query parameters.
    return GetWithQuery<api::GetJobResponse>(ctx, Path("/jobs/" + Seg(req.JobIDOrName)), req);
}

Result<api::GetJobDiffResponse> Client::GetJobDiff(const context::Context& ctx,
                                                   const api::GetJobDiffRequest& req) const {
    // The literal "-" segment stands where an identifier would be, so everything the diff needs
    // travels in the PUT body.
    return SendJSON<api::GetJobDiffResponse>(ctx, "PUT", Path("/jobs/-/diff"), req);
}

Result<api::StopJobResponse> Client::StopJob(const context::Context& ctx,
                                             const api::StopJobRequest& req) const {
    return SendJSON<api::StopJobResponse>(ctx, "POST",
                                          Path("/jobs/" + Seg(req.JobIDOrName) + "/stop"), req);
}

Result<api::DeleteJobResponse> Client::DeleteJob(const context::Context& ctx,
                                                 const api::DeleteJobRequest& req) const {
    // A DELETE that carries the request record as a JSON body.
    return SendJSON<api::DeleteJobResponse>(ctx, "DELETE", Path("/jobs/" + Seg(req.JobIDOrName)),
                                            req);
}

Result<api::RerunJobResponse> Client::RerunJob(const context::Context& ctx,
                                               const api::RerunJobRequest& req) const {
    return SendJSON<api::RerunJobResponse>(ctx, "PUT",
                                           Path("/jobs/" + Seg(req.JobIDOrName) + "/rerun"), req);
}

Result<Listing<types::Execution>> Client::ListJobExecutions(
    const context::Context& ctx, const api::ListJobExecutionsRequest& req) const {
    return List<types::Execution>(ctx, Path("/jobs/" + Seg(req.JobIDOrName) + "/executions"), req);
}

Result<Listing<types::JobVersion>> Client::ListJobVersions(
    const context::Context& ctx, const api::ListJobVersionsRequest& req) const {
    return List<types::JobVersion>(ctx, Path("/jobs/" + Seg(req.JobIDOrName) + "/versions"), req);
}

Result<api::GetJobVersionResponse> Client::GetJobVersion(
    const context::Context& ctx, const api::GetJobVersionRequest& req) const {
    // The version number is formatted with std::to_string rather than escaped, e.g. Version 3
    // gives /jobs/{id}/versions/3.
    return GetWithQuery<api::GetJobVersionResponse>(
        ctx, Path("/jobs/" + Seg(req.JobIDOrName) + "/versions/" + std::to_string(req.Version)),
        req);
}

Result<api::GetVersionsDiffResponse> Client::GetVersionsDiff(
    const context::Context& ctx, const api::GetVersionsDiffRequest& req) const {
    // Here "diff" is a literal segment after /versions, so the versions being compared must come
    // from the query.
    return GetWithQuery<api::GetVersionsDiffResponse>(
        ctx, Path("/jobs/" + Seg(req.JobIDOrName) + "/versions/diff"), req);
}

Result<Listing<types::HistoryEvent>> Client::GetJobHistory(
    const context::Context& ctx, const api::GetJobHistoryRequest& req) const {
    return List<types::HistoryEvent>(ctx, Path("/jobs/" + Seg(req.JobIDOrName) + "/history"), req);
}

Result<api::PauseRolloutResponse> Client::PauseRollout(const context::Context& ctx,
                                                       const api::PauseRolloutRequest& req) const {
    return SendJSON<api::PauseRolloutResponse>(
        ctx, "POST", Path("/jobs/" + Seg(req.JobIDOrName) + "/rollout/pause"), req);
}

Result<api::ResumeRolloutResponse> Client::ResumeRollout(
    const context::Context& ctx, const api::ResumeRolloutRequest& req) const {
    return SendJSON<api::ResumeRolloutResponse>(
        ctx, "POST", Path("/jobs/" + Seg(req.JobIDOrName) + "/rollout/resume"), req);
}

Result<api::RollbackJobResponse> Client::RollbackJob(const context::Context& ctx,
                                                     const api::RollbackJobRequest& req) const {
    // The version travels in the body; its query key is not used.
    return SendJSON<api::RollbackJobResponse>(
        ctx, "POST", Path("/jobs/" + Seg(req.JobIDOrName) + "/rollback"), req);
}

// --- Nodes ----------------------------------------------------------------------------------

Result<Listing<types::Node>> Client::ListNodes(const context::Context& ctx,
                                               const api::ListNodesRequest& req) const {
    // The record's query descriptors decide which filters are sent.
    return List<types::Node>(ctx, Path("/nodes"), req);
}

Result<api::GetNodeResponse> Client::GetNode(const context::Context& ctx,
                                             const api::GetNodeRequest& req) const {
    return Send<api::GetNodeResponse>(ctx, "GET", Path("/nodes/" + Seg(req.ID)), {}, {});
}

Result<api::GetNodeStatsResponse> Client::GetNodeStats(const context::Context& ctx,
                                                       const api::GetNodeStatsRequest& req) const {
    // The literal "-" segment is used in place of a node ID; the request record supplies only the
    // query.
    return GetWithQuery<api::GetNodeStatsResponse>(ctx, Path("/nodes/-/stats"), req);
}

Result<Listing<types::Execution>> Client::ListNodeExecutions(
    const context::Context& ctx, const api::ListNodeExecutionsRequest& req) const {
    return List<types::Execution>(ctx, Path("/nodes/" + Seg(req.NodeID) + "/executions"), req);
}

Result<api::DeleteNodeResponse> Client::DeleteNode(const context::Context& ctx,
                                                   const api::DeleteNodeRequest& req) const {
    // DELETE with the request record as a JSON body; the name or ID is also escaped into the path.
    return SendJSON<api::DeleteNodeResponse>(ctx, "DELETE", Path("/nodes/" + Seg(req.NodeIDOrName)),
                                             req);
}

// --- Node metric snapshots ------------------------------------------------------------------

Result<api::NodePipelineMetricsSnapshot> Client::GetNodePipelineMetrics(
    const context::Context& ctx, const std::string& nodeID) const {
    // These snapshot calls take plain string IDs instead of request records, so they send neither
    // a query nor a body.
    return Send<api::NodePipelineMetricsSnapshot>(
        ctx, "GET", Path("/nodes/" + Seg(nodeID) + "/pipelines/-/metrics"), {}, {});
}

Result<api::PipelineMetricsSnapshot> Client::GetPipelineMetrics(
    const context::Context& ctx, const std::string& nodeID, const std::string& pipelineID) const {
    return Send<api::PipelineMetricsSnapshot>(
        ctx, "GET", Path("/nodes/" + Seg(nodeID) + "/pipelines/" + Seg(pipelineID) + "/metrics"),
        {}, {});
}

Result<api::NodeResourceMetricsSnapshot> Client::GetNodeResourceMetrics(
    const context::Context& ctx, const std::string& nodeID) const {
    // An empty node ID gives an empty segment, e.g. /api/v1/nodes//resource/metrics.
    return Send<api::NodeResourceMetricsSnapshot>(
        ctx, "GET", Path("/nodes/" + Seg(nodeID) + "/resource/metrics"), {}, {});
}

}  // namespace zelkora::client
