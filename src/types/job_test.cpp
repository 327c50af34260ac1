/*
 * Tests the job types declared in the header: the submission check's joined error text, the full
 * check, time-out spans, health-check defaults, normalising and sanitising, copying and
 * comparison, the state predicates, status bookkeeping, and JSON and YAML coding. Builders such as
 * queryJob, pipelineJob, with and rolling give a valid base spec that each case changes in one
 * place, so a case's expected text shows the failures of the steps it breaks. Expected errors are
 * compared as the whole joined text, one line per failure, so their order counts. Encoding tests
 * compare whole documents byte for byte, and the YAML ones also pass the output through an outside
 * Python reader by way of a temporary file.
 */
#include "types/job.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace zelkora::types {
namespace {

using namespace std::chrono_literals;
using codec::Node;

// The smallest spec that passes ValidateSubmission is a known type plus a non-empty configuration.
// Namespace, selector and time-outs stay absent, which the submission check accepts and Validate
// rejects (see FullCheck).
JobSpec queryJob() {
    JobSpec s;
    s.Name = "q";
    s.Type = "query";
    s.Config = ConfigMap{{"query", Node::String("select 1")}};
    return s;
}

// A pipeline configuration needs both an input and an output component. Empty objects are enough
// for the check, as the "valid pipeline job" case shows.
JobSpec pipelineJob() {
    JobSpec s;
    s.Name = "p";
    s.Type = "pipeline";
    s.Config = ConfigMap{{"input", Node::Object()}, {"output", Node::Object()}};
    return s;
}

// Takes the spec by value, so each case changes its own copy of the base builder's result.
JobSpec with(JobSpec s, const std::function<void(JobSpec&)>& change) {
    change(s);
    return s;
}

// Keys are zero-padded to three digits (k000 to k063 for 64), so every key is distinct and each
// value is "v". The label-count cases and the selector case rely on exactly n entries.
StringMap manyLabels(int n) {
    StringMap m;
    for (int i = 0; i < n; ++i) m[fmt::format("k{:03}", i)] = "v";
    return m;
}

// A rolling rollout that passes step 8: MaxParallel 5 lies within 0..100, and the 60s deadline is
// positive. Canary cases change only Strategy and keep this health check.
RolloutSpec rolling() {
    RolloutSpec r;
    r.Strategy = "rolling";
    r.MaxParallel = 5;
    r.HealthCheck = HealthCheckConfig{.Deadline = 60s};
    return r;
}

// One row of the table. `spec` is already changed and `want` is compared with errors::Text of the
// result.
struct SubmissionCase {
    std::string name;
    JobSpec spec;
    std::string want;  // the joined text; empty: passes
};

// Each expected string lists failures in the order the nine steps run. An empty or blank type
// gives two lines, because the emptiness rule and the membership rule both fail. "Query" shows
// that type matching is case-sensitive.
TEST(JobSpecValidateSubmission, Table) {
    const std::vector<SubmissionCase> cases = {
        {"valid query job", queryJob(), ""},
        {"valid pipeline job", pipelineJob(), ""},
        // 1 and 2: the type.
        {"empty type", with(queryJob(), [](auto& s) { s.Type = ""; }),
         "job type cannot be empty\ninvalid job type: "},
        {"blank type", with(queryJob(), [](auto& s) { s.Type = " "; }),
         "job type cannot be empty\ninvalid job type:  "},
        {"unknown type", with(queryJob(), [](auto& s) { s.Type = "Query"; }),
         "invalid job type: Query"},
        // 3: the restart policy.
        {"always with query", with(queryJob(), [](auto& s) { s.RestartPolicy = "always"; }),
         "job type \"query\" cannot use restart_policy \"always\": only pipelines can run "
         "indefinitely"},
        {"always with pipeline", with(pipelineJob(), [](auto& s) { s.RestartPolicy = "always"; }),
         ""},
        {"never and on-failure", with(queryJob(), [](auto& s) { s.RestartPolicy = "never"; }), ""},
        {"unknown policy", with(pipelineJob(), [](auto& s) { s.RestartPolicy = "sometimes"; }),
         "invalid restart_policy \"sometimes\": must be one of [on-failure always never]"},
        // 4: the labels.
        {"64 labels", with(queryJob(), [](auto& s) { s.Labels = manyLabels(64); }), ""},
        {"65 labels", with(queryJob(), [](auto& s) { s.Labels = manyLabels(65); }),
         "too many labels: 65 (max 64)"},
        {"label value of 256 bytes",
         with(queryJob(),
              [](auto& s) {
                  // 256 bytes is the largest accepted label value. The next case fails at 257, so
                  // the limit is inclusive.
                  s.Labels = StringMap{{"k", std::string(256, 'v')}};
              }),
         ""},
        {"label value of 257 bytes",
         with(queryJob(),
              [](auto& s) {
                  s.Labels = StringMap{{"k", std::string(257, 'v')}};
              }),
         "label value for 'k' exceeds maximum length of 256"},
        // 5: the configuration.
        {"no config, query", with(queryJob(), [](auto& s) { s.Config.reset(); }),
         "job config cannot be nil"},
        {"no config, pipeline", with(pipelineJob(), [](auto& s) { s.Config.reset(); }),
         "job config cannot be nil"},
        {"empty config, query", with(queryJob(), [](auto& s) { s.Config = ConfigMap{}; }),
         "job config must not be empty"},
        {"empty config, update",
         with(queryJob(),
              [](auto& s) {
                  // An update job with an empty configuration gets the same text as a query job,
                  // so the empty-configuration rule covers more than one type.
                  s.Type = "update";
                  s.Config = ConfigMap{};
              }),
         "job config must not be empty"},
        {"empty config, pipeline", with(pipelineJob(), [](auto& s) { s.Config = ConfigMap{}; }),
         "invalid pipeline:\npipeline config must not be empty\npipeline 'input' component is "
         "required\npipeline 'output' component is required"},
        {"pipeline without name", with(pipelineJob(), [](auto& s) { s.Name = " "; }),
         "invalid pipeline: pipeline name is required"},
        {"empty config, unknown type",
         with(queryJob(),
              [](auto& s) {
                  // An unknown type with an empty configuration reports only the type failure. The
                  // configuration step adds nothing for a type it does not know.
                  s.Type = "batch";
                  s.Config = ConfigMap{};
              }),
         "invalid job type: batch"},
        // 6: the secrets.
        {"secret from an unknown provider",
         with(queryJob(), [](auto& s) { s.Secrets["db"] = SecretSpec{.From = "vault"}; }),
         "secrets[db].from references unknown provider \"vault\""},
        // 7: the selector.
        {"selector with a bad expression",
         with(queryJob(),
              [](auto& s) {
                  // The second member holds match labels and the third holds match expressions.
                  // The index in the message is 1 because "zone=a" at index 0 passes.
                  s.Selector = NodeSelector{{}, {}, {"zone=a", "x>"}};
              }),
         "invalid match_expressions[1] \"x>\": operator > requires a value"},
        // 8: the rollout.
        {"rolling without health check",
         with(queryJob(), [](auto& s) { s.Rollout = RolloutSpec{.Strategy = "rolling"}; }),
         "health check configuration is required for rolling and canary rollouts"},
        {"immediate without health check",
         with(queryJob(), [](auto& s) { s.Rollout = RolloutSpec{.Strategy = "immediate"}; }), ""},
        {"empty strategy", with(queryJob(), [](auto& s) { s.Rollout = RolloutSpec{}; }),
         "rollout strategy is required\ninvalid rollout strategy: \nhealth check configuration "
         "is required for rolling and canary rollouts"},
        {"max parallel 100",
         with(queryJob(),
              [](auto& s) {
                  // 100 is the inclusive upper bound of MaxParallel.
                  s.Rollout = rolling();
                  s.Rollout->MaxParallel = 100;
              }),
         ""},
        {"max parallel 101",
         with(queryJob(),
              [](auto& s) {
                  s.Rollout = rolling();
                  s.Rollout->MaxParallel = 101;
              }),
         "max parallel cannot be greater than 100"},
        {"max parallel -1",
         with(queryJob(),
              [](auto& s) {
                  // A negative MaxParallel has its own message, separate from the upper bound.
                  s.Rollout = rolling();
                  s.Rollout->MaxParallel = -1;
              }),
         "max parallel cannot be less than zero"},
        {"canary count 2, percent 0",
         with(queryJob(),
              [](auto& s) {
                  // A positive canary count alone satisfies the canary rule, even though the
                  // percent is 0.
                  s.Rollout = rolling();
                  s.Rollout->Strategy = "canary";
                  s.Rollout->CanaryCount = 2;
              }),
         ""},
        {"canary percent 150",
         with(queryJob(),
              [](auto& s) {
                  // The count is 0 here but the percent is positive, so only the 1..100 range
                  // check fails.
                  s.Rollout = rolling();
                  s.Rollout->Strategy = "canary";
                  s.Rollout->CanaryPercent = 150;
              }),
         "canary_percent must be between 1 and 100"},
        {"canary percent -1",
         with(queryJob(),
              [](auto& s) {
                  // With count 0 and percent -1, neither is positive, giving two lines: the
                  // "either" rule, then the range.
                  s.Rollout = rolling();
                  s.Rollout->Strategy = "canary";
                  s.Rollout->CanaryPercent = -1;
              }),
         "canary rollouts require either canary_count or canary_percent to be positive\n"
         "canary_percent must be between 1 and 100"},
        {"interval greater than deadline",
         with(queryJob(),
              [](auto& s) {
                  // A 20s interval against a 10s deadline fails, because the health check may not
                  // poll less often than its whole deadline.
                  s.Rollout = rolling();
                  s.Rollout->HealthCheck = HealthCheckConfig{.Deadline = 10s, .Interval = 20s};
              }),
         "interval cannot be greater than deadline"},
        {"max error rate 1.0",
         with(queryJob(),
              [](auto& s) {
                  // 1.0 is accepted, so the error-rate range is inclusive at the top.
                  s.Rollout = rolling();
                  s.Rollout->HealthCheck->MaxErrorRate = 1.0;
              }),
         ""},
        {"max error rate 1.01",
         with(queryJob(),
              [](auto& s) {
                  s.Rollout = rolling();
                  s.Rollout->HealthCheck->MaxErrorRate = 1.01;
              }),
         "max_error_rate must be between 0.0 and 1.0"},
        {"max error rate NaN",
         with(queryJob(),
              [](auto& s) {
                  // NaN compares false with every bound, and this case checks that it is still
                  // rejected.
                  s.Rollout = rolling();
                  s.Rollout->HealthCheck->MaxErrorRate = std::nan("");
              }),
         "max_error_rate must be between 0.0 and 1.0"},
        {"health check all wrong",
         with(queryJob(),
              [](auto& s) {
                  // Five failures come in a fixed order: deadline, error rate, failure threshold,
                  // success threshold, then interval against deadline. The 0s deadline fails the
                  // positive rule and also sits below the 1s interval.
                  s.Rollout = rolling();
                  s.Rollout->HealthCheck = HealthCheckConfig{.Deadline = Duration(0s),
                                                             .MaxErrorRate = -0.5,
                                                             .Interval = 1s,
                                                             .FailureThreshold = -1,
                                                             .SuccessThreshold = -1};
              }),
         "health check deadline must be positive\nmax_error_rate must be between 0.0 and 1.0\n"
         "failure_threshold cannot be negative\nsuccess_threshold cannot be negative\n"
         "interval cannot be greater than deadline"},
        // 9: the time-outs, plain errors with the seconds as duration text.
        {"zero and positive time-outs",
         with(queryJob(),
              [](auto& s) {
                  // The positional order is execution, queue, total. Zero is a valid value meaning
                  // "falls back to total" or "none", not an error.
                  s.Timeouts = TimeoutConfig{0, 30, 3600};
              }),
         ""},
        {"negative execution time-out",
         with(queryJob(),
              [](auto& s) {
                  // The seconds appear as duration text: -30 becomes "-30s".
                  s.Timeouts = TimeoutConfig{-30, 0, 0};
              }),
         "invalid execution timeout value: -30s"},
        {"all time-outs negative",
         with(queryJob(),
              [](auto& s) {
                  // -90 prints as -1m30s and -3600 as -1h0m0s. Once hours appear, zero minutes and
                  // seconds are still written.
                  s.Timeouts = TimeoutConfig{-30, -90, -3600};
              }),
         "invalid execution timeout value: -30s\ninvalid queue timeout value: -1m30s\n"
         "invalid total timeout value: -1h0m0s"},
        {"time-out beyond the span range saturates",
         with(queryJob(),
              [](auto& s) {
                  // int64 min seconds do not fit in nanoseconds, so the span saturates at int64
                  // min nanoseconds, which is -9223372036.854775808s, printed as
                  // -2562047h47m16.854775808s. The int64 max total is positive, so it raises no
                  // error.
                  s.Timeouts = TimeoutConfig{std::numeric_limits<int64_t>::min(), 0,
                                             std::numeric_limits<int64_t>::max()};
              }),
         "invalid execution timeout value: -2562047h47m16.854775808s"},
        // Several steps at once, in step order.
        {"many failures in order",
         with(queryJob(),
              [](auto& s) {
                  // Each line breaks one step, so the expected text has a line per step. The type
                  // and the secret each give two lines, all in step order.
                  s.Type = "";
                  s.RestartPolicy = "sometimes";
                  // A 65-byte label key breaks the 64-byte key limit, a separate rule from the
                  // 256-byte value limit.
                  s.Labels = StringMap{{std::string(65, 'k'), "v"}};
                  s.Config.reset();
                  // This one secret fails twice: first its encoding, then its provider reference.
                  s.Secrets["db"] = SecretSpec{.From = "vault", .Encoding = "hex"};
                  // Selector labels share the 64-label limit. The failure is reported under
                  // "invalid match_labels".
                  s.Selector = NodeSelector{{}, manyLabels(65), {}};
                  s.Rollout = rolling();
                  s.Rollout->MaxParallel = 101;
                  // The zero execution time-out passes, while -1 and -2 fail as -1s and -2s.
                  s.Timeouts = TimeoutConfig{0, -1, -2};
              }),
         "job type cannot be empty\n"
         "invalid job type: \n"
         "invalid restart_policy \"sometimes\": must be one of [on-failure always never]\n"
         "label key '" +
             std::string(65, 'k') +
             "' exceeds maximum length of 64\n"
             "job config cannot be nil\n"
             "secrets[db]: encoding must be one of: raw, base64\n"
             "secrets[db].from references unknown provider \"vault\"\n"
             "invalid match_labels: too many labels: 65 (max 64)\n"
             "max parallel cannot be greater than 100\n"
             "invalid queue timeout value: -1s\n"
             "invalid total timeout value: -2s"},
    };
    // SCOPED_TRACE tags failures with the case name, and EXPECT keeps going, so one run reports
    // every failing row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errors::Text(c.spec.ValidateSubmission()), c.want);
    }
}

