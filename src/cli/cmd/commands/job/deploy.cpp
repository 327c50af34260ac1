/*
 * Implements `job deploy`. It reads one job specification from the file argument and sends it in a
 * PutJob request with the --id, --force and --dry-run settings. It then prints one line saying
 * what the orchestrator did or would do. The command does not choose between create and update; it
 * reports only the answer's Created flag and, when present, the version of the returned job. The
 * config object is shared between the flag bindings and the Run closure.
 */
#include "cli/cmd/commands/job/internal.hpp"

namespace zelkora::commands::job {

std::unique_ptr<command::Command> newDeployCommand(const Env& env) {
    auto cfg = std::make_shared<deployConfig>();
    auto cmd = std::make_unique<command::Command>("deploy FILE", "Deploy a job from a file");
    cmd->Long = R"(Deploy a new job or update an existing job from a YAML or JSON file.

WHAT HAPPENS WHEN YOU DEPLOY:
  1. The client sends the job specification to the control plane
  2. The control plane validates it (syntax, required fields)
  3. The job is stored and the command returns immediately

  Assignment to nodes happens asynchronously:
  • An evaluation is created for the job
  • The scheduler finds nodes that match the selector
  • Executions are created on the matching nodes

  The command returns after validation and storage, not after assignment.
  Use 'job describe' and 'execution list' to see the status.

JOB IDENTIFICATION:
  Jobs are identified by the name and namespace in the job file:
  • If a job with that name exists, it is updated
  • Otherwise a new job is created
  • Changing the name creates a new job

  Use --id to target a job by its ID instead:
  • Allows renaming a job
  • Requires the job to exist (fails with 404 otherwise)
  • Prevents accidental duplicates

JOB SPECIFICATION FORMAT:
  Required fields:
  • name: DNS-1123 label (lowercase letters, digits and '-', at most 63 characters)
  • type: Job type (currently only "pipeline")
  • config: For pipelines the input, pipeline (processors) and output sections
  • selector: Node selection (match_labels, match_expressions)

For complete job specification reference and examples, see the Pipeline Guide.)";
    cmd->Example = R"(  # Write a minimal pipeline specification
  cat > log-processor.yaml <<EOF
  name: log-processor
  type: pipeline
  config:
    input:
      file:
        paths: ["/var/log/app/*.log"]
    pipeline:
      processors: []
    output:
      stdout: {}
  selector:
    match_labels:
      env: production
  EOF

  # Deploy it
  zelkora-cli job deploy log-processor.yaml

  # Check the job
  zelkora-cli job describe log-processor

  # List its executions
  zelkora-cli execution list --job log-processor

  # Validate the file without deploying
  zelkora-cli job validate log-processor.yaml

  # Show what would be deployed
  zelkora-cli job deploy log-processor.yaml --dry-run

  # Deploy from standard input
  cat log-processor.yaml | zelkora-cli job deploy -

  # Update a job by ID (allows renaming)
  zelkora-cli job deploy renamed-job.yaml --id j-1a2b3c4d

  # Force an update by ID
  zelkora-cli job deploy log-processor.yaml --id j-1a2b3c4d --force)";
    // Exactly one positional argument is enforced here, which is why the Run lambda can index
    // args[0] without a check.
    cmd->Args = command::ExactArgs(1);
    // An empty ID is sent unchanged. The help text describes name-based matching for that case.
    cmd->Flags().StringVar(&cfg->ID, "id", "", "",
                           "Job ID for ID-based updates (enables job renaming)");
    cmd->Flags().BoolVar(&cfg->DryRun, "dry-run", "", false,
                         "Show what would be deployed without actually deploying");
    cmd->Flags().BoolVar(&cfg->Force, "force", "", false, "Force apply even if unchanged");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDeploy(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runDeploy(command::Command& cmd, const Env& env, const std::string& file,
              const deployConfig& cfg) {
    // The client is built before the file is read, so a client failure is reported even when the
    // file is also bad.
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // Any read or parse error ends the command before a request is sent. ParseFailure::InMessage
    // is passed on to the reader.
    auto spec = readJobSpec(cmd.Context(), env, file, ParseFailure::InMessage);
    if (!spec) return spec.error();

    api::PutJobRequest req;
    req.ID = cfg.ID;
    // The parsed spec is sent whole. Unlike diff, this command fills in no namespace default.
    req.Spec = *spec;
    req.Force = cfg.Force;
    // A dry run uses the same request with the flag set. Only the wording of the printed reply
    // changes, to "Would ...".
    req.DryRun = cfg.DryRun;
    auto resp = (*client)->PutJob(cmd.Context(), req);
    if (!resp) return resp.error();

    // The names as the file gives them; the version from the job the orchestrator returned.
    // An answer without a job record gets the update line without a version.
    const std::string& name = spec->Name;
    const std::string& ns = spec->Namespace;
    Output out(env);
    // Created is checked before the attached job, and an update without a job record prints no
    // version. For example, an update that returns job version 5 prints "... (version: 5)".
    if (cfg.DryRun) {
        out.line("=== DRY RUN - No changes will be made ===");
        if (resp->Created) {
            out.printf("✓ Would create job '{}' in namespace '{}'\n", name, ns);
        } else if (resp->Job) {
            out.printf("✓ Would update job '{}' in namespace '{}' (new version: {})\n", name, ns,
                       resp->Job->Status.Version);
        } else {
            out.printf("✓ Would update job '{}' in namespace '{}'\n", name, ns);
        }
        // This reminder follows the outcome line in every dry-run case.
        out.line("\nRun without --dry-run to apply changes");
    } else if (resp->Created) {
        out.printf("Job '{}' created successfully in namespace '{}'\n", name, ns);
    } else if (resp->Job) {
        out.printf("Job '{}' updated successfully in namespace '{}' (version: {})\n", name, ns,
                   resp->Job->Status.Version);
    } else {
        out.printf("Job '{}' updated successfully in namespace '{}'\n", name, ns);
    }
    // The individual writes are not checked. The Output helper's err() after the last line gives
    // the command's result.
    return out.err();
}

}  // namespace zelkora::commands::job
