#pragma once

// Runs one command group of the program under a root like the entry's, with streams in
// memory and a client double, for the command tests.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "lib/outstream/outstream.hpp"

namespace zelkora::commands::testdata {

// What a run left: its standard output, its failure (null on success) and its standard error.
struct Outcome {
    std::string out;
    Err err;
    std::string errText;
};

// Whether the root carries the program's persistent --verbose/-v, which history listings
// shadow with their own.
enum class RootVerbose { No, Yes };

// The constructor of a command group (`NewJobCommand`, ...).
using GroupConstructor = std::function<std::unique_ptr<command::Command>(const Env&)>;

// Runs `zelkora-cli <args...>` where the root holds only the group that `group` builds, with
// `input` as standard input; without `client` the run finds no client.
inline Outcome runGroup(const GroupConstructor& group, const std::vector<std::string>& args,
                        ClientPtr client, const std::string& input = "",
                        RootVerbose verbose = RootVerbose::No,
                        const context::Context& ctx = context::Context::Background()) {
    outstream::StringWriter out, err;
    std::istringstream in(input);
    Env env{.Out = &out, .Err = &err, .In = &in, .Now = {}, .Client = {}};
    if (client) {
        env.Client = [client](const context::Context&) -> Result<ClientPtr> { return client; };
    }
    command::Command root("zelkora-cli");
    root.SetOut(out);
    root.SetErr(err);
    root.SetIn(in);
    if (verbose == RootVerbose::Yes) {
        root.PersistentFlags().BoolVar(nullptr, "verbose", "v", false, "Enable verbose logging");
    }
    root.AddCommand(group(env));
    Err e = root.Execute(ctx, args);
    return {out.str(), e, err.str()};
}

}  // namespace zelkora::commands::testdata
