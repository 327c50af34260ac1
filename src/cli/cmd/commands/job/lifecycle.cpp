/*
 * Builds the commands that act on one named job: stop, delete, rerun, rollback, pause-rollout and
 * resume-rollout. Each factory creates a command whose flags write into a config held by a shared
 * pointer, and the Run lambda later passes the parsed config and the single job argument to a
 * matching run function. Every run function creates a client first, so a client failure is
 * reported before any prompt. Stop, delete and rollback then ask for confirmation, and each
 * command sends exactly one request and writes a short report to env.Out. Rerun, pause-rollout and
 * resume-rollout never ask.
 */
#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "cli/cmd/utils/confirm.hpp"

namespace zelkora::commands::job {

namespace {

// The question, unless the user skipped it with a flag. An interrupt ends the wait as a
// cancelled run.
Err confirm(const command::Command& cmd, const Env& env, bool skip, const std::string& question) {
    // When skip is set, this returns nullptr, which callers treat as no error, so nothing is read
    // from env.In and the request goes ahead.
    if (skip) return nullptr;
    // Any non-null Err from here is returned unchanged by the callers, so the request is never
    // sent for that run.
    return utils::MustConfirm(cmd.Context(), *env.Out, *env.In, question);
}

// The job the orchestrator names in its answer; the argument when the answer names none (an
// empty answer).
const std::string& answeredJob(const std::string& jobID, const std::string& argument) {
    // This returns a reference to one of its two arguments, so the result is only used inside the
    // formatting call that needs it. For example, jobID "job-abc123" with argument "my-job" gives
    // "job-abc123", and an empty jobID gives "my-job".
    return jobID.empty() ? argument : jobID;
}

// The report of pause-rollout and resume-rollout: what a dry run would do to the job as typed,
// else what was done to the job the orchestrator names.
Err rolloutReport(const Env& env, bool dryRun, std::string_view action, std::string_view done,
                  const std::string& job, const std::string& jobID) {
    // A dry run ignores jobID and reports the name as typed. For example, action "pause" and job
    // "my-job" print "(dry-run) Would pause rollout for job 'my-job'".
    if (dryRun) {
        return env.Out->write(
            printer::Line("(dry-run) Would {} rollout for job '{}'\n", action, job));
    }
    // For example, done "resumed" with jobID "job-abc123" prints "Rollout for job 'job-abc123'
    // resumed successfully".
    return env.Out->write(
        printer::Line("Rollout for job '{}' {} successfully\n", answeredJob(jobID, job), done));
}

// A job command that takes the job's ID or name and completes it.
std::unique_ptr<command::Command> jobCommand(std::string use, std::string short_help,
                                             bool complete = true) {
    auto cmd = std::make_unique<command::Command>(std::move(use), std::move(short_help));
    // Exactly one argument is enforced here, so every Run lambda below can read args[0] without a
    // bounds check.
    cmd->Args = command::ExactArgs(1);
    // Passing complete as false leaves ValidArgsFunction untouched; the delete command is the only
    // caller that does this.
    if (complete) cmd->ValidArgsFunction = completion::CompleteJobIDsOrNames;
    return cmd;
}

}  // namespace

// --- job stop ----------------------------------------------------------------------------------

std::unique_ptr<command::Command> newStopCommand(const Env& env) {
    // The config lives in a shared pointer because the flags keep pointers to its fields and the
    // Run lambda captures it by value. This keeps the config alive after the factory returns,
    // until parsing fills it and Run reads it.
    auto cfg = std::make_shared<stopConfig>();
    auto cmd = jobCommand("stop JOB_ID_OR_NAME", "Stop a running job");
    cmd->Long = "Stop all executions of a running job.";
    cmd->Example = R"(  # Stop a job by name
  zelkora-cli job stop my-job

  # Stop a job by ID
  zelkora-cli job stop job-abc123

  # Stop without confirmation
  zelkora-cli job stop my-job --force

  # Stop a job in a namespace
  zelkora-cli job stop my-job --namespace production)";
    auto& f = cmd->Flags();
    f.BoolVar(&cfg->Force, "force", "f", false, "Force stop without confirmation");
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    // The lambda dereferences cfg only when it runs, so it sees the values that flag parsing
    // wrote, not the defaults in place at construction.
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runStop(c, env, args[0], *cfg);
    };
    return cmd;
}