// Job files are read as YAML (a JSON text too); the configuration step tells an absent `config`
// key, a null one and an empty map apart.
TEST(JobSpecValidateSubmission, JobFileConfigKey) {
    // A job-file text and the joined error text expected from it.
    struct Case {
        const char* file;
        const char* want;
    };
    // A missing config key, a YAML key with no value, and JSON with no config all decode to an
    // absent map and give "cannot be nil". An explicit {} decodes to an empty map and gives "must
    // not be empty". A pipeline with no config gets the plain nil message, not the pipeline
    // messages.
    const Case cases[] = {
        {"name: q\ntype: query\n", "job config cannot be nil"},
        {"name: p\ntype: pipeline\n", "job config cannot be nil"},
        {"name: q\ntype: query\nconfig:\n", "job config cannot be nil"},
        {R"({"name": "q", "type": "update"})", "job config cannot be nil"},
        {"name: q\ntype: query\nconfig: {}\n", "job config must not be empty"},
        {R"({"name": "q", "type": "config", "config": {}})", "job config must not be empty"},
        {"name: q\ntype: query\nconfig:\n    sql: select 1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The JSON rows go through FromYAML as well, just as job files do.
        auto spec = codec::FromYAML<JobSpec>(c.file);
        // ASSERT ends this iteration when decoding fails, so ValidateSubmission never runs on a
        // spec that was not read.
        ASSERT_TRUE(spec.has_value()) << errors::Text(spec.error());
        EXPECT_EQ(errors::Text(spec->ValidateSubmission()), c.want);
    }
}

TEST(JobSpecValidateSubmission, FirstCodedFailureIsFound) {
    // A joined error is not coded; the first coded member is found through it.
    JobSpec s = with(queryJob(), [](auto& s) {
        // Time-outs are step 9, after the rollout step, so this plain failure is joined after the
        // coded strategy error.
        s.Timeouts = TimeoutConfig{-1, 0, 0};
        // "blue-green" is not one of immediate, rolling or canary, so the rollout step yields the
        // coded strategy error that carries a hint.
        s.Rollout = RolloutSpec{.Strategy = "blue-green", .HealthCheck = HealthCheckConfig{}};
    });
    Err e = s.ValidateSubmission();
    ASSERT_NE(e, nullptr);
    // The joined result is not itself an errors::Error, so a caller that needs the code or hint
    // must search the chain.
    EXPECT_EQ(dynamic_cast<const errors::Error*>(e.get()), nullptr);
    // FindCoded walks the joined members and returns the first one that carries a code.
    auto coded = errors::FindCoded(e);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, errors::code::ValidationError);
    EXPECT_EQ(coded->Message, "invalid rollout strategy: blue-green");
    EXPECT_EQ(coded->Hint, "valid strategies are: immediate, rolling, canary");

    // The time-out failures are plain.
    Err plain = with(queryJob(), [](auto& s) {
                    s.Timeouts = TimeoutConfig{-1, 0, 0};
                }).ValidateSubmission();
    ASSERT_NE(plain, nullptr);
    // When no member is coded, FindCoded returns null. Time-out failures alone therefore give no
    // code to report.
    EXPECT_EQ(errors::FindCoded(plain), nullptr);

    // The pipeline step is one coded error of its own.
    Err pipeline =
        with(pipelineJob(), [](auto& s) { s.Config = ConfigMap{}; }).ValidateSubmission();
    // The pipeline step wraps its three failures in one coded error whose message holds them line
    // by line, instead of joining them as separate members.
    ASSERT_NE(errors::FindCoded(pipeline), nullptr);
    EXPECT_EQ(errors::FindCoded(pipeline)->Message,
              "invalid pipeline:\npipeline config must not be empty\npipeline 'input' component "
              "is required\npipeline 'output' component is required");
}

