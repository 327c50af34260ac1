/*
 * Implements `job describe`. It fetches either the current job or one stored version and prints it
 * as a raw JSON or YAML record or as titled key-value sections. A current job gets details, a
 * rollout section when one applies, labels, configuration, secret providers, secrets and a short
 * history table fetched with a second request. A stored version gets its specification only,
 * followed by a note that status is missing. Empty sections are left out, and all sections go
 * through the one printer passed in, so styling stays consistent.
 */
#include <algorithm>
#include <initializer_list>

#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "lib/codec/codec.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::job {

namespace {

// Every timestamp in the sections uses RFC 3339 to the second.
std::string timeText(const timefmt::Time& t) {
    return timefmt::FormatRFC3339Seconds(t);
}

// Compares the raw state string, so only exact spellings such as "failed" match.
bool isOneOf(const types::JobStateType& state, std::initializer_list<std::string_view> values) {
    return std::find(values.begin(), values.end(), state.value) != values.end();
}

// True when the format asks for the record itself rather than the titled sections.
bool wantsRecord(const printer::Options& options) {
    return options.Format == "json" || options.Format == "yaml";
}

// A section of one pair per entry, in the map's order; nothing for an empty map.
template <class T, class M, class F>
Err printMapSection(const Env& env, printer::Printer<T>& p, std::string_view title, const M& map,
                    F text) {
    // A null Err means success, so an empty map prints no heading and counts as done.
    if (map.empty()) return nullptr;
    common::heading(*env.Out, title, false);
    std::vector<printer::KVPair> pairs;
    // The text callback turns each value into its cell, while keys are shown as they are.
    for (const auto& [key, value] : map) pairs.push_back({key, text(value)});
    return p.PrintKeyValue(pairs);
}

// Labels and configuration, each only when it has an entry.
template <class T>
Err printLabelsAndConfig(const Env& env, printer::Printer<T>& p, const types::JobSpec& spec) {
    // Labels are optional. When they are absent, only that section is skipped and configuration is
    // still considered.
    if (spec.Labels) {
        auto same = [](const std::string& v) { return v; };
        if (Err e = printMapSection(env, p, "LABELS", *spec.Labels, same)) return e;
    }
    if (!spec.Config) return nullptr;
    // Each configuration value is rendered with codec::DefaultText into a single cell.
    return printMapSection(env, p, "CONFIGURATION", *spec.Config, codec::DefaultText);
}

// "key=value" when the value is not empty.
void addPart(std::vector<std::string>& parts, std::string_view key, const std::string& value) {
    // Empty values are dropped, so unset provider or secret fields leave no bare "key=" parts.
    if (!value.empty()) parts.push_back(fmt::format("{}={}", key, value));
}

std::string joinParts(const std::vector<std::string>& parts) {
    // Parts are separated by two spaces. For example, {"type=p", "region=r1"} gives "type=p
    // region=r1".
    return fmt::format("{}", fmt::join(parts, "  "));
}

}  // namespace

std::unique_ptr<command::Command> newDescribeCommand(const Env& env) {
    auto cfg = std::make_shared<describeConfig>();
    auto cmd = std::make_unique<command::Command>("describe JOB_NAME",
                                                  "Show detailed information about a job");
    cmd->Long =
        "Display detailed information about a specific job including its specification and "
        "current state.";
    cmd->Example = R"(  # Describe a job
  zelkora-cli job describe my-job

  # Describe a job in a namespace
  zelkora-cli job describe my-job --namespace production

  # Describe version 3 of a job (spec only, no status)
  zelkora-cli job describe my-job --version 3

  # Output as JSON
  zelkora-cli job describe my-job --format json

  # Output as YAML
  zelkora-cli job describe my-job --format yaml)";
    // ExactArgs(1) guarantees that args[0] exists in the Run lambda.
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteJobIDsOrNames;
    flags::AddSingleOutputFlags(*cmd, cfg->PrinterOptions);
    auto& f = cmd->Flags();
    f.StringVar(&cfg->Namespace, "namespace", "", "", "Job namespace");
    // Zero is the flag's default and means no version was asked for.
    f.Uint64Var(&cfg->Version, "version", "", 0, "Show specific version (spec only, no status)");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        return runDescribe(c, env, args[0], *cfg);
    };
    return cmd;
}

