// The live streams of the client: the metric event streams and the live-log WebSocket.

#include <chrono>
#include <string_view>

#include "client/client.hpp"
#include "lib/http/error_body.hpp"
#include "lib/net/url.hpp"

namespace zelkora::client {

namespace {

using namespace std::chrono_literals;

// A test double built without a REST client has no transport to open streams on.
Err NoTransport(const char* what) {
    return errors::Wrap(errors::Plain("the client has no REST client"), what);
}
constexpr auto kMetricsIdleTimeout = 20s;

// The error of a refused stream, from at most 64 KiB of its body (a read failure only ends
// the reading): the orchestrator's coded error when the body is one, with the answer's status
// when it names none, else a status error.
Err streamStatusError(net::BodyStream& body) {
    const int status = body.Head().status;
    std::string bytes;
    while (bytes.size() < http::kMaxErrorBody) {
        auto piece = body.Read();
        if (!piece) break;
        bytes += *piece;
    }
    if (bytes.size() > http::kMaxErrorBody) bytes.resize(http::kMaxErrorBody);
    if (errors::ErrorPtr coded = http::DecodeErrorBody(bytes)) {
        // The field itself: WithHTTPStatus would derive a code the body did not give.
        if (coded->HTTPStatus == 0) coded->HTTPStatus = status;
        return coded;
    }
    return errors::Newf("metrics stream failed with status {}: {}", status,
                        http::StatusText(status))
        ->WithHTTPStatus(status);
}

}  // namespace

Result<std::unique_ptr<sse::Scanner>> Client::StreamPipelineMetrics(
    const context::Context& ctx, const std::string& nodeID, const std::string& pipelineID) const {
    return openMetricsStream(
        ctx, {"api", "v1", "nodes", nodeID, "pipelines", pipelineID, "metrics", "stream"});
}

Result<std::unique_ptr<sse::Scanner>> Client::StreamNodeResourceMetrics(
    const context::Context& ctx, const std::string& nodeID) const {
    return openMetricsStream(ctx, {"api", "v1", "nodes", nodeID, "resource", "metrics", "stream"});
}

Result<std::unique_ptr<sse::Scanner>> Client::openMetricsStream(
    const context::Context& ctx, const std::vector<std::string>& segments) const {
    auto base = net::Url::Parse(BaseURL());
    if (!base) return Fail(errors::Wrap(base.error(), "invalid client base URL"));

    // Every segment is kept, an empty one too, so that an empty ID cannot lead to another
    // endpoint; only the endpoint's own path is cleaned.
    net::Request req;
    req.method = "GET";
    req.url = base->JoinSegments(segments);
    for (const auto& [name, value] : CommonHeaders()) req.headers.Set(name, value);
    req.headers.Set("Accept", "text/event-stream");
    auto auth = authHeader(ctx);
    if (!auth) return Fail(auth.error());
    for (const auto& [name, value] : auth->entries()) req.headers.Set(name, value);

    const http::Client* streams = streamingClient();
    if (!streams) return Fail(NoTransport("failed to open metrics stream"));
    auto body = streams->OpenStream(ctx, req);
    if (!body) return Fail(errors::Wrap(body.error(), "failed to open metrics stream"));
    if ((*body)->Head().status != 200) {
        Err refused = streamStatusError(**body);
        (*body)->Close();
        return Fail(refused);
    }
    return sse::NewScanner(std::move(*body), sse::WithIdleTimeout(kMetricsIdleTimeout));
}

Result<net::Headers> Client::authHeader(const context::Context& ctx) const {
    net::Headers headers;
    if (!Credentials()) return headers;
    auto creds = Credentials()->Retrieve(ctx);
    if (!creds) {
        return Fail(errors::Wrap(creds.error(), "failed to retrieve credentials for log stream"));
    }
    if (!creds->Token.empty()) headers.Set("Authorization", "Bearer " + creds->Token);
    return headers;
}

Result<std::string> Client::logsURL(const std::string& jobID, const std::string& nodeID,
                                    const std::string& query) const {
    auto parsed = net::Url::Parse(BaseURL());
    if (!parsed) return Fail(errors::Wrap(parsed.error(), "invalid client base URL"));
    net::Url u = std::move(*parsed);
    if (u.scheme == "http") {
        u.scheme = "ws";
    } else if (u.scheme == "https") {
        u.scheme = "wss";
    } else if (u.scheme != "ws" && u.scheme != "wss") {
        return Fail(errors::Internalf("unsupported scheme for live logs: {}", u.scheme));
    }
    // The endpoint's own path is replaced, not extended.
    u.path = "/api/v1/jobs/" + net::PathEscape(jobID) + "/logs";

    net::QueryParams params = net::ParseQuery(u.raw_query);
    auto set = [&params](const std::string& key, const std::string& value) {
        if (value.empty()) return;
        std::erase_if(params, [&](const auto& p) { return p.first == key; });
        params.emplace_back(key, value);
    };
    set("node_id", nodeID);
    set("query", query);
    u.raw_query = net::FormEncode(std::move(params));
    u.force_query = false;
    return u.String();
}

Result<std::unique_ptr<net::WebSocket>> Client::Logs(const context::Context& ctx,
                                                     const std::string& jobID,
                                                     const LogsOptions& options) const {
    if (jobID.empty()) return Fail(errors::BadRequest("job ID is required to stream logs"));
    auto text = logsURL(jobID, options.NodeID, options.Query);
    if (!text) return Fail(text.error());
    auto headers = authHeader(ctx);
    if (!headers) return Fail(headers.error());
    auto url = net::Url::Parse(*text);
    if (!url) return Fail(errors::Wrap(url.error(), "failed to open live log stream"));
    if (!HTTP()) return Fail(NoTransport("failed to open live log stream"));
    auto ws = HTTP()->transport()->DialWebSocket(ctx, *url, *headers);
    if (!ws) return Fail(errors::Wrap(ws.error(), "failed to open live log stream"));
    return std::move(*ws);
}

}  // namespace zelkora::client
