/*
 * Builds the read-only job commands: list jobs, and for one job its executions, versions, a diff
 * of two versions, and its history events. Each factory binds flags into a shared config that the
 * Run lambda hands to a run function. That function creates a client, copies the config into one
 * API request and calls one client method. Every command except versions-diff passes the returned
 * page to showPage with a column set and a message for an empty page. Versions-diff prints the
 * diff text itself.
 */
#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/labelflag/labelflag.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::job {

// --- job list ----------------------------------------------------------------------------------

std::unique_ptr<command::Command> newListCommand(const Env& env) {
    auto cfg = std::make_shared<listConfig>();
    // List takes no job argument, and its Run lambda ignores the argument vector.
    auto cmd = std::make_unique<command::Command>("list", "List jobs");
    cmd->Aliases = {"ls"};
    cmd->Long = "List all jobs with optional filtering and pagination.";
    cmd->Example = R"(  # List all jobs
  zelkora-cli job list

  # List jobs in a namespace
  zelkora-cli job list --namespace production

  # Filter by job type
  zelkora-cli job list --type daemon --type system

  # Filter by state
  zelkora-cli job list --state running --state pending

  # Filter by labels
  zelkora-cli job list --label env=prod --label team=infra

  # Limit the number of results
  zelkora-cli job list --limit 10

  # Get the next page of results
  zelkora-cli job list --limit 10 --next-token <token-from-previous-response>)";
    // The output flags fill PrinterOptions, which showPage receives later to choose how the page
    // is rendered.
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "n", "", "Filter by namespace");
    // Types are kept as plain strings and copied into the request as they are; nothing here checks
    // them against the listed values.
    f.StringSliceVar(&cfg->Types, "type", "", {}, "Filter by job type (daemon, system, ops)");
    // The state flag and its completion are registered under the same name, "state"; renaming one
    // without the other would break completion.
    flags::JobStateSliceVar(f, &cfg->States, "state", {}, "Filter by job state");
    labelflag::LabelSliceVar(f, &cfg->Labels, "label", "L", "Filter by labels (format: key=value)");
    // The paging flags fill cfg->Paging, which runList copies whole into the request.
    common::addListFlags(f, cfg->Paging);
    flags::RegisterJobStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>&) {
        return runList(c, env, *cfg);
    };
    return cmd;
}

Err runList(command::Command& cmd, const Env& env, const listConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::ListJobsRequest req;
    req.Paging = cfg.Paging;
    req.Namespace = cfg.Namespace;
    req.Types = cfg.Types;
    // Each state string is turned into a request element through emplace_back, one per --state
    // value, in the order given.
    for (const std::string& s : cfg.States) req.States.emplace_back(s);
    req.Labels = cfg.Labels;
    auto page = (*client)->ListJobs(cmd.Context(), req);
    if (!page) return page.error();
    // The page is moved into showPage. The fixed "No jobs found" text is what an empty page
    // prints.
    return showPage(env, cfg.PrinterOptions, jobColumns(), std::move(*page), "No jobs found\n");
}

// --- job executions ----------------------------------------------------------------------------