TEST(JobSpecValidate, FullCheck) {
    JobSpec good = queryJob();
    good.Name = "nightly-report";
    // Normalize fills in the namespace, selector and time-outs that Validate requires. Without it,
    // the "bad" spec below reports them as missing.
    good.Normalize();
    EXPECT_EQ(good.Validate(), nullptr) << errors::Text(good.Validate());

    JobSpec bad = queryJob();
    bad.Name = "Bad_Name";
    // The name rule comes first, then the missing namespace, selector and time-outs. The
    // submission check adds nothing, since queryJob passes it.
    EXPECT_EQ(errors::Text(bad.Validate()),
              "job name must consist of lowercase alphanumeric characters or '-', and must start "
              "and end with an alphanumeric character\n"
              "job must be in a namespace\n"
              "NodeSelector cannot be nil\n"
              "missing timeout config");

    JobSpec longName = good;
    // A 129-byte name breaks the 128-byte limit and also fails the name pattern. A 65-byte
    // namespace breaks the 64-byte namespace limit.
    longName.Name = std::string(129, 'a');
    longName.Namespace = std::string(65, 'n');
    EXPECT_EQ(errors::Text(longName.Validate()),
              "job name exceeds maximum length of 128\n"
              "job name must consist of lowercase alphanumeric characters or '-', and must start "
              "and end with an alphanumeric character\n"
              "job namespace exceeds maximum length of 64");

    JobSpec edge = good;
    // A leading '-' breaks the rule that a name must start with an alphanumeric character.
    edge.Name = "-a";
    EXPECT_NE(edge.Validate(), nullptr);
    edge.Name = std::string(63, 'a');
    EXPECT_EQ(edge.Validate(), nullptr);
    // A three-byte string with an embedded NUL keeps its NUL, which gives a null-character failure
    // and a pattern failure.
    edge.Name = std::string("a\0b", 3);
    EXPECT_EQ(errors::Text(edge.Validate()),
              "job Name contains a null character\n"
              "job name must consist of lowercase alphanumeric characters or '-', and must start "
              "and end with an alphanumeric character");
}

