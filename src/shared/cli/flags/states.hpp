#pragma once

// Flags that collect job, execution or node-connection states from comma-separated values,
// and their value completion.

#include <string>
#include <string_view>
#include <vector>

#include "lib/command/command.hpp"

namespace zelkora::flags {

class StateSliceValue final : public command::Value {
public:
    // `value` is the target list in the command's options; it must outlive the flag. `hidden`
    // states are accepted but neither offered nor named in errors.
    StateSliceValue(std::vector<std::string>* value, std::vector<std::string> allowed,
                    std::vector<std::string> hidden, std::string stateType)
        : value_(value),
          allowed_(std::move(allowed)),
          hidden_(std::move(hidden)),
          stateType_(std::move(stateType)) {}

    const std::vector<std::string>& Allowed() const { return allowed_; }
    std::vector<std::string> GetSlice() const;
    // Empties the target, then sets each element in order; stops at the first failure.
    Err Replace(const std::vector<std::string>& list);

    // Appends each non-blank comma-separated part; the first unknown part fails the call,
    // keeping the parts before it.
    Result<void> Set(std::string_view text) override;
    // The target joined with ",".
    std::string String() const override;
    std::string Type() const override { return stateType_; }

private:
    std::vector<std::string>* value_;
    std::vector<std::string> allowed_;
    std::vector<std::string> hidden_;
    std::string stateType_;
};

// Each registers a state flag of its kind under `name` (no shorthand) over `target` and, when
// `defaults` is not empty, fills the target from them (a failure there is ignored).
command::Flag& JobStateSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                                std::string name, const std::vector<std::string>& defaults,
                                std::string usage);
command::Flag& ExecutionStateSliceVar(command::FlagSet& flags, std::vector<std::string>* target,
                                      std::string name, const std::vector<std::string>& defaults,
                                      std::string usage);
command::Flag& NodeConnectionStateSliceVar(command::FlagSet& flags,
                                           std::vector<std::string>* target, std::string name,
                                           const std::vector<std::string>& defaults,
                                           std::string usage);

// Each offers the states of its kind with their descriptions ("state\tdescription") as the
// completion of `flagName`, never file names. A failure to register is logged at debug level.
void RegisterJobStateCompletion(command::Command& cmd, std::string_view flagName);
void RegisterExecutionStateCompletion(command::Command& cmd, std::string_view flagName);
void RegisterNodeConnectionStateCompletion(command::Command& cmd, std::string_view flagName);

// Registers a completion offering `entries` whatever has been typed, never file names; a
// failure is logged at debug level with `logName` as the "flag" attribute.
void registerFixedCompletion(command::Command& cmd, std::string_view flagName,
                             std::vector<std::string> entries, std::string_view logName);

}  // namespace zelkora::flags