Err runDescribe(command::Command& cmd, const Env& env, const std::string& job,
                const describeConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();

    // A nonzero version switches to the stored-version request. On that path the current job's
    // status is never fetched.
    if (cfg.Version != 0) {
        api::GetJobVersionRequest req{
            .JobIDOrName = job, .Namespace = cfg.Namespace, .Version = cfg.Version};
        auto resp = (*client)->GetJobVersion(cmd.Context(), req);
        if (!resp) return resp.error();
        // An answer without its record is no version to show.
        if (!resp->Version) {
            // Example: asking for my-job with --version 3 and getting no record reports "my-job
            // v3" as not found.
            return errors::NotFound("job version", fmt::format("{} v{}", job, cfg.Version));
        }
        auto p = printer::NewFromOptions<types::JobVersion>(*env.Out, cfg.PrinterOptions);
        // Records are printed as received, before any display copy is made.
        if (wantsRecord(cfg.PrinterOptions)) return p.PrintOne(*resp->Version);
        return printJobVersionDetails(env, p, *resp->Version);
    }

    // An empty namespace is passed unchanged.
    auto resp = (*client)->GetJob(cmd.Context(), {.JobIDOrName = job, .Namespace = cfg.Namespace});
    if (!resp) return resp.error();
    // A reply without a job becomes a not-found error rather than empty sections.
    if (!resp->Job) return errors::NotFound("job", job);
    auto p = printer::NewFromOptions<types::Job>(*env.Out, cfg.PrinterOptions);
    if (wantsRecord(cfg.PrinterOptions)) return p.PrintOne(*resp->Job);
    return printJobDetails(cmd, env, p, *resp->Job);
}

Err printJobDetails(command::Command& cmd, const Env& env, printer::Printer<types::Job>& p,
                    const types::Job& answer) {
    const printer::Styler& styler = p.Styler();
    // The orchestrator's texts with their terminal controls escaped; the history is asked for
    // with the exact ID.
    const types::Job job = printer::ForDisplay(answer);
    const auto& state = job.Status.State;

    common::heading(*env.Out, "JOB DETAILS", true);
    std::vector<printer::KVPair> details = {
        {"Name", job.Spec.Name},
        {"ID", job.ID},
        {"Namespace", job.Spec.Namespace},
        {"Type", job.Spec.Type},
        {"State", printer::Styled{styler.Status(state.StateType.value)}},
        {"Version", std::to_string(job.Status.Version)},
        {"Created", timeText(job.Status.CreatedAt)},
        {"Updated", timeText(job.Status.UpdatedAt)},
    };
    // The status message appears only in the three failure-like states. In any other state it
    // stays hidden even when set.
    if (!state.Message.empty() &&
        isOneOf(state.StateType, {"failed", "degraded", "rollout_failed"})) {
        details.push_back({"Status Message", printer::Styled{styler.Error(state.Message)}});
    }
    if (Err e = p.PrintKeyValue(details)) return e;

    const auto& rollout = job.Status.Rollout;
    // A rollout counts as unfinished when it has a start time but no completion time. Either that
    // or one of the three rollout states shows the section.
    bool unfinished = !rollout.StartedAt.IsZero() && rollout.CompletedAt.IsZero();
    if (unfinished || isOneOf(state.StateType, {"deploying", "rollout_failed", "rollout_paused"})) {
        if (Err e = printRolloutSection(env, p, job)) return e;
    }

    if (Err e = printLabelsAndConfig(env, p, job.Spec)) return e;
    if (Err e = printSecretsSection(env, p, job.Spec)) return e;

    // A history failure does not fail the describe, because the sections above are already
    // printed. The warning helper's result is returned instead.
    if (Err e = printRecentJobHistory(cmd, env, answer)) {
        return common::warnRecentHistoryFailed(*env.Out, e);
    }
    return nullptr;
}

