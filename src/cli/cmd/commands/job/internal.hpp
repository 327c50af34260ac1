#pragma once

// The commands of the `job` group and what they share. Each command is an options record, a
// constructor that binds the record to its flags, and a run function that works on the
// injected environment.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cmd/commands/common/common.hpp"
#include "cli/cmd/commands/env.hpp"
#include "cli/cmd/commands/job/job.hpp"
#include "client/client.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"
#include "shared/logstream/logstream.hpp"
#include "shared/printer/printer.hpp"
#include "types/execution.hpp"
#include "types/history.hpp"
#include "types/job.hpp"

namespace zelkora::commands::job {

// --- Shared helpers --------------------------------------------------------------------------

using common::getClient;
using common::Output;
using common::printPage;
using common::showPage;

// --- Job files ---------------------------------------------------------------------------------

// How a parse failure of both readers is reported: with both texts in the message (deploy,
// diff), or with the bare message and the texts as details (validate).
enum class ParseFailure { InMessage, InDetails };

// Reads the job file `file` ("-": all of standard input) as YAML, else as JSON. An interrupt
// while it is read or parsed gives the context's error.
Result<types::JobSpec> readJobSpec(const context::Context& ctx, const Env& env,
                                   const std::string& file, ParseFailure style);
Result<types::Job> readJob(const context::Context& ctx, const Env& env, const std::string& file,
                           ParseFailure style);

// --- deploy, validate, diff ----------------------------------------------------------------

struct deployConfig {
    std::string ID;
    bool DryRun = false;
    bool Force = false;
};
std::unique_ptr<command::Command> newDeployCommand(const Env& env);
Err runDeploy(command::Command& cmd, const Env& env, const std::string& file,
              const deployConfig& cfg);

struct validateConfig {
    bool Offline = false;
};
std::unique_ptr<command::Command> newValidateCommand(const Env& env);
Err runValidate(command::Command& cmd, const Env& env, const std::string& file,
                const validateConfig& cfg);

struct diffConfig {
    std::string Namespace;
};
std::unique_ptr<command::Command> newDiffCommand(const Env& env);
Err runDiff(command::Command& cmd, const Env& env, const std::string& file, const diffConfig& cfg);

// The validation report: "Error: <message>", the details (keys beginning with "_" left out)
// and the hint of the nearest coded error; the failure's text when there is none.
void printValidationErrors(Output& out, const Err& err);
// The advice printed when the orchestrator cannot be reached.
void printConnectionWarning(Output& out);
// True when the failure means that the orchestrator is unreachable.
bool isConnectionError(const Err& err);

// --- Listings --------------------------------------------------------------------------------

struct listConfig {
    printer::Options PrinterOptions;
    std::string Namespace;
    std::vector<std::string> Types;
    std::vector<std::string> States;
    std::vector<std::string> Labels;
    api::ListRequest Paging;  // filled by the list flags
};
std::unique_ptr<command::Command> newListCommand(const Env& env);
Err runList(command::Command& cmd, const Env& env, const listConfig& cfg);

struct executionsConfig {
    printer::Options PrinterOptions;
    std::vector<std::string> States;
    std::vector<std::string> NodeIDs;
    uint64_t JobVersion = 0;
    std::string OrderBy;
    std::string Order;
    int64_t Limit = 50;
    std::string NextToken;
};
std::unique_ptr<command::Command> newExecutionsCommand(const Env& env);
Err runExecutions(command::Command& cmd, const Env& env, const std::string& job,
                  const executionsConfig& cfg);

struct versionsConfig {
    printer::Options PrinterOptions;
    std::string Namespace;
    int64_t Limit = 50;
    std::string NextToken;
};
std::unique_ptr<command::Command> newVersionsCommand(const Env& env);
Err runVersions(command::Command& cmd, const Env& env, const std::string& job,
                const versionsConfig& cfg);

struct versionsDiffConfig {
    std::string Namespace;
    uint64_t FromVersion = 0;
    uint64_t ToVersion = 0;
};
std::unique_ptr<command::Command> newVersionsDiffCommand(const Env& env);
Err runVersionsDiff(command::Command& cmd, const Env& env, const std::string& job,
                    const versionsDiffConfig& cfg);

struct historyConfig {
    printer::Options PrinterOptions;
    std::string Namespace;
    std::string Since;
    int64_t Limit = 50;
    std::string NextToken;
    bool Verbose = false;
};
std::unique_ptr<command::Command> newHistoryCommand(const Env& env);
Err runHistory(command::Command& cmd, const Env& env, const std::string& job,
               const historyConfig& cfg);

// --- describe ----------------------------------------------------------------------------------

struct describeConfig {
    printer::Options PrinterOptions;
    std::string Namespace;
    uint64_t Version = 0;  // 0: the current job
};
std::unique_ptr<command::Command> newDescribeCommand(const Env& env);
Err runDescribe(command::Command& cmd, const Env& env, const std::string& job,
                const describeConfig& cfg);

// The titled sections of a job (with its recent history) and of a stored version.
Err printJobDetails(command::Command& cmd, const Env& env, printer::Printer<types::Job>& p,
                    const types::Job& job);
Err printJobVersionDetails(const Env& env, printer::Printer<types::JobVersion>& p,
                           const types::JobVersion& version);
Err printRolloutSection(const Env& env, printer::Printer<types::Job>& p, const types::Job& job);
// The secret-store and secret sections; instantiated for the job and the version printer.
template <class T>
Err printSecretsSection(const Env& env, printer::Printer<T>& p, const types::JobSpec& spec);
// The recent-history section; returns the failure of its request or rendering.
Err printRecentJobHistory(command::Command& cmd, const Env& env, const types::Job& job);

// "<strategy> (<state word>)", or "<strategy> rollback (<state word>)" for a rollback.
std::string formatRolloutState(const codec::Box<types::RolloutSpec>& rolloutSpec,
                               const types::RolloutStatus& rolloutStatus,
                               const types::JobStateType& state);
// "<deadline> deadline, <rate>% max error rate"; empty without a health check.
std::string formatHealthCheck(const std::optional<types::HealthCheckConfig>& healthCheck);
std::string formatProviderSummary(const types::SecretProviderSpec& provider);
std::string formatSecretSummary(const types::SecretSpec& secret);

// --- Lifecycle ---------------------------------------------------------------------------------

struct stopConfig {
    bool Force = false;
    std::string Namespace;
};
std::unique_ptr<command::Command> newStopCommand(const Env& env);
Err runStop(command::Command& cmd, const Env& env, const std::string& job, const stopConfig& cfg);

struct deleteConfig {
    bool Yes = false;
    bool Force = false;
    std::string Reason;
};
std::unique_ptr<command::Command> newDeleteCommand(const Env& env);
Err runDelete(command::Command& cmd, const Env& env, const std::string& job,
              const deleteConfig& cfg);

struct rerunConfig {
    std::string Namespace;
};
std::unique_ptr<command::Command> newRerunCommand(const Env& env);
Err runRerun(command::Command& cmd, const Env& env, const std::string& job, const rerunConfig& cfg);

struct rollbackConfig {
    std::string Namespace;
    uint64_t TargetVersion = 0;  // 0: not given
    std::string Reason;
    bool DryRun = false;
    bool Force = false;
};
std::unique_ptr<command::Command> newRollbackCommand(const Env& env);
Err runRollback(command::Command& cmd, const Env& env, const std::string& job,
                const rollbackConfig& cfg);

struct pauseRolloutConfig {
    std::string Namespace;
    std::string Reason;
    bool DryRun = false;
};
std::unique_ptr<command::Command> newPauseRolloutCommand(const Env& env);
Err runPauseRollout(command::Command& cmd, const Env& env, const std::string& job,
                    const pauseRolloutConfig& cfg);

struct resumeRolloutConfig {
    std::string Namespace;
    std::string Reason;
    bool DryRun = false;
};
std::unique_ptr<command::Command> newResumeRolloutCommand(const Env& env);
Err runResumeRollout(command::Command& cmd, const Env& env, const std::string& job,
                     const resumeRolloutConfig& cfg);

// --- logs --------------------------------------------------------------------------------------

struct logsConfig {
    printer::Options PrinterOptions;
    std::optional<printer::Printer<logstream::Stream>> Printer;  // built when the command runs
    std::string NodeID;
    std::string JobID;
};
std::unique_ptr<command::Command> newLogsCommand(const Env& env);
Err runLogs(command::Command& cmd, const Env& env, const logsConfig& cfg);

// --- Column sets -----------------------------------------------------------------------------

const std::vector<printer::TableColumn<types::Job>>& jobColumns();
const std::vector<printer::TableColumn<types::Execution>>& jobExecutionColumns();
// Also the RECENT HISTORY of job describe.
const std::vector<printer::TableColumn<types::HistoryEvent>>& jobHistoryColumns();
const std::vector<printer::TableColumn<types::HistoryEvent>>& jobHistoryVerboseColumns();
// Built afresh by each run of job versions.
std::vector<printer::TableColumn<types::JobVersion>> versionColumns();

}  // namespace zelkora::commands::job
