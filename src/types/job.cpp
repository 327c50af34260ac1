/*
 * Implements the rules that check, default, sanitize and compare jobs and their parts: rollout
 * spec and status, time-outs, pipelines, the spec, the status and the job. ValidateSubmission
 * checks only what a client sends. Validate adds the rules for a stored job, such as name,
 * namespace and time-out limits, and runs the submission checks as well. Each check collects every
 * failure and joins them into one Err instead of stopping at the first. Normalize fills absent
 * parts with defaults. CompareWith encodes two specs into nodes and walks them into one line per
 * changed value, and time-outs given in whole seconds become nanoseconds through saturating
 * arithmetic.
 */
#include "types/job.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "lib/text/duration.hpp"
#include "lib/text/quote.hpp"
#include "lib/validate/validate.hpp"

namespace zelkora::types {

namespace {

// Bounds that the saturating helpers clamp to instead of wrapping.
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// An overflowing sum clamps to a bound. Overflow needs both operands to share a sign, so the sign
// of a picks the bound: max + 1 gives max, and min + (-1) gives min.
int64_t addSat(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? kMinInt : kMaxInt;
    return r;
}

// An overflowing product clamps to min when the signs differ and to max otherwise, so 2^62 * 4
// gives max and 2^62 * -4 gives min.
int64_t mulSat(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMinInt : kMaxInt;
    return r;
}

// Whole seconds become nanoseconds. Counts beyond about 9.2e9 seconds saturate instead of
// wrapping.
std::chrono::nanoseconds secondsSpan(int64_t seconds) {
    return std::chrono::nanoseconds(mulSat(seconds, 1'000'000'000));
}

std::string spanText(std::chrono::nanoseconds d) {
    return text::FormatDuration(d.count());
}

bool isReservedMetaKey(const std::string& key) {
    return key.size() >= ReservedMetaPrefix.size() && key.starts_with(ReservedMetaPrefix);
}

// 1 to 63 bytes of lower-case letters, digits and '-', with no '-' first or last.
bool isDNSLabel(const std::string& s) {
    // Lengths of 0 and of 64 or more fail before the scan. Any upper-case letter fails inside it,
    // so "My-job" is rejected.
    if (s.empty() || s.size() > 63) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    // "-a" and "a-" fail here, while "a--b" passes because inner dashes are allowed.
    return s.front() != '-' && s.back() != '-';
}

bool isRollingOrCanary(const std::string& strategy) {
    return strategy == RolloutStrategyRolling || strategy == RolloutStrategyCanary;
}

const std::vector<std::string>& jobTypes() {
    static const std::vector<std::string> types{
        std::string(JobTypeQuery),
        std::string(JobTypeConfig),
        std::string(JobTypeUpdate),
        std::string(JobTypePipeline),
    };
    return types;
}

// Checks a health check as a client gave it, collecting every failure. The deadline must be
// positive, so an unset deadline fails here even though GetResolvedHealthCheck could derive one.
// An interval of zero means unset and is not compared with the deadline.
Err healthCheckSubmission(const HealthCheckConfig& hc) {
    std::vector<Err> errs;
    if (hc.Deadline.ns <= 0) {
        errs.push_back(errors::Validation("health check deadline must be positive"));
    }
    // Written so that NaN fails too.
    if (hc.MaxErrorRate && !(*hc.MaxErrorRate >= 0.0 && *hc.MaxErrorRate <= 1.0)) {
        errs.push_back(errors::Validation("max_error_rate must be between 0.0 and 1.0"));
    }
    if (hc.FailureThreshold < 0) {
        errs.push_back(errors::Validation("failure_threshold cannot be negative"));
    }
    if (hc.SuccessThreshold < 0) {
        errs.push_back(errors::Validation("success_threshold cannot be negative"));
    }
    if (hc.Interval.ns != 0 && hc.Interval > hc.Deadline) {
        errs.push_back(errors::Validation("interval cannot be greater than deadline"));
    }
    return errors::Join(std::move(errs));
}

// --- Structural difference -----------------------------------------------------------------

std::string nodeText(const codec::Node& n) {
    // Falls back to codec::DefaultText when a node cannot be written as JSON.
    auto text = codec::WriteJSON(n);
    return text ? *text : codec::DefaultText(n);
}

std::string joinPath(const std::string& path, const std::string& key) {
    // The root path is empty, so top-level keys appear without a leading dot.
    return path.empty() ? key : path + "." + key;
}

// Inline credentials of the secret stores are never shown in a difference.
bool isCredentialPath(const std::string& path) {
    // Only paths under secret_providers qualify, and only by their last segment:
    // "secret_providers.main.token" is hidden. rfind always finds at least the prefix's dot, so
    // the substring start is in range.
    if (!path.starts_with("secret_providers.")) return false;
    std::string_view last = std::string_view(path).substr(path.rfind('.') + 1);
    return last == "secret_id" || last == "jwt" || last == "token" || last == "secret_access_key" ||
           last == "client_key";
}

// Collects one line per differing value. Objects are matched by key over the union of both sides,
// and arrays by index up to the longer length. A side that lacks a key or index arrives as null
// and shows as "(absent)". Any other pair, including an object against an array, is compared whole
// and reported as one line.
void diffNodes(const std::string& path, const codec::Node* a, const codec::Node* b,
               std::vector<std::string>& out) {
    using Kind = codec::Node::Kind;
    if (a != nullptr && b != nullptr && a->kind == Kind::Object && b->kind == Kind::Object) {
        // std::map keeps keys sorted, so the lines come out in key order, not in document order.
        std::map<std::string, std::pair<const codec::Node*, const codec::Node*>> keys;
        for (const auto& [k, v] : a->members) keys[k].first = &v;
        for (const auto& [k, v] : b->members) keys[k].second = &v;
        for (const auto& [k, pair] : keys)
            diffNodes(joinPath(path, k), pair.first, pair.second, out);
        return;
    }
    if (a != nullptr && b != nullptr && a->kind == Kind::Array && b->kind == Kind::Array) {
        size_t n = std::max(a->items.size(), b->items.size());
        for (size_t i = 0; i < n; ++i) {
            const codec::Node* x = i < a->items.size() ? &a->items[i] : nullptr;
            const codec::Node* y = i < b->items.size() ? &b->items[i] : nullptr;
            // Array elements get paths such as "x[2]".
            diffNodes(fmt::format("{}[{}]", path, i), x, y, out);
        }
        return;
    }
    if (a != nullptr && b != nullptr && *a == *b) return;
    // The check comes before any text is built, so a credential's value never reaches the output,
    // even when it was added or removed.
    if (isCredentialPath(path)) {
        out.push_back(fmt::format("{}: (changed, value hidden)", path));
        return;
    }
    std::string before = a == nullptr ? "(absent)" : nodeText(*a);
    std::string after = b == nullptr ? "(absent)" : nodeText(*b);
    // A difference at the root itself is labelled ".".
    out.push_back(fmt::format("{}: {} -> {}", path.empty() ? "." : path, before, after));
}

// Strips reserved meta keys from a copy, so they never show up in a comparison.
JobSpec withoutReservedMeta(const JobSpec& spec) {
    JobSpec s = spec;
    if (s.Meta) std::erase_if(*s.Meta, [](const auto& kv) { return isReservedMetaKey(kv.first); });
    return s;
}

}  // namespace

// --- JobStateType -----------------------------------------------------------------------------

bool JobStateType::IsTerminal() const {
    return *this == job_state::Completed || *this == job_state::Failed ||
           *this == job_state::Stopped || *this == job_state::Deleted;
}

// These are the terminal states other than Deleted. A Deleted job qualifies only for hard
// deletion.
bool JobStateType::IsSoftDeleteEligible() const {
    return *this == job_state::Completed || *this == job_state::Failed ||
           *this == job_state::Stopped;
}

bool JobStateType::IsHardDeleteEligible() const {
    return *this == job_state::Deleted;
}

// Pending and Queued count as rollout states, as do both halted states. While the job is in any of
// them, GetStableVersion returns the rollback version.
bool JobStateType::IsInRollout() const {
    return *this == job_state::Pending || *this == job_state::Queued ||
           *this == job_state::Deploying || *this == job_state::RolloutPaused ||
           *this == job_state::RolloutFailed;
}

bool JobStateType::IsRolloutHalted() const {
    return *this == job_state::RolloutPaused || *this == job_state::RolloutFailed;
}

// --- Rollouts ---------------------------------------------------------------------------------

Err ValidateRolloutStrategy(std::string_view strategy) {
    if (strategy == RolloutStrategyImmediate || strategy == RolloutStrategyRolling ||
        strategy == RolloutStrategyCanary) {
        return nullptr;
    }
    return errors::Validationf("invalid rollout strategy: {}", strategy)
        ->WithHintf("valid strategies are: {}, {}, {}", RolloutStrategyImmediate,
                    RolloutStrategyRolling, RolloutStrategyCanary);
}

Err RolloutSpec::ValidateSubmission() const {
    std::vector<Err> errs;
    errs.push_back(validate::NotBlank(Strategy, "rollout strategy is required"));
    // An empty strategy fails both this check and NotBlank, so it yields two errors.
    errs.push_back(ValidateRolloutStrategy(Strategy));
    if (MaxParallel < 0) {
        errs.push_back(errors::Validation("max parallel cannot be less than zero"));
    }
    if (MaxParallel > 100) {
        errs.push_back(errors::Validation("max parallel cannot be greater than 100"));
    }
    // Any strategy other than immediate needs a health check, including an unrecognised one.
    if (Strategy != RolloutStrategyImmediate && !HealthCheck) {
        errs.push_back(errors::Validation(
            "health check configuration is required for rolling and canary rollouts"));
    }
    if (HealthCheck) errs.push_back(healthCheckSubmission(*HealthCheck));
    // A canary rollout needs a size: count 0 with percent 0 fails, while count 1 or percent 5
    // passes.
    if (Strategy == RolloutStrategyCanary && CanaryCount < 1 && CanaryPercent <= 0) {
        errs.push_back(errors::Validation(
            "canary rollouts require either canary_count or canary_percent to be positive"));
    }
    // Zero means unset. Any other value must lie between 1 and 100, so 150 fails.
    if (CanaryPercent != 0 && (CanaryPercent < 1 || CanaryPercent > 100)) {
        errs.push_back(errors::Validation("canary_percent must be between 1 and 100"));
    }
    return errors::Join(std::move(errs));
}

void RolloutSpec::Normalize() {
    // Rolling and canary rollouts with MaxParallel 0 get 10, while immediate keeps 0. A failure
    // limit is defaulted to 10 percent only when neither an absolute count nor a percentage is
    // set.
    if (MaxParallel == 0 && isRollingOrCanary(Strategy)) MaxParallel = 10;
    if (isRollingOrCanary(Strategy) && !MaxFailedNodes && !MaxFailedNodesPercent) {
        MaxFailedNodesPercent = 10.0;
    }
}

// Starts from defaults of 3 failures, 2 successes, a 0.1 error rate and a 10 s interval, then
// overrides each with a positive user value. A deadline still zero afterwards is derived as
// interval × failure threshold × 2, so the defaults give 10 s × 3 × 2 = 60 s.
HealthCheckConfig RolloutSpec::GetResolvedHealthCheck() const {
    HealthCheckConfig hc;
    hc.FailureThreshold = 3;
    hc.SuccessThreshold = 2;
    hc.MaxErrorRate = 0.1;
    hc.Interval = std::chrono::seconds(10);
    if (HealthCheck) {
        if (HealthCheck->MaxErrorRate) hc.MaxErrorRate = HealthCheck->MaxErrorRate;
        // Zero or negative user values count as unset and keep the default.
        if (HealthCheck->Interval.ns > 0) hc.Interval = HealthCheck->Interval;
        if (HealthCheck->FailureThreshold > 0) hc.FailureThreshold = HealthCheck->FailureThreshold;
        if (HealthCheck->SuccessThreshold > 0) hc.SuccessThreshold = HealthCheck->SuccessThreshold;
        if (HealthCheck->Deadline.ns > 0) hc.Deadline = HealthCheck->Deadline;
    }
    if (hc.Deadline.ns == 0) {
        hc.Deadline = Duration(mulSat(mulSat(hc.Interval.ns, hc.FailureThreshold), 2));
    }
    return hc;
}

// Doubles the raw deadline of the given health check, not the resolved one. A spec without a
// health check, or with a zero deadline, therefore yields 0.
std::chrono::nanoseconds RolloutSpec::GetWaveTimeout() const {
    if (!HealthCheck) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(mulSat(HealthCheck->Deadline.ns, 2));
}

double RolloutStatus::Progress() const {
    // An empty rollout reports 0 instead of dividing by zero. With 3 of 12 nodes updated the
    // result is 25.
    if (TotalNodes == 0) return 0;
    return static_cast<double>(UpdatedNodes) / static_cast<double>(TotalNodes) * 100;
}

// Applies a partial update: zero, empty and false fields of update keep the current value. Through
// Merge, a counter therefore cannot be reset to zero, and CanaryPromoted can only turn on.
void RolloutStatus::Merge(const RolloutStatus& update) {
    if (!update.Type.empty()) Type = update.Type;
    if (update.RollbackToVersion != 0) RollbackToVersion = update.RollbackToVersion;
    if (update.CurrentWave != 0) CurrentWave = update.CurrentWave;
    if (update.TotalWaves != 0) TotalWaves = update.TotalWaves;
    if (update.TotalNodes != 0) TotalNodes = update.TotalNodes;
    if (update.UpdatedNodes != 0) UpdatedNodes = update.UpdatedNodes;
    if (update.FailedNodes != 0) FailedNodes = update.FailedNodes;
    if (!update.CanaryNodes.empty()) CanaryNodes = update.CanaryNodes;
    if (update.CanaryPromoted) CanaryPromoted = true;
    if (!update.StartedAt.IsZero()) StartedAt = update.StartedAt;
    if (!update.CompletedAt.IsZero()) CompletedAt = update.CompletedAt;
}

// --- Time-outs --------------------------------------------------------------------------------

Err TimeoutConfig::ValidateSubmission() const {
    std::vector<Err> errs;
    if (ExecutionTimeout < 0) {
        errs.push_back(errors::Plainf("invalid execution timeout value: {}",
                                      spanText(secondsSpan(ExecutionTimeout))));
    }
    if (QueueTimeout < 0) {
        errs.push_back(
            errors::Plainf("invalid queue timeout value: {}", spanText(secondsSpan(QueueTimeout))));
    }
    if (TotalTimeout < 0) {
        errs.push_back(
            errors::Plainf("invalid total timeout value: {}", spanText(secondsSpan(TotalTimeout))));
    }
    return errors::Join(std::move(errs));
}

// Adds a cross-field rule to the submission checks: a positive total must cover execution plus
// queue. Total 60 with execution 50 and queue 20 fails, since 70 > 60. A total of zero disables
// the rule, and addSat keeps huge values from wrapping. The message shows the effective execution
// timeout, which is the total when ExecutionTimeout is 0.
Err TimeoutConfig::Validate() const {
    Err limits;
    if (TotalTimeout > 0 && TotalTimeout < addSat(ExecutionTimeout, QueueTimeout)) {
        limits = errors::Plainf(
            "execution timeout {} and queue timeout {} should be less than total timeout {}",
            spanText(GetExecutionTimeout()), spanText(GetQueueTimeout()),
            spanText(GetTotalTimeout()));
    }
    return errors::Join({ValidateSubmission(), limits});
}

std::chrono::nanoseconds TimeoutConfig::GetExecutionTimeout() const {
    // A zero or negative execution timeout falls back to the total timeout.
    return secondsSpan(ExecutionTimeout > 0 ? ExecutionTimeout : TotalTimeout);
}

std::chrono::nanoseconds TimeoutConfig::GetQueueTimeout() const {
    return secondsSpan(QueueTimeout);
}

std::chrono::nanoseconds TimeoutConfig::GetTotalTimeout() const {
    return secondsSpan(TotalTimeout);
}

// --- Pipeline ---------------------------------------------------------------------------------

Err Pipeline::Validate() const {
    std::vector<Err> errs;
    errs.push_back(validate::NotBlank(Name, "pipeline name is required"));
    errs.push_back(validate::NotNil(Config, "pipeline config is required"));
    // A missing config adds this error as well as the NotNil error and both component errors.
    if (!Config || Config->empty()) {
        errs.push_back(errors::Validation("pipeline config must not be empty"));
    }
    if (!Config || !Config->contains("input")) {
        errs.push_back(errors::Validation("pipeline 'input' component is required"));
    }
    if (!Config || !Config->contains("output")) {
        errs.push_back(errors::Validation("pipeline 'output' component is required"));
    }
    return validate::JoinWithMessage("invalid pipeline", std::move(errs));
}

// --- JobSpec ----------------------------------------------------------------------------------

Err JobSpec::ValidateSubmission() const {
    std::vector<Err> errs;

    // An empty type also fails StringIsOneOf, so it yields two errors.
    errs.push_back(validate::NotBlank(Type, "job type cannot be empty"));
    errs.push_back(validate::StringIsOneOf(Type, jobTypes(), "invalid job type: {}", Type));

    // An empty policy is allowed and resolves to on-failure in GetRestartPolicy. "always" is
    // allowed only for pipelines.
    if (!RestartPolicy.empty()) {
        if (RestartPolicy != RestartPolicyOnFailure && RestartPolicy != RestartPolicyAlways &&
            RestartPolicy != RestartPolicyNever) {
            errs.push_back(errors::Validationf(
                "invalid restart_policy {}: must be one of [{} {} {}]", text::Quote(RestartPolicy),
                RestartPolicyOnFailure, RestartPolicyAlways, RestartPolicyNever));
        } else if (RestartPolicy == RestartPolicyAlways && Type != JobTypePipeline) {
            errs.push_back(errors::Validationf(
                "job type {} cannot use restart_policy {}: only pipelines can run indefinitely",
                text::Quote(Type), text::Quote(RestartPolicyAlways)));
        }
    }

    errs.push_back(ValidateLabels(Labels));

    if (!Config) {
        errs.push_back(validate::NotNil(Config, "job config cannot be nil"));
    } else if (Type == JobTypeQuery || Type == JobTypeConfig || Type == JobTypeUpdate) {
        if (Config->empty()) errs.push_back(errors::Validation("job config must not be empty"));
    } else if (Type == JobTypePipeline) {
        // A pipeline is checked as one built from the spec's name, description and config.
        errs.push_back(Pipeline{Name, Description, *Config}.Validate());
    }

    errs.push_back(validateSecrets(SecretProviders, Secrets));
    if (Selector) errs.push_back(Selector->ValidateSubmission());
    if (Rollout) errs.push_back(Rollout->ValidateSubmission());
    if (Timeouts) errs.push_back(Timeouts->ValidateSubmission());
    return errors::Join(std::move(errs));
}

// Checks a stored spec fully. Time-outs are required here, though optional at submission, so a
// spec must be normalized or carry time-outs to pass.
Err JobSpec::Validate() const {
    std::vector<Err> errs;
    errs.push_back(validate::NotBlank(Name, "missing job name"));
    errs.push_back(validate::NoNullChars(Name, "job Name contains a null character"));
    // A name over 128 bytes also breaks the 63-byte label rule below, so it gets both errors.
    if (Name.size() > 128) {
        errs.push_back(errors::Validationf("job name exceeds maximum length of {}", 128));
    }
    if (!isDNSLabel(Name)) {
        errs.push_back(errors::Validation(
            "job name must consist of lowercase alphanumeric characters or '-', and must start "
            "and end with an alphanumeric character"));
    }
    errs.push_back(validate::NotBlank(Namespace, "job must be in a namespace"));
    if (Namespace.size() > 64) {
        errs.push_back(errors::Validationf("job namespace exceeds maximum length of {}", 64));
    }
    errs.push_back(ValidateNodeSelector(Selector));
    if (Rollout) errs.push_back(Rollout->ValidateSubmission());
    errs.push_back(Timeouts ? Timeouts->Validate() : errors::Plain("missing timeout config"));
    errs.push_back(ValidateSubmission());
    return errors::Join(std::move(errs));
}

// Fills every optional part so that later reads find it present. An absent rollout becomes
// immediate, while a present one keeps its strategy. Selector and Rollout are created before their
// Normalize calls dereference them.
void JobSpec::Normalize() {
    if (Namespace.empty()) Namespace = "default";
    if (!Meta) Meta.emplace();
    if (!Labels) Labels.emplace();
    if (!Config) Config.emplace();
    for (auto& [name, provider] : SecretProviders) provider.Normalize();
    for (auto& [name, secret] : Secrets) secret.Normalize();
    if (!Selector) Selector.emplace();
    if (!Rollout) {
        Rollout.emplace();
        Rollout->Strategy = RolloutStrategyImmediate;
    }
    if (!Timeouts) Timeouts.emplace();
    Selector->Normalize();
    Rollout->Normalize();
}

std::vector<std::string> JobSpec::SanitizeSubmission() {
    std::vector<std::string> warnings;
    if (!Meta) return warnings;
    // erase returns the next iterator, so the loop advances by hand only when nothing was removed.
    for (auto it = Meta->begin(); it != Meta->end();) {
        if (isReservedMetaKey(it->first)) {
            warnings.push_back(fmt::format("job meta key {} is reserved and will be ignored",
                                           text::Quote(it->first)));
            it = Meta->erase(it);
        } else {
            ++it;
        }
    }
    return warnings;
}

std::string JobSpec::GetRestartPolicy() const {
    return RestartPolicy.empty() ? std::string(RestartPolicyOnFailure) : RestartPolicy;
}

JobSpec JobSpec::Copy() const {
    JobSpec c = *this;
    c.Config = DeepCopyMap(Config);
    return c;
}

// Both specs pass through the same encoding, so paths follow the encoded key names. Each changed
// value becomes a "path: before -> after" line ending in a newline, and identical specs give an
// empty string.
std::string JobSpec::CompareWith(const JobSpec& other) const {
    codec::Node a = codec::Encode(withoutReservedMeta(*this), codec::Format::JSON);
    codec::Node b = codec::Encode(withoutReservedMeta(other), codec::Format::JSON);
    std::vector<std::string> lines;
    diffNodes("", &a, &b, lines);
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

ConfigMap DeepCopyMap(const codec::Box<ConfigMap>& m) {
    // Nodes own their children, so a copy is deep.
    return m ? *m : ConfigMap{};
}

// --- JobStatus --------------------------------------------------------------------------------

bool JobStatus::IsZero() const {
    return State.StateType.empty() && Version == 0 && Revision == 0 && CreatedAt.IsZero() &&
           UpdatedAt.IsZero();
}

void JobStatus::IncrementRevision(const timefmt::Time& now) {
    // Revision counts every change, and IncrementVersion bumps it too, so a new version is also a
    // new revision.
    ++Revision;
    UpdatedAt = now;
}

void JobStatus::IncrementVersion(const timefmt::Time& now) {
    ++Version;
    ++Revision;
    UpdatedAt = now;
}

uint64_t JobStatus::GetStableVersion() const {
    // During a rollout the stable version is the one to roll back to; otherwise it is the current
    // version.
    return State.StateType.IsInRollout() ? Rollout.RollbackToVersion : Version;
}

void JobStatus::Merge(const JobStatus& update) {
    // The whole state is replaced only when the update names a state type. The rollout is merged
    // field by field.
    if (!update.State.StateType.empty()) State = update.State;
    Rollout.Merge(update.Rollout);
}

// --- Job --------------------------------------------------------------------------------------

Err Job::Validate() const {
    return errors::Join({
        validate::NotBlank(ID, "missing job ID"),
        validate::NoSpaces(ID, "job ID contains a space"),
        validate::NoNullChars(ID, "job ID contains a null character"),
        Spec.Validate(),
    });
}

Err ValidateJob(const std::optional<Job>& job) {
    // Returns early, so the dereference below happens only when a job is present.
    if (Err e = validate::NotNil(job, "job cannot be nil")) return e;
    return job->Validate();
}

void Job::Normalize() {
    Spec.Normalize();
    // Spec.Normalize runs first and leaves Name untouched, so an empty name takes the job ID.
    if (Spec.Name.empty()) Spec.Name = ID;
}

std::vector<std::string> Job::SanitizeSubmission() {
    std::vector<std::string> warnings;
    // A client cannot set status: any non-zero status is reset with a warning, which comes before
    // the spec's reserved meta warnings.
    if (!Status.IsZero()) {
        Status = JobStatus{};
        warnings.emplace_back("job status is ignored when submitting a job");
    }
    for (auto& w : Spec.SanitizeSubmission()) warnings.push_back(std::move(w));
    return warnings;
}

Job Job::Copy() const {
    return Job{ID, Spec.Copy(), Status.Copy()};
}

bool Job::IsExpired(const timefmt::Time& now) const {
    // Terminal jobs, and jobs without a positive total timeout, never expire. Otherwise the job is
    // expired once creation time plus the total is before now: created at 10:00 with a total of
    // 600, it expires after 10:10.
    if (IsTerminal() || !Spec.Timeouts || Spec.Timeouts->TotalTimeout <= 0) return false;
    return Status.CreatedAt.Add(Spec.Timeouts->GetTotalTimeout().count()).Before(now);
}

void Job::IncrementVersion() {
    // Uses the wall clock, whereas JobStatus::IncrementVersion takes the time from its caller.
    Status.IncrementVersion(timefmt::Time::Now());
}

JobVersion Job::ToJobVersion() const {
    JobStatus status = Status.Copy();
    // The snapshot's creation time is the job's last update time.
    status.CreatedAt = Status.UpdatedAt;
    return JobVersion{ID, Spec.Copy(), std::move(status), Status.Version};
}

}  // namespace zelkora::types