TEST(TimeoutConfigValidate, TotalAgainstExecutionAndQueue) {
    // 60 + 30 equals the total of 90 and is accepted. 60 + 31 = 91 fails below. A total of 0 skips
    // the comparison.
    EXPECT_EQ(TimeoutConfig({60, 30, 90}).Validate(), nullptr);
    EXPECT_EQ(TimeoutConfig({60, 30, 0}).Validate(), nullptr);
    EXPECT_EQ(errors::Text(TimeoutConfig({60, 31, 90}).Validate()),
              "execution timeout 1m0s and queue timeout 31s should be less than total timeout "
              "1m30s");
    // The sum saturates instead of wrapping round to a small number.
    const int64_t big = std::numeric_limits<int64_t>::max();
    // big + big would wrap to -2 in plain int64 arithmetic and pass. Saturated, the sum stays far
    // above 90 and fails.
    EXPECT_NE(TimeoutConfig({big, big, 90}).Validate(), nullptr);
    // Validate runs the submission check first. A negative value yields only that message and no
    // comparison line.
    EXPECT_EQ(errors::Text(TimeoutConfig({-1, 0, 0}).Validate()),
              "invalid execution timeout value: -1s");
}

TEST(TimeoutConfigSpans, EffectiveAndSaturated) {
    // An execution time-out of 0 falls back to the total, giving 60s. A non-zero execution
    // time-out is used as given.
    EXPECT_EQ(TimeoutConfig({0, 5, 60}).GetExecutionTimeout(), 60s);
    EXPECT_EQ(TimeoutConfig({10, 5, 60}).GetExecutionTimeout(), 10s);
    EXPECT_EQ(TimeoutConfig({10, 5, 60}).GetQueueTimeout(), 5s);
    EXPECT_EQ(TimeoutConfig({10, 5, 60}).GetTotalTimeout(), 60s);
    const int64_t big = std::numeric_limits<int64_t>::max();
    // Seconds beyond the nanosecond range clamp to int64 max nanoseconds instead of wrapping.
    EXPECT_EQ(TimeoutConfig({0, 0, big}).GetTotalTimeout().count(), big);
    EXPECT_EQ(TimeoutConfig({0, -big, 0}).GetQueueTimeout().count(),
              std::numeric_limits<int64_t>::min());
}

TEST(RolloutSpec, ResolvedHealthCheckAndWaveTimeout) {
    // With no health check, every default applies. The deadline is interval × failure threshold ×
    // 2 = 10s × 3 × 2 = 60s.
    HealthCheckConfig defaults = RolloutSpec{}.GetResolvedHealthCheck();
    EXPECT_EQ(defaults.Deadline, Duration(60s));
    EXPECT_EQ(defaults.Interval, Duration(10s));
    EXPECT_EQ(defaults.FailureThreshold, 3);
    EXPECT_EQ(defaults.SuccessThreshold, 2);
    EXPECT_EQ(defaults.MaxErrorRate, 0.1);

    // A given 0.0 error rate is kept because it is present. A negative success threshold is
    // replaced by 2. The 0s deadline becomes 5s × 4 × 2 = 40s.
    RolloutSpec r{
        .HealthCheck = HealthCheckConfig{
            .MaxErrorRate = 0.0, .Interval = 5s, .FailureThreshold = 4, .SuccessThreshold = -1}};
    HealthCheckConfig hc = r.GetResolvedHealthCheck();
    EXPECT_EQ(hc.MaxErrorRate, 0.0);
    EXPECT_EQ(hc.Interval, Duration(5s));
    EXPECT_EQ(hc.FailureThreshold, 4);
    EXPECT_EQ(hc.SuccessThreshold, 2);
    EXPECT_EQ(hc.Deadline, Duration(40s));
    // The wave time-out uses the deadline as written, not the resolved one.
    EXPECT_EQ(r.GetWaveTimeout(), 0s);
    // A written deadline is kept by the resolver, and the wave time-out doubles it: 45s gives 90s.
    r.HealthCheck->Deadline = 45s;
    EXPECT_EQ(r.GetResolvedHealthCheck().Deadline, Duration(45s));
    EXPECT_EQ(r.GetWaveTimeout(), 90s);
    EXPECT_EQ(RolloutSpec{}.GetWaveTimeout(), 0s);

    // Doubling an int64 max deadline saturates at int64 max nanoseconds.
    RolloutSpec huge{.HealthCheck = HealthCheckConfig{
                         .Deadline = Duration(std::numeric_limits<int64_t>::max())}};
    EXPECT_EQ(huge.GetWaveTimeout().count(), std::numeric_limits<int64_t>::max());
    // With a 0 deadline, the derived (max/2) × 3 × 2 would overflow, so it saturates to int64 max.
    huge.HealthCheck->Deadline = Duration(0);
    huge.HealthCheck->Interval = Duration(std::numeric_limits<int64_t>::max() / 2);
    EXPECT_EQ(huge.GetResolvedHealthCheck().Deadline.ns, std::numeric_limits<int64_t>::max());
}

