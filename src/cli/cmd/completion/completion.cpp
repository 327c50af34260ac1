/*
 * Completes the first argument of the job, node and execution commands with matching objects
 * listed by the orchestrator. Each public function passes a lambda to the shared `complete`
 * template. The template returns no entries for a second argument or a missing client; otherwise
 * it bounds a context at three seconds, lets the lambda fill the result, and then cancels the
 * context. Each lambda sends a list request with limit 50, the typed prefix and, for jobs and
 * executions, the --namespace value, and adds entries for the listed items. A failed request
 * leaves the result empty, and every result carries the no-file-completion directive.
 */
#include "cli/cmd/completion/completion.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/cmd/utils/prerun.hpp"
#include "client/client.hpp"
#include "lib/command/completion.hpp"

namespace zelkora::completion {

namespace {

// Bound on each list query, so a slow orchestrator makes completion give up with no entries
// instead of holding the shell.
constexpr auto kQueryTimeout = std::chrono::seconds(3);
// Page size sent with every request; jobs and nodes give two entries each, so 50 jobs yield up to
// 100 entries.
constexpr int64_t kLimit = 50;

// Empty result with NoFileComp, so no path, including every failure, lets the shell fall back to
// file names.
command::Completions none() {
    return {{}, command::Directive::NoFileComp};
}

// Gives "" when the command has no --namespace flag or its value cannot be read; the request then
// carries an empty namespace.
std::string namespaceOf(const command::Command& cmd) {
    if (!cmd.LookupFlag("namespace")) return "";
    auto ns = cmd.GetString("namespace");
    return ns ? *ns : "";
}

// The client of the run with a context bounded by the query time-out; nothing when a first
// argument is already there or there is no client.
template <class List>
command::Completions complete(command::Command& cmd, const std::vector<std::string>& args,
                              List list) {
    // `args` holds the arguments already typed, so any entry there means the user is past the
    // first one and nothing is queried.
    if (!args.empty()) return none();
    auto client = utils::GetClient(cmd.Context());
    if (!client) return none();
    // The deadline is three seconds from this call; the unit tests check it lies between the call
    // time plus 3 s and the return time plus 3 s.
    context::Context ctx = cmd.Context().WithTimeout(kQueryTimeout);
    // Starting from `none()` means a lambda that returns early still yields an empty result with
    // the right directive.
    command::Completions out = none();
    list(**client, ctx, out);
    // Releases the timer of the bounded context at once.
    ctx.Cancel();
    return out;
}

// An object found by ID or by name offers both: the ID described by the name, and the name
// described by the ID, each with the object's state.
void addIDAndName(command::Completions& out, const std::string& id, const std::string& name,
                  const std::string& state) {
    // Example: job "j-1a2b" named "ingest" in state running gives "j-1a2b\tingest (running)" and
    // "ingest\tj-1a2b (running)".
    command::AddEntry(out, id, fmt::format("{} ({})", name, state));
    command::AddEntry(out, name, fmt::format("{} ({})", id, state));
}

}  // namespace

command::Completions CompleteJobIDsOrNames(command::Command& cmd,
                                           const std::vector<std::string>& args,
                                           std::string_view toComplete) {
    return complete(
        cmd, args,
        [&](const client::Client& c, const context::Context& ctx, command::Completions& out) {
            api::ListJobsRequest req;
            req.Paging.Limit = kLimit;
            req.Prefix = std::string(toComplete);
            // Jobs and executions are scoped by namespace; the node request has no namespace.
            req.Namespace = namespaceOf(cmd);
            auto page = c.ListJobs(ctx, req);
            // A failed list leaves `out` as `none()`; the error is dropped.
            if (!page) return;
            (void)page->ForEach([&](const types::Job& job) {
                addIDAndName(out, job.ID, job.Spec.Name, job.GetState().String());
                return Err();
            });
        });
}

command::Completions CompleteNodeIDsOrNames(command::Command& cmd,
                                            const std::vector<std::string>& args,
                                            std::string_view toComplete) {
    return complete(
        cmd, args,
        [&](const client::Client& c, const context::Context& ctx, command::Completions& out) {
            api::ListNodesRequest req;
            req.Paging.Limit = kLimit;
            req.Prefix = std::string(toComplete);
            auto page = c.ListNodes(ctx, req);
            if (!page) return;
            (void)page->ForEach([&](const types::Node& node) {
                // Nodes are described by their connection state, not by a job-style state.
                addIDAndName(out, node.ID, node.Spec.Name, node.Status.ConnectionState.String());
                return Err();
            });
        });
}

command::Completions CompleteExecutionIDs(command::Command& cmd,
                                          const std::vector<std::string>& args,
                                          std::string_view toComplete) {
    return complete(
        cmd, args,
        [&](const client::Client& c, const context::Context& ctx, command::Completions& out) {
            api::ListExecutionsRequest req;
            req.Paging.Limit = kLimit;
            req.Prefix = std::string(toComplete);
            req.Namespace = namespaceOf(cmd);
            auto page = c.ListExecutions(ctx, req);
            if (!page) return;
            (void)page->ForEach([&](const types::Execution& e) {
                // Executions are completed by ID only, with just the observed state as the
                // description, e.g. "e-5\t(running)".
                command::AddEntry(out, e.ID, fmt::format("({})", e.GetObservedState().String()));
                return Err();
            });
        });
}

}  // namespace zelkora::completion
