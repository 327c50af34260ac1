#pragma once

// Command-line flags: typed values, one flag with its changed state and value completion, and
// the flag sets that commands register them on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace zelkora::command {

class Command;

// What the shell does beside offering the entries of a completion. Bits; combine with `|`.
enum class Directive : unsigned {
    Default = 0,     // may fall back to file names when no entry is offered
    Error = 1,       // completion failed: offer nothing at all
    NoFileComp = 2,  // never offer file names
};
constexpr Directive operator|(Directive a, Directive b) {
    return static_cast<Directive>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(Directive set, Directive bit) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(bit)) != 0;
}

// The answer of a completion function: entries "value" or "value\tdescription".
struct Completions {
    std::vector<std::string> entries;
    Directive directive = Directive::Default;
};

// Completes an argument or a flag value: the command being completed (its flags parsed from
// the line), the positional arguments before the cursor and the text being typed.
using CompletionFunc = std::function<Completions(Command& cmd, const std::vector<std::string>& args,
                                                 std::string_view to_complete)>;

// The value behind a flag. `Set` runs for every occurrence on the command line.
class Value {
public:
    virtual ~Value() = default;
    virtual Result<void> Set(std::string_view text) = 0;
    virtual std::string String() const = 0;
    // The value type shown in help ("string", "int", "{table|json}"); none for a switch.
    virtual std::string Type() const = 0;
    // A switch: "--name" alone means "--name=true".
    virtual bool IsBool() const { return false; }
};

struct Flag {
    std::string Name;       // without the dashes
    std::string Shorthand;  // one character or empty
    std::string Usage;
    std::string DefValue;  // the value's text when it was registered
    std::unique_ptr<command::Value> Value;
    bool Changed = false;  // set on the command line, even to its default
    CompletionFunc Completion;
};

// The flags of one command: its local ones, or the persistent ones that it passes on.
class FlagSet {
public:
    FlagSet() = default;
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    // Registration. `shorthand` is empty or one ASCII letter or digit. A null target keeps the
    // value inside the flag (read it by name); otherwise the target must outlive the set. Each
    // stores `def` in the target. A second flag of the same name or shorthand, or a bad
    // shorthand, is a definition error that `DefinitionError` reports (and execution returns).
    Flag& BoolVar(bool* target, std::string name, std::string shorthand, bool def,
                  std::string usage);
    Flag& StringVar(std::string* target, std::string name, std::string shorthand, std::string def,
                    std::string usage);
    // Decimal, or with the base prefixes 0x, 0o, 0b (and a leading 0 for octal).
    Flag& IntVar(int64_t* target, std::string name, std::string shorthand, int64_t def,
                 std::string usage);
    // Like IntVar, without a sign.
    Flag& Uint64Var(uint64_t* target, std::string name, std::string shorthand, uint64_t def,
                    std::string usage);
    // Duration text such as "90s" or "1h30m".
    Flag& DurationVar(std::chrono::nanoseconds* target, std::string name, std::string shorthand,
                      std::chrono::nanoseconds def, std::string usage);
    // Repeatable; each value is split at commas. The first occurrence replaces the default.
    Flag& StringSliceVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                         std::vector<std::string> def, std::string usage);
    // Repeatable; each occurrence is one element. The first occurrence replaces the default.
    Flag& StringArrayVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                         std::vector<std::string> def, std::string usage);
    // A value of the caller's own type; its text now is the default.
    Flag& Var(std::unique_ptr<Value> value, std::string name, std::string shorthand,
              std::string usage);

    Flag* Lookup(std::string_view name) const;
    Flag* LookupShorthand(std::string_view shorthand) const;
    // In registration order.
    const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
    // The first registration failure, or null.
    Err DefinitionError() const { return definition_error_; }

private:
    std::vector<std::unique_ptr<Flag>> flags_;
    std::vector<std::unique_ptr<Flag>> rejected_;  // kept so that references stay valid
    Err definition_error_;
};

// Typed reads of a flag; an error when the flag is null or of another type.
Result<bool> GetBool(const Flag* flag);
Result<std::string> GetString(const Flag* flag);
Result<int64_t> GetInt(const Flag* flag);
Result<uint64_t> GetUint64(const Flag* flag);
Result<std::chrono::nanoseconds> GetDuration(const Flag* flag);
Result<std::vector<std::string>> GetStringSlice(const Flag* flag);  // either list kind

// "-f, --format" or "--format": how messages name a flag.
std::string FlagDisplayName(const Flag& flag);

// How help shows a flag: the value name and the usage text. The first back-quoted word of the
// usage is the value name, shown without its back-quotes ("JWT `iss` claim" gives "iss" and
// "JWT iss claim"); otherwise the value's type. A switch has no value name.
struct UsageParts {
    std::string ValueName;
    std::string Usage;
};
UsageParts UnquoteUsage(const Flag& flag);

}  // namespace zelkora::command