TEST(JobSpecNormalize, FillsDefaults) {
    JobSpec s;
    s.SecretProviders["v"] =
        SecretProviderSpec{.Provider = "hashicorp_vault", .Address = " https://v/ "};
    s.Secrets["s"] = SecretSpec{.From = " v "};
    // Absent maps and parts become present and empty, and the namespace becomes "default". The
    // provider address loses its spaces and trailing slash, and the secret's From is trimmed. The
    // rollout becomes immediate.
    s.Normalize();
    EXPECT_EQ(s.Namespace, "default");
    EXPECT_EQ(s.Meta, StringMap{});
    EXPECT_EQ(s.Labels, StringMap{});
    EXPECT_EQ(s.Config, ConfigMap{});
    EXPECT_EQ(s.SecretProviders["v"].Address, "https://v");
    EXPECT_EQ(s.Secrets["s"].From, "v");
    EXPECT_EQ(s.Selector, NodeSelector{});
    EXPECT_EQ(s.Rollout, RolloutSpec{.Strategy = "immediate"});
    EXPECT_EQ(s.Timeouts, TimeoutConfig{});

    JobSpec r;
    r.Namespace = "ops";
    // A canary rollout with nothing set gets MaxParallel 10 and MaxFailedNodesPercent 10.0.
    r.Rollout = RolloutSpec{.Strategy = "canary"};
    r.Normalize();
    EXPECT_EQ(r.Namespace, "ops");
    EXPECT_EQ(r.Rollout->MaxParallel, 10);
    EXPECT_EQ(r.Rollout->MaxFailedNodesPercent, 10.0);

    // A given MaxParallel is kept. A present MaxFailedNodes, even 0, stops the percent default
    // from being set.
    RolloutSpec kept{.Strategy = "rolling", .MaxParallel = 3, .MaxFailedNodes = 0};
    kept.Normalize();
    EXPECT_EQ(kept.MaxParallel, 3);
    EXPECT_FALSE(kept.MaxFailedNodesPercent.has_value());

    // An empty spec name is filled from the job ID when the job is normalised.
    Job j;
    j.ID = "j-1";
    j.Normalize();
    EXPECT_EQ(j.Spec.Name, "j-1");
}

TEST(Sanitize, DropsReservedMetaAndStatus) {
    Job j;
    j.ID = "j";
    // "zelkora.io" without the trailing slash is not under the reserved prefix, so it is kept.
    j.Spec.Meta = StringMap{{"zelkora.io/owner", "x"}, {"zelkora.io", "kept"}, {"team", "a"}};
    j.Status.Version = 3;
    // The status warning comes first, then one warning per dropped meta key.
    auto warnings = j.SanitizeSubmission();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "job status is ignored when submitting a job");
    EXPECT_EQ(warnings[1], "job meta key \"zelkora.io/owner\" is reserved and will be ignored");
    EXPECT_EQ(j.Spec.Meta, (StringMap{{"zelkora.io", "kept"}, {"team", "a"}}));
    EXPECT_TRUE(j.Status.IsZero());
    // After one pass the status is zero and the reserved keys are gone, so a second pass warns of
    // nothing.
    EXPECT_TRUE(j.SanitizeSubmission().empty());
}

TEST(JobSpecCopy, IsIndependentAndAlwaysHasConfig) {
    JobSpec s = pipelineJob();
    s.Labels = StringMap{{"a", "1"}};
    s.Config->at("input") = Node::Object();
    s.Config->at("input").add("list", Node::Array({Node::Int(1)}));
    // Copy is deep. Changing the copy's nested array and labels below leaves the original's
    // untouched.
    JobSpec c = s.Copy();
    EXPECT_TRUE(c.Equals(s));
    c.Config->at("input").members[0].second.items.push_back(Node::Int(2));
    (*c.Labels)["a"] = "2";
    EXPECT_EQ(s.Config->at("input").members[0].second.items.size(), 1u);
    EXPECT_EQ(s.Labels->at("a"), "1");

    JobSpec bare;
    EXPECT_FALSE(bare.Meta.has_value());
    // Copy makes an absent configuration present and empty, but leaves an absent Meta absent.
    JobSpec copied = bare.Copy();
    EXPECT_EQ(copied.Config, ConfigMap{});
    EXPECT_FALSE(copied.Meta.has_value());
    EXPECT_EQ(DeepCopyMap(std::nullopt), ConfigMap{});
}

TEST(JobSpecCompare, IgnoresReservedMeta) {
    JobSpec a = queryJob();
    JobSpec b = queryJob();
    a.Meta = StringMap{{"zelkora.io/revision", "1"}};
    b.Meta = StringMap{{"zelkora.io/revision", "2"}};
    // The two specs differ only in a reserved meta key, which comparison skips, so they count as
    // equal.
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.CompareWith(b), "");

    // The diff names the labels and shows the new configuration value.
    b.Labels = StringMap{{"env", "prod"}};
    b.Config->at("query") = Node::String("select 2");
    std::string diff = a.CompareWith(b);
    EXPECT_FALSE(a.Equals(b));
    EXPECT_NE(diff.find("labels"), std::string::npos) << diff;
    EXPECT_NE(diff.find("select 2"), std::string::npos) << diff;

    // Inline store credentials are named but never shown.
    JobSpec c = queryJob();
    JobSpec d = queryJob();
    // The two providers differ only in the auth token. The diff gives its path and hides both
    // values.
    c.SecretProviders["v"] = SecretProviderSpec{
        .Provider = "hashicorp_vault", .Auth = SecretAuthConfig{.Method = "static", .Token = "s1"}};
    d.SecretProviders["v"] = c.SecretProviders["v"];
    d.SecretProviders["v"].Auth->Token = "s2";
    EXPECT_EQ(c.CompareWith(d), "secret_providers.v.auth.token: (changed, value hidden)\n");
}