std::unique_ptr<command::Command> newExecutionsCommand(const Env& env) {
    auto cfg = std::make_shared<executionsConfig>();
    auto cmd = std::make_unique<command::Command>("executions JOB_ID_OR_NAME",
                                                  "List executions for a job");
    cmd->Aliases = {"exec", "execs"};
    cmd->Long = "List all executions for a specific job with optional filtering.";
    cmd->Example = R"(  # List all executions of a job
  zelkora-cli job executions my-job

  # Filter by state
  zelkora-cli job executions my-job --state running --state failed

  # Filter by node
  zelkora-cli job executions my-job --node-id node-123

  # Filter by job version
  zelkora-cli job executions my-job --job-version 3

  # Limit the number of results
  zelkora-cli job executions my-job --limit 10

  # Get the next page of results
  zelkora-cli job executions my-job --limit 10 --next-token <token-from-previous-response>)";
    // No completion function is set for the job argument of executions.
    cmd->Args = command::ExactArgs(1);
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    flags::ExecutionStateSliceVar(f, &cfg->States, "state", {}, "Filter by execution state");
    f.StringArrayVar(&cfg->NodeIDs, "node-id", "", {}, "Filter by node ID");
    // The default of 0 is sent unchanged when no job version is given.
    f.Uint64Var(&cfg->JobVersion, "job-version", "", 0, "Filter by job version");
    f.StringVar(&cfg->OrderBy, "order-by", "", "", "Field to order by");
    f.StringVar(&cfg->Order, "order", "", "", "Order direction (asc, desc)");
    // Executions builds its paging from its own flags rather than the shared list flags, with a
    // default limit of 50.
    f.IntVar(&cfg->Limit, "limit", "", 50, "Maximum number of results to return");
    f.StringVar(&cfg->NextToken, "next-token", "", "", "Continuation token for pagination");
    flags::RegisterExecutionStateCompletion(*cmd, "state");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runExecutions(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runExecutions(command::Command& cmd, const Env& env, const std::string& job,
                  const executionsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::ListJobExecutionsRequest req;
    // All four paging fields come from the flags; an empty OrderBy or Order is sent empty.
    req.Paging = {
        .Limit = cfg.Limit, .NextToken = cfg.NextToken, .OrderBy = cfg.OrderBy, .Order = cfg.Order};
    req.JobIDOrName = job;
    for (const std::string& s : cfg.States) req.States.emplace_back(s);
    req.NodeIDs = cfg.NodeIDs;
    req.JobVersion = cfg.JobVersion;
    auto page = (*client)->ListJobExecutions(cmd.Context(), req);
    if (!page) return page.error();
    // The empty-page message names the job as typed. For example, "my-job" gives "No executions
    // found for job 'my-job'".
    return showPage(env, cfg.PrinterOptions, jobExecutionColumns(), std::move(*page),
                    printer::Line("No executions found for job '{}'\n", job));
}

// --- job versions ------------------------------------------------------------------------------

std::unique_ptr<command::Command> newVersionsCommand(const Env& env) {
    auto cfg = std::make_shared<versionsConfig>();
    auto cmd =
        std::make_unique<command::Command>("versions JOB_ID_OR_NAME", "List all versions of a job");
    cmd->Long = "List all versions of a job showing the history of changes.";
    cmd->Example = R"(  # List all versions of a job
  zelkora-cli job versions my-job

  # Limit the number of results
  zelkora-cli job versions my-job --limit 10

  # Get the next page of results
  zelkora-cli job versions my-job --limit 10 --next-token <token-from-previous-response>)";
    cmd->Args = command::ExactArgs(1);
    // Versions supports output formats but has no ordering flags.
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Namespace to search in");
    f.IntVar(&cfg->Limit, "limit", "", 50, "Maximum number of results to return");
    f.StringVar(&cfg->NextToken, "next-token", "", "", "Continuation token for pagination");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runVersions(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runVersions(command::Command& cmd, const Env& env, const std::string& job,
                const versionsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::ListJobVersionsRequest req;
    // OrderBy and Order are always sent empty, because versions has no flags for them.
    req.Paging = {.Limit = cfg.Limit, .NextToken = cfg.NextToken, .OrderBy = {}, .Order = {}};
    req.JobIDOrName = job;
    req.Namespace = cfg.Namespace;
    auto page = (*client)->ListJobVersions(cmd.Context(), req);
    if (!page) return page.error();
    return showPage(env, cfg.PrinterOptions, versionColumns(), std::move(*page),
                    printer::Line("No versions found for job '{}'\n", job));
}

// --- job versions-diff -------------------------------------------------------------------------

std::unique_ptr<command::Command> newVersionsDiffCommand(const Env& env) {
    auto cfg = std::make_shared<versionsDiffConfig>();
    auto cmd = std::make_unique<command::Command>("versions-diff JOB_ID_OR_NAME",
                                                  "Compare two versions of a job");
    // Versions-diff registers no output flags, because its result is printed as plain text.
    cmd->Long = "Compare two historical versions of a job and show the differences.";
    cmd->Example = R"(  # Compare version 1 with version 3
  zelkora-cli job versions-diff my-job --from 1 --to 3

  # Compare version 1 with the latest version
  zelkora-cli job versions-diff my-job --from 1

  # Compare versions of a job in a namespace
  zelkora-cli job versions-diff my-job --from 1 --to 2 --namespace production)";
    cmd->Args = command::ExactArgs(1);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Namespace to search in");
    f.Uint64Var(&cfg->FromVersion, "from", "", 0, "Base version number (required)");
    f.Uint64Var(&cfg->ToVersion, "to", "", 0, "Target version number (defaults to latest)");
    // The flag exists, so marking it cannot fail.
    (void)cmd->MarkFlagRequired("from");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runVersionsDiff(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runVersionsDiff(command::Command& cmd, const Env& env, const std::string& job,
                    const versionsDiffConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // Zero here means --from is missing or was given as 0, and either case is rejected locally.
    // The check runs after client creation, so a client error is reported first.
    if (cfg.FromVersion == 0) return errors::Validation("from version is required");
    api::GetVersionsDiffRequest req;
    req.JobIDOrName = job;
    req.Namespace = cfg.Namespace;
    req.FromVersion = cfg.FromVersion;
    // A ToVersion of 0 is sent unchanged; the flag help says it means the latest version.
    req.ToVersion = cfg.ToVersion;
    auto resp = (*client)->GetVersionsDiff(cmd.Context(), req);
    if (!resp) return resp.error();
    Output out(env);
    // The version numbers and job ID printed here come from the response, not from the flags. For
    // example, "--from 1" with no "--to" shows whatever ToVersion the orchestrator reports.
    if (!resp->Diff.empty()) {
        out.printf("Differences between version {} and version {} of job '{}':\n",
                   resp->FromVersion, resp->ToVersion, resp->JobID);
        // The diff text is written as one line block, exactly as it was received.
        out.line(resp->Diff);
    } else {
        out.printf("No differences found between version {} and version {}.\n", resp->FromVersion,
                   resp->ToVersion);
    }
    return out.err();
}

// --- job history -------------------------------------------------------------------------------

std::unique_ptr<command::Command> newHistoryCommand(const Env& env) {
    auto cfg = std::make_shared<historyConfig>();
    auto cmd = std::make_unique<command::Command>("history JOB_ID_OR_NAME",
                                                  "Show history events for a job");
    cmd->Long =
        "Display history events for a specific job, showing lifecycle changes and state "
        "transitions.";
    cmd->Example = R"(  # Show the history of a job
  zelkora-cli job history my-job

  # Events of the last hour
  zelkora-cli job history my-job --since 1h

  # Events of the last 7 days
  zelkora-cli job history my-job --since 7d

  # Events since a date
  zelkora-cli job history my-job --since 2024-10-15

  # Events since a date and time (UTC)
  zelkora-cli job history my-job --since "2024-10-15 14:30:00"

  # Events since an RFC3339 time
  zelkora-cli job history my-job --since 2024-10-15T14:00:00Z

  # Show sequence numbers and event details
  zelkora-cli job history my-job --verbose

  # Limit the number of events
  zelkora-cli job history my-job --limit 20

  # Output as JSON
  zelkora-cli job history my-job --format json)";
    cmd->Args = command::ExactArgs(1);
    flags::AddOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    // In this file only list and history give their namespace flag the short form "-n".
    f.StringVar(&cfg->Namespace, "namespace", "n", "", "Job namespace");
    // The shared history flags fill since, limit, next-token and verbose. The since value is
    // passed to the request as it was parsed.
    common::addHistoryFlags(f, &cfg->Since, &cfg->Limit, &cfg->NextToken, &cfg->Verbose);
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runHistory(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runHistory(command::Command& cmd, const Env& env, const std::string& job,
               const historyConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::GetJobHistoryRequest req;
    req.JobIDOrName = job;
    req.Namespace = cfg.Namespace;
    req.Since = cfg.Since;
    req.Limit = cfg.Limit;
    req.NextToken = cfg.NextToken;
    auto page = (*client)->GetJobHistory(cmd.Context(), req);
    if (!page) return page.error();
    // Verbose changes only the column set; the request is the same with or without it.
    return showPage(env, cfg.PrinterOptions,
                    cfg.Verbose ? jobHistoryVerboseColumns() : jobHistoryColumns(),
                    std::move(*page), printer::Line("No history events found for job '{}'\n", job));
}

}  // namespace zelkora::commands::job
