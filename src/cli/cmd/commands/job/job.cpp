/*
 * Builds the `job` command group: a command named "job" with the alias "jobs", the long help text
 * below and one factory per subcommand. Each factory is a lambda holding its own copy of the
 * environment and calls the matching constructor declared in internal.hpp. That constructor binds
 * an options record to its flags and hands it to the run function. Nothing runs here; the group
 * only wires the subcommands under their names and aliases in a fixed order.
 */
#include "cli/cmd/commands/job/job.hpp"

#include "cli/cmd/commands/job/internal.hpp"

namespace zelkora::commands::job {

namespace {

// The long help of the group, shown as the command's Long text; a raw string, so its bullets,
// indentation and blank lines print exactly as written.
constexpr const char* kLong = R"(Manage jobs in Zelkora.

WHAT IS A JOB?
  A job is a declarative specification of a data processing pipeline that runs on
  edge nodes. Jobs are defined in YAML and include:
  • name: Unique identifier for the job
  • type: Job type (currently only "pipeline")
  • config: Pipeline configuration (input, processors, output)
  • selector: Label-based node matching

JOB vs PIPELINE:
  • Job: A description of what to run and where to run it
  • Pipeline: The workload type, a chain of input, processors and output

JOB LIFECYCLE:
  1. Deploy: Submit the job specification; the control plane validates and stores it
  2. Evaluate: The scheduler finds nodes that match the selector
  3. Execute: The job runs on the selected nodes (long-running, restarted on failure)
  4. Monitor: Track executions and logs
  5. Update: Deploy a new version; executions are re-evaluated and updated

PIPELINE STRUCTURE:
  • input: Where data comes from
  • processors: Optional transformations applied to each message
  • output: Where data goes

NODE SELECTORS:
  Jobs choose their nodes by label:
    selector:
      match_labels:
        region: us-west
        env: production

COMMON WORKFLOWS:
  # Deploy a job from a file
  zelkora-cli job deploy my-job.yaml

  # List all jobs
  zelkora-cli job list

  # Describe a job
  zelkora-cli job describe my-job

  # List the executions of a job
  zelkora-cli job executions my-job

  # Update a job by deploying the file again
  zelkora-cli job deploy my-job.yaml

  # Stop a job
  zelkora-cli job stop my-job)";

}  // namespace

// Returns a new group on each call; the caller owns it through the unique_ptr.
std::unique_ptr<command::Command> NewJobCommand(const Env& env) {
    auto cmd = std::make_unique<command::Command>("job", "Manage jobs");
    cmd->Aliases = {"jobs"};
    cmd->Long = kLong;

    // The subcommands, in this order; the others are added at their place as they land:
    cmd->AddCommand("list", {"ls"}, [env] { return newListCommand(env); });
    // Each lambda captures env by value, so the factory keeps its own Env after this function
    // returns and the caller's reference goes out of scope.
    cmd->AddCommand("deploy", {}, [env] { return newDeployCommand(env); });
    cmd->AddCommand("validate", {}, [env] { return newValidateCommand(env); });
    cmd->AddCommand("describe", {}, [env] { return newDescribeCommand(env); });
    cmd->AddCommand("stop", {}, [env] { return newStopCommand(env); });
    cmd->AddCommand("delete", {}, [env] { return newDeleteCommand(env); });
    cmd->AddCommand("rerun", {}, [env] { return newRerunCommand(env); });
    cmd->AddCommand("rollback", {}, [env] { return newRollbackCommand(env); });
    cmd->AddCommand("pause-rollout", {}, [env] { return newPauseRolloutCommand(env); });
    cmd->AddCommand("resume-rollout", {}, [env] { return newResumeRolloutCommand(env); });
    cmd->AddCommand("diff", {}, [env] { return newDiffCommand(env); });
    // The two aliases give "job exec" and "job execs" as well as the full name.
    cmd->AddCommand("executions", {"exec", "execs"}, [env] { return newExecutionsCommand(env); });
    cmd->AddCommand("versions", {}, [env] { return newVersionsCommand(env); });
    cmd->AddCommand("versions-diff", {}, [env] { return newVersionsDiffCommand(env); });
    cmd->AddCommand("history", {}, [env] { return newHistoryCommand(env); });
    cmd->AddCommand("logs", {}, [env] { return newLogsCommand(env); });
    return cmd;
}

}  // namespace zelkora::commands::job