Err printJobVersionDetails(const Env& env, printer::Printer<types::JobVersion>& p,
                           const types::JobVersion& answer) {
    // Only the display copy is printed here; the caller has already handled JSON and YAML.
    const types::JobVersion version = printer::ForDisplay(answer);
    common::heading(*env.Out, "JOB VERSION DETAILS", true);
    if (Err e = p.PrintKeyValue({
            {"Job ID", version.ID},
            {"Version", std::to_string(version.Version)},
            {"Created", timeText(version.Status.CreatedAt)},
        })) {
        return e;
    }

    const types::JobSpec& spec = version.Spec;
    common::heading(*env.Out, "SPECIFICATION", false);
    std::vector<printer::KVPair> pairs = {
        {"Name", spec.Name},
        {"Namespace", spec.Namespace},
        {"Type", spec.Type},
    };
    // Description is optional and shown only when set.
    if (!spec.Description.empty()) pairs.push_back({"Description", spec.Description});
    if (Err e = p.PrintKeyValue(pairs)) return e;

    if (Err e = printLabelsAndConfig(env, p, spec)) return e;
    if (Err e = printSecretsSection(env, p, spec)) return e;
    // The note closes the output, because state, rollout and history are absent for stored
    // versions.
    return env.Out->write(
        "\n[Note: Status information is not available for historical versions]\n");
}

Err printRolloutSection(const Env& env, printer::Printer<types::Job>& p, const types::Job& job) {
    const printer::Styler& styler = p.Styler();
    const types::RolloutStatus& r = job.Status.Rollout;
    const types::JobStateType& state = job.Status.State.StateType;
    const auto& spec = job.Spec.Rollout;

    common::heading(*env.Out, "ROLLOUT", false);
    std::vector<printer::KVPair> pairs = {
        {"Status", printer::Styled{styler.Status(formatRolloutState(spec, r, state))}},
    };
    // The TotalNodes guard avoids a division by zero. For example, 1 of 3 nodes updated gives
    // 33.33, printed as "33% (1/3 nodes)".
    if (r.TotalNodes > 0) {
        double percent =
            static_cast<double>(r.UpdatedNodes) / static_cast<double>(r.TotalNodes) * 100;
        pairs.push_back({"Progress", fmt::format("{:.0f}% ({}/{} nodes)", percent, r.UpdatedNodes,
                                                 r.TotalNodes)});
    }
    // The wave is shown as current/total, such as "2/4", only when the rollout has waves.
    if (r.TotalWaves >= 1) {
        pairs.push_back({"Wave", fmt::format("{}/{}", r.CurrentWave, r.TotalWaves)});
    }
    if (r.FailedNodes > 0) pairs.push_back({"Failed Nodes", std::to_string(r.FailedNodes)});
    // The rollback target appears only while the job is paused or failed in rollout and a target
    // is set.
    if (r.RollbackToVersion != 0 && isOneOf(state, {"rollout_paused", "rollout_failed"})) {
        pairs.push_back({"Rollback Version", std::to_string(r.RollbackToVersion)});
    }
    // Both the rollout spec and its health check are optional, and if either is missing the row is
    // left out.
    if (spec && spec->HealthCheck) {
        pairs.push_back({"Health Check", formatHealthCheck(spec->HealthCheck)});
    }
    // Zero times mean not started or not completed, and those rows are not printed.
    if (!r.StartedAt.IsZero()) pairs.push_back({"Started", timeText(r.StartedAt)});
    if (!r.CompletedAt.IsZero()) pairs.push_back({"Completed", timeText(r.CompletedAt)});
    return p.PrintKeyValue(pairs);
}

std::string formatRolloutState(const codec::Box<types::RolloutSpec>& rolloutSpec,
                               const types::RolloutStatus& rolloutStatus,
                               const types::JobStateType& state) {
    // Without a rollout spec, or with an empty strategy, the immediate strategy constant is named.
    std::string strategy = rolloutSpec && !rolloutSpec->Strategy.empty()
                               ? rolloutSpec->Strategy
                               : std::string(types::RolloutStrategyImmediate);
    // Maps the state to a rollout word: running becomes completed, deploying becomes in progress,
    // rollout_failed becomes failed and rollout_paused becomes paused. Any other state is shown
    // unchanged.
    std::string word = state.value;
    if (word == "running") {
        word = "completed";
    } else if (word == "deploying") {
        word = "in progress";
    } else if (word == "rollout_failed") {
        word = "failed";
    } else if (word == "rollout_paused") {
        word = "paused";
    }
    // Example: strategy "rolling" with rollout type rollback and state deploying gives "rolling
    // rollback (in progress)". Without the rollback type it gives "rolling (in progress)".
    if (rolloutStatus.Type == "rollback") return fmt::format("{} rollback ({})", strategy, word);
    return fmt::format("{} ({})", strategy, word);
}

