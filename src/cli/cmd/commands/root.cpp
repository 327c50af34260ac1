#include "cli/cmd/commands/root.hpp"

#include <string>
#include <vector>

#include "cli/cmd/commands/admin/admin.hpp"
#include "cli/cmd/commands/completion.hpp"
#include "cli/cmd/commands/config/config.hpp"
#include "cli/cmd/commands/execution/execution.hpp"
#include "cli/cmd/commands/health.hpp"
#include "cli/cmd/commands/job/job.hpp"
#include "cli/cmd/commands/node/node.hpp"
#include "cli/cmd/commands/profile/profile.hpp"
#include "cli/cmd/commands/status.hpp"
#include "cli/cmd/commands/version.hpp"
#include "cli/cmd/flags/flags.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "cli/internal/profile/surface.hpp"

namespace zelkora::commands {

namespace {

constexpr const char* kIntroduction =
    "Zelkora CLI is the command-line interface for interacting with Zelkora.\n"
    "\n"
    "KEY CONCEPTS:\n"
    "• Profiles: Connection configurations for different Zelkora environments\n"
    "• Jobs: Specifications for data processing pipelines that run on edge nodes\n"
    "• Nodes: Edge agents connected to the control plane\n"
    "• Evaluations: Scheduler decisions about job assignment to nodes\n"
    "• Executions: Job instances running on specific nodes\n"
    "\n"
    "GETTING STARTED:\n"
    "1. Save a profile to connect to the control plane:\n"
    "   zelkora-cli profile save prod --endpoint https://orchestrator.example.com --api-key "
    "zk_live_example --select\n"
    "\n"
    "2. List available edge nodes:\n"
    "   zelkora-cli node list\n"
    "\n"
    "3. Deploy a job:\n"
    "   zelkora-cli job deploy log-processor.yaml\n"
    "\n"
    "4. Check job status:\n"
    "   zelkora-cli job describe log-processor\n"
    "\n"
    "5. View executions on nodes:\n"
    "   zelkora-cli execution list --job log-processor\n"
    "\n"
    "For shell completion setup, run 'zelkora-cli completion --help'";

// The pre-run hook of every command: logger, environment warnings, verbose switch and the
// orchestrator client.
Err rootPreRun(command::Command& cmd, const std::vector<std::string>& args) {
    return utils::RootPreRunE(cmd, args);
}

}  // namespace

bool isCanceled(const Err& err) {
    auto coded = errors::FindCoded(err);
    return coded && coded->Code == errors::code::RequestCanceled;
}

std::string rootLongHelp() {
    return std::string(kIntroduction) + "\n" +
           ::zelkora::profile::EnvSurface("", "").EnvironmentHelp();
}

std::unique_ptr<command::Command> NewRootCommand(const Env& env) {
    auto root = std::make_unique<command::Command>(
        "zelkora-cli", "Zelkora CLI - Command-line interface for Zelkora");
    root->LongFunc = &rootLongHelp;
    root->SetOut(*env.Out);
    root->SetErr(*env.Err);
    if (std::istream* in = env.In.get()) root->SetIn(*in);

    root->PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Enable verbose logging");
    // The loader reads the connection flags back by name; the record only has to live as
    // long as the flags that write into it, which the hook's capture ensures.
    auto connection = cliflags::AddProfileConfigPersistentFlags(*root);
    root->PersistentPreRun = [connection](command::Command& cmd,
                                          const std::vector<std::string>& args) {
        return rootPreRun(cmd, args);
    };

    // The subcommands, in this order (help lists them by name). Each is built when a run
    // names it or help, completion or a listing needs it; the names are those the built
    // commands carry (admin is hidden).
    root->AddCommand("health", {}, [env] { return NewHealthCommand(env); });
    root->AddCommand("status", {}, [env] { return NewStatusCommand(env); });
    root->AddCommand("job", {"jobs"}, [env] { return job::NewJobCommand(env); });
    root->AddCommand("node", {"nodes"}, [env] { return node::NewNodeCommand(env); });
    root->AddCommand("execution", {"exec", "executions"},
                     [env] { return execution::NewExecutionCommand(env); });
    root->AddCommand("profile", {}, [env] { return profile::NewProfileCommand(env); });
    root->AddCommand("config", {}, [env] { return config::NewConfigCommand(env); });
    root->AddCommand("admin", {}, [env] { return admin::NewAdminCommand(env); });
    root->AddCommand("completion", {}, [env] { return NewCompletionCommand(env); });
    root->AddCommand("version", {}, [env] { return NewVersionCommand(env); });
    return root;
}

}  // namespace zelkora::commands
