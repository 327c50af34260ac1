#pragma once

// Argument completion of the job, node and execution commands: while the user presses TAB,
// the IDs and names fetched from the orchestrator, as "value<TAB>description" entries. The
// client comes from the command's context (the pre-run hook stores it for the completion
// request too); the query is bounded by 3 seconds. Only the first argument is completed, and
// every failure gives no entries. File names are never offered.

#include <string>
#include <string_view>
#include <vector>

#include "lib/command/command.hpp"

namespace zelkora::completion {

// Jobs whose ID or name starts with `toComplete` (in the namespace of --namespace when the
// command has that flag and it is set): "<id>\t<name> (<state>)" and "<name>\t<id> (<state>)".
command::Completions CompleteJobIDsOrNames(command::Command& cmd,
                                           const std::vector<std::string>& args,
                                           std::string_view toComplete);

// Nodes: "<id>\t<name> (<connection state>)" and "<name>\t<id> (<connection state>)".
command::Completions CompleteNodeIDsOrNames(command::Command& cmd,
                                            const std::vector<std::string>& args,
                                            std::string_view toComplete);

// Executions (namespace as for jobs): "<id>\t(<observed state>)".
command::Completions CompleteExecutionIDs(command::Command& cmd,
                                          const std::vector<std::string>& args,
                                          std::string_view toComplete);

}  // namespace zelkora::completion