// The steps run in this order: client, question, request, message. A declined or interrupted
// question therefore still costs a client creation but never a StopJob call.
Err runStop(command::Command& cmd, const Env& env, const std::string& job, const stopConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // With an empty namespace the question leaves the namespace out. For example, job "my-job"
    // with namespace "production" asks "Are you sure you want to stop job 'my-job' in namespace
    // 'production'?".
    std::string question =
        cfg.Namespace.empty()
            ? fmt::format("Are you sure you want to stop job '{}'?", job)
            : fmt::format("Are you sure you want to stop job '{}' in namespace '{}'?", job,
                          cfg.Namespace);
    // The --force flag is the only way to skip the question for stop.
    if (Err e = confirm(cmd, env, cfg.Force, question)) return e;
    auto resp = (*client)->StopJob(cmd.Context(),
                                   {.JobIDOrName = job, .Namespace = cfg.Namespace, .Reason = {}});
    if (!resp) return resp.error();
    // The message names the job as typed, not any ID from the response.
    return env.Out->write(printer::Line("Job '{}' stopped successfully\n", job));
}

// --- job delete --------------------------------------------------------------------------------

std::unique_ptr<command::Command> newDeleteCommand(const Env& env) {
    auto cfg = std::make_shared<deleteConfig>();
    // The false argument means this command gets no completion for its job argument.
    auto cmd = jobCommand("delete JOB_ID_OR_NAME", "Delete a job", false);
    cmd->Long =
        "Soft-delete a job and stop all its executions. The job data is preserved for audit "
        "purposes but excluded from default listings.";
    cmd->Example = R"(  # Delete a job by name
  zelkora-cli job delete my-job

  # Delete a job by ID
  zelkora-cli job delete job-abc123

  # Delete without confirmation
  zelkora-cli job delete my-job --yes

  # Force deletion even if the job is not in a deletable state
  zelkora-cli job delete my-job --force

  # Force deletion without confirmation
  zelkora-cli job delete my-job --force --yes

  # Delete with a reason
  zelkora-cli job delete my-job --reason "No longer needed"

  # List deleted jobs
  zelkora-cli job list --state deleted)";
    auto& f = cmd->Flags();
    // The --yes flag only controls the prompt; it is separate from --force, which goes into the
    // request.
    f.BoolVar(&cfg->Yes, "yes", "y", false, "Skip confirmation prompt");
    f.BoolVar(&cfg->Force, "force", "f", false,
              "Force deletion even if job is not in deletable state");
    f.StringVar(&cfg->Reason, "reason", "", "", "Reason for deletion");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDelete(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runDelete(command::Command& cmd, const Env& env, const std::string& job,
              const deleteConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // --force is for the orchestrator; only --yes skips the question.
    if (Err e = confirm(cmd, env, cfg.Yes,
                        fmt::format("Are you sure you want to delete job '{}'?", job)))
        return e;
    auto resp = (*client)->DeleteJob(
        cmd.Context(),
        {.JobIDOrName = job, .Namespace = {}, .Reason = cfg.Reason, .Force = cfg.Force});
    if (!resp) return resp.error();
    return env.Out->write(printer::Line(
        "Job '{}' deleted successfully\n\nNote: Job data is preserved for audit "
        "purposes.\nTo view deleted jobs, use: zelkora-cli job list --state deleted\n",
        job));
}

// --- job rerun ---------------------------------------------------------------------------------

std::unique_ptr<command::Command> newRerunCommand(const Env& env) {
    auto cfg = std::make_shared<rerunConfig>();
    // Rerun has no confirmation step and no dry-run flag; a successful parse leads straight to the
    // request.
    auto cmd = jobCommand("rerun JOB_ID_OR_NAME", "Restart a job with its current configuration");
    cmd->Long =
        "Restart a job by re-executing it with the same spec.\nThis creates a new version with "
        "rollout type 'restart' and triggers\na new evaluation to re-deploy executions.\n\nTo "
        "deploy a previous version's spec, use 'zelkora-cli job rollback' instead.";
    cmd->Example = R"(  # Rerun a job by name
  zelkora-cli job rerun my-job

  # Rerun a job by ID
  zelkora-cli job rerun job-abc123

  # Rerun a job in a namespace
  zelkora-cli job rerun my-job --namespace production)";
    cmd->Flags().StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runRerun(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runRerun(command::Command& cmd, const Env& env, const std::string& job,
             const rerunConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // Only the job and namespace are sent; the response is checked for failure and otherwise not
    // read.
    auto resp =
        (*client)->RerunJob(cmd.Context(), {.JobIDOrName = job, .Namespace = cfg.Namespace});
    if (!resp) return resp.error();
    return env.Out->write(printer::Line("Job '{}' rerun triggered successfully\n", job));
}

// --- job rollback ------------------------------------------------------------------------------

std::unique_ptr<command::Command> newRollbackCommand(const Env& env) {
    auto cfg = std::make_shared<rollbackConfig>();
    auto cmd = jobCommand("rollback JOB_ID_OR_NAME", "Rollback a job to a previous version");
    cmd->Long = R"(Rollback a job to a previous version.

A rollback creates a new version with the job definition of the target version and
triggers a new rollout. The version number keeps increasing (monotonic
versioning) while the content comes from the target version.

Without --to-version, the target is the last stable version (the rollback-to
version of the current rollout status).

Example: a job at version 3 rolled back to version 1 results in version 4
with the job definition of version 1.)";
    cmd->Example = R"(  # Rollback to the previous stable version
  zelkora-cli job rollback my-job

  # Rollback to a specific version
  zelkora-cli job rollback my-job --to-version 1

  # Rollback with a reason
  zelkora-cli job rollback my-job --reason "Version 3 drops messages"

  # Validate the rollback without applying it
  zelkora-cli job rollback my-job --dry-run

  # Rollback without confirmation
  zelkora-cli job rollback my-job --force)";
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    // The default of 0 means no target was given. It is sent unchanged, and the help text
    // describes it as the previous stable version.
    f.Uint64Var(&cfg->TargetVersion, "to-version", "", 0,
                "Target version to rollback to (default: previous stable version)");
    f.StringVar(&cfg->Reason, "reason", "", "", "Reason for rollback");
    f.BoolVar(&cfg->DryRun, "dry-run", "", false, "Validate without applying");
    f.BoolVar(&cfg->Force, "force", "f", false, "Force rollback without confirmation");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runRollback(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runRollback(command::Command& cmd, const Env& env, const std::string& job,
                const rollbackConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // A zero TargetVersion picks the shorter question. For example, TargetVersion 1 for "my-job"
    // asks "Are you sure you want to rollback job 'my-job' to version 1?".
    std::string question =
        cfg.TargetVersion == 0
            ? fmt::format("Are you sure you want to rollback job '{}'?", job)
            : fmt::format("Are you sure you want to rollback job '{}' to version {}?", job,
                          cfg.TargetVersion);
    // A dry run also skips the question, because it only validates and applies nothing.
    if (Err e = confirm(cmd, env, cfg.Force || cfg.DryRun, question)) return e;
    // --force only skips the question; it is not sent.
    auto resp = (*client)->RollbackJob(cmd.Context(), {.JobIDOrName = job,
                                                       .Namespace = cfg.Namespace,
                                                       .Version = cfg.TargetVersion,
                                                       .Reason = cfg.Reason,
                                                       .DryRun = cfg.DryRun});
    if (!resp) return resp.error();
    // The report is written through Output without checking each write; out.err() at the end gives
    // the result of the writes.
    Output out(env);
    if (cfg.DryRun) {
        out.printf("(dry-run) Would rollback job '{}':\n", job);
    } else {
        // After a real rollback the header names the job the response reports, falling back to the
        // typed name. A dry-run header always uses the typed name.
        out.printf("Job '{}' rolled back successfully\n", answeredJob(resp->JobID, job));
    }
    out.printf("  From version: {}\n", resp->RollbackToVersion);
    out.printf("  To version:   {}\n", resp->ToVersion);
    out.printf("  Target spec:  version {}\n", resp->TargetSpec);
    // The warnings section is printed only when the response carries warnings, one indented bullet
    // per entry.
    if (!resp->Warnings.empty()) {
        out.print("\nWarnings:\n");
        for (const std::string& w : resp->Warnings) out.printf("  - {}\n", w);
    }
    return out.err();
}

// --- job pause-rollout, resume-rollout ---------------------------------------------------------

std::unique_ptr<command::Command> newPauseRolloutCommand(const Env& env) {
    auto cfg = std::make_shared<pauseRolloutConfig>();
    auto cmd = jobCommand("pause-rollout JOB_ID_OR_NAME", "Pause an active rollout for a job");
    cmd->Long = R"(Pause an active rollout for a job.

While a rollout is paused:
  • No new executions are scheduled for the new version
  • Existing executions keep running and are not stopped
  • The rollout can be resumed later with 'resume-rollout'

Use this to investigate issues during a rolling deployment without triggering
a full rollback.)";
    cmd->Example = R"(  # Pause the rollout of a job
  zelkora-cli job pause-rollout my-job

  # Pause with a reason
  zelkora-cli job pause-rollout my-job --reason "Investigating error rate"

  # Validate without applying
  zelkora-cli job pause-rollout my-job --dry-run)";
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    f.StringVar(&cfg->Reason, "reason", "", "", "Reason for pausing the rollout");
    f.BoolVar(&cfg->DryRun, "dry-run", "", false, "Validate without applying");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runPauseRollout(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runPauseRollout(command::Command& cmd, const Env& env, const std::string& job,
                    const pauseRolloutConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // Pause sends no confirmation question. DryRun is passed to the orchestrator, and the response
    // decides success in both modes.
    auto resp = (*client)->PauseRollout(cmd.Context(), {.JobIDOrName = job,
                                                        .Namespace = cfg.Namespace,
                                                        .Reason = cfg.Reason,
                                                        .DryRun = cfg.DryRun});
    if (!resp) return resp.error();
    // Only resp->JobID is read from the response; the report wording comes from the action and
    // done words passed here.
    return rolloutReport(env, cfg.DryRun, "pause", "paused", job, resp->JobID);
}

std::unique_ptr<command::Command> newResumeRolloutCommand(const Env& env) {
    auto cfg = std::make_shared<resumeRolloutConfig>();
    auto cmd = jobCommand("resume-rollout JOB_ID_OR_NAME", "Resume a paused rollout for a job");
    cmd->Long = R"(Resume a paused rollout for a job.

When a rollout resumes:
  • It continues from where it was paused
  • New executions are scheduled according to the rollout strategy
  • Wave-based rollouts continue with the next wave

Check the rollout state first with 'zelkora-cli job describe'.)";
    cmd->Example = R"(  # Resume the rollout of a job
  zelkora-cli job resume-rollout my-job

  # Resume with a reason
  zelkora-cli job resume-rollout my-job --reason "Error rate back to normal"

  # Validate without applying
  zelkora-cli job resume-rollout my-job --dry-run)";
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    f.StringVar(&cfg->Reason, "reason", "", "", "Reason for resuming the rollout");
    f.BoolVar(&cfg->DryRun, "dry-run", "", false, "Validate without applying");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runResumeRollout(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runResumeRollout(command::Command& cmd, const Env& env, const std::string& job,
                     const resumeRolloutConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // This mirrors pause-rollout: no question, the same request fields, and the same report helper
    // with resume wording.
    auto resp = (*client)->ResumeRollout(cmd.Context(), {.JobIDOrName = job,
                                                         .Namespace = cfg.Namespace,
                                                         .Reason = cfg.Reason,
                                                         .DryRun = cfg.DryRun});
    if (!resp) return resp.error();
    return rolloutReport(env, cfg.DryRun, "resume", "resumed", job, resp->JobID);
}

}  // namespace zelkora::commands::job