TEST(JobStateType, Predicates) {
    struct Case {
        const char* state;
        bool terminal, soft, hard, rollout, halted;
    };
    // The rows cover pending, queued and deploying, which count as in rollout. rollout_paused and
    // rollout_failed are both in rollout and halted. Completed, failed and stopped can be
    // soft-deleted, while deleted is terminal and only hard-deletable. Matching is case-sensitive,
    // and only "" is undefined.
    const std::vector<Case> cases = {
        {"pending", false, false, false, true, false},
        {"queued", false, false, false, true, false},
        {"deploying", false, false, false, true, false},
        {"running", false, false, false, false, false},
        {"degraded", false, false, false, false, false},
        {"rollout_paused", false, false, false, true, true},
        {"rollout_failed", false, false, false, true, true},
        {"completed", true, true, false, false, false},
        {"failed", true, true, false, false, false},
        {"stopped", true, true, false, false, false},
        {"deleted", true, false, true, false, false},
        {"Running", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        JobStateType t{c.state};
        EXPECT_EQ(t.IsTerminal(), c.terminal);
        EXPECT_EQ(t.IsSoftDeleteEligible(), c.soft);
        EXPECT_EQ(t.IsHardDeleteEligible(), c.hard);
        EXPECT_EQ(t.IsInRollout(), c.rollout);
        EXPECT_EQ(t.IsRolloutHalted(), c.halted);
        EXPECT_EQ(t.IsUndefined(), std::string(c.state).empty());
    }
}

TEST(State, WithOperationsReturnChangedCopies) {
    State<JobStateType> s{job_state::Running, "", {}};
    // Each With step returns a new State, so `s` keeps its empty details. WithDetails adds keys on
    // top of the existing ones.
    auto m = s.WithMessagef("{} nodes", 3).WithDetail("a", "1").WithDetails({{"b", "2"}});
    EXPECT_EQ(m.Message, "3 nodes");
    EXPECT_EQ(m.Details, (StringMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(s.Details.empty());
    EXPECT_EQ(s.WithMessage("x").Message, "x");
}

// A time from whole Unix seconds, used for the status and expiry checks.
timefmt::Time at(int64_t unix) {
    return timefmt::Time::FromUnix(unix);
}

TEST(JobStatus, Bookkeeping) {
    JobStatus st;
    EXPECT_TRUE(st.IsZero());
    // The message does not count towards IsZero. Only the state type, versions and times do.
    st.State.Message = "ignored by IsZero";
    EXPECT_TRUE(st.IsZero());
    // IncrementRevision raises the revision by one and stamps UpdatedAt with the given time.
    st.IncrementRevision(at(100));
    EXPECT_EQ(st.Revision, 1u);
    EXPECT_EQ(st.UpdatedAt, at(100));
    // A version bump also raises the revision, giving version 1 and revision 2.
    st.IncrementVersion(at(200));
    EXPECT_EQ(st.Version, 1u);
    EXPECT_EQ(st.Revision, 2u);
    EXPECT_FALSE(st.IsZero());

    // Running is not in rollout, so the stable version is the current 1. RolloutPaused is in
    // rollout, so it is RollbackToVersion, 7.
    st.Rollout.RollbackToVersion = 7;
    st.State.StateType = job_state::Running;
    EXPECT_EQ(st.GetStableVersion(), 1u);
    st.State.StateType = job_state::RolloutPaused;
    EXPECT_EQ(st.GetStableVersion(), 7u);

    // The update has an empty state, a version and some rollout fields. Merge keeps this state and
    // version, takes the set rollout fields, and keeps RollbackToVersion because the update's is
    // 0.
    JobStatus update;
    update.Version = 99;
    update.Rollout.UpdatedNodes = 3;
    update.Rollout.CanaryNodes = {"n1"};
    st.Merge(update);
    EXPECT_EQ(st.State.StateType, job_state::RolloutPaused) << "an empty state is not merged";
    EXPECT_EQ(st.Version, 1u) << "versions are not merged";
    EXPECT_EQ(st.Rollout.UpdatedNodes, 3);
    EXPECT_EQ(st.Rollout.RollbackToVersion, 7u);

    // A state with a type replaces the whole envelope, including message and details. A false
    // CanaryPromoted in the update counts as unset.
    update.State = State<JobStateType>{job_state::Failed, "boom", {{"k", "v"}}};
    st.Rollout.CanaryPromoted = true;
    st.Merge(update);
    EXPECT_EQ(st.State.Message, "boom");
    EXPECT_TRUE(st.Rollout.CanaryPromoted) << "canary promotion never goes back";
}

TEST(RolloutStatus, ProgressAndMerge) {
    EXPECT_EQ(RolloutStatus{}.Progress(), 0);
    RolloutStatus r;
    r.TotalNodes = 8;
    r.UpdatedNodes = 2;
    // Progress is 2 of 8 updated nodes, as a percentage: 25.
    EXPECT_DOUBLE_EQ(r.Progress(), 25.0);

    RolloutStatus u;
    u.Type = "rollback";
    u.FailedNodes = 1;
    u.StartedAt = at(10);
    // Only fields set in `u` are taken, so TotalNodes stays 8 and the zero CompletedAt stays zero.
    r.Merge(u);
    EXPECT_EQ(r.Type, "rollback");
    EXPECT_EQ(r.FailedNodes, 1);
    EXPECT_EQ(r.TotalNodes, 8);
    EXPECT_EQ(r.StartedAt, at(10));
    EXPECT_TRUE(r.CompletedAt.IsZero());
}

TEST(Job, AccessorsAndExpiry) {
    Job j;
    j.ID = "j-1";
    j.Spec = pipelineJob();
    j.Spec.Namespace = "ops";
    EXPECT_EQ(j.String(), "j-1");
    EXPECT_EQ(j.NamespacedID(), "ops/j-1");
    // An empty restart policy resolves to on-failure, so the job is not long-running.
    EXPECT_EQ(j.GetRestartPolicy(), "on-failure");
    EXPECT_FALSE(j.IsLongRunning());
    j.Spec.RestartPolicy = "always";
    EXPECT_TRUE(j.IsLongRunning());

    j.Status.CreatedAt = at(1000);
    // Without time-outs, or with a total of 0, a job never expires.
    EXPECT_FALSE(j.IsExpired(at(5000))) << "no time-outs";
    j.Spec.Timeouts = TimeoutConfig{0, 0, 0};
    EXPECT_FALSE(j.IsExpired(at(5000))) << "no total time-out";
    j.Spec.Timeouts->TotalTimeout = 60;
    // Created at 1000 with a 60s total, the job expires only after 1060. It is not expired at 1060
    // itself and is expired at 1061.
    EXPECT_FALSE(j.IsExpired(at(1060)));
    EXPECT_TRUE(j.IsExpired(at(1061)));
    // The total clamps in nanoseconds, so created-at plus the span does not wrap into the past.
    j.Spec.Timeouts->TotalTimeout = std::numeric_limits<int64_t>::max();
    EXPECT_FALSE(j.IsExpired(at(4'000'000'000))) << "a huge time-out saturates, never wraps";
    j.Spec.Timeouts->TotalTimeout = 60;
    j.Status.State.StateType = job_state::Completed;
    EXPECT_TRUE(j.IsTerminal());
    EXPECT_FALSE(j.IsExpired(at(5000))) << "terminal jobs do not expire";

    j.Status.Version = 4;
    j.Status.UpdatedAt = at(2000);
    // ToJobVersion takes its Version from the status and uses the job's UpdatedAt (2000) as the
    // stored version's CreatedAt, not the job's own 1000.
    JobVersion v = j.ToJobVersion();
    EXPECT_EQ(v.ID, "j-1");
    EXPECT_EQ(v.Version, 4u);
    EXPECT_EQ(v.Status.CreatedAt, at(2000));
    EXPECT_EQ(v.Spec, j.Spec);

    uint64_t revision = j.Status.Revision;
    // Job::IncrementVersion stamps the current clock, so only a non-zero UpdatedAt can be checked.
    j.IncrementVersion();
    EXPECT_EQ(j.Status.Version, 5u);
    EXPECT_EQ(j.Status.Revision, revision + 1);
    EXPECT_FALSE(j.Status.UpdatedAt.IsZero());
}

TEST(JobValidate, IDChecksThenSpec) {
    Job j;
    j.ID = "a b";
    j.Spec = queryJob();
    j.Spec.Normalize();
    // The ID is checked before the spec. With a valid spec, only the ID message appears.
    EXPECT_EQ(errors::Text(j.Validate()), "job ID contains a space");
    j.ID = "";
    EXPECT_EQ(errors::Text(j.Validate()), "missing job ID");
    j.ID = "j-1";
    EXPECT_EQ(j.Validate(), nullptr);
    // For a present job, ValidateJob gives the same result as Job::Validate.
    EXPECT_EQ(ValidateJob(j), nullptr);
    EXPECT_EQ(errors::Text(ValidateJob(std::nullopt)), "job cannot be nil");
}

// --- Encoding -----------------------------------------------------------------------------------

const char* kFullSpecJSON = R"({
  "name": "edge-ingest",
  "description": "Ingest sensor data",
  "namespace": "ops",
  "type": "pipeline",
  "priority": 50,
  "meta": {
    "owner": "team-a"
  },
  "labels": {
    "env": "prod",
    "tier": "edge"
  },
  "config": {
    "input": {
      "kind": "mqtt",
      "port": 1883,
      "topics": [
        "a",
        "b"
      ]
    },
    "output": {
      "kind": "stdout",
      "pretty": true
    }
  },
  "secret_providers": {
    "vault": {
      "provider": "hashicorp_vault",
      "address": "https://vault:8200",
      "tls": {
        "ca_cert": "/etc/ca.pem",
        "skip_verify": true
      },
      "auth": {
        "method": "approle",
        "role_id_env": "ROLE_ID",
        "secret_id_file": "/run/secret"
      }
    }
  },
  "secrets": {
    "db": {
      "from": "vault",
      "mount": "kv",
      "secret_path": "app/db",
      "engine_version": 2,
      "with_decryption": false,
      "field": "password",
      "refresh": "1h30m0s"
    }
  },
  "rollout": {
    "strategy": "canary",
    "max_parallel": 5,
    "health_check": {
      "deadline": "2m0s",
      "max_error_rate": 0.05,
      "interval": "10s",
      "failure_threshold": 3
    },
    "max_failed_nodes_percent": 12.5,
    "canary_count": 2,
    "auto_promote": true
  },
  "selector": {
    "match_ids": [
      "n-1"
    ],
    "match_labels": {
      "zone": "a"
    },
    "match_expressions": [
      "cores\u003e4",
      "!gpu"
    ]
  },
  "timeouts": {
    "execution_timeout": 300,
    "total_timeout": 3600
  },
  "restart_policy": "always"
})";

TEST(JobSpecEncoding, JSONRoundTrip) {
    auto spec = codec::FromJSON<JobSpec>(kFullSpecJSON);
    ASSERT_TRUE(spec.has_value()) << errors::Text(spec.error());
    EXPECT_EQ(spec->ValidateSubmission(), nullptr) << errors::Text(spec->ValidateSubmission());
    EXPECT_EQ(spec->Timeouts, (TimeoutConfig{300, 0, 3600}));
    EXPECT_EQ(spec->Secrets["db"].Refresh, Duration(90min));
    EXPECT_EQ(spec->Secrets["db"].WithDecryption, false);
    EXPECT_EQ(spec->Rollout->HealthCheck->Deadline, Duration(2min));
    // The refresh text "1h30m0s" read above as 90 minutes must be written back in the same
    // duration form.
    EXPECT_EQ(codec::ToJSON(*spec, 2).value(), kFullSpecJSON);
}

TEST(JobSpecEncoding, AbsentAndEmptyKeys) {
    // Unmarked keys are always written, absent references as null; marked ones are dropped.
    EXPECT_EQ(codec::ToJSON(JobSpec{}).value(),
              R"({"name":"","namespace":"","type":"","priority":0,"meta":null,"labels":null,)"
              R"("selector":null})");
    // The empty Meta is written as {}. The empty Config is dropped because its key is marked and
    // empty counts. The present zero time-outs give {}, since all their keys are marked.
    JobSpec s;
    s.Meta = StringMap{};
    s.Config = ConfigMap{};
    s.Timeouts = TimeoutConfig{};
    EXPECT_EQ(codec::ToJSON(s).value(),
              R"({"name":"","namespace":"","type":"","priority":0,"meta":{},"labels":null,)"
              R"("selector":null,"timeouts":{}})");
    // In YAML, description and timeouts have unmarked keys, so they are written even when empty or
    // absent. Config and rollout are marked and left out.
    EXPECT_EQ(codec::ToYAML(JobSpec{}).value(),
              "name: \"\"\ndescription: \"\"\nnamespace: \"\"\ntype: \"\"\npriority: 0\n"
              "meta: null\nlabels: null\nselector: null\ntimeouts: null\n");
    // Absent and empty maps keep apart through YAML; an absent configuration stays absent.
    auto back = codec::FromYAML<JobSpec>(codec::ToYAML(s).value());
    ASSERT_TRUE(back.has_value()) << errors::Text(back.error());
    // Meta {} reads back present and empty, and labels null reads back absent. The configuration
    // was never written, so it stays absent.
    EXPECT_EQ(back->Meta, StringMap{});
    EXPECT_FALSE(back->Labels.has_value());
    EXPECT_FALSE(back->Config.has_value()) << "an empty configuration is left out of YAML";
}

TEST(JobSpecEncoding, TimeoutKeysPerFormat) {
    // YAML time-out keys are the lower-cased field names without underscores.
    auto yaml = codec::FromYAML<JobSpec>(
        "timeouts:\n    executiontimeout: 30\n    queuetimeout: 5\n    totaltimeout: 60\n");
    ASSERT_TRUE(yaml.has_value()) << errors::Text(yaml.error());
    EXPECT_EQ(yaml->Timeouts, (TimeoutConfig{30, 5, 60}));

    // The JSON key is unknown in YAML and ignored.
    auto ignored = codec::FromYAML<JobSpec>("timeouts:\n    execution_timeout: 30\n");
    ASSERT_TRUE(ignored.has_value()) << errors::Text(ignored.error());
    EXPECT_EQ(ignored->Timeouts, TimeoutConfig{});
    // So is a JSON job file, which is read as YAML too.
    auto json = codec::FromYAML<JobSpec>(R"({"timeouts": {"execution_timeout": 30}})");
    ASSERT_TRUE(json.has_value()) << errors::Text(json.error());
    EXPECT_EQ(json->Timeouts, TimeoutConfig{});

    // Whole seconds only.
    EXPECT_FALSE(codec::FromYAML<JobSpec>("timeouts:\n    executiontimeout: 30s\n").has_value());

    // YAML writes all three time-outs, zeros included. JSON writes only the non-zero queue
    // time-out.
    EXPECT_EQ(codec::ToYAML(TimeoutConfig{0, 5, 0}).value(),
              "executiontimeout: 0\nqueuetimeout: 5\ntotaltimeout: 0\n");
    EXPECT_EQ(codec::ToJSON(TimeoutConfig{0, 5, 0}).value(), R"({"queue_timeout":5})");
}

// Runs Debian's Python with PyYAML on `yaml` and returns the document as compact JSON with
// sorted keys.
std::string pyYAMLToJSON(const std::string& yaml) {
    // mkstemp creates the file and fills in the X's. The descriptor is closed, and the file is
    // written again by name.
    char path[] = "/tmp/zelkora-types-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    close(fd);
    { std::ofstream(path) << yaml; }
    // The script loads with safe_load and prints compact JSON with sorted keys. default=str turns
    // values JSON cannot hold, such as timestamps YAML resolves, into text.
    std::string cmd = std::string(
                          "/usr/bin/python3 -c 'import yaml,sys,json; "
                          "print(json.dumps(yaml.safe_load(open(sys.argv[1])), "
                          "sort_keys=True, separators=(\",\",\":\"), default=str))' ") +
                      path;
    std::string out;
    // If popen fails, `out` stays empty and the comparison fails on that empty text.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // The temporary file is removed whether or not the reader ran.
    std::remove(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(JobSpecEncoding, YAMLRoundTripReadByPyYAML) {
    auto spec = codec::FromJSON<JobSpec>(kFullSpecJSON);
    ASSERT_TRUE(spec.has_value()) << errors::Text(spec.error());
    auto yaml = codec::ToYAML(*spec);
    ASSERT_TRUE(yaml.has_value()) << errors::Text(yaml.error());

    auto back = codec::FromYAML<JobSpec>(*yaml);
    ASSERT_TRUE(back.has_value()) << errors::Text(back.error()) << "\n" << *yaml;
    // Writing the YAML that was read back must give the same text, and its JSON must match the
    // original document.
    EXPECT_EQ(codec::ToYAML(*back).value(), *yaml);
    EXPECT_EQ(codec::ToJSON(*back, 2).value(), kFullSpecJSON);

    // An independent reader sees the same document, with the YAML keys of the time-outs.
    EXPECT_EQ(
        pyYAMLToJSON(*yaml),
        R"({"config":{"input":{"kind":"mqtt","port":1883,"topics":["a","b"]},)"
        R"("output":{"kind":"stdout","pretty":true}},"description":"Ingest sensor data",)"
        R"("labels":{"env":"prod","tier":"edge"},"meta":{"owner":"team-a"},)"
        R"("name":"edge-ingest","namespace":"ops","priority":50,"restart_policy":"always",)"
        R"("rollout":{"auto_promote":true,"canary_count":2,"health_check":{"deadline":"2m0s",)"
        R"("failure_threshold":3,"interval":"10s","max_error_rate":0.05},)"
        R"("max_failed_nodes_percent":12.5,"max_parallel":5,"strategy":"canary"},)"
        R"("secret_providers":{"vault":{"address":"https://vault:8200","auth":{)"
        R"("method":"approle","role_id_env":"ROLE_ID","secret_id_file":"/run/secret"},)"
        R"("provider":"hashicorp_vault","tls":{"ca_cert":"/etc/ca.pem","skip_verify":true}}},)"
        R"("secrets":{"db":{"engine_version":2,"field":"password","from":"vault",)"
        R"("mount":"kv","refresh":"1h30m0s","secret_path":"app/db","with_decryption":false}},)"
        R"("selector":{"match_expressions":["cores>4","!gpu"],"match_ids":["n-1"],)"
        R"("match_labels":{"zone":"a"}},)"
        R"("timeouts":{"executiontimeout":300,"queuetimeout":0,"totaltimeout":3600},)"
        R"("type":"pipeline"})")
        << *yaml;
}

TEST(JobEncoding, StatusKeys) {
    Job j;
    j.ID = "j-1";
    j.Spec = queryJob();
    j.Status.State = State<JobStateType>{job_state::Running, "", {}};
    j.Status.Version = 2;
    j.Status.CreatedAt = timefmt::Time::FromUnix(1700000000, 500000000, 3600);
    j.Status.Rollout.Type = "rollback";
    auto json = codec::ToJSON(j);
    ASSERT_TRUE(json.has_value());
    // A state with no message or details writes only state_type. The rollout object is written
    // with its unmarked zero fields.
    EXPECT_NE(json->find(R"("status":{"state":{"state_type":"running"},"version":2,"revision":0,)"
                         R"("rollout":{"type":"rollback","rollback_to_version":0,)"),
              std::string::npos)
        << *json;
    // Zero times are written out in full; even completed_at, though its key is marked, does not
    // count as empty. The created-at offset of 3600 seconds shows as +01:00.
    EXPECT_NE(json->find(R"("completed_at":"0001-01-01T00:00:00Z"},)"
                         R"("created_at":"2023-11-14T23:13:20.5+01:00",)"
                         R"("updated_at":"0001-01-01T00:00:00Z"})"),
              std::string::npos)
        << *json;

    auto back = codec::FromJSON<Job>(*json);
    ASSERT_TRUE(back.has_value()) << errors::Text(back.error());
    EXPECT_EQ(*back, j);

    auto yaml = codec::ToYAML(j);
    ASSERT_TRUE(yaml.has_value());
    // The rollout status has no YAML keys, so its YAML uses lower-cased field names such as
    // rollbacktoversion.
    EXPECT_NE(yaml->find("rollbacktoversion: 0"), std::string::npos) << *yaml;
    auto fromYAML = codec::FromYAML<Job>(*yaml);
    ASSERT_TRUE(fromYAML.has_value()) << errors::Text(fromYAML.error());
    EXPECT_EQ(*fromYAML, j);
    // PyYAML resolves created_at as a timestamp, and str() prints it with a space and six fraction
    // digits. This shows the YAML text is a plain timestamp, not a quoted string.
    EXPECT_NE(pyYAMLToJSON(*yaml).find(R"("created_at":"2023-11-14 23:13:20.500000+01:00")"),
              std::string::npos)
        << pyYAMLToJSON(*yaml);
}

}  // namespace
}  // namespace zelkora::types
