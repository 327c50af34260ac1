/*
 * Builds the `job logs` command, which takes exactly one job name, opens a log connection to the
 * orchestrator through the client and hands it to a streamer. The streamer prints each entry
 * through the printer chosen by the output flags until Run returns. A guard then closes the
 * connection and waits for the streamer's reader.
 */
#include <optional>

#include "cli/cmd/commands/job/internal.hpp"
#include "cli/cmd/completion/completion.hpp"
#include "shared/cli/flags/flags.hpp"

namespace zelkora::commands::job {

std::unique_ptr<command::Command> newLogsCommand(const Env& env) {
    // Shared between the flag bindings, which fill it while arguments are parsed, and the Run
    // closure, which reads it afterwards.
    auto cfg = std::make_shared<logsConfig>();
    auto cmd =
        std::make_unique<command::Command>("logs JOB_NAME", "Shows the logs of a job in realtime");
    cmd->Long =
        "Stream live logs for a running job. Logs flow from the orchestrator's WebSocket "
        "endpoint; closing it stops streaming.";
    cmd->Example = R"(  # Stream the logs of a job (the orchestrator picks a node)
  zelkora-cli job logs my-job

  # Stream the logs from one node
  zelkora-cli job logs my-job --node node1-id)";
    cmd->Args = command::ExactArgs(1);
    cmd->ValidArgsFunction = completion::CompleteJobIDsOrNames;
    flags::AddSingleOutputFlags(*cmd, cfg->PrinterOptions);
    cmd->Flags().StringVar(&cfg->NodeID, "node", "", "",
                           "Specific edge node to stream from; defaults to orchestrator's pick.");
    cmd->Run = [cfg, env](command::Command& c, const std::vector<std::string>& args) {
        cfg->JobID = args[0];
        // The printer is built inside Run because PrinterOptions holds the parsed flag values only
        // by then.
        cfg->Printer = printer::NewFromOptions<logstream::Stream>(*env.Out, cfg->PrinterOptions);
        return runLogs(c, env, *cfg);
    };
    return cmd;
}

Err runLogs(command::Command& cmd, const Env& env, const logsConfig& cfg) {
    auto client = getClient(env, cmd);
    if (!client) return client.error();
    // An empty NodeID, the flag's default, leaves the choice of node to the orchestrator.
    auto conn = (*client)->Logs(cmd.Context(), cfg.JobID, {cfg.NodeID, ""});
    if (!conn) return conn.error();
    auto streamer = logstream::NewLokiStreamer(*cfg.Printer, std::nullopt);
    // Whatever Run gives: closing the connection ends the reader's pending read, and the
    // reader is joined before the connection goes away.
    struct CloseAndJoin {
        // The guard is declared after conn and streamer, so it is destroyed first, while both are
        // still alive. Close runs before Wait so that the reader's blocked read returns; in the
        // other order, Wait would never return.
        net::WebSocket& conn;
        logstream::LokiStreamer& streamer;
        ~CloseAndJoin() {
            conn.Close();
            streamer.Wait();
        }
    } guard{**conn, streamer};
    return streamer.Run(cmd.Context(), **conn);
}

}  // namespace zelkora::commands::job
