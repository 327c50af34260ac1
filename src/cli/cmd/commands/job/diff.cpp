/*
 * Implements `job diff`. It reads a job from the file argument, settles its namespace and checks
 * that it has a name. It then asks the orchestrator for a diff against the deployed job and prints
 * the returned text or a no-differences line.
 */
#include "cli/cmd/commands/job/internal.hpp"

namespace zelkora::commands::job {

std::unique_ptr<command::Command> newDiffCommand(const Env& env) {
    auto cfg = std::make_shared<diffConfig>();
    auto cmd = std::make_unique<command::Command>(
        "diff FILE", "Show differences between local and deployed job");
    cmd->Long =
        "Compare a local job specification with the deployed version and show the differences.";
    cmd->Example = R"(  # Compare a local file with the deployed job
  zelkora-cli job diff my-job.yaml

  # Compare against the job in another namespace
  zelkora-cli job diff my-job.yaml --namespace production

  # Compare a specification read from standard input
  cat my-job.yaml | zelkora-cli job diff -)";
    cmd->Args = command::ExactArgs(1);
    cmd->Flags().StringVar(&cfg->Namespace, "namespace", "", "",
                           "Override namespace in job specification");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDiff(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runDiff(command::Command& cmd, const Env& env, const std::string& file, const diffConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    auto job = readJob(cmd.Context(), env, file, ParseFailure::InMessage);
    if (!job) return job.error();

    types::JobSpec& spec = job->Spec;
    // The --namespace flag overrides the file, and with neither set, "default" is used. For
    // example, a file without a namespace, run without the flag, is compared in "default".
    if (!cfg.Namespace.empty()) spec.Namespace = cfg.Namespace;
    if (spec.Namespace.empty()) spec.Namespace = "default";
    // The name is checked locally, after the namespace default is applied, so an unnamed spec
    // fails with a hint before any request is sent.
    if (spec.Name.empty()) {
        return errors::BadRequest("job name is required")
            ->WithHint("Add a 'name' field to your job specification");
    }

    api::GetJobDiffRequest req;
    // Only the adjusted spec goes into the request, not the rest of the job that was read.
    req.Spec = spec;
    auto resp = (*client)->GetJobDiff(cmd.Context(), req);
    if (!resp) return resp.error();

    Output out(env);
    // The diff text is printed as returned, and an empty string is taken to mean no differences.
    if (!resp->Diff.empty()) {
        out.line("Differences between local and deployed job:");
        out.line(resp->Diff);
    } else {
        out.line("No differences found. The job specification matches the deployed version.");
    }
    return out.err();
}

}  // namespace zelkora::commands::job
