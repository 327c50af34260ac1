#pragma once

// The commands of the `config` group. Each command is an options record, a constructor and a
// run function that works on the injected environment.

#include <memory>
#include <string>
#include <vector>

#include "cli/cmd/commands/env.hpp"
#include "lib/command/command.hpp"
#include "lib/context/context.hpp"
#include "lib/errors/errors.hpp"
#include "shared/printer/printer.hpp"
#include "types/reports.hpp"

namespace zelkora::commands::config {

struct getConfig {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newGetCommand(const Env& env);
Err runGet(const getConfig& opts, const Env& env, const context::Context& ctx);

struct explainConfig {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newExplainCommand(const Env& env);
Err runExplain(const explainConfig& opts, const Env& env, const context::Context& ctx);

// The columns of `config explain`.
std::vector<printer::TableColumn<types::ConfigSource>> explainColumns();
// The SOURCE cell: the well-known sources in their colours; of "file:" and "data_dir:"
// sources only the prefix is coloured.
std::string styleSource(const std::string& source, const printer::Styler& styler);

struct envOptions {
    bool json = false;
};
std::unique_ptr<command::Command> newEnvCommand(const Env& env);
Err runEnv(const envOptions& opts, const Env& env);

}  // namespace zelkora::commands::config
