#pragma once

// The commands of the `profile` group and what they share. Each command is an options record,
// a constructor and a run function that works on the injected environment.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cmd/commands/env.hpp"
#include "cli/internal/profile/manager.hpp"
#include "cli/internal/profile/profile.hpp"
#include "lib/codec/codec.hpp"
#include "lib/command/command.hpp"
#include "lib/errors/errors.hpp"
#include "lib/timefmt/time.hpp"
#include "shared/printer/printer.hpp"

namespace zelkora::commands::profile {

namespace store = ::zelkora::profile;

// One row of `profile list`.
struct ProfileListItem {
    std::string Name;
    bool Current = false;
    std::string Endpoint;
    std::string Description;
    std::string AuthType;   // "api-key" or "none"
    std::string TLSStatus;  // "insecure" or "secure"
    timefmt::Time UpdatedAt;
};

// The columns of `profile list`; TLS and DESCRIPTION only when wide.
std::vector<printer::TableColumn<ProfileListItem>> getColumns(bool wide);

// Output on the run's standard output.
inline Err writeln(const Env& env, std::string_view line) {
    return env.Out->write(std::string(line) + "\n");
}
template <class... A>
Err writef(const Env& env, fmt::format_string<A...> f, A&&... args) {
    return env.Out->write(fmt::format(f, std::forward<A>(args)...));
}

// The store on the resolved configuration directory.
// The store of the run: its reads wait on `ctx`.
Result<store::Manager> newManager(const context::Context& ctx);

// Completes the one profile-name argument with the names of the store; nothing once it is
// given or when the store cannot be read. Never file names.
command::Completions completeProfileNames(command::Command& cmd,
                                          const std::vector<std::string>& args,
                                          std::string_view toComplete);

struct listOptions {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newListCommand(const Env& env);
Err runList(const context::Context& ctx, const listOptions& opts, const Env& env);

struct saveCommandOptions {
    // Bound to the connection flags and --description; merged into the saved profile.
    std::shared_ptr<store::Profile> profile;
    std::string from;
    bool selectProfile = false;
};
std::unique_ptr<command::Command> newSaveCommand(const Env& env);
Err runSave(const context::Context& ctx, const saveCommandOptions& opts, const Env& env,
            const std::string& name);

std::unique_ptr<command::Command> newSelectCommand(const Env& env);
Err runSelect(const context::Context& ctx, const Env& env, const std::string& name);

struct showOptions {
    bool showToken = false;
};
std::unique_ptr<command::Command> newShowCommand(const Env& env);
Err runShow(const context::Context& ctx, const showOptions& opts, const Env& env,
            const std::string& name);

struct deleteOptions {
    bool force = false;
};
std::unique_ptr<command::Command> newDeleteCommand(const Env& env);
// The question about the current profile ends when `ctx` does (an interrupt).
Err runDelete(const context::Context& ctx, const deleteOptions& opts, const Env& env,
              const std::string& name);

struct currentOptions {
    printer::Options PrinterOptions;
};
std::unique_ptr<command::Command> newCurrentCommand(const Env& env);
Err runCurrent(const context::Context& ctx, const currentOptions& opts, const Env& env);

}  // namespace zelkora::commands::profile

namespace zelkora::codec {

template <>
struct Record<commands::profile::ProfileListItem> {
    using T = commands::profile::ProfileListItem;
    static constexpr auto fields = std::tuple{
        field("Name", &T::Name).json("name").yaml("name"),
        field("Current", &T::Current).json("current").yaml("current"),
        field("Endpoint", &T::Endpoint).json("endpoint").yaml("endpoint"),
        field("Description", &T::Description)
            .json("description", OmitEmpty)
            .yaml("description", OmitEmpty),
        field("AuthType", &T::AuthType).json("auth_type").yaml("auth_type"),
        field("TLSStatus", &T::TLSStatus).json("tls_status").yaml("tls_status"),
        field("UpdatedAt", &T::UpdatedAt).json("updated_at").yaml("updated_at"),
    };
};

}  // namespace zelkora::codec