std::string formatHealthCheck(const std::optional<types::HealthCheckConfig>& healthCheck) {
    if (!healthCheck) return "";
    // An unset maximum error rate is treated as 0.1, so the line reads "10% max error rate". A
    // rate of 0.05 would read "5%".
    double rate = healthCheck->MaxErrorRate.value_or(0.1);
    return fmt::format("{} deadline, {:.0f}% max error rate", healthCheck->Deadline.String(),
                       rate * 100);
}

template <class T>
Err printSecretsSection(const Env& env, printer::Printer<T>& p, const types::JobSpec& spec) {
    // The maps yield their names in byte order.
    if (Err e = printMapSection(env, p, "SECRET PROVIDERS", spec.SecretProviders,
                                formatProviderSummary)) {
        return e;
    }
    return printMapSection(env, p, "SECRETS", spec.Secrets, formatSecretSummary);
}

// The template's body lives in this source file, so these two instantiations are what other
// translation units link against for jobs and job versions.
template Err printSecretsSection<types::Job>(const Env&, printer::Printer<types::Job>&,
                                             const types::JobSpec&);
template Err printSecretsSection<types::JobVersion>(const Env&,
                                                    printer::Printer<types::JobVersion>&,
                                                    const types::JobSpec&);

std::string formatProviderSummary(const types::SecretProviderSpec& provider) {
    // The provider type always comes first, even when it is empty. The other fields follow in a
    // fixed order, and only when they are set.
    std::vector<std::string> parts = {"type=" + provider.Provider};
    addPart(parts, "address", provider.Address);
    addPart(parts, "region", provider.Region);
    addPart(parts, "vault_url", provider.VaultURL);
    addPart(parts, "project", provider.Project);
    addPart(parts, "role_arn", provider.RoleARN);
    // Of the authentication settings only the method is shown.
    if (provider.Auth) addPart(parts, "auth", provider.Auth->Method);
    return joinParts(parts);
}

std::string formatSecretSummary(const types::SecretSpec& secret) {
    std::vector<std::string> parts = {"from=" + secret.From};
    addPart(parts, "path", secret.Path);
    addPart(parts, "secret_id", secret.SecretID);
    addPart(parts, "name", secret.Name);
    addPart(parts, "secret_name", secret.SecretName);
    addPart(parts, "mount", secret.Mount);
    addPart(parts, "secret_path", secret.SecretPath);
    addPart(parts, "secret", secret.Secret);
    addPart(parts, "field", secret.Field);
    addPart(parts, "version", secret.Version);
    addPart(parts, "encoding", secret.Encoding);
    // Refresh is optional and printed through its String form.
    if (secret.Refresh) parts.push_back("refresh=" + secret.Refresh->String());
    return joinParts(parts);
}

Err printRecentJobHistory(command::Command& cmd, const Env& env, const types::Job& job) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    api::GetJobHistoryRequest req;
    // The history is requested with the job's own ID and namespace, not with the name given on the
    // command line.
    req.JobIDOrName = job.ID;
    req.Namespace = job.Spec.Namespace;
    // Only the ten most recent events are requested, with no paging.
    req.Limit = 10;
    auto page = (*client)->GetJobHistory(cmd.Context(), req);
    if (!page) return page.error();
    // An empty history prints nothing, not even the heading.
    if (page->empty()) return nullptr;

    common::heading(*env.Out, "RECENT HISTORY", false);
    // Its own options: the describe's --no-style does not reach the table, and no paging line.
    printer::Options options;
    options.Format = "table";
    auto p = printer::NewFromOptions<types::HistoryEvent>(*env.Out, options);
    // Uses the compact history columns, not the verbose ones.
    p.WithColumns(jobHistoryColumns());
    return p.PrintItems(*page);
}

}  // namespace zelkora::commands::job
