#include "cli/cmd/commands/profile/internal.hpp"
#include "shared/cli/flags/output.hpp"

namespace zelkora::commands::profile {

std::vector<printer::TableColumn<ProfileListItem>> getColumns(bool wide) {
    using Column = printer::TableColumn<ProfileListItem>;
    std::vector<Column> columns = {
        {.Name = "CURRENT",
         .GetValue = [](const ProfileListItem& p,
                        const printer::Styler&) { return std::string(p.Current ? "*" : " "); },
         .Width = 7},
        {.Name = "NAME",
         .GetValue = [](const ProfileListItem& p, const printer::Styler&) { return p.Name; },
         .Width = 15},
        {.Name = "ENDPOINT",
         .GetValue = [](const ProfileListItem& p, const printer::Styler&) { return p.Endpoint; },
         .Width = 30},
        {.Name = "AUTH",
         .GetValue = [](const ProfileListItem& p, const printer::Styler&) { return p.AuthType; },
         .Width = 10},
        {.Name = "UPDATED",
         .GetValue = [](const ProfileListItem& p,
                        const printer::Styler&) { return timefmt::FormatTable(p.UpdatedAt); },
         .Width = 20},
    };
    if (wide) {
        columns.push_back({.Name = "TLS",
                           .GetValue = [](const ProfileListItem& p,
                                          const printer::Styler&) { return p.TLSStatus; },
                           .Width = 10});
        columns.push_back({.Name = "DESCRIPTION",
                           .GetValue = [](const ProfileListItem& p,
                                          const printer::Styler&) { return p.Description; },
                           .Width = 30});
    }
    return columns;
}

std::unique_ptr<command::Command> newListCommand(const Env& env) {
    auto opts = std::make_shared<listOptions>();
    auto cmd = std::make_unique<command::Command>("list", "List all profiles");
    cmd->Aliases = {"ls"};
    cmd->Long = R"(List all saved profiles.

WHAT YOU SEE (default view):
  • Profile names, with * marking the current profile
  • Endpoints
  • Authentication type (api-key or none)
  • When each profile was last updated

WHAT YOU SEE (--wide mode):
  • Everything above
  • TLS status (secure or insecure)
  • Descriptions

USE CASES:
  • See which environments you can connect to
  • Check which profile is currently active
  • Review profile settings before switching

The profile marked with * is used when -p/--profile is not given.)";
    cmd->Example = R"(  # List all profiles
  zelkora-cli profile list

  # List profiles as YAML
  zelkora-cli profile list -f yaml

  # List profiles as JSON
  zelkora-cli profile list -f json

  # Include TLS status and descriptions
  zelkora-cli profile list --wide)";
    flags::AddOutputFlags(*cmd, opts->PrinterOptions);
    cmd->Run = [opts, env](command::Command& self, const std::vector<std::string>&) {
        return runList(self.Context(), *opts, env);
    };
    return cmd;
}

Err runList(const context::Context& ctx, const listOptions& opts, const Env& env) {
    auto manager = newManager(ctx);
    if (!manager) return manager.error();
    auto names = manager->ListProfiles();
    if (!names) return errors::Plain("failed to list profiles", names.error());
    if (names->empty()) {
        return writeln(env,
                       "No profiles configured. Run 'zelkora-cli profile save' to create one.");
    }
    auto current = manager->GetCurrentProfile();
    if (!current) return errors::Plain("failed to get current profile", current.error());

    std::vector<ProfileListItem> items;
    for (const std::string& name : *names) {
        auto p = manager->GetProfile(name);
        if (!p) continue;  // unreadable profiles are left out
        bool hasKey = p->Auth && !p->Auth->APIKey.empty();
        bool insecure = p->TLS && p->TLS->Insecure;
        items.push_back({
            .Name = name,
            // Only a selection marks a profile: without one the name is empty, as is the name
            // of a profile stored as ".yaml".
            .Current = current->profile.has_value() && name == current->name,
            .Endpoint = store::RedactedEndpoint(p->Endpoint),
            .Description = p->Description,
            .AuthType = hasKey ? "api-key" : "none",
            .TLSStatus = insecure ? "insecure" : "secure",
            .UpdatedAt = p->UpdatedAt,
        });
    }
    auto printer = printer::NewFromOptions<ProfileListItem>(*env.Out, opts.PrinterOptions);
    printer.WithColumns(getColumns(opts.PrinterOptions.Wide));
    return printer.PrintItems(items);
}

}  // namespace zelkora::commands::profile
