// The program's entry: one command per process. An interrupt or a termination signal cancels
// the run's context; the command's error decides the exit status (0, 1, or 130 for a
// cancelled request). An exception that escapes anyway is reported as an internal error with
// status 1.

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cmd/commands/root.hpp"
#include "cli/cmd/utils/connection.hpp"
#include "cli/cmd/utils/prerun.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/heap/heap.hpp"
#include "lib/outstream/outstream.hpp"
#include "shared/cli/clifatal/fatal.hpp"
#include "shared/cli/clifatal/guard.hpp"
#include "shared/printer/styler.hpp"

using namespace zelkora;

namespace {

int run(int argc, char** argv) {
    printer::InitColorSwitch();
    context::Context ctx = context::Context::Background().WithCancel();
    // A reader that stops reading never holds an interrupted run: writes give up at its end.
    // A last notice after the interrupt still goes out where the reader has room for it.
    outstream::FdWriter out(STDOUT_FILENO, "/dev/stdout", outstream::ClosedPipe::Quiet, ctx,
                            outstream::FdWriter::AfterEnd::WhileRoom);
    // Before any other thread starts, so that every thread inherits the blocked signals. A
    // terminal that nobody reads can hold a write past the signal: the run then ends as
    // interrupted, under that write.
    std::optional<context::SignalWatcher> signals(
        std::in_place, ctx,
        [&out] {
            if (out.holding()) outstream::Exit(130);
        },
        outstream::kWriteGrace);

    commands::Env env = commands::ProcessEnv();
    env.Out = &out;
    env.Client = [](const context::Context& c) { return utils::GetClient(c); };
    // Never freed: the run ends with outstream::Exit.
    std::vector<std::shared_ptr<const void>> kept;
    env.KeepUntilExit = [&kept](std::shared_ptr<const void> answer) {
        kept.push_back(std::move(answer));
    };
    auto root = commands::NewRootCommand(env);
    errors::Err err = root->Execute(ctx, std::vector<std::string>(argv + 1, argv + argc));

    // The signals stay blocked after the watcher has stopped, so a late interrupt cannot end
    // the process before its report is written.
    signals.reset();
    if (!err) outstream::Exit(0);
    if (commands::isCanceled(err)) outstream::Exit(130);
    clifatal::FatalWithCode(root->ErrStream(), utils::WithConnectionHint(err), 1);
    outstream::Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a closed standard descriptor must not be handed to a socket later.
    outstream::OpenStandardDescriptors();
    heap::PreferHugePages();
    clifatal::InstallTerminateHandler();
    try {
        return run(argc, argv);
    } catch (...) {
        clifatal::ReportCurrentException(outstream::Stderr());
    }
}
